#include "control/MoxNullController.h"

#include "core/ErrorNumbers.h"
#include "core/ModelCapabilities.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxInstance.h"
#include "measurement/BondTest.h"
#include "measurement/ContinuityTest.h"
#include "platform/oxf/OMTimeout.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/windows/MoxUiNullWindow.h"

static_assert(MoxNullController::Idle == MoxUiNullWindow::kControllerIdleState,
              "the null window reads the controller's idle state");

namespace {
MoxInstance<MoxNullController> singleton;

// A model with the earth-bond measurement nulls the lead with it.
bool measuresWithBond() {
    const ModelCapabilities* model = MoxIdentification::getInstance().getModelCapabilities();
    return model != nullptr && model->hasFeature(ModelCapabilities::EarthBond);
}
}  // namespace

MoxNullController* MoxNullController::getInstance() {
    return singleton.get([] { return new MoxNullController; });
}

void MoxNullController::resetInstance() {
    singleton.reset();
}

// The null window is looked up on every use, only while it is still page 0.
MoxNullController::MoxNullController()
    : SingleTestController("MoxNullController", Idle, ScreenRule::LinkedOrWindowManager) {
    reset();
    startBehavior();
}

MoxNullController::~MoxNullController() = default;

// ------------------------------------------------------------------ states

int MoxNullController::rootState_processEvent() {
    switch (rootState_subState) {
        case Idle:
            if (isCurrentEvent(EvMoxUiTestOnNull::Id)) {
                start(static_cast<EvMoxUiTestOnNull*>(getCurrentEvent())->lead);
                return eventConsumed;
            }
            return eventNotConsumed;
        case Measuring:
            if (isCurrentEvent(EvTestFinished::Id)) {
                finished(static_cast<EvTestFinished*>(getCurrentEvent())->result);
                return eventConsumed;
            }
            if (isCurrentEvent(EvTestAborted::Id)) {
                aborted(static_cast<EvTestAborted*>(getCurrentEvent())->error);
                return eventConsumed;
            }
            // A second TEST, interim results, the test object's pauses: nothing here.
            return eventNotConsumed;
        case Finished:
        case Aborted:
            // Late answers of the test object (its abort's echo) and a second abort: nothing.
            return waitEvent();
        default:
            return eventNotConsumed;
    }
}

// ------------------------------------------------------------------ actions

void MoxNullController::start(unsigned char lead) {
    extensionLead = lead;
    if (!SingleTestSupport::mayStartTest("MoxNullController")) {
        // The window handed over its keys with TEST: it gets a new window
        // with nothing stored.
        handToWindow(kAbortedValue);
        return;
    }
    disableSystemFunctions(true);
    errorNumber = 0;
    bondFlagsChanged = false;
    continuityFlagsChanged = false;
    const bool extension = lead != 0;
    if (measuresWithBond()) {
        BondTest* test = BondTest::getInstance();
        bondRelayCheck = test->getRelayCheck();
        bondSafetyCheck = test->getSafetyCheck();
        bondFlagsChanged = true;
        test->setRelayCheck(false);
        test->setSafetyCheck(1);
        setItsTest(test);
        enter(Measuring);
        test->send(new EvTestBondStart(this, kDurationS, kBond10A, extension), this);
    } else {
        ContinuityTest* test = ContinuityTest::getInstance();
        continuityRelayCheck = test->getRelayCheck();
        continuityForwardOnly = test->getForwardOnly();
        continuityFlagsChanged = true;
        test->setRelayCheck(false);
        test->setForwardOnly(true);
        setItsTest(test);
        enter(Measuring);
        test->send(new EvTestContinuityStart(this, kDurationS, extension), this);
    }
}

void MoxNullController::finished(double value) {
    resultValue = value;
    handedValue = value;
    enter(Finished);
    awaitTestIdle(true);
}

void MoxNullController::aborted(int error) {
    errorNumber = error;
    handedValue = kAbortedValue;
    enter(Aborted);
    if (OMReactive* test = getItsTest(); test != nullptr && !testIdle()) test->send(new EvTestAbort(), this);
    // The first look after one poll: the test object takes its safe state first.
    awaitTestIdle(false);
}

void MoxNullController::restoreTestFlags() {
    // The test objects reset some flags at the end of a run; what the null
    // changed goes back to what it was before, whatever they did.
    if (bondFlagsChanged) {
        BondTest* test = BondTest::getInstance();
        test->setRelayCheck(bondRelayCheck);
        test->setSafetyCheck(bondSafetyCheck);
    }
    if (continuityFlagsChanged) {
        ContinuityTest* test = ContinuityTest::getInstance();
        test->setRelayCheck(continuityRelayCheck);
        test->setForwardOnly(continuityForwardOnly);
    }
    bondFlagsChanged = false;
    continuityFlagsChanged = false;
}

void MoxNullController::end() {
    restoreTestFlags();
    enableSystemFunctions();
    setItsTest(nullptr);
    const double value = handedValue;
    toIdle();
    handToWindow(value);
}

// ------------------------------------------------------------------ window

void MoxNullController::handToWindow(double value) {
    const unsigned char lead = extensionLead;
    // The window replaces itself: it is not touched after this call.
    SingleTestSupport::withResultsWindow<MoxUiNullWindow>(
        resultsScreen(), this, [value, lead](MoxUiNullWindow& window) { window.saveNullValue(value, lead); });
}

void MoxNullController::showErrorNumber(int error) {
    const int16_t id = getErrorTextId(error);
    SingleTestSupport::withResultsWindow<MoxUiNullWindow>(resultsScreen(), this,
                                                          [id](MoxUiNullWindow& window) { window.setStatusText(id); });
}
