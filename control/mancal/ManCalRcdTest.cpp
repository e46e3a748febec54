/*
 * Plays three mains-synchronised test currents, takes the technician's value for each, and turns
 * them into DAC amplitudes, then adds the scale of the output voltage sensor. Each current is
 * started by prepareStep of steps 0, 3 and 6, and its value arrives in the one or two steps after
 * it. measureStep must run before prepareStep of the same step, because the latter switches off
 * the circuit that step 7, 8 or 10 still reads. The typed values stay in references until step 10
 * computes all the results together.
 */
#include "control/mancal/ManCalRcdTest.h"

#include <cmath>
#include <cstdint>

#include "drivers/Dac.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/DAC.h"
#include "measurement/IOD.h"

namespace {

constexpr int kSamplesPerCycle = 64;
constexpr double kBlankingMs = 1.3;
constexpr int kDelayMs = 1000;
constexpr int kRisingEdge = 0;
// The DAC's offset level on channel 1 while the RCD current plays.
constexpr int kOffsetLevel = 5;

// What each current's constant is aimed at: 5 % inside the limits of the
// half, rated and five-times currents of a 30 mA RCD.
constexpr double kHalfTarget = 14.25, kRatedTarget = 31.5, kFiveTarget = 157.5;
// The amplitudes played during calibration. They are only starting points that step 10 rescales,
// but the currents they give must stay inside the ranges the option table accepts, such as 14 to
// 17 mA RMS for the first.
constexpr int kHalfAmplitude = 130, kRatedAmplitude = 100, kFiveAmplitude = 250;

}  // namespace

int ManCalRcdTest::startTestWaveform(int channelBits, int cycles, int edge, int amplitude, int samplesPerCycle,
                                     double blankingMs, int delayMs) {
    waitMs(delayMs);
    double f = 0.0;
    if (int r = DAC::getInstance()->getFrequency(&f); r != 0) return r;
    // The frequency is a divisor in everything below, so zero, negative and non-finite values end
    // the test here.
    if (!(f > 0.0) || !std::isfinite(f)) return Failed;
    if (set_zc_polarity(static_cast<uint32_t>(edge)) != 0 || set_zc_sync(1) != 0) return Failed;
    // samplesPerCycle words span one mains period.
    const double wordSeconds = 1.0 / (samplesPerCycle * f);
    // The serial clock runs at 99328000 / 8 = 12416000 Hz. At 60 Hz there are 64 * 60 = 3840 words
    // a second, so 3233.3 clocks a word, cut to 3233.
    const auto divisor = static_cast<uint32_t>(wordSeconds / (clockDivider / masterClockHz));
    if (init_dac(700000, divisor) != 0) return Failed;
    auto* words = reinterpret_cast<int32_t*>(DAC::getInstance()->getBuffer());
    if (words == nullptr) return Failed;
    build_sine_table(words, samplesPerCycle, amplitude, 0.0, 1);
    // Nothing in the last blankingMs before each zero crossing.
    const auto blank = static_cast<int>((blankingMs / 1000.0) / (1.0 / f / samplesPerCycle));
    // At 50 Hz a word lasts 0.3125 ms, so 1.3 ms is 4.16 words, cut to 4; the silent part is
    // therefore 1.25 ms, never longer than asked.
    blank_half_cycles(words, samplesPerCycle, blank);
    // Done after the sine and the blanking, so that the silent words carry the channel bits too.
    for (int i = 0; i < samplesPerCycle; ++i) words[i] |= channelBits;
    // Adding one second before the cut keeps the limit above the playing time: 10 cycles at 50 Hz
    // take 0.2 s, and 1.2 becomes 1 s.
    const auto waitSeconds = static_cast<uint32_t>(cycles / f + 1.0);
    if (send_DAC(words, static_cast<uint32_t>(samplesPerCycle), static_cast<uint32_t>(cycles), waitSeconds) != 0)
        return Failed;
    return Done;
}

