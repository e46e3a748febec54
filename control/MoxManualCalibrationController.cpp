#include "control/MoxManualCalibrationController.h"

#include <cmath>
#include <cstdio>

#include "control/SingleTestSupport.h"
#include "control/mancal/ManCalAcTestVoltage.h"
#include "control/mancal/ManCalBondTest.h"
#include "control/mancal/ManCalContinuityTest.h"
#include "control/mancal/ManCalDiffLeakageTestCurrent.h"
#include "control/mancal/ManCalFlashTest.h"
#include "control/mancal/ManCalInsulationTestCurrent.h"
#include "control/mancal/ManCalInsulationTestVoltage.h"
#include "control/mancal/ManCalLiveEarthTestVoltage.h"
#include "control/mancal/ManCalRcdTest.h"
#include "control/mancal/ManCalStepData.h"
#include "control/mancal/ManCalSubLeakageTestCurrent.h"
#include "control/mancal/ManCalSupplyVoltage.h"
#include "control/mancal/ManCalTouchTestCurrent.h"
#include "control/mancal/ManCalVaTestCurrent.h"
#include "control/mancal/ManCalVaTestCurrent10.h"
#include "control/mancal/MoxManualCalibration.h"
#include "core/ErrorNumbers.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxInstance.h"
#include "core/MoxSystemFunctions.h"
#include "measurement/Calibration.h"
#include "measurement/CleanUp.h"
#include "platform/oxf/OMTimeout.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/windows/MoxUiManCalWindow.h"

namespace {

MoxInstance<MoxManualCalibrationController> singleton;

constexpr int kSmallerFamily = 2;
constexpr int kLargerFamily = 3;
constexpr int16_t kErrorTitle = txt::Error345;
constexpr int kPopUpStyle = 4;
constexpr int kErrorColours = 1;

template <class T>
MoxManualCalibration* makeStep() {
    return new T;
}

// The step object of option n, in the order of the options.
MoxManualCalibration* createStepObject(int option) {
    switch (option) {
        case 1:
            return makeStep<ManCalSupplyVoltage>();
        case 2:
            return makeStep<ManCalLiveEarthTestVoltage>();
        case 3:
            return makeStep<ManCalAcTestVoltage>();
        case 4:
            return makeStep<ManCalInsulationTestVoltage>();
        case 5:
            return makeStep<ManCalInsulationTestCurrent>();
        case 6:
            return makeStep<ManCalBondTest>();
        case 7:
            return makeStep<ManCalContinuityTest>();
        case 8:
            return makeStep<ManCalDiffLeakageTestCurrent>();
        case 9:
            return makeStep<ManCalSubLeakageTestCurrent>();
        case 10:
            return makeStep<ManCalTouchTestCurrent>();
        case 11:
            return makeStep<ManCalVaTestCurrent>();
        case 12:
            return makeStep<ManCalVaTestCurrent10>();
        case 13:
            return makeStep<ManCalRcdTest>();
        case 14:
            return makeStep<ManCalFlashTest>();
        default:
            return nullptr;
    }
}

void line(const char* text) {
    std::printf("MoxManualCalibrationController: %s\n", text);
    std::fflush(stdout);
}

}  // namespace

MoxManualCalibrationController* MoxManualCalibrationController::getInstance() {
    return singleton.get([] { return new MoxManualCalibrationController; });
}

void MoxManualCalibrationController::resetInstance() {
    singleton.reset();
}

MoxManualCalibrationController::MoxManualCalibrationController() : MoxController(nullptr) {
    for (int n = 1; n <= kOptionCount; ++n) stepObjects[n].reset(createStepObject(n));
    startBehavior();
}

MoxManualCalibrationController::~MoxManualCalibrationController() {
    if (abortTimeout != nullptr) cancelTimeout(abortTimeout);
    abortTimeout = nullptr;
    itsMoxUiScreen = nullptr;
}

int MoxManualCalibrationController::isOptionCalibrated(int option) const {
    return option >= 1 && option <= kOptionCount ? optionDone[option] : 0;
}

void MoxManualCalibrationController::setStepObject(int option, MoxManualCalibration* object) {
    if (option < 1 || option > kOptionCount) {
        delete object;
        return;
    }
    stepObjects[option].reset(object);
}

MoxManualCalibration* MoxManualCalibrationController::getStepObject(int option) const {
    return option >= 1 && option <= kOptionCount ? stepObjects[option].get() : nullptr;
}

// ------------------------------------------------------------------ states

