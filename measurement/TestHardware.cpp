/*
 * Forwards the measurement tests' requests to the drivers and to the objects for pins, converter,
 * DAC, mains and pre-checks, and adds two rules of its own. Calls that can energise something look
 * at the hold first, and several look again after the driver has answered, so that a hold arriving
 * part-way gives kHeld instead of a hardware error. Calls that select a channel or gain take the
 * front-end lock and go on only if the board is really held by this task. The calibration reader
 * is the one piece of state kept here.
 */
#include "measurement/TestHardware.h"

#include <cmath>
#include <cstring>

#include "core/ErrorNumbers.h"
#include "drivers/Adc.h"
#include "drivers/Board.h"
#include "drivers/Dac.h"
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

namespace {
TestHardware::CalibrationReader reader = nullptr;

bool held() {
    return CleanUp::outputsHeld();
}

// A line driven to its energising level just as the hold came on goes back.
int drivePin(int pin, bool high, bool waitFirst) {
    // Only the energising level is subject to the hold. The opposite level goes through even while
    // outputs are held off, so a line can still be released.
    const bool energising = IOD::energising(pin, high);
    if (energising && held()) return TestHardware::kHeld;
    IOD* iod = IOD::getInstance();
    // setPin and resetPin bring their own wait on the power switch's line; writePin goes straight
    // to the level for a caller that has already waited.
    int r = waitFirst ? (high ? iod->setPin(pin) : iod->resetPin(pin)) : iod->writePin(pin, high);
    // The hold can come on during the wait or the write, after the first check has passed. Without
    // this second look the line would stay energised under the hold.
    if (energising && held()) {
        iod->writePin(pin, !high);
        return TestHardware::kHeld;
    }
    return r;
}

}  // namespace

void TestHardware::setCalibrationReader(CalibrationReader r) {
    reader = r;
}

int TestHardware::calibration(int id, double* value) {
    *value = 0.0;
    // Every error of the reader or the store becomes CalGet, and the value has already been
    // zeroed, so a caller never sees a leftover number.
    int r = reader != nullptr ? reader(id, value) : Calibration::getInstance().get(&id, value);
    return r == 0 ? 0 : err::CalGet;
}

int TestHardware::makeSafe() {
    return CleanUp::getInstance()->makeSafe();
}
bool TestHardware::safeStateConfirmed() {
    return CleanUp::safeStateConfirmed();
}
bool TestHardware::outputsHeld() {
    return held();
}

int TestHardware::setPin(int pin) {
    return drivePin(pin, true, true);
}
int TestHardware::resetPin(int pin) {
    return drivePin(pin, false, true);
}
int TestHardware::readPin(int pin, bool* high) {
    return IOD::getInstance()->readPin(pin, *high);
}
bool TestHardware::powerSwitchOff() {
    return IOD::getInstance()->setOptoSwitch();
}
bool TestHardware::powerSwitchOn() {
    if (held()) return false;
    SleepMilliseconds(100);
    // The 100 ms are already over, so drivePin is told not to wait. It checks the hold again,
    // which catches one that came on during the sleep. Low is the level that switches on.
    return drivePin(IOD::OPTO_SWITCH, false, false) == 0;
}

int TestHardware::relaySet(int relay) {
    if (held()) return kHeld;
    int r = Relay_Set(relay);
    // The hold may come on between the check above and the driver call. The board's refusal is
    // then translated, so it isn't taken for a relay fault.
    return Board_IsHoldRefusal(r) ? kHeld : r;
}
int TestHardware::relayReset(int relay) {
    // Not subject to the hold: releasing a relay must remain possible while outputs are held off.
    return Relay_Reset(relay);
}

TestHardware::FrontEnd::FrontEnd() {
    ADC::frontEnd().lock();
}
TestHardware::FrontEnd::~FrontEnd() {
    ADC::frontEnd().unlock();
}
void TestHardware::lockFrontEnd() {
    ADC::frontEnd().lock();
}
void TestHardware::unlockFrontEnd() {
    ADC::frontEnd().unlock();
}

// Nothing is selected without the board's front-end lock.
int TestHardware::selectChannel(int channel) {
    FrontEnd fe;
    // Holding the lock object doesn't prove that the board was obtained, hence the separate
    // question. The lock is recursive, so this also works inside a caller's own FrontEnd scope.
    if (!ADC::frontEnd().boardHeldByCurrentTask()) return 1;
    return Mux_Select(channel);
}
int TestHardware::selectGain(int gain) {
    FrontEnd fe;
    if (!ADC::frontEnd().boardHeldByCurrentTask()) return 1;
    return Mux_SelectGain(gain);
}

int TestHardware::readChannel(int channel, int gain, int settleMs, double* volts) {
    // The scope lasts until the burst in rms has finished. If it ended after the select, another
    // task could move the multiplexer during the settling wait and the volts would belong to a
    // different channel.
    FrontEnd fe;
    if (!ADC::frontEnd().boardHeldByCurrentTask()) return err::GainSelect;
    int failed = 0;
    // The driver names the step that failed: 1 is the gain, anything else is reported as the
    // channel.
    if (Mux_SelectGainAndChannel(gain, channel, &failed) != 0) return failed == 1 ? err::GainSelect : err::MuxSelect;
    if (settleMs > 0) SleepMilliseconds(static_cast<Value>(settleMs));
    return rms(volts);
}

