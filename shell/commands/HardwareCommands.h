// The service shell's hardware commands. Each takes the words of its line
// (argv[0] is the command's name), prints to standard output and returns its
// result. Every typed word is checked before any hardware is touched: a
// malformed command prints its error and leaves the board as it was.
#pragma once

#include <cstdint>

namespace shellcmd {

// Ports, relays, multiplexer, converter and clock (minimum level 1).
int ioport(int argc, char** argv);
int relay(int argc, char** argv);
int moxtest(int argc, char** argv);
int adc_sample(int argc, char** argv);
int adc_rms(int argc, char** argv);
int rtc(int argc, char** argv);

// DAC, mains frequency, buzzer and RCD waveform (minimum level 0).
int dac_val(int argc, char** argv);
int dac_sin(int argc, char** argv);
int dac_ramp(int argc, char** argv);
int dac_stop(int argc, char** argv);
int get_frequency(int argc, char** argv);
int buzzer(int argc, char** argv);
int stop_buzzer(int argc, char** argv);
int rcd(int argc, char** argv);

// Sets the kernel clocks "StandardTick" and "HighResTimer" to an RTC date
// record (hundredths, seconds, minutes, hours, weekday, day, month, two-digit
// year). 1 on success, 0 on failure (its message printed).
int syncSystemClocksFromRtc(const uint8_t date[8]);

using CommandHandler = int (*)(int argc, char** argv);

struct HardwareCommand {
    const char* name;
    CommandHandler handler;
    int minLevel;  // the lowest access level that may run it
};

// The commands above in the order of the shell's table, with their levels.
extern const HardwareCommand kHardwareCommands[];
extern const int kHardwareCommandCount;

// Forgets what the commands keep for the life of the program (port handles,
// the relay driver's set-up and relay map, the multiplexer's signal and
// gain, the buzzer-running flag): for a program that starts over on a new
// target, as the tests do.
void forgetHardwareCommandState();

}  // namespace shellcmd