void MoxManualCalibrationController::enterRoot(int state) {
    rootState_subState = state;
    rootState_active = state;
    if (state != Calibrating) calibratingSubState = NoSubState;
}

void MoxManualCalibrationController::enterSub(int sub) {
    enterRoot(Calibrating);
    calibratingSubState = sub;
}

void MoxManualCalibrationController::rootState_entDef() {
    enterRoot(Idle);
}

bool MoxManualCalibrationController::isTimeoutWanted(const OMTimeout* timeout) {
    return takeTimeout(abortTimeout, timeout);
}

int MoxManualCalibrationController::rootState_processEvent() {
    switch (rootState_subState) {
        case Idle:
            if (isCurrentEvent(EvMoxUiStartManCal::Id)) {
                startOption(static_cast<EvMoxUiStartManCal*>(getCurrentEvent())->step);
                return eventConsumed;
            }
            // Late answers of a step object, a mains failure with nothing running.
            return eventNotConsumed;
        case Calibrating:
            return processCalibrating();
        case AbortShown:
            return processAbortShown();
        default:
            return eventNotConsumed;
    }
}

int MoxManualCalibrationController::processCalibrating() {
    const int sub = calibratingSubState;
    // The sub-state's own transitions first.
    switch (sub) {
        case StartOption:
            if (isCurrentEvent(EvTestContinue::Id)) {
                stepIndex = 0;
                if (MoxManualCalibration* object = currentObject()) object->clearValues();
                enterSub(WaitForInput);
                showStep(0);
                return eventConsumed;
            }
            break;
        case WaitForInput:
            if (isCurrentEvent(EvMoxUiManCalMeasurement::Id)) {
                const double value = static_cast<EvMoxUiManCalMeasurement*>(getCurrentEvent())->reference;
                const ManCalStepRecord* step = currentStep();
                // Only a step with an entry takes a value, and only one the entry accepts.
                if (step == nullptr || !step->entry.needsReference) return eventNotConsumed;
                if (!step->entry.accepts(value, uses230V())) {
                    line("reference refused");
                    abort(true);
                    return eventConsumed;
                }
                giveReference(value);
                return eventConsumed;
            }
            if (isCurrentEvent(EvMoxUiOkKey::Id)) {
                const ManCalStepRecord* step = currentStep();
                // A step with an entry is answered with its value, not with OK.
                if (step != nullptr && step->entry.needsReference) return eventNotConsumed;
                giveReference(0.0);
                return eventConsumed;
            }
            if (isCurrentEvent(EvMoxUiTestOn::Id)) {
                const ManCalStepRecord* step = currentStep();
                if (step == nullptr || !step->testSkipsNext) return eventNotConsumed;
                giveReference(kTestReference);
                return eventConsumed;
            }
            break;
        case Measuring:
            if (isCurrentEvent(EvMoxManCalFinished::Id)) {
                writeConstants(static_cast<EvMoxManCalFinished*>(getCurrentEvent())->results);
                return eventConsumed;
            }
            if (isCurrentEvent(EvTestContinue::Id)) {
                stepDone();
                return eventConsumed;
            }
            break;
        case ConstantsStored:
            if (isCurrentEvent(EvTestContinue::Id)) {
                stepDone();
                return eventConsumed;
            }
            break;
        case StepDone:
            if (isCurrentEvent(EvTestContinue::Id)) {
                advance();
                return eventConsumed;
            }
            break;
        case NextStep:
            if (isCurrentEvent(EvTestContinue::Id)) {
                enterSub(WaitForInput);
                showStep(stepIndex);
                return eventConsumed;
            }
            break;
        default:
            break;
    }
    // Then the composite's.
    if (isCurrentEvent(EvMoxPowerButtonOff::Id) || isCurrentEvent(EvMoxUiMainMenu::Id)) {
        cancel();
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestAborted::Id)) {
        // The sender has stopped its work; the option's hardware goes to rest all the same.
        abort(true);
        return eventConsumed;
    }
    if (isCurrentEvent(EvMoxUiEscKey::Id)) {
        escape();
        return eventConsumed;
    }
    if (isCurrentEvent(EvTestAbort::Id)) {
        abort(true);
        return eventConsumed;
    }
    return eventNotConsumed;
}

