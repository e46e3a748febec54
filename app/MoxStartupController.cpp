/*
 * Runs a one-way state machine on its own thread that takes the instrument from the begin event to
 * the family's start-up controller, the production-test window or the system stop. A check queues
 * its outcome to the same object as an event, and the state entered next is the one that accepts
 * it, so outcome and next state must be changed together. The number of a failure stays in
 * errorNumber while the language window is open, because the stop message and the final stop of
 * the tests both read it afterwards. No path leads back to an earlier state: starting again needs
 * a new instance.
 */
#include "app/MoxStartupController.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxInstance.h"
#include "core/MoxLogSink.h"
#include "core/MoxStartupTrace.h"
#include "drivers/Buzzer.h"
#include "flows/tesska/TesskaMainMenuController.h"
#include "flows/tesska/TesskaStartupController.h"
#include "flows/velmor/VelmorMainMenuController.h"
#include "flows/velmor/VelmorStartupController.h"
#include "measurement/CleanUp.h"
#include "measurement/ConfigDevice.h"
#include "measurement/IOD.h"
#include "platform/kernel/Kernel.h"
#include "platform/vfs/Vfs.h"
#include "storage/MoxUsbMassStorageDriver.h"
#include "ui/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int kErrBuzzer = err::BuzzerInit;
constexpr int kErrFamily = err::InvalidFamily;
constexpr short kTitleError = txt::Error;
constexpr int kPinProductionA = 66;
constexpr int kPinProductionB = 74;
constexpr int kLanguageRow = 1;  // LanguageSetting in the configuration table

const char* const kBox[] = {"*       NEW ERROR HANDLER       *", "*                               *",
                            "*    FATAL ERROR NEW FAILED     *", "*                               *"};
const char* const kBorder33 = "*********************************";
const char* const kBorder32 = "********************************";

// Flushes after each line, so the console shows how far start-up got even when the program ends or
// hangs right after it.
void line(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

MoxInstance<MoxStartupController> singleton;

}  // namespace

MoxStartupController* MoxStartupController::getInstance() {
    // The instance is built by a lambda inside this member function because the constructor is
    // private.
    return singleton.get([] { return new MoxStartupController; });
}

void MoxStartupController::resetInstance() {
    singleton.reset();
}

// The thread is started last: by then the object is its own event target and its state machine
// stands in Idle, so the first event finds a valid state.
MoxStartupController::MoxStartupController() : OMThread("MoxStartupController", 127), MoxController(nullptr) {
    setThread(this, true);
    startBehavior();
    start();
}

// Dispatching is ended here, in the most derived destructor, while the members and the overridden
// event handler still exist. Left to the base classes, an event could reach a half-destroyed
// object.
MoxStartupController::~MoxStartupController() {
    endDispatching();
}

void MoxStartupController::writeNewHandlerBanner() {
    std::cerr << "Operator new failed: no storage is available.\n" << kBorder33 << "\n";
    for (const char* l : kBox) std::cerr << l << "\n";
    std::cerr << kBorder32 << "\n";
    std::cerr.flush();
    std::printf("%s\n", kBorder32);
    for (const char* l : kBox) std::printf("%s\n", l);
    std::printf("%s\n", kBorder32);
    std::fflush(stdout);
    DebugConsoleWrite("*********************************\n");
    for (const char* l : kBox) {
        DebugConsoleWrite(l);
        DebugConsoleWrite("\n");
    }
    DebugConsoleWrite("*********************************\n");
}

// A new-handler that returns without having freed memory is called again by operator new, without
// end, so this one must not return: it prints the banner and ends the program with exit code 1.
void MoxStartupController::newHandler() {
    writeNewHandlerBanner();
    std::exit(1);
}

// Both pins must be read successfully, and a failed read counts as no request, so a pin fault
// leads to normal start-up. The start values of the two flags are also the refusing ones. The
// variable low holds the level of pin 74: false there, with pin 66 true, gives true.
bool MoxStartupController::isProductionTestRequested() {
    IOD* iod = IOD::getInstance();
    iod->makeInput(kPinProductionA);
    iod->makeInput(kPinProductionB);
    bool high = false;
    if (iod->readPin(kPinProductionA, high) != 0 || !high) return false;
    bool low = true;
    if (iod->readPin(kPinProductionB, low) != 0) return false;
    return !low;
}

void MoxStartupController::rootState_entDef() {
    clearNullConfig();
    rootState_subState = Idle;
    rootState_active = Idle;
}

