#include "measurement/OperationTest.h"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxEvents.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/ADC.h"
#include "measurement/CircuitTest.h"
#include "measurement/CleanUp.h"
#include "measurement/IOD.h"
#include "core/MoxIdentification.h"
#include "measurement/Mains.h"
#include "measurement/RelaySelfTest.h"

bool OperationTest::previousPolarity = false;
OperationTest::MultiResult OperationTest::multiResult[2] = {{0.0, 3}, {0.0, 7}};

namespace {

constexpr double kMinTestVoltage = 90.0;
constexpr double kLeakageReference = 1.1;  // currents referred to 110 % of nominal
constexpr double kRangeDownVolts = 0.08;

void say(const char* method, const char* detail) { std::printf("OperationTest::%s%s\n", method, detail); }

}  // namespace

OperationTest* OperationTest::getInstance() {
    static OperationTest* test = [] {
        auto* t = new OperationTest();
        t->startBehavior();
        return t;
    }();
    return test;
}

OperationTest::OperationTest() : MoxTestBase(nullptr) {}

bool OperationTest::isTimeoutWanted(const OMTimeout* timeout) { return takeTimeout(pendingTimeout, timeout); }

void OperationTest::rootState_entDef() {
    reset();
    enterState(Idle);
}

void OperationTest::enterState(State leaf) {
    rootState_active = leaf;
    rootState_subState = (leaf == Idle || leaf == Failed || leaf == Aborted || leaf == Cleaning) ? leaf : Testing;
    noteState(leaf);
}

void OperationTest::tell(OMEvent* event) {
    OMReactive* c = getClient();
    if (c != nullptr) c->gen(event);
    else delete event;
}

int OperationTest::readChannel(int gain, int channel, double* volts) {
    if (Mux_SelectGain(gain) != 0) return 62;
    if (Mux_Select(channel) != 0) return 62;
    SleepMilliseconds(30);
    return ADC::getInstance()->getRMS(ADC::standardCount(), ADC::standardRate(), volts);
}

// ------------------------------------------------------------------ events