int MoxManualCalibrationController::processAbortShown() {
    if (getCurrentEvent()->getId() == OMEvent::TimeoutEventId || isCurrentEvent(EvNext::Id)) {
        abortPauseOver();
        return eventConsumed;
    }
    if (isCurrentEvent(EvMoxUiEscKey::Id)) {
        // No need to wait for the message: the options come back at once.
        abortPauseOver();
        return eventConsumed;
    }
    if (isCurrentEvent(EvMoxPowerButtonOff::Id) || isCurrentEvent(EvMoxUiMainMenu::Id)) {
        // The main menu or the power-off takes the screen: the options do not come back over it.
        if (abortTimeout != nullptr) cancelTimeout(abortTimeout);
        abortTimeout = nullptr;
        enterRoot(Idle);
        return eventConsumed;
    }
    // Late answers of the step object, a second abort: the option is over already.
    return eventNotConsumed;
}

// ------------------------------------------------------------------ steps

const ManCalStepRecord* MoxManualCalibrationController::currentStep() const {
    return ManCalStepData::step(selectedOption, stepIndex);
}

MoxManualCalibration* MoxManualCalibrationController::currentObject() const {
    return getStepObject(selectedOption);
}

bool MoxManualCalibrationController::uses230V() const {
    return MoxIdentification::getInstance().getWorkingSupplyVoltage() == 230;
}

void MoxManualCalibrationController::startOption(int option) {
    selectedOption = option;
    stepIndex = 0;
    reference = 0.0;
    optionRunning = false;
    safeStateTaken = false;
    enterSub(StartOption);
    const ManCalOptionRecord* record = ManCalStepData::option(option);
    MoxUiScreen* screen = SingleTestSupport::screenOf(itsMoxUiScreen);
    if (record == nullptr || screen == nullptr) {
        gen(new EvTestAbort());
        return;
    }
    // One owner of the outputs on the board: not while the service shell holds one on.
    if (int e = CleanUp::claimOutputs("MoxManualCalibrationController"); e != 0) {
        showError(e);
        gen(new EvTestAbort());
        return;
    }
    ownsOutputs = true;
    // A mains failure during the option comes here as EvTestAborted.
    MoxSystemFunctions::get().registerController(this);
    optionRunning = true;
    screen->showManCalWindow(this, record->titleTextId);
    gen(new EvTestContinue());
}

void MoxManualCalibrationController::showStep(int step) {
    const ManCalStepRecord* record = step < kStepCount ? ManCalStepData::step(selectedOption, step) : nullptr;
    if (record == nullptr) {
        gen(new EvTestAbort());
        return;
    }
    const bool flag = uses230V();
    SingleTestSupport::withResultsWindow<MoxUiManCalWindow>(
        SingleTestSupport::screenOf(itsMoxUiScreen), this, [record, flag](MoxUiManCalWindow& window) {
            window.showStep(record->promptTextId, record->keyPromptTextId, record->entry, flag);
        });
}

void MoxManualCalibrationController::giveReference(double value) {
    reference = value;
    enterSub(Measuring);
    const ManCalStepRecord* step = currentStep();
    if (step != nullptr && step->entry.needsReference) {
        MoxManualCalibration* object = currentObject();
        const int r = object != nullptr ? object->measureStep(stepIndex, value) : 1;
        if (r != 0) gen(new EvTestAbort());
        return;
    }
    gen(new EvTestContinue());
}

void MoxManualCalibrationController::writeConstants(const MoxManCalResults& results) {
    const ManCalStepRecord* step = currentStep();
    enterSub(ConstantsStored);
    if (step == nullptr) {
        gen(new EvTestAbort());
        return;
    }
    const int count = step->constantCount();
    // A phase's constants come from the same readings (gain and offset
    // pairs): one that is not finite makes the others wrong too, so the
    // phase is refused before any of it is written.
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(results[i])) {
            line("a constant that is not finite is refused");
            gen(new EvTestAbort());
            return;
        }
    }
    // Each constant goes to the database at once; those written before a
    // failure stay written.
    Calibration& calibration = Calibration::getInstance();
    for (int i = 0; i < count; ++i) {
        int row = 0;
        int r = calibration.findIndex(&step->constantIds[i], &row);
        if (r == 0) r = calibration.set(&row, results[i]);
        if (r != 0) {
            std::printf("MoxManualCalibrationController: constant %d not written, error %d\n",
                        static_cast<int>(step->constantIds[i]), r);
            std::fflush(stdout);
            gen(new EvTestAbort());
            return;
        }
    }
    gen(new EvTestContinue());
}

void MoxManualCalibrationController::stepDone() {
    enterSub(StepDone);
    if (reference == kTestReference) {
        // TEST: the alternative step that follows takes the value instead.
        gen(new EvTestContinue());
        return;
    }
    MoxManualCalibration* object = currentObject();
    const int r = object != nullptr ? object->prepareStep(stepIndex) : 1;
    if (r != 0) gen(new EvTestAbort());
    const ManCalStepRecord* step = currentStep();
    // The value was given: the alternative step is not needed.
    if (step != nullptr && step->testSkipsNext) ++stepIndex;
}