int ManCalRcdTest::waveform(int cycles, int amplitude) {
    return startTestWaveform(DAC_RANGE_BIT, cycles, kRisingEdge, amplitude, kSamplesPerCycle, kBlankingMs, kDelayMs);
}

int ManCalRcdTest::prepareStep(int step) {
    switch (step) {
        case 0:
            if (int r = resetPin(IOD::EXTENSION_LEAD_TEST); r != 0) return r;
            if (int r = setPin(IOD::CT_GAIN); r != 0) return r;
            if (int r = setPin(IOD::CIRCUIT_LOAD_TEST); r != 0) return r;
            if (setRelays({MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT}) != 0) return Failed;
            // Both channels get a known level before the power switch goes on: no current on
            // channel 0, and on channel 1 the offset that stays while the waveforms play.
            if (int r = writeDac(DAC_RANGE_BIT, DAC_CHANNEL_0, 0); r != 0) return r;
            if (int r = writeDac(DAC_RANGE_BIT, DAC_CHANNEL_1, kOffsetLevel); r != 0) return r;
            if (selectGain(MOX_SELECT_GAIN_2) != 0 || selectChannel(MOX_LEAK_RCD_I) != 0) return Failed;
            if (setRelays({MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_V_ENABLE, MOX_RELAY_IEC_EARTH_ENABLE,
                           MOX_RELAY_NEUTRAL_V_OUT, MOX_RELAY_NEUTRAL_EARTH_COMBINE, MOX_RELAY_RCD_TEST_ENABLE}) != 0)
                return Failed;
            if (optoLowMust() != 0) return Failed;
            // Played after the relays and the switch, since the current needs the closed circuit.
            // The call returns once the waveform is over, so the technician types the value
            // afterwards.
            if (int r = waveform(10, kHalfAmplitude); r != 0) return r;
            return continueStep();
        case 1:
        case 2:
        case 4:
        case 5:
            // Only the switch goes off; the relays stay set for the next current. The RMS and the
            // peak step do the same, so it does not matter whether the peak step was skipped.
            if (optoHighMust() != 0) return Failed;
            return continueStep();
        case 3:
            // The gain steps down from 2 to 1 to 0 as the test current rises from half to rated to
            // five times.
            if (selectGain(MOX_SELECT_GAIN_1) != 0) return Failed;
            if (optoLowMust() != 0) return Failed;
            if (int r = waveform(10, kRatedAmplitude); r != 0) return r;
            return continueStep();
        case 6:
            if (selectGain(MOX_SELECT_GAIN_0) != 0) return Failed;
            if (optoLowMust() != 0) return Failed;
            if (int r = waveform(2, kFiveAmplitude); r != 0) return r;
            return continueStep();
        case 7:
        case 8:
            if (optoHighMust() != 0) return Failed;
            if (resetRelays({MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_V_ENABLE, MOX_RELAY_IEC_EARTH_ENABLE,
                             MOX_RELAY_NEUTRAL_V_OUT, MOX_RELAY_NEUTRAL_EARTH_COMBINE, MOX_RELAY_RCD_TEST_ENABLE,
                             MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT}) != 0)
                return Failed;
            return continueStep();
        case 9:
            if (setRelays({MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT, MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_V_ENABLE,
                           MOX_RELAY_IEC_EARTH_ENABLE, MOX_RELAY_NEUTRAL_V_OUT, MOX_RELAY_NEUTRAL_EARTH_COMBINE}) != 0)
                return Failed;
            if (optoLowMust() != 0) return Failed;
            return continueStep();
        case 10:
            if (optoHighMust() != 0) return Failed;
            if (resetRelays({MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT, MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_V_ENABLE,
                             MOX_RELAY_IEC_EARTH_ENABLE, MOX_RELAY_NEUTRAL_V_OUT, MOX_RELAY_NEUTRAL_EARTH_COMBINE}) !=
                0)
                return Failed;
            return continueStep();
        default:
            return NoSuchStep;
    }
}

