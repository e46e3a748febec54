// The 12-bit converter on SPI bus 1, device 2: exclusive open, plain reads
// straight into the SPI receive region, timed runs (one paced read of the
// converter, which takes each sample at its own instant, handed over and
// waited for by the task "AdcTask", or made by a caller that waits for it at
// once), and two pure functions on sample buffers. Calls return 0 or the
// kernel's error unless said otherwise.
#pragma once

#include <cstdint>

// The one converter's context, opaque to clients.
struct AdcContext;

// Opens the converter: the handle, the sample buffer and its size in bytes.
// 6 (ObjectIsInUse) while another client has it open.
int ADC_Open(AdcContext** adc, uint16_t** buffer, uint32_t* bytes);
void ADC_Close(AdcContext* adc);
// Reads `count` samples into positions 0..count-1 and waits: a timeout of 0
// is refused with 1, a negative one waits without limit.
int ADC_Sample(AdcContext* adc, uint32_t count, int timeoutMs);
int ADC_StartSample(AdcContext* adc, uint32_t count);
// Waits for a started read; a timeout of 0 or below waits without limit.
// A bounded wait is a look whether the read has ended: its time-out
// (OperationTimedOut, the read goes on) is the caller's to judge and says
// nothing; any other failure is logged. ADC_Sample's time-out is a failure.
int ADC_WaitSample(AdcContext* adc, int timeoutMs);
// Starts a run of `count` samples at rateHz (0 taken as 1) and returns at
// once; 6 (ObjectIsInUse) while a run whose wait was given up still goes on.
int ADC_TimedSample(AdcContext* adc, uint32_t count, uint32_t rateHz);
// Waits for the run: bounded (> 0), a look (0, 209 while it runs), or without
// limit (< 0); `taken` (may be null) receives the samples taken so far.
// Returns the run's own result once it has ended.
int ADC_TimedSampleWait(AdcContext* adc, int timeoutMs, uint32_t* taken);
// A run of `count` samples at rateHz made by the calling task, which waits
// for its end: ADC_TimedSample then ADC_TimedSampleWait(adc, -1, ...), the
// same paced read and result, without handing the run to "AdcTask" and back
// (two semaphores and two task switches a run). For a caller that would
// wait at once; no other run may be going on.
int ADC_TimedRun(AdcContext* adc, uint32_t count, uint32_t rateHz);

// How long a caller waits for a run of `count` samples at rateHz
// (ADC_TimedSampleWait), and for a plain read of `count` samples
// (ADC_Sample, ADC_WaitSample): past them the read has ended or failed.
// Every reading waits with a limit.
int ADC_RunLimitMs(uint32_t count, uint32_t rateHz);
int ADC_SampleLimitMs(uint32_t count);

// 1 when at least limitPercent of the samples reach fullScale - fullScale / divisor.
int ADC_CheckClipping(const uint16_t* samples, uint32_t n, float limitPercent, float divisor, float fullScale);
double ADC_Rms(const uint16_t* samples, uint32_t n);

int adc_init();
int adc_asyncsample(AdcContext* adc, uint32_t pos, uint32_t count);
int adc_asyncsamplewait(AdcContext* adc, int timeoutMs);
void adc_task_func();