int OperationTest::rootState_processEvent() {
    const int state = rootState_active;
    if (state == Idle) {
        if (isCurrentEvent(EvTestOperationStart::Id)) {
            auto* e = static_cast<EvTestOperationStart*>(getCurrentEvent());
            setClient(e->client);
            operationType = e->operationType;
            supplyVoltage = e->supplyVoltage;
            applianceClass = e->applianceClass;
            duration = e->duration;
            reverseLeakage = e->reverseLeakage;
            start();
            return eventConsumed;
        }
        if (isCurrentEvent(EvTestStart::Id)) {
            auto* e = static_cast<EvTestStart*>(getCurrentEvent());
            TestParameters* p = e->parameters;
            lastError = 0;
            setClient(e->client);
            if (p == nullptr) {
                operationType = 0;
            } else {
                reverseLeakage = p->getReverseLeakage();
                if (abortedByClient && p->getKind() != TestParameters::Operation) {
                    reverseLeakage = false;
                    p->setReverseLeakage(false);
                }
                abortedByClient = false;
                supplyVoltage = p->getSupplyVoltage();
                applianceClass = p->getApplianceClass();
                duration = p->getDuration();
                operationType = p->getKind() == TestParameters::Operation ? p->getOperationType() : 0;
            }
            start();
            return eventConsumed;
        }
        if (isCurrentEvent(EvTestAbort::Id)) {
            operationTest1();
            if (getClient() != nullptr) {
                reverseLeakage = false;
                abortedByClient = true;
                sendAborted(lastError);
            }
            enterState(Failed);
            clean();
            return eventConsumed;
        }
        return eventNotConsumed;
    }
    if (rootState_subState != Testing) return eventNotConsumed;

    if (isCurrentEvent(EvTestOperationAbort::Id) || isCurrentEvent(EvTestAbort::Id)) {
        const bool byClient = isCurrentEvent(EvTestAbort::Id);
        leaveTesting();
        if (getClient() != nullptr) {
            reverseLeakage = false;
            abortedByClient = true;
            sendAborted(lastError);
        }
        enterState(byClient ? Aborted : Failed);
        clean();
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestCleanUp::Id)) {
        leaveTesting();
        clean();
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestTriacHot::Id)) {
        if (state == LoadMeasure || (state >= LeakSetup && state <= LeakLoop) || (state >= TouchSetup && state <= TouchFailed)) {
            leaveTesting();
            enterState(TriacHot);
            stopOnTriacHot();
            enterState(TriacFailed);
            gen(new EvTestOperationAbort());
            return eventConsumed;
        }
        return eventNotConsumed;
    }
    if (isCurrentEvent(OMEvent::TimeoutEventId)) {
        if (state == LeakSettle) {
            leakSupplyCheck();
            return eventConsumed;
        }
        if (state == LeakRangeSettle) {
            leakSampleAndDecide();
            return eventConsumed;
        }
        return eventNotConsumed;
    }
    if (isCurrentEvent(diffMeasure::Id) || (state == LeakReady && isCurrentEvent(EvTestContinue::Id))) {
        if (state == LeakReady || state == LeakRangeUp || state == LeakRangeDown) {
            enterState(state == LeakReady ? LeakSettle : LeakRangeSettle);
            pendingTimeout = scheduleTimeout(settleTime);
            return eventConsumed;
        }
        return eventNotConsumed;
    }
    if (isCurrentEvent(EvNext::Id) && state == LeakSupplyCheck) {
        enterState(LeakSelect);
        if (Mux_SelectGain(leakageRange == 0 ? MOX_SELECT_GAIN_2 : MOX_SELECT_GAIN_0) != 0) {
            fail(LeakSelect, 62);
            return eventConsumed;
        }
        SleepMilliseconds(30);
        if (Mux_Select(MOX_LEAK_RCD_I) != 0) {
            fail(LeakSelect, 62);
            return eventConsumed;
        }
        SleepMilliseconds(30);
        leakSampleAndDecide();
        return eventConsumed;
    }
    if (state == LeakRangeCheck) {
        if (isCurrentEvent(EvDiffGainA::Id) || isCurrentEvent(EvDiffGainB::Id)) {
            leakRangeChange(isCurrentEvent(EvDiffGainA::Id));
            return eventConsumed;
        }
        if (isCurrentEvent(diffCalculate::Id)) {
            enterState(LeakCalculate);
            int error = calculateLeakage();
            if (error == 57) gen(new EvTestTriacHot());
            else if (error != 0) fail(LeakCalculate, error);
            else gen(new EvTestContinue());
            return eventConsumed;
        }
    }
    if (!isCurrentEvent(EvTestContinue::Id)) return eventNotConsumed;

    switch (state) {
        case RelayCheckPaused:
            lnCheck();
            return eventConsumed;
        case LNCheckPaused:
            leCheck();
            return eventConsumed;
        case LoadSetup:
        case LoadNext:
        case LoadMeasure:
            loadStep(state);
            return eventConsumed;
        case LeakSupplyCheck:
        case LeakSelect:
        case LeakSample:
        case LeakRangeCheck:
        case LeakRangeUp:
        case LeakRangeDown:
        case LeakRangeSettle:
        case LeakCalculate:
            leaveTesting();  // a pending range settle ends here
            enterState(LeakLoad);
            measureVA_DIFF();
            enterState(LeakLoop);
            leakPassEnd();
            return eventConsumed;
        case LeakLoop:
            leakSupplyCheck();
            return eventConsumed;
        case TouchNext:
            touchMeasure();
            return eventConsumed;
        default:
            return eventNotConsumed;
    }
}

void OperationTest::leaveTesting() {
    cancelTimeout(pendingTimeout);
    pendingTimeout = nullptr;
}

void OperationTest::fail(State waiting, int error) {
    lastError = error;
    enterState(waiting);
    gen(new EvTestOperationAbort());
}

