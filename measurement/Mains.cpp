/*
 * Measures the incoming supply through the multiplexer and ADC, judges it against the configured
 * supply and switches a live test socket on through relays. The checks build on one another:
 * criticalMainsTests runs the wiring check before polarity, and enableTestSocket asks which
 * sockets are available before a relay moves. The calibration gains live in the object and are
 * reloaded by a voltage reading once the store's change counter has moved. A failed load clears
 * `calibrated`, and the checks then return err::TestFailed.
 */
#include "measurement/Mains.h"

#include <cmath>
#include <iostream>

#include "core/ErrorNumbers.h"
#include "core/MoxIdentification.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/ADC.h"
#include "measurement/Calibration.h"
#include "measurement/DAC.h"
#include "platform/kernel/Kernel.h"

namespace {

Mains* instance = nullptr;

// Zero is left free for "no step failed": callers start with step = 0 and readChannel writes it on
// failure only.
enum ReadStep { StepGain = 1, StepChannel, StepSample };

constexpr double kSocketSplitVolts = 180.0;

}  // namespace

Mains* Mains::getInstance() {
    if (instance == nullptr) instance = new Mains;
    return instance;
}

void Mains::resetInstance() {
    delete instance;
    instance = nullptr;
}

Mains::Mains() {
    // The counter is taken before the constants are read, so a change made during the reading
    // still shows up as a difference later.
    calibrationChanges = Calibration::changes();
    calibrated = initCalConstants() == 0;
}

bool Mains::calibrationCurrent() {
    const unsigned changes = Calibration::changes();
    // A failed load is not repeated on each call; the next attempt waits until the counter moves
    // again.
    if (changes != calibrationChanges) {
        calibrationChanges = changes;
        calibrated = initCalConstants() == 0;
    }
    return calibrated;
}

int Mains::initCalConstants() {
    const Calibration& cal = Calibration::getInstance();
    const int mainsId = Calibration::MAINS_VOLTAGE, testId = Calibration::TEST_VOLTAGE;
    // Both constants must be readable. The callers in this class turn the result into
    // `calibrated`, which this method does not touch itself.
    if (cal.get(&mainsId, &mainsVoltageGain) != 0 || cal.get(&testId, &testVoltageGain) != 0) {
        std::cout << "Error: Unable to get cal. const." << std::endl;
        return err::TestFailed;
    }
    return 0;
}

// Delivers the ADC's RMS value without the calibration gain. Callers already hold the front end's
// lock, so the guard here nests and the lock must allow the same task to take it twice.
int Mains::readChannel(int channel, double* volts, int* failedStep) {
    // The front end is ours from the select to the end of the burst: a test
    // reading on another thread must not move the channel under us.
    FrontEndLock::Guard frontEnd(ADC::frontEnd());
    if (!frontEnd.held()) {
        // Another program kept it past the wait: nothing is moved or read.
        *failedStep = StepSample;
        return err::AdcTimedSample;
    }
    int failed = 0;
    if (Mux_SelectGainAndChannel(MOX_SELECT_GAIN_0, channel, &failed) != 0) {
        *failedStep = failed == 1 ? StepGain : StepChannel;
        return err::TestFailed;
    }
    // The newly selected channel gets time to settle before the burst starts.
    SleepMilliseconds(30);
    ADC* adc = ADC::getInstance();
    int r = adc->getRMS(ADC::standardCount(), ADC::standardRate(), volts);
    if (r != 0) *failedStep = StepSample;
    return r;
}

