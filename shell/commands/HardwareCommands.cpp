/*
 * Ties each command word to its handler and minimum access level, and passes a state reset on to
 * the files holding that state.
 */
#include "shell/commands/HardwareCommands.h"

namespace shellcmd {

void forgetPortRelayMuxState();
void forgetDacBuzzerState();

const HardwareCommand kHardwareCommands[] = {
    {"ioport", ioport, 1},
    {"relay", relay, 1},
    {"moxtest", moxtest, 1},
    {"rtc", rtc, 1},
    {"adc_sample", adc_sample, 1},
    {"adc_rms", adc_rms, 1},
    {"dac_ramp", dac_ramp, 0},
    {"dac_sin", dac_sin, 0},
    {"dac_val", dac_val, 0},
    {"dac_stop", dac_stop, 0},
    {"get_frequency", get_frequency, 0},
    {"buzzer", buzzer, 0},
    {"stop_buzzer", stop_buzzer, 0},
    {"rcd", rcd, 0},
};
// Other files see the table without its bound, so they cannot work out this count themselves.
const int kHardwareCommandCount = static_cast<int>(sizeof kHardwareCommands / sizeof kHardwareCommands[0]);

void forgetHardwareCommandState() {
    // Clears variables only; the next relay command that reaches the driver sets it up again,
    // releasing every relay.
    forgetPortRelayMuxState();
    forgetDacBuzzerState();
}

}  // namespace shellcmd