void OperationTest::clean() {
    enterState(Cleaning);
    cleanUp();
    reportLoadWithLeakage = false;
    reset();
    enterState(Idle);
}

void OperationTest::reset() {
    resetAverage();
    startTime = Time{};
    loadVA = 0;
    elapsed = 0;
    pausedSeconds = 0;
    nominalVoltage = 0;
    averageVA = 0;
    leakageCurrent = 0;
    averageLeakage = 0;
    touchCurrent = 0;
    averageTouch = 0;
    testVoltage = 0;
    leakageRms = 0;
    leakageResult = 0;
    lastError = 0;
    passCount = 0;
    leakageRange = 1;
}

// ------------------------------------------------------------------ start and safety checks

void OperationTest::start() {
    // Without its constants every current would come out as 0 and pass any
    // limit: the test is refused instead.
    int error = operationTest1();
    if (error != 0) {
        enterState(SetupFailed);
        lastError = error;
        gen(new EvTestOperationAbort());
        return;
    }
    if (reverseLeakage) liveSetup();
    else relayCheck();
}

int OperationTest::operationTest1() {
    const CalibrationSlot slots[] = {
        {1, &loadGain, "BOND_I_1"},
        {2, &loadOffset, "BOND_I_1_OFFSET"},
        {40, &loadCtGain, "BOND_I_CT_GAIN_1"},
        {41, &loadCtOffset, "BOND_I_CT_GAIN_1"},
        {31, &testVoltageGain, "TEST_VOLATGE"},
        {36, &leakLoGain, "LEAK_I_LOW_6"},
        {37, &leakLoOffset, "LEAK_I_LOW_6_OFFSET"},
        {38, &leakHiGain, "LEAK_I_HIGH_1"},
        {39, &leakHiOffset, "LEAK_I_HIGH_1_OFFSET"},
        {29, &touchLoGain, "LO_TOUCH_I_AC_1"},
        {30, &touchLoOffset, "LO_TOUCH_I_AC_1_OFFSET"},
        {27, &touchHiGain, "HI_TOUCH_I_AC_1"},
        {28, &touchHiOffset, "HI_TOUCH_I_AC_1_OFFSET"},
    };
    return loadCalibration(slots, std::size(slots), "OperationTest::operationTest1: Error - Unable to get const ", false);
}

void OperationTest::relayCheck() {
    enterState(RelayCheck);
    int error = RelaySelfTest::getInstance()->testRelays5And21(true);
    if (error == 0) {
        lnCheck();
    } else if (error == 44) {
        lastError = 44;
        enterState(RelayCheckPaused);
        sendPause(44);
    } else {
        fail(SafetyCheckFailed, error);
    }
}

void OperationTest::lnCheck() {
    enterState(LNCheck);
    int socket = supplyVoltage;
    int error = CircuitTest::getInstance()->LNTest(&socket, false);
    if (error == 0) {
        leCheck();
    } else if (error == 65 || error == 66) {
        lastError = error;
        enterState(LNCheckPaused);
        sendPause(error);
    } else {
        fail(SafetyCheckFailed, error);
    }
}

void OperationTest::leCheck() {
    enterState(LECheck);
    int socket = supplyVoltage;
    int mode = 1;
    int error = CircuitTest::getInstance()->LETest(&socket, &mode);
    if (error == 0) {
        mode = 2;
        error = CircuitTest::getInstance()->LETest(&socket, &mode);
    }
    if (error != 0) {
        fail(SafetyCheckFailed, error);
        return;
    }
    lastError = 0;
    liveSetup();
}

