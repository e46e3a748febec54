// The four-channel DAC fed over the synchronous serial controller
// "SSC1IODevice", mains period measurement and zero-cross synchronised
// transfers, and the sine tables the RCD test plays. Each function opens the
// device on first use and keeps the handle. Calls return 0 or the kernel's
// error unless said otherwise. One transfer at a time is the callers' rule;
// the board's lock (drivers/Board.h) is held by each transfer's start and
// each stop, with what it notes in the board's record.
#pragma once

#include <cstdint>

// DAC word: bits 0-7 value, bit 8 range, bits 9-10 channel.
enum {
    DAC_RANGE_BIT = 256,
    DAC_CHANNEL_0 = 0,
    DAC_CHANNEL_1 = 512,
    DAC_CHANNEL_2 = 1024,
    DAC_CHANNEL_3 = 1536,
};

int open_ssciod();
int close_ssciod();
// The mapped output buffer of 32-bit DAC words (0 when it cannot be mapped;
// the mapping is tried once).
uintptr_t initDACmem();
int init_dac(uint32_t baud, uint32_t reg1);
// Plays `count` 32-bit words, writing register 5 first; waits at most
// waitSeconds for the end (0: returns at once). A transfer holding any
// non-zero value is refused with DRV_HELD or DRV_BUSY while the board holds
// the outputs off or another program owns them (zeros still go out), and one
// that started as the hold came on is stopped.
int send_DAC(const void* words, uint32_t count, uint32_t reg5, uint32_t waitSeconds);
int wait_DAC();
// 209 while the transfer still runs after the time given.
int timed_wait_DAC(uint32_t seconds, uint32_t fraction);
int dac_emergency_stop();
// While on, this task's failed DAC calls say nothing on the console (a
// caller that makes a refused switch-off again at once says it once itself).
void dac_quiet_failures(bool on);
// The level put out on a channel (DAC_CHANNEL_0..3) by any program, from
// the board's record: the value bits of the channel's last single word
// sent; for a transfer of several words (a waveform, a burst) the highest
// level it plays on the channel, until the channel is set again or the DAC
// stopped; 0 before any and after an emergency stop (the outputs' reset
// level). The DAC cannot be read back. -1 for a word that names no channel.
int dac_level(uint32_t channel);
int set_zc_polarity(uint32_t polarity);
int set_zc_sync(int on);
// Reads back the zero-cross synchronisation switch (register 13).
int get_zc_sync(uint32_t* on);
int ssc_zc(int on);
int enable_zc();
// The mains frequency from the measured period.
int get_freq(double* hertz);
// n samples of a sine of amplitude `amplitude` from startPhase degrees:
// between 0 and amplitude, or rectified between 0 and amplitude / 2. The
// phase after the last sample.
double build_sine_table(int32_t* table, int n, int amplitude, double startPhase, int rectified);
// Silences the last k samples of each half of the table.
void blank_half_cycles(int32_t* table, int n, int k);