// With null set, a null event is pushed and the new state runs by itself; KeysOn and
// SystemStopShown are entered this way. Without it the state waits for a queued event. The old
// null setting is cleared first, so it can't carry over into a state that should wait.
void MoxStartupController::enter(State next, bool null) {
    rootState_subState = next;
    rootState_active = next;
    clearNullConfig();
    if (null) pushNullConfig();
}

// Shared by every failure path. Callers enter LanguageSelection only after this returns; the
// answer is handled later as an event of its own, so it meets the right state even when it is
// queued in here.
void MoxStartupController::showLanguageWindow() {
    // Start-up has failed and the window waits for the user as long as it
    // takes: nothing may stay energised meanwhile (the stop takes the safe
    // state again).
    if (CleanUp::getInstance()->makeSafe() != 0) line("MoxUiStartup_LanguageSelection: safe state not confirmed");
    // Stopped before any family read the settings: read them now, so the
    // window offers the stored language and the choice finds its row.
    int loaded = MoxConfiguration::getInstance().load();
    // A failed load is only logged: the window must still open, as it is the way to the stop
    // message.
    if (loaded != 0) MoxLogSink::report(loaded, "MoxStartupController: settings not read", "");
    MoxUiScreen* screen = itsMoxUiScreen;
    if (screen == nullptr) {
        // Nobody to ask: go on to the stop in the language in force.
        sendSelf(new EvMoxUiLanguageSave(0));
        return;
    }
    screen->showLanguageWindow(this);
}

void MoxStartupController::storeLanguage(int language) {
    MoxConfiguration& config = MoxConfiguration::getInstance();
    // Outside 1..6 nothing is switched, and nothing is written over a stored choice.
    if (config.setLanguageSetting(language) != 0) return;
    int row = kLanguageRow;
    int saved = config.save(row);
    // The chosen language stays in force for this run even when it cannot be kept.
    if (saved != 0) MoxLogSink::report(saved, "MoxStartupController: language not saved", "");
}

void MoxStartupController::onBuzzerOk() {
    {
        // The inner block destroys the ConfigDevice before the production-test pins are read.
        ConfigDevice config;
        hardwareFamily = config.getConfigRegister8();
    }
    if (isProductionTestRequested())
        sendSelf(new EvMoxUiProdTest());
    else
        sendSelf(new EvContinue());
}

void MoxStartupController::onProductionTest() {
    // Translates the register value into the family numbers that onContinue also uses: 1 gives 2
    // (Tesska), 2 gives 3 (Velmor). A register value of 3 gives 0, which ends in the
    // invalid-family error instead of a test window.
    int family = hardwareFamily == 1 ? 2 : hardwareFamily == 2 ? 3 : 0;
    if (family == 0) {
        errorNumber = kErrFamily;
        sendSelf(new EvMoxUiFileSystemError());
        return;
    }
    productionTestFamily = family;
    std::printf("MoxStartupController: production test for family %d\n", family);
    std::fflush(stdout);
    // The window runs the test from here on; the dispatcher stays in its
    // production-test state. The USB key driver starts for its USB check.
    MoxUsbMassStorageDriver::getInstance().gen(new EvStart());
    if (MoxUiScreen* screen = itsMoxUiScreen) screen->showProductionTestWindow(this, family);
}

// The family comes from the stored identity here, not from the hardware register. The screen is
// given the family's main menu controller before the event is queued that leads to the family's
// start-up, so that start-up begins with the controller in place.
void MoxStartupController::onContinue() {
    MoxIdentification& id = MoxIdentification::getInstance();
    errorNumber = id.getLoadResult();
    if (errorNumber != 0) {
        sendSelf(new EvMoxUiFileSystemError());
        return;
    }
    MoxUiScreen* screen = itsMoxUiScreen;
    switch (id.getFamily()) {
        case 2:
            if (screen != nullptr) screen->setController(TesskaMainMenuController::getInstance());
            sendSelf(new EvMoxUiTesska());
            break;
        case 3:
            if (screen != nullptr) screen->setController(VelmorMainMenuController::getInstance());
            sendSelf(new EvMoxUiVelmor());
            break;
        default:
            // A loaded identity of no known family must not stop on "No Error".
            errorNumber = kErrFamily;
            sendSelf(new EvMoxUiFileSystemError());
    }
}