void OperationTest::liveSetup() {
    enterState(LiveSetup);
    int error = setupLiveTest();
    if (error != 0) {
        fail(SetupFailed, error);
        return;
    }
    enterState(PolarityCheck);
    error = check_voltage_polarity();
    if (error != 0) {
        fail(SetupFailed, error);
        return;
    }
    switch (operationType) {
        case 1:
            enterState(LoadSetup);
            if (setupVATest() != 0) {
                std::printf("OperationTest: setupVATest Abort\n");
                fail(LoadSetup, lastError);
            } else {
                gen(new EvTestContinue());
            }
            break;
        case 2:
            enterState(LeakSetup);
            setupLeakageTest();
            enterState(LeakSettleStart);
            // Anything but class II is given the class I settle time, so an
            // odd class never waits for ever.
            settleTime = applianceClass == 2 ? 5000 : 3000;
            enterState(LeakReady);
            tell(new EvTestWait());
            break;
        case 3:
            enterState(TouchSetup);
            error = setupTouchITest();
            if (error != 0) fail(TouchFailed, error);
            else touchMeasure();
            break;
        default:
            fail(SetupFailed, 22);
            break;
    }
}

int OperationTest::checkTriacHot() {
    bool high = true;
    int pin = IOD::TRIAC_HOT;
    int error = IOD::getInstance()->readPin(pin, high);
    if (error != 0) return error;
    return high ? 0 : 57;
}

int OperationTest::doCheckTestVoltage(double* volts) {
    if (Mux_SelectGain(MOX_SELECT_GAIN_0) != 0) {
        say("doCheckTestVoltage", ": Error - Unable to select MOX_SELECT_GAIN_0");
        return 62;
    }
    if (Mux_Select(MOX_TEST_VOLTAGE) != 0) {
        say("doCheckTestVoltage", ": Error - Unable to select MUX TEST_VOLTAGE");
        return 62;
    }
    SleepMilliseconds(30);
    double reading = 0;
    int error = ADC::getInstance()->getRMS(ADC::standardCount(), ADC::standardRate(), &reading);
    if (error != 0) {
        say("doCheckTestVoltage", error == 32 ? ": Error taking TEST_VOLTAGE - Sample is clipped" : ": Error taking TEST_VOLTAGE");
        return (operationType == 2 || operationType == 3) ? 101 : error;
    }
    *volts = reading * testVoltageGain;
    if (*volts >= kMinTestVoltage) return 0;
    bool high = true;
    int pin = IOD::TRIAC_HOT;
    error = IOD::getInstance()->readPin(pin, high);
    if (error != 0) return error;
    if (high) {
        std::printf("doCheckTestVoltage:ERROR! faulty live test hardware\n");
        return 69;
    }
    std::printf("MoxOperationTest::doCheckTestVoltageTRIAC_HOT VTest: %f\n", *volts);
    return 57;
}

int OperationTest::checkTestVoltage(double* volts) {
    int error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        error = doCheckTestVoltage(volts);
        if (error == 0) return 0;
        SleepMilliseconds(500);
    }
    std::printf("doCheckTestVoltage giving up!\n");
    return error;
}

int OperationTest::check_voltage_polarity() {
    double a = 0, b = 0;
    readChannel(MOX_SELECT_GAIN_0, MOX_LIVE_V, &a);
    readChannel(MOX_SELECT_GAIN_0, MOX_NEUTRAL_V, &b);
    const bool old = previousPolarity;
    previousPolarity = a > b;
    int result = 0;
    if (!Mains::getInstance()->isCentreTappedSupply() && reverseLeakage && operationType != 1 && previousPolarity == old)
        result = 132;
    std::printf("check_voltage_polarity ( ) %s\n", result == 0 ? "passed." : "failed.");
    return result;
}