int Mains::getInputRMSVoltage(double* volts) {
    // The front end's lock also guards what this object keeps.
    FrontEndLock::Guard frontEnd(ADC::frontEnd());
    // Refreshing the constants here makes a manual calibration count from the very next voltage
    // reading.
    if (!calibrationCurrent() || volts == nullptr) return err::TestFailed;
    double reading = 0.0;
    int step = 0;
    int r = readChannel(MOX_MAINS_VOLTAGE, &reading, &step);
    if (step == StepGain) {
        std::cout << "Mains::getInputRMSVoltage: Error - Unable to select MOX_SELECT_GAIN_0" << std::endl;
        return err::TestFailed;
    }
    if (step == StepChannel) {
        std::cout << "Mains::getInputRMSVoltage: Error - Unable to select MOX_MAINS_VOLTAGE" << std::endl;
        return err::TestFailed;
    }
    if (r != 0) {
        std::cout << "Mains::getInputRMSVoltage: Error - Unable to read sample MAINS_VOLTAGE" << std::endl;
        return r;
    }
    *volts = reading * mainsVoltageGain;
    // The value is stored before it is judged, so a caller that gets err::VoltageRange can still
    // use it.
    return checkInputVoltage(*volts);
}

int Mains::checkInputVoltage(double v) {
    if (!calibrated) return err::TestFailed;
    double u = MoxIdentification::getInstance().getWorkingSupplyVoltage();
    // For a nominal 230 V this accepts 207 to 259.9 V, for 120 V it accepts 108 to 135.6 V, limits
    // included.
    if (v >= 0.90 * u && v <= 1.13 * u) return 0;
    // An instrument with a 110 V socket may also run from a low-voltage supply: 110 V passes here
    // although it is far below 207 V.
    if (MoxIdentification::getInstance().getTestSocket110V() && v > 99.0 && v < 124.3) return 0;
    return err::VoltageRange;
}

int Mains::getMainsPolarity(int* polarity) {
    if (!calibrated || polarity == nullptr) return err::TestFailed;
    FrontEndLock::Guard frontEnd(ADC::frontEnd());
    *polarity = 0;
    // The readings are only compared with each other, so no gain is applied. Live 2.0 and neutral
    // 1.95 differ by 0.05, within the allowed 0.1, and count as normal; live 0.02 and neutral 2.0
    // are reversed.
    double live = 0.0, neutral = 0.0;
    int step = 0;
    if (readChannel(MOX_INPL_V, &live, &step) != 0) {
        if (step == StepGain)
            std::cout << "Mains::getMainsPolarity : Error - Unable to select MOX_SELECT_GAIN_0" << std::endl;
        else if (step == StepChannel)
            std::cout << "Mains::getMainsPolarity - Unable to select MOX_INPL_V" << std::endl;
        else
            std::cout << "Mains::getInputPolarity - Unable to get sample MOX_INPL_V " << std::endl;
        return err::TestFailed;
    }
    step = 0;
    if (readChannel(MOX_INPN_V, &neutral, &step) != 0) {
        if (step == StepGain)
            std::cout << "Mains::getMainsPolarity : Error - Unable to select MOX_SELECT_GAIN_0" << std::endl;
        else if (step == StepChannel)
            std::cout << "Mains::getInputPolarity - Unable to select MOX_INPN_V" << std::endl;
        else
            std::cout << "Mains::getInputPolarity - Unable to get sample MOX_INPN_V " << std::endl;
        return err::TestFailed;
    }
    // Within 5 % of the live reading, compared without dividing by it: a
    // dead supply (both 0) is not a reversed one.
    bool close = std::fabs(live - neutral) <= 0.05 * live;
    *polarity = close || live > neutral ? PolarityNormal : PolarityReversed;
    return 0;
}