// Relies on the output relays set in step 0 still being closed. The RCD test relay is released
// with the switch off, then the switch goes on again for the reading and stays on; prepareStep of
// step 7 or 8 turns it off.
int ManCalRcdTest::readOutputVoltage(int step) {
    if (optoHighMust() != 0) return Failed;
    if (resetRelays({MOX_RELAY_RCD_TEST_ENABLE}) != 0) return Failed;
    if (selectGain(MOX_SELECT_GAIN_2) != 0 || selectChannel(MOX_POL_CHK) != 0) return Failed;
    if (optoLowMust() != 0) return Failed;
    return read(step);
}

bool ManCalRcdTest::given(int step) const {
    // TEST stores -1.0: the peak value follows instead.
    return references[step] != -1.0 && references[step] > 0.0;
}

double ManCalRcdTest::rmsOf(int rmsStep, int peakStep) const {
    if (given(rmsStep)) return references[rmsStep];
    // A typed peak of 21.2 mA counts as 21.2 / 1.414 = 15 mA RMS. The RMS value wins when both are
    // present.
    if (given(peakStep)) return references[peakStep] / std::sqrt(2.0);
    return 0.0;
}

int ManCalRcdTest::measureStep(int step, double reference) {
    switch (step) {
        case 1:
        case 2:
        case 4:
        case 5:
            storeReference(step, reference);
            return continueStep();
        case 7:
            storeReference(step, reference);
            // After TEST the peak value comes in step 8, which then takes the voltage reading, so
            // the reading is made in just one of the two steps.
            if (reference == -1.0) return continueStep();
            [[fallthrough]];
        case 8:
            storeReference(step, reference);
            if (int r = readOutputVoltage(step); r != 0) return r;
            return continueStep();
        case 10: {
            storeReference(step, reference);
            if (int r = read(10); r != 0) return r;
            // A current that was not given leaves its constant undefined.
            if (ratio(kHalfAmplitude * kHalfTarget, rmsOf(1, 2), &results[0]) != 0 ||
                ratio(kRatedAmplitude * kRatedTarget, rmsOf(4, 5), &results[1]) != 0 ||
                ratio(kFiveAmplitude * kFiveTarget, rmsOf(7, 8), &results[2]) != 0)
                return Failed;
            results[3] = kOffsetLevel;
            // The typed voltage is set against the reading from the step where the five-times
            // current was entered: step 7 for an RMS value, step 8 for a peak. For the currents
            // above, 130 * 14.25 / 15 mA gives an amplitude of 123.5.
            if (ratio(references[10], given(7) ? measured[7] : measured[8], &results[4]) != 0) return Failed;
            results[5] = 0.0;
            return finish();
        }
        default:
            return NoSuchStep;
    }
}

// Results are ignored so that one failing call does not keep the rest from being switched off. The
// power switch goes first, before the relays are released.
void ManCalRcdTest::cleanUp() {
    optoHigh();
    // A waveform still playing stops at once; later levels need no zero crossing.
    dac_emergency_stop();
    set_zc_sync(0);
    writeDac(DAC_RANGE_BIT, DAC_CHANNEL_0, 0);
    writeDac(DAC_RANGE_BIT, DAC_CHANNEL_1, 0);
    releaseRelays({MOX_RELAY_LIVE_V_OUT, MOX_RELAY_LIVE_V_ENABLE, MOX_RELAY_IEC_EARTH_ENABLE, MOX_RELAY_NEUTRAL_V_OUT,
                   MOX_RELAY_NEUTRAL_EARTH_COMBINE, MOX_RELAY_RCD_TEST_ENABLE, MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT});
    resetPin(IOD::CIRCUIT_LOAD_TEST);
    resetPin(IOD::CT_GAIN);
}