int OperationTest::setupLiveTest() {
    if (operationType < 1 || operationType > 3) return 22;
    static const double nominal[] = {0.0, 230.0, 120.0, 110.0};
    if (supplyVoltage < 1 || supplyVoltage > 3) return 22;
    nominalVoltage = nominal[supplyVoltage];
    if (reverseLeakage && operationType != 2) {
        say("setupLiveTest", ": Setting reverse relay");
        Relay_Set(MOX_RELAY_REVERSE_POLARITY);
    }
    IOD* iod = IOD::getInstance();
    int pin = IOD::EXTENSION_LEAD_TEST;
    int error = iod->setPin(pin);
    if (error != 0) {
        say("setupLiveTest", ": Error - could not set IO Pin EXTENSION_LEAD_TEST");
        return error;
    }
    pin = IOD::CT_GAIN;
    error = iod->setPin(pin);
    if (error != 0) {
        say("setupLiveTest", ": Error - could not Set IO Pin CT_GAIN");
        return error;
    }
    if (operationType == 2 && applianceClass == 2) {
        if (Relay_Set(MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT) != 0) {
            say("setupLiveTest", ": Error Set MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT");
            return 41;
        }
        if (Relay_Set(MOX_RELAY_EARTH_TOUCH_CURRENT_SELECT) != 0) {
            say("setupLiveTest", ": Error Set MOX_RELAY_EARTH_TOUCH_CURRENT_SELECT");
            return 41;
        }
    }
    error = Mains::getInstance()->enableTestSocket(&supplyVoltage);
    if (error != 0) {
        std::printf("OperationTest::setupLiveTest: Error - Failed to enable test socket: %d error: %d (%s)\n",
                    supplyVoltage, error, getErrorText(error));
        return error;
    }
    socketEnabled = true;
    if (operationType == 3) {
        Relay_Set(MOX_RELAY_RCD_EXT_LEAD_TEST_SELECT);
        SleepMilliseconds(100);
    }
    if (reverseLeakage && operationType == 2) {
        say("setupLiveTest", ": Setting reverse relay");
        Relay_Set(MOX_RELAY_REVERSE_POLARITY);
    } else {
        SleepMilliseconds(100);
    }
    if (!iod->resetOptoSwitch()) {
        say("setupLiveTest", ": Error - could not reset IO Pin OPTO_SWITCH");
        return 22;
    }
    return 0;
}

int OperationTest::startTestTimer() {
    if (startTime.Seconds != 0 || startTime.Fraction != 0) return 0;
    if (GetClockTime(PrimaryClock, &startTime) != Success) {
        std::printf("OperationTest::startTestTimer: Error - GetClockTime failed\n");
        return 22;
    }
    return 0;
}

bool OperationTest::isTestTimeUp() {
    Time now{};
    GetClockTime(PrimaryClock, &now);
    elapsed = static_cast<int>(now.Seconds - startTime.Seconds) - pausedSeconds;
    if (duration != 0 && elapsed >= duration) {
        elapsed = duration;
        return true;
    }
    return false;
}

int OperationTest::cleanUp() {
    say("cleanUp", ": Turn off TRIAC");
    int error = 0;
    IOD* iod = IOD::getInstance();
    if (!iod->setOptoSwitch()) {
        std::printf("OperationTest::cleanUp: Error - could not set IO Pin OPTO_SWITCH\n");
        error = 22;
    }
    bool interruptsOff = false;
    if (socketEnabled && (operationType == 2 || operationType == 3)) {
        if (!reverseLeakage && MoxIdentification::getInstance().getLeakageHardwareFlag()) {
            KeypadAccess::enableKeypadInterrupt(false);
            KeypadAccess::enableTestKeyInterrupt(false);
            interruptsOff = true;
            SleepMilliseconds(2000);
        }
        Relay_Reset(MOX_RELAY_LIVE_V_ENABLE);
        Relay_Reset(MOX_RELAY_IEC_EARTH_ENABLE);
        Relay_Reset(MOX_RELAY_LIVE_V_OUT);
        Relay_Reset(MOX_RELAY_NEUTRAL_EARTH_COMBINE);
        SleepMilliseconds(200);
        say("cleanUp", ": Resetting reverse relay");
        Relay_Reset(MOX_RELAY_REVERSE_POLARITY);
    }
    if (CleanUp::getInstance()->cleanAll() != 0 && error == 0) error = 22;
    socketEnabled = false;
    if (interruptsOff) {
        KeypadAccess::enableKeypadInterrupt(true);
        KeypadAccess::enableTestKeyInterrupt(true);
    }
    return error;
}

void OperationTest::stopOnTriacHot() {
    IOD::getInstance()->setOptoSwitch();
    CleanUp::getInstance()->cleanAll();
    SleepMilliseconds(100);
    lastError = 57;
}