void MoxManualCalibrationController::advance() {
    enterSub(NextStep);
    const ManCalStepRecord* step = currentStep();
    if (step == nullptr || !step->lastStep) {
        ++stepIndex;
        gen(new EvTestContinue());
        return;
    }
    // The option is complete (its constants are written): hardware at rest
    // and confirmed safe before it counts as calibrated.
    if (MoxManualCalibration* object = currentObject()) object->cleanUp();
    safeStateTaken = true;
    if (takeSafeState() != 0) {
        abort(false);
        return;
    }
    if (ownsOutputs) CleanUp::releaseOutputs();
    ownsOutputs = false;
    optionDone[selectedOption] = 1;
    optionRunning = false;
    // Idle at once: a way out queued while the option ended (Esc, a mains
    // failure) finds nothing running and leaves the written option as it is.
    enterRoot(Idle);
    returnToOptions();
}

// ------------------------------------------------------------------ ways out

void MoxManualCalibrationController::leave(bool cleanUpStep) {
    if (abortTimeout != nullptr) cancelTimeout(abortTimeout);
    abortTimeout = nullptr;
    if (!optionRunning) return;
    optionRunning = false;
    if (MoxManualCalibration* object = currentObject(); object != nullptr && cleanUpStep) object->cleanUp();
    // Taken once per way out: the end of a complete option has taken it already.
    if (!safeStateTaken) takeSafeState();
    if (ownsOutputs) CleanUp::releaseOutputs();
    ownsOutputs = false;
}

void MoxManualCalibrationController::cancel() {
    // Home or power: the main menu or the power-off takes over the screen.
    leave(true);
    enterRoot(Idle);
}

void MoxManualCalibrationController::escape() {
    leave(true);
    enterRoot(Idle);
    returnToOptions();
}

void MoxManualCalibrationController::abort(bool cleanUpStep) {
    const bool shown = optionRunning;
    leave(cleanUpStep);
    // Only an option that was running loses its mark.
    if (shown && selectedOption >= 1 && selectedOption <= kOptionCount) optionDone[selectedOption] = 0;
    if (!shown) {
        // No window was opened: nothing to show, straight back to the options.
        enterRoot(Idle);
        returnToOptions();
        return;
    }
    static const ManCalEntryRecord kNoEntry;
    SingleTestSupport::withResultsWindow<MoxUiManCalWindow>(
        SingleTestSupport::screenOf(itsMoxUiScreen), this,
        [](MoxUiManCalWindow& window) { window.showStep(ManCalStepData::kAbortedTextId, -1, kNoEntry, false); });
    enterRoot(AbortShown);
    abortTimeout = scheduleTimeout(kAbortPauseMs);
    if (abortTimeout == nullptr) gen(new EvNext());
}

void MoxManualCalibrationController::abortPauseOver() {
    if (abortTimeout != nullptr) cancelTimeout(abortTimeout);
    abortTimeout = nullptr;
    enterRoot(Idle);
    returnToOptions();
}

void MoxManualCalibrationController::returnToOptions() {
    OMReactive* menu = nullptr;
    switch (MoxIdentification::getInstance().getFamily()) {
        case kSmallerFamily:
            menu = MoxControllerRegistry::get(MoxControllerId::TesskaMainMenu);
            break;
        case kLargerFamily:
            menu = MoxControllerRegistry::get(MoxControllerId::VelmorMainMenu);
            break;
        default:
            break;
    }
    if (menu != nullptr) menu->send(new EvMoxUiManCalOptions(), this);
}

// ------------------------------------------------------------------ safety

int MoxManualCalibrationController::takeSafeState() {
    // makeSafe reports an unconfirmed safe state to the console and the logs itself.
    safeStateResult = CleanUp::getInstance()->makeSafe();
    if (safeStateResult != 0) {
        line("safe state not confirmed");
        showError(safeStateResult);
    }
    return safeStateResult;
}

void MoxManualCalibrationController::showError(int error) {
    if (MoxUiScreen* screen = SingleTestSupport::screenOf(itsMoxUiScreen)) {
        screen->showPopUp(getErrorTextId(error), kErrorTitle, MoxUiPopUp::kCloseOnEnter | MoxUiPopUp::kCloseOnEsc,
                          kPopUpStyle, kErrorColours);
    }
}
