#include "measurement/TestHardware.h"

#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/ADC.h"
#include "measurement/Calibration.h"
#include "measurement/CircuitTest.h"
#include "measurement/CleanUp.h"
#include "measurement/DAC.h"
#include "measurement/IOD.h"
#include "measurement/Mains.h"
#include "measurement/RelaySelfTest.h"
#include "platform/kernel/Kernel.h"

namespace {
TestHardware::CalibrationReader reader = nullptr;
}  // namespace

void TestHardware::setCalibrationReader(CalibrationReader r) { reader = r; }

int TestHardware::calibration(int id, double* value) {
    *value = 0.0;
    int r = reader != nullptr ? reader(id, value) : Calibration::getInstance().get(&id, value);
    return r == 0 ? 0 : 23;
}

int TestHardware::setPin(int pin) { return IOD::getInstance()->setPin(pin); }
int TestHardware::resetPin(int pin) { return IOD::getInstance()->resetPin(pin); }
int TestHardware::readPin(int pin, bool* high) { return IOD::getInstance()->readPin(pin, *high); }
bool TestHardware::powerSwitchOff() { return IOD::getInstance()->setOptoSwitch(); }
bool TestHardware::powerSwitchOn() { return IOD::getInstance()->resetOptoSwitch(); }

int TestHardware::relaySet(int relay) { return Relay_Set(relay); }
int TestHardware::relayReset(int relay) { return Relay_Reset(relay); }
int TestHardware::selectChannel(int channel) { return Mux_Select(channel); }
int TestHardware::selectGain(int gain) { return Mux_SelectGain(gain); }

int TestHardware::rms(double* volts) {
    return ADC::getInstance()->getRMS(ADC::standardCount(), ADC::standardRate(), volts);
}
int TestHardware::samples(uint32_t count) { return ADC::getInstance()->getSamples(count); }
const uint16_t* TestHardware::sampleBuffer() { return ADC::getInstance()->getBuffer(); }

int TestHardware::dacWrite(int range, int channel, int value) { return DAC::getInstance()->writeValue(range, channel, value); }
int TestHardware::dacRampUp(int range, int channel, float time, int steps, int start, int end) {
    return DAC::getInstance()->rampup(range, channel, time, steps, start, end);
}
int TestHardware::dacRampDown(int range, int channel, float time, int steps, int start, int end) {
    return DAC::getInstance()->rampdown(range, channel, time, steps, start, end);
}

int TestHardware::cleanAll() { return CleanUp::getInstance()->cleanAll(); }
int TestHardware::relays5And21(bool releaseRelays) { return RelaySelfTest::getInstance()->testRelays5And21(releaseRelays); }
int TestHardware::lnTest(int socket, bool skipSocketCheck) {
    return CircuitTest::getInstance()->LNTest(&socket, skipSocketCheck);
}
int TestHardware::mainsVolts(double* volts) { return Mains::getInstance()->getInputRMSVoltage(volts); }

int TestHardware::clockSeconds(int* seconds) {
    Time t{};
    if (GetClockTime(PrimaryClock, &t) != Success) return 25;
    *seconds = static_cast<int>(t.Seconds);
    return 0;
}

void TestHardware::sleepMs(int ms) { SleepMilliseconds(static_cast<Value>(ms)); }