// ------------------------------------------------------------------ load

int OperationTest::setupVATest() {
    int pin = IOD::CIRCUIT_LOAD_TEST;
    int error = IOD::getInstance()->resetPin(pin);
    if (error != 0) {
        std::printf("OperationTest::setupVATest: Error - could not reset IO Pin CIRCUIT_LOAD_TEST\n");
        lastError = error;
        return error;
    }
    error = startTestTimer();
    if (error != 0) {
        std::printf("OperationTest::setupVATest: Error - could not start test timer\n");
        lastError = error;
    }
    return error;
}

int OperationTest::readLoadCurrent(const char* method, double* volts, double* amps) {
    IOD* iod = IOD::getInstance();
    int pin = IOD::BOND_CT_GAIN;
    if (Mux_Select(MOX_BOND_LOAD_I) != 0) {
        say(method, ": Error - Unable to select MUX MOX_BOND_LOAD_I ");
        return 62;
    }
    if (Mux_SelectGain(MOX_SELECT_GAIN_0) != 0) {
        say(method, ": Error - Unable to select MOX_SELECT_GAIN_0");
        return 62;
    }
    SleepMilliseconds(30);
    double reading = 0;
    bool highRange = false;
    int error = ADC::getInstance()->getRMS(ADC::standardCount(), ADC::standardRate(), &reading);
    if (error == 32) {
        error = iod->setPin(pin);
        if (error != 0) {
            say(method, ": Error - could not Set IO Pin BOND_CT_GAIN");
            return error;
        }
        highRange = true;
        SleepMilliseconds(600);
        error = ADC::getInstance()->getRMS(ADC::standardCount(), ADC::standardRate(), &reading);
    }
    if (error != 0) {
        say(method, error == 32 ? ": Error taking MOX_BOND_LOAD_I - Sample is clipped" : ": Error taking MOX_BOND_LOAD_I");
        return error;
    }
    *amps = highRange ? std::fabs(reading * loadGain + loadOffset) : std::fabs(reading * loadCtGain + loadCtOffset);
    (void)volts;
    return 0;
}

int OperationTest::do_measureVA() {
    int pin = IOD::BOND_CT_GAIN;
    int error = IOD::getInstance()->resetPin(pin);
    if (error != 0) {
        say("do_measureVA", ": Error - could not reset IO Pin BOND_CT_GAIN");
        return error;
    }
    error = checkTriacHot();
    if (error != 0) return error;
    double v = 0;
    error = checkTestVoltage(&v);
    if (error != 0) return error;
    double amps = 0;
    error = readLoadCurrent("do_measureVA", &v, &amps);
    if (error != 0) return error;
    error = checkTriacHot();
    if (error != 0) return error;
    // Each reading enters the average at once; the first interim result is
    // the first reading, not an empty average.
    loadVA = 0;
    if (nominalVoltage > 0 && v > 0) {
        loadVA = nominalVoltage * nominalVoltage / v * amps;
        averageVA = average().add(loadVA);
    }
    return 0;
}

int OperationTest::measureVA() {
    int error = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        error = do_measureVA();
        if (error == 0) return 0;
        SleepMilliseconds(500);
    }
    std::printf("do_measureVA giving up!\n");
    return error;
}

void OperationTest::loadStep(int state) {
    if (state == LoadSetup || state == LoadNext) {
        enterState(LoadMeasure);
        int error = measureVA();
        if (error == 57) {
            gen(new EvTestTriacHot());
        } else if (error != 0) {
            std::printf("OperationTest: measure_VA Abort\n");
            fail(LoadMeasure, error);
        } else {
            gen(new EvTestContinue());
        }
        return;
    }
    enterState(LoadNext);
    if (isTestTimeUp()) {
        sendFinished(averageVA);
        clean();
        return;
    }
    sendInterimResult(averageVA, averageVA, elapsed);
    gen(new EvTestContinue());
}

// ------------------------------------------------------------------ differential leakage