int TestHardware::rms(double* volts) {
    return rmsOf(ADC::standardCount(), ADC::standardRate(), volts);
}
int TestHardware::rmsOf(uint32_t count, uint32_t rateHz, double* volts) {
    return ADC::getInstance()->getRMS(count, rateHz, volts);
}
double TestHardware::clippedRms(uint32_t count) {
    // The buffer is the burst's only while its reader keeps the front end;
    // a count past its end would read memory that is no sample.
    if (!ADC::frontEnd().boardHeldByCurrentTask()) return std::nan("");
    const ADC* adc = ADC::getInstance();
    const uint16_t* buffer = adc->getBuffer();
    if (buffer == nullptr || count > adc->bufferSamples()) return std::nan("");
    if (count == 0) return 0.0;
    // The RMS is in converter counts; this scales it to volts. Half of kFullScale gives half of
    // kReferenceVolts.
    return ADC_Rms(buffer, count) * ADC::kReferenceVolts / ADC::kFullScale;
}
int TestHardware::samples(uint32_t count) {
    return ADC::getInstance()->getSamples(count);
}
const uint16_t* TestHardware::sampleBuffer() {
    return ADC::getInstance()->getBuffer();
}
int TestHardware::startSampling(uint32_t count) {
    return ADC::getInstance()->startSampling(count);
}
int TestHardware::waitSampling(int timeoutMs) {
    return ADC::getInstance()->waitSampling(timeoutMs);
}
uint32_t TestHardware::standardCount() {
    return ADC::standardCount();
}
uint32_t TestHardware::standardRate() {
    return ADC::standardRate();
}

int TestHardware::dacWrite(int range, int channel, int value) {
    // Zero is let through during the hold, so an output can still be brought down.
    if (value != 0 && held()) return kHeld;
    int r = DAC::getInstance()->writeValue(range, channel, value);
    // Only a failed write is reinterpreted. A write that succeeded stays 0 even if the hold has
    // come on since.
    return r != 0 && held() ? kHeld : r;
}
int TestHardware::dacRampUp(int range, int channel, float time, int steps, int start, int end) {
    // A ramp under way stops at its next step once the hold comes on: the
    // DAC driver refuses its non-zero words.
    if (held()) return kHeld;
    int r = DAC::getInstance()->rampup(range, channel, time, steps, start, end);
    return r != 0 && held() ? kHeld : r;
}
int TestHardware::dacRampDown(int range, int channel, float time, int steps, int start, int end) {
    // No check at entry, unlike the ramp up: lowering an output is allowed during the hold.
    int r = DAC::getInstance()->rampdown(range, channel, time, steps, start, end);
    return r != 0 && held() ? kHeld : r;
}

int32_t* TestHardware::dacWords() {
    return reinterpret_cast<int32_t*>(DAC::getInstance()->getBuffer());
}

int TestHardware::dacSyncedBurst(int count, int repeats, int polarity, unsigned divider) {
    int32_t* words = dacWords();
    // A negative count must be stopped here because it is cast to unsigned below: -1 would ask for
    // 4294967295 words.
    if (words == nullptr || count <= 0) return err::TestFailed;
    if (held()) return kHeld;
    // Sync and polarity are set before the words are sent, since send_DAC starts the output.
    // Nothing here switches sync off again; that is left to dacZeroCrossSync(false).
    if (set_zc_sync(1) != 0 || set_zc_polarity(static_cast<uint32_t>(polarity)) != 0) return err::TestFailed;
    if (init_dac(700000, divider) != 0) return err::TestFailed;
    int r = send_DAC(words, static_cast<uint32_t>(count), static_cast<uint32_t>(repeats), 0);
    if (r != 0) return held() ? kHeld : err::TestFailed;
    return 0;
}

int TestHardware::dacBurstWait(int seconds, uint32_t fraction) {
    return timed_wait_DAC(static_cast<uint32_t>(seconds), fraction);
}

int TestHardware::dacZeroCrossSync(bool on) {
    return set_zc_sync(on ? 1 : 0) == 0 ? 0 : err::TestFailed;
}

int TestHardware::cleanAll() {
    return CleanUp::getInstance()->cleanAll();
}
int TestHardware::relays5And21(bool releaseRelays) {
    if (held()) return kHeld;
    // This pre-check and the two below switch relays themselves, so the hold is tested before they
    // start.
    return RelaySelfTest::getInstance()->testRelays5And21(releaseRelays);
}
int TestHardware::lnTest(int socket, bool skipSocketCheck) {
    if (held()) return kHeld;
    // The callee gets the address of this function's own copy, so anything it writes there doesn't
    // reach the caller.
    return CircuitTest::getInstance()->LNTest(&socket, skipSocketCheck);
}
int TestHardware::leTest(int socket, int mode) {
    if (held()) return kHeld;
    return CircuitTest::getInstance()->LETest(&socket, &mode);
}

int TestHardware::mainsVolts(double* volts) {
    return Mains::getInstance()->getInputRMSVoltage(volts);
}
int TestHardware::mainsFrequency(double* hertz) {
    return Mains::getInstance()->getMainsFrequency(hertz);
}
bool TestHardware::centreTappedSupply() {
    return Mains::getInstance()->isCentreTappedSupply();
}
bool TestHardware::liveTestSocketAvailable(int socket) {
    return Mains::getInstance()->isLiveTestSocketAvailable(&socket);
}
int TestHardware::enableTestSocket(int socket) {
    if (held()) return kHeld;
    return Mains::getInstance()->enableTestSocket(&socket);
}

int TestHardware::clockSeconds(int64_t* seconds) {
    Time t{};
    // On failure the caller's seconds are left untouched, unlike calibration, which zeroes its
    // value first.
    if (clockTime(&t) != 0) return err::ClockGet;
    *seconds = t.Seconds;
    return 0;
}

int TestHardware::clockTime(Time* time) {
    return GetClockTime(PrimaryClock, time) == Success ? 0 : err::ClockGet;
}

void TestHardware::sleepMs(int ms) {
    SleepMilliseconds(static_cast<Value>(ms));
}