// Handles one event in the current state; an event the state doesn't expect is returned as not
// consumed and changes nothing. Example: a failed buzzer goes from KeysOn to BuzzerChecked,
// LanguageSelection, SystemStopShown and StartupStopped, with errorNumber at kErrBuzzer
// throughout.
int MoxStartupController::rootState_processEvent() {
    OMEvent* ev = getCurrentEvent();
    if (ev == nullptr) return eventNotConsumed;
    const bool isNull = ev->getId() == OMEvent::NullEventId;
    switch (rootState_active) {
        case Idle:
            if (!ev->isTypeOf(EvMoxUiStartupBegin::Id)) return eventNotConsumed;
            // The handler applies to the whole process from here on, not just to this thread.
            std::set_new_handler(&MoxStartupController::newHandler);
            MoxStartupTrace::note("EvMoxUiStartupBegin received by MoxStartupController");
            enter(KeysOn, true);
            return eventConsumed;
        case KeysOn:
            if (!isNull) return eventNotConsumed;
            // Keys go on before the first check that can fail, since a failure opens a window that
            // waits for the user.
            KeypadAccess::enableKeys(true);
            if (Buzzer_Init() == 0) {
                errorNumber = 0;
                // Queued before BuzzerChecked is entered, which works because the event is
                // dispatched only after this one has been handled. Delivered at once, it would be
                // refused by KeysOn.
                sendSelf(new EvMoxUiBuzzerOk());
            } else {
                errorNumber = kErrBuzzer;
                sendSelf(new EvMoxUiBuzzerError());
            }
            enter(BuzzerChecked);
            return eventConsumed;
        case BuzzerChecked:
            if (ev->isTypeOf(EvMoxUiBuzzerOk::Id)) {
                onBuzzerOk();
                enter(HardwareChecked);
                return eventConsumed;
            }
            if (ev->isTypeOf(EvMoxUiBuzzerError::Id)) {
                showLanguageWindow();
                enter(LanguageSelection);
                return eventConsumed;
            }
            return eventNotConsumed;
        case HardwareChecked:
            if (ev->isTypeOf(EvMoxUiProdTest::Id)) {
                onProductionTest();
                enter(ProductionTest);
                return eventConsumed;
            }
            if (ev->isTypeOf(EvContinue::Id)) {
                onContinue();
                enter(IdentityChecked);
                return eventConsumed;
            }
            return eventNotConsumed;
        case ProductionTest:
            // This is the event onProductionTest queues for an unknown family. With a known family
            // the dispatcher simply stays here.
            if (!ev->isTypeOf(EvMoxUiFileSystemError::Id)) return eventNotConsumed;
            showLanguageWindow();
            enter(LanguageSelection);
            return eventConsumed;
        case IdentityChecked:
            if (ev->isTypeOf(EvMoxUiFileSystemError::Id)) {
                showLanguageWindow();
                enter(LanguageSelection);
                return eventConsumed;
            }
            if (ev->isTypeOf(EvMoxUiTesska::Id)) {
                line("MoxUiStartupTesska");
                // The family's controller gets a begin event of its own, and this dispatcher then
                // rests in a state that accepts nothing more.
                TesskaStartupController::getInstance()->gen(new EvMoxUiStartupBegin());
                enter(TesskaStarted);
                return eventConsumed;
            }
            if (ev->isTypeOf(EvMoxUiVelmor::Id)) {
                line("MoxUiStartupVelmor entry");
                VelmorStartupController::getInstance()->gen(new EvMoxUiStartupBegin());
                enter(VelmorStarted);
                return eventConsumed;
            }
            return eventNotConsumed;
        case LanguageSelection:
            if (!ev->isTypeOf(EvMoxUiLanguageSave::Id)) return eventNotConsumed;
            // The cast relies on the type check just above. The language is switched before the
            // message is shown, so that the message appears in it.
            storeLanguage(static_cast<EvMoxUiLanguageSave*>(ev)->language);
            line("MoxUiStartup_FileSystemErrorMessages");
            if (MoxUiScreen* screen = itsMoxUiScreen) {
                screen->showSystemStopMessage(nullptr, kTitleError, getErrorTextId(errorNumber), nullptr, errorNumber);
            }
            // The null event carries on to the stop without waiting for the user, and also when
            // there was no screen to show the message.
            enter(SystemStopShown, true);
            return eventConsumed;
        case SystemStopShown:
            if (!isNull) return eventNotConsumed;
            line("MoxUiStartup_SystemStop");
            // The instrument stops here: nothing may stay energised. A safe state
            // that cannot be confirmed is reported (console and both logs) by
            // makeSafe itself, before the files are synced.
            // A failure already reported before the language window is not reported twice.
            // Nothing is tested on it again until it starts anew.
            if (CleanUp::stopTests(errorNumber, CleanUp::safeStateConfirmed()) != 0)
                line("MoxUiStartup_SystemStop: safe state not confirmed");
            vfs::sync();
            enter(StartupStopped);
            return eventConsumed;
        default:
            // The final states: nothing more for the dispatcher.
            return eventNotConsumed;
    }
}