void OperationTest::setupLeakageTest() {
    IOD* iod = IOD::getInstance();
    int pin = IOD::CIRCUIT_LOAD_TEST;
    iod->resetPin(pin);
    pin = IOD::EXTENSION_LEAD_TEST;
    iod->resetPin(pin);
    selectLowCtGain();
}

void OperationTest::selectLowCtGain() {
    int pin = IOD::CT_GAIN;
    IOD::getInstance()->resetPin(pin);
    Mux_SelectGain(MOX_SELECT_GAIN_0);
}

void OperationTest::selectHighCtGain() {
    int pin = IOD::CT_GAIN;
    IOD::getInstance()->setPin(pin);
    Mux_SelectGain(MOX_SELECT_GAIN_2);
}

void OperationTest::leakSupplyCheck() {
    enterState(LeakSupplyCheck);
    int error = checkTriacHot();
    if (error == 0) error = checkTestVoltage(&testVoltage);
    ++passCount;
    if (error == 57) gen(new EvTestTriacHot());
    else if (error != 0) fail(LeakSupplyCheck, error);
    else gen(new EvNext());
}

void OperationTest::leakSampleAndDecide() {
    enterState(LeakSample);
    leakageRms = 0;
    leakageResult = ADC::getInstance()->getRMS(ADC::standardCount(), ADC::standardRate(), &leakageRms);
    enterState(LeakRangeCheck);
    if (leakageResult == 32 && leakageRange == 1) gen(new EvDiffGainA());
    else if (leakageRange == 0 && leakageResult != 32 && leakageRms <= kRangeDownVolts) gen(new EvDiffGainB());
    else if (leakageRange == 0 && leakageResult == 32) fail(LeakRangeCheck, 32);
    else gen(new diffCalculate());
}

void OperationTest::leakRangeChange(bool up) {
    if (up) {
        enterState(LeakRangeUp);
        leakageRange = 0;
        selectHighCtGain();
    } else {
        enterState(LeakRangeDown);
        leakageRange = 1;
        selectLowCtGain();
    }
    if (applianceClass == 2) {
        pausedSeconds += 5;
        settleTime = 5000;
    } else {
        pausedSeconds += 3;
        settleTime = 3000;
    }
    tell(new EvTestWait());
}

int OperationTest::calculateLeakage() {
    int error = checkTriacHot();
    if (error != 0) return error;
    const double gain = leakageRange == 1 ? leakHiGain : leakLoGain;
    const double offset = leakageRange == 1 ? leakHiOffset : leakLoOffset;
    const double amps = gain > 0 ? std::fabs(leakageRms * gain + offset) : 0.0;
    leakageCurrent = 0;
    if (nominalVoltage > 0 && testVoltage > 0) {
        leakageCurrent = kLeakageReference * nominalVoltage / testVoltage * amps;
        averageLeakage = average().add(leakageCurrent);
    }
    return 0;
}

int OperationTest::measureVA_DIFF() {
    int pin = IOD::BOND_CT_GAIN;
    if (IOD::getInstance()->resetPin(pin) != 0) {
        say("measureVA_DIFF", ": Error - could not reset IO Pin BOND_CT_GAIN");
        return 22;
    }
    double v = 0;
    int error = checkTestVoltage(&v);
    if (error != 0) return error;
    double amps = 0;
    error = readLoadCurrent("measureVA_DIFF", &v, &amps);
    if (error != 0) return error;
    if (nominalVoltage > 0 && v > 0) loadVA = nominalVoltage * nominalVoltage / v * amps;
    return 0;
}

void OperationTest::leakPassEnd() {
    if (passCount > 4) startTestTimer();
    if (passCount > 4 && isTestTimeUp()) {
        if (getClient() != nullptr) {
            if (reportLoadWithLeakage) {
                multiResult[0] = {loadVA, 3};
                multiResult[1] = {averageLeakage, 7};
                tell(new EvMultiTestFinished(static_cast<const void*>(multiResult), 2.0, true));
            }
            cleanUp();
            sendFinished(averageLeakage);
        }
        clean();
        return;
    }
    if (getClient() != nullptr && passCount > 4) {
        if (elapsed <= 0) elapsed = 1;
        const double value = reportLoadWithLeakage ? loadVA : averageLeakage;
        sendInterimResult(value, value, elapsed);
    }
    gen(new EvTestContinue());
}