// Compares the neutral reading with the live and live-neutral readings to find an earth fault or a
// centre-tapped supply. Reversed conductors pass here; getMainsPolarity is the one to report them.
int Mains::checkSupplyWiring() {
    if (!calibrated) return err::TestFailed;
    FrontEndLock::Guard frontEnd(ADC::frontEnd());
    if (!frontEnd.held()) {
        // Another program kept it past the wait: nothing is moved or read.
        std::cout << "Mains::getInputPolarity - Unable to get sample MOX_INPL_V " << std::endl;
        return err::InplV;
    }
    // The gain is selected once for all three channels, which holds because the lock is kept
    // throughout the loop.
    if (Mux_SelectGain(MOX_SELECT_GAIN_0) != 0) {
        std::cout << "OperationTest::operationTest2: Error - Unable to select MOX_SELECT_GAIN_0" << std::endl;
        return err::GainSelect;
    }
    ADC* adc = ADC::getInstance();
    // A row pairs a channel with its own messages and error number. The order of the rows matters,
    // as the values are picked out by index after the loop.
    struct Reading {
        int channel;
        const char* selectMessage;
        const char* sampleMessage;
        int sampleError;
        double value;
    } readings[] = {
        {MOX_INPL_V, "Mains::getInputPolarity - Unable to select MOX_INPL_V",
         "Mains::getInputPolarity - Unable to get sample MOX_INPL_V ", 83, 0.0},
        {MOX_INPN_V, "Mains::getInputPolarity - Unable to select MOX_INPN_V",
         "Mains::getInputPolarity - Unable to get sample MOX_INPN_V ", 84, 0.0},
        {MOX_MAINS_VOLTAGE, "Mains::getInputRMSVoltage: Error - Unable to select MOX_MAINS_VOLTAGE",
         "Mains::getInputRMSVoltage: Error - Unable to read sample MAINS_VOLTAGE", 85, 0.0},
    };
    for (Reading& rd : readings) {
        if (Mux_Select(rd.channel) != 0) {
            std::cout << rd.selectMessage << std::endl;
            return err::MuxSelect;
        }
        SleepMilliseconds(30);
        if (adc->getRMS(ADC::standardCount(), ADC::standardRate(), &rd.value) != 0) {
            std::cout << rd.sampleMessage << std::endl;
            return rd.sampleError;
        }
    }
    const double l = readings[0].value, n = readings[1].value, m = readings[2].value;
    centreTapped = false;
    double v = 0.0;
    // l, n and m are uncalibrated and serve for ratios only. The 126.5 limit below is in real
    // volts, hence this further, calibrated reading.
    int r = getInputRMSVoltage(&v);
    // Only a value that was read may decide the centre-tapped case below; an
    // out-of-range voltage (77) was read and kept.
    if (r != 0 && r != err::VoltageRange) return r;
    // Neutral close to earth, or close to the full supply when the conductors are swapped, is no
    // earth fault. With m = 2.0, n passes up to 0.2 and from 1.8.
    if (n <= 0.1 * m || n >= 0.9 * m) return 0;
    // From here neutral sits somewhere in between, which is never accepted on a 120 V instrument.
    if (MoxIdentification::getInstance().getWorkingSupplyVoltage() == 120) return err::EarthFault;
    // Both conductors equally far from earth on a low voltage mean a centre tap: l = 1.0, n = 1.02
    // and v = 110 qualify, while the same ratio at 230 V is an earth fault.
    if (n > 0.95 * l && n < 1.05 * l && v < 126.5) {
        centreTapped = true;
        return 0;
    }
    return err::EarthFault;
}

int Mains::criticalMainsTests() {
    int r = checkSupplyWiring();
    if (r != 0) {
        std::cout << "Mains::"
                  << "criticalMainsTests"
                  << ": " << getErrorText(r) << std::endl;
        return r;
    }
    // A Schuko plug fits either way round, so its polarity says nothing about the wiring.
    if (MoxIdentification::getInstance().getSchukoFitted()) return 0;
    int polarity = 0;
    r = getMainsPolarity(&polarity);
    if (r != 0) return r;
    return polarity == PolarityReversed ? err::PolarityReversed : 0;
}

int Mains::getMainsFrequency(double* hertz) {
    if (hertz == nullptr) return err::TestFailed;
    if (DAC::getInstance()->getFrequency(hertz) != 0) return err::GetFrequency;
    return checkMainsFrequency(*hertz);
}

int Mains::checkMainsFrequency(double hertz) {
    if (!calibrated) return err::TestFailed;
    double f = MoxIdentification::getInstance().getWorkingSupplyFrequency();
    // One percent either way, limits included: 49.5 to 50.5 Hz for a nominal 50 Hz.
    return hertz < 0.99 * f || hertz > 1.01 * f ? err::FrequencyRange : 0;
}

