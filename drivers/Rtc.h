// The real-time clock on SPI bus 1, device 1: BCD calendar, watchdog,
// calibration trim, 512 Hz frequency-test output, battery-low flag and the
// mark of a supply failure. No lock: callers serialise. Calls return 0, the
// kernel's error, 133 (ArgumentError) for an argument out of range, or 1
// where said.
#pragma once

#include <cstdint>

// Date record: hundredths, seconds, minutes, hours, weekday 1..7, day 1..31,
// month 1..12, year 0..99, each a plain (not BCD) byte.
enum { RTC_DATE_BYTES = 8 };
// The longest watchdog time-out: 31 x 4 s.
enum { RTC_WATCHDOG_MAX_MS = 124000 };

int RTC_Init();
int RTC_GetDate(uint8_t date[RTC_DATE_BYTES]);
int RTC_SetDate(const uint8_t date[RTC_DATE_BYTES]);
// 1 when initialisation found the clock halted by a supply failure.
int RTC_HasPowerDownDate();
// The date read at initialisation; 1 when there is none.
int RTC_GetPowerDownDate(uint8_t date[RTC_DATE_BYTES]);
int RTC_EnableWatchdog(uint32_t timeoutMs);
int RTC_DisableWatchdog();
int RTC_KickWatchdog();
int RTC_GetWatchdogTimeout(uint32_t* timeoutMs);
int RTC_GetCalibration(int* value);
int RTC_SetCalibration(int value);
int RTC_EnableFrequencyTest();
int RTC_DisableFrequencyTest();
int RTC_IsFrequencyTestEnabled(int* enabled);
int RTC_IsBatteryLow(int* low);

// Direction 0 reads, 1 writes `n` registers from `reg` through the transfer buffer.
int rtc_xchng(int dir, int reg, int n);