// ------------------------------------------------------------------ touch current

int OperationTest::setupTouchITest() {
    IOD* iod = IOD::getInstance();
    int pin = IOD::CIRCUIT_LOAD_TEST;
    int error = iod->setPin(pin);
    if (error != 0) {
        say("setupTouchITest", ": Error - could not set IO Pin CIRCUIT_LOAD_TEST");
        return error;
    }
    pin = IOD::EXTENSION_LEAD_TEST;
    error = iod->resetPin(pin);
    if (error != 0) {
        say("setupTouchITest", ": Error - could not reset IO Pin EXTENSION_LEAD_TEST");
        return error;
    }
    error = startTestTimer();
    if (error != 0) std::printf("OperationTest::setupTouchITest: Error - could not start test timer\n");
    return error;
}

int OperationTest::measureTouchI() {
    int error = checkTriacHot();
    if (error != 0) return error;
    double v = 0;
    error = checkTestVoltage(&v);
    if (error != 0) return error;
    if (Mux_SelectGain(MOX_SELECT_GAIN_0) != 0) {
        say("measureTouchI", ": Error - Unable to select MOX_SELECT_GAIN_0");
        return 61;
    }
    if (Mux_Select(MOX_LO_TOUCH_I) != 0) {
        say("measureTouchI", ": Error - Unable to select MUX MOX_LO_TOUCH_CURRENT_I");
        return 62;
    }
    SleepMilliseconds(30);
    double reading = 0;
    bool high = false;
    error = ADC::getInstance()->getRMS(ADC::standardCount(), ADC::standardRate(), &reading);
    if (error == 32) {
        std::printf("Sample is clipped, trying consts.HI_TOUCH_CURRENT_I\n");
        if (Mux_Select(MOX_HI_TOUCH_I) != 0) {
            say("measureTouchI", ": Error - Unable to select MUX MOX_HI_TOUCH_CURRENT_I");
            return 62;
        }
        high = true;
        SleepMilliseconds(30);
        error = ADC::getInstance()->getRMS(ADC::standardCount(), ADC::standardRate(), &reading);
    }
    if (error != 0) {
        if (error == 32) {
            std::printf("OperationTest::measureTouchI: Error taking MOX_LO/HI_TOUCH_CURRENT_I - Sample is clipped (%f)\n",
                        reading);
            return 65;
        }
        say("measureTouchI", ": Error taking MOX_LO/HI_TOUCH_CURRENT_I");
        return error;
    }
    error = checkTriacHot();
    if (error != 0) return error;
    const double gain = high ? touchHiGain : touchLoGain;
    const double offset = high ? touchHiOffset : touchLoOffset;
    const double amps = gain > 0 ? std::fabs(reading * gain + offset) : 0.0;
    touchCurrent = 0;
    if (nominalVoltage > 0 && v > 0) {
        touchCurrent = kLeakageReference * nominalVoltage / v * amps;
        averageTouch = average().add(touchCurrent);
    }
    return 0;
}

void OperationTest::touchMeasure() {
    enterState(TouchMeasure);
    int error = measureTouchI();
    if (error == 57) {
        gen(new EvTestTriacHot());
        return;
    }
    // A failed last reading is a failure even when the time is up: finishing
    // would report the earlier average for an appliance that just failed.
    if (error != 0) {
        fail(TouchFailed, error);
        return;
    }
    if (isTestTimeUp()) {
        enterState(TouchFinished);
        cleanUp();
        sendFinished(averageTouch);
        enterState(TouchDone);
        clean();
        return;
    }
    enterState(TouchInterim);
    sendInterimResult(averageTouch, averageTouch, elapsed);
    enterState(TouchNext);
    gen(new EvTestContinue());
}
