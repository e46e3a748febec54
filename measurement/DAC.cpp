/*
 * Drives the four DAC channels by building one word from range, channel and value and handing it
 * to the driver through send. Writes and ramps check their arguments and call init_dac before the
 * first word goes out. The ramps send a word per level with a pause after it and finish with an
 * extra word for the exact end level. The object is built on first use and keeps the driver's
 * buffer from then on.
 */
#include "measurement/DAC.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "core/ErrorNumbers.h"
#include "drivers/Board.h"
#include "drivers/Dac.h"
#include "platform/kernel/Kernel.h"

namespace {

constexpr uint32_t kBaud = 350000;

DAC* instance = nullptr;

// A value outside 0..255 would spill into the range and channel bits of the word.
bool validValue(int value) {
    return value >= 0 && value <= 255;
}

bool validRange(int range) {
    return range == 0 || range == DAC_RANGE_BIT;
}

bool validChannel(int channel) {
    return channel == DAC_CHANNEL_0 || channel == DAC_CHANNEL_1 || channel == DAC_CHANNEL_2 || channel == DAC_CHANNEL_3;
}

// The pause between ramp steps in microseconds.
Value stepDelayUs(float time, int steps) {
    // For a time of 100 and 10 steps, 100 - 7.6 is cut to 92, and 92 / 0.012 gives 7666. When the
    // steps take up the whole time the figure is 0 or negative and the ramp runs without a pause.
    double d = std::trunc(std::trunc(time - 0.76 * steps) / (0.0012 * steps));
    return d > 0 ? static_cast<Value>(d) : 0;
}

}  // namespace

DAC* DAC::getInstance() {
    if (instance == nullptr) instance = new DAC;
    return instance;
}

// Pointers handed out by getInstance earlier are dead after this.
void DAC::resetInstance() {
    delete instance;
    instance = nullptr;
}

DAC::DAC() {
    buffer = reinterpret_cast<uint32_t*>(initDACmem());
}

DAC::~DAC() {
    std::cout << "DESTRUCTOR: Oh dear, DAC was destroyed" << std::endl;
}

int DAC::send(int word) {
    uint32_t local = 0;
    uint32_t* out = buffer != nullptr ? buffer : &local;
    out[0] = static_cast<uint32_t>(word);
    return send_DAC(out, 1, 0, 2);
}

int DAC::writeValue(int range, int channel, int value) {
    if (!validRange(range) || !validChannel(channel) || !validValue(value)) return err::TestFailed;
    if (init_dac(kBaud, 1) != 0) return err::TestFailed;
    // The three parts use separate bits, so their sum is the word: range 256, channel 512 and
    // value 100 make 868.
    if (int e = send(range + channel + value); e != 0) {
        if (!Board_IsHoldRefusal(e)) std::cout << "ERROR (rampup): there was an error\n" << std::endl;
        return err::TestFailed;
    }
    return 0;
}

int DAC::rampup(int range, int channel, float time, int steps, int start, int end) {
    // These limits keep the levels within 0..255 and the step count away from 0, since the span is
    // divided by it.
    if (!validRange(range) || steps <= 0 || start < 0 || start + steps > 255 || steps > 255 || end > 255 ||
        start > end || !validChannel(channel)) {
        return err::TestFailed;
    }
    Value delay = stepDelayUs(time, steps);
    // A span smaller than the step count would give a step of 0 and never
    // arrive; a step of at least 1 always does.
    int increment = std::max(1, (end - start) / steps);
    if (init_dac(kBaud, static_cast<uint32_t>(time)) != 0) return err::TestFailed;
    for (int level = start; level < end; level += increment) {
        if (int e = send(range + channel + level); e != 0) {
            if (!Board_IsHoldRefusal(e)) std::cout << "ERROR (rampup): there was an error\n" << std::endl;
            return err::TestFailed;
        }
        SleepMicroseconds(delay);
    }
    // The steps stop short of end when the span is not a multiple of them.
    if (int e = send(range + channel + end); e != 0) {
        if (!Board_IsHoldRefusal(e)) std::cout << "ERROR (rampup): there was an error\n" << std::endl;
        return err::TestFailed;
    }
    return 0;
}

int DAC::rampdown(int range, int channel, float time, int steps, int start, int end) {
    if (!validRange(range)) {
        std::cout << "DAC::rampdown: ERROR Please specify a correct multiplier" << std::endl;
        return err::TestFailed;
    }
    // At least 1 must be left of start after taking off the steps, so a ramp from 0 or 1 is
    // refused.
    if (steps < 1 || start - steps < 1 || steps > 255 || start > 255 || end < 0) {
        std::cout << "DAC::rampdown: Value of steps exceed the range of the DAC" << std::endl;
        return err::TestFailed;
    }
    if (start < end) {
        std::cout << "DAC::rampdown: The end must be lower than start" << std::endl;
        return err::TestFailed;
    }
    if (!validChannel(channel)) {
        std::cout << "DAC::rampdown: Please specify a correct chennel" << std::endl;
        return err::TestFailed;
    }
    Value delay = stepDelayUs(time, steps);
    // From 200 to 0 in 60 steps the decrement is 3. The last level sent in the loop is 2; the
    // next, -1, fails the loop test and is not sent, and 0 follows after the loop.
    int decrement = std::max(1, (start - end) / steps);
    if (init_dac(kBaud, static_cast<uint32_t>(time)) != 0) {
        std::cout << "DAC::rampdown: there was an error (init_dac)" << std::endl;
        return err::TestFailed;
    }
    for (int level = start; level > end; level -= decrement) {
        if (int e = send(range + channel + level); e != 0) {
            // Held off, the output was stopped already: straight to the end.
            if (Board_IsHoldRefusal(e)) break;
            std::cout << "DAC::rampdown: there was an error sending to DAC" << std::endl;
            return err::TestFailed;
        }
        SleepMicroseconds(delay);
    }
    if (int e = send(range + channel + end); e != 0) {
        if (!Board_IsHoldRefusal(e)) std::cout << "DAC::rampdown: there was an error sending to DAC" << std::endl;
        return err::TestFailed;
    }
    return 0;
}

int DAC::getFrequency(double* hertz) {
    if (hertz == nullptr) return err::TestFailed;
    return get_freq(hertz) == 0 ? 0 : err::TestFailed;
}