// The array is indexed by Socket, whose values start at 1, so element 0 stays false. On an error,
// an out-of-range voltage included, no socket is offered.
int Mains::getAvailableLiveTestSockets(bool sockets[4]) {
    if (sockets == nullptr) return err::TestFailed;
    for (int i = 0; i < 4; ++i) sockets[i] = false;
    double v = 0.0;
    int r = getInputRMSVoltage(&v);
    if (r != 0) return r;
    double u = MoxIdentification::getInstance().getWorkingSupplyVoltage();
    // Measured and nominal voltage must agree on the side of 180 V, apart from the 110 V socket.
    // With 110 V measured and 230 V nominal, Socket110V is offered if fitted; 230 V measured on a
    // 120 V instrument offers none, and the call still returns 0.
    if (v > kSocketSplitVolts && u > kSocketSplitVolts) {
        sockets[Socket230V] = true;
    } else if (v < kSocketSplitVolts && u > kSocketSplitVolts && MoxIdentification::getInstance().getTestSocket110V()) {
        sockets[Socket110V] = true;
    } else if (v < kSocketSplitVolts && u < kSocketSplitVolts) {
        sockets[Socket120V] = true;
    } else {
        std::cout << "Mains::"
                  << "getAvailableLiveTestSockets"
                  << ": 230V is disabled, 110V is disabled, 120V is disabled" << std::endl;
    }
    return 0;
}

bool Mains::isLiveTestSocketAvailable(const int* socket) {
    // The range check also keeps the index inside the four-element array below.
    if (socket == nullptr || *socket < 1 || *socket > 3) return false;
    bool sockets[4] = {};
    if (getAvailableLiveTestSockets(sockets) != 0) return false;
    return sockets[*socket];
}

int Mains::enableTestSocket(const int* socket) {
    if (!isLiveTestSocketAvailable(socket)) return err::TestFailed;
    // The supply is measured again after the availability check, and this fresh value decides on
    // the 110 V output below.
    double v = 0.0;
    int r = getInputRMSVoltage(&v);
    if (r != 0) return r;
    struct Step {
        int relay;
        const char* message;
    };
    const Step common[] = {{MOX_RELAY_LIVE_V_OUT, ": Error MOX_RELAY_LIVE_V_OUT"},
                           {MOX_RELAY_IEC_EARTH_ENABLE, ": Error MOX_RELAY_IEC_EARTH_ENABLE"},
                           {MOX_RELAY_NEUTRAL_V_OUT, ": Error MOX_RELAY_NEUTRAL_V_OUT"}};
    const Step live = {MOX_RELAY_LIVE_V_ENABLE, ": Error MOX_RELAY_LIVE_V_ENABLE"};
    const Step out110 = {MOX_RELAY_110V_OUT, ": Error set relay 110V_OUT"};
    // Room for the longest sequence: three common relays, the 110 V output and the live enable.
    int energised[5];
    int count = 0;
    auto energise = [&](const Step& s) {
        // A relay that fails is not recorded; those set before it are released in reverse order.
        if (Relay_Set(s.relay) != 0) {
            std::cout << "Mains::"
                      << "enableTestSocket" << s.message << std::endl;
            // A half-switched socket is not left behind.
            for (int i = count - 1; i >= 0; --i) Relay_Reset(energised[i]);
            return false;
        }
        energised[count++] = s.relay;
        return true;
    };
    // The 110 V output only ever on a low-voltage supply.
    if (*socket == Socket110V && v >= kSocketSplitVolts) return err::TestFailed;
    for (const Step& s : common) {
        if (!energise(s)) return err::TestFailed;
    }
    if (*socket == Socket110V && !energise(out110)) return err::TestFailed;
    // Live is enabled last, once the rest of the path is in place.
    if (!energise(live)) return err::TestFailed;
    // Gives the relays time to settle before the caller uses the socket.
    SleepMilliseconds(100);
    return 0;
}
