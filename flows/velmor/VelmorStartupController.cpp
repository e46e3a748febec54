#include "flows/velmor/VelmorStartupController.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "clock/SystemClock.h"
#include "control/MoxShellTestController.h"
#include "control/shelltest/ShellTestEvents.h"
#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxInstance.h"
#include "core/MoxNewHandler.h"
#include "core/MoxString.h"
#include "core/MoxUiLinks.h"
#include "measurement/Calibration.h"
#include "measurement/CleanUp.h"
#include "measurement/FUSE.h"
#include "measurement/FuseTest.h"
#include "measurement/IOD.h"
#include "measurement/Mains.h"
#include "measurement/MoxInit.h"
#include "measurement/RelaySelfTest.h"
#include "platform/kernel/Kernel.h"
#include "platform/vfs/Vfs.h"
#include "screens/MoxUsbBarcodeScannerDriver.h"
#include "screens/MoxUsbLabelPrinter.h"
#include "screens/VelmorUiSelfTestWindow.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxEventLog.h"
#include "storage/MoxUsbMassStorageDriver.h"
#include "storage/MoxUserManager.h"
#include "ui/MoxUiScreen.h"

namespace {

constexpr int16_t kTitleError = 123;
constexpr int kLanguageRow = 1;  // LanguageSetting in the configuration table
constexpr int kFirstLanguage = 1;
constexpr int kLastLanguage = 6;

void line(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

MoxInstance<VelmorStartupController> singleton;

}  // namespace

VelmorStartupController* VelmorStartupController::getInstance() {
    return singleton.get([] { return new VelmorStartupController; });
}

void VelmorStartupController::resetInstance() {
    singleton.reset();
}

VelmorStartupController::VelmorStartupController() : MoxController(nullptr) {
    startBehavior();
}

VelmorStartupController::~VelmorStartupController() {
    itsMoxUiScreen = nullptr;
}

// ---- operations -----------------------------------------------------------------

int VelmorStartupController::isDateTimeSet(bool& set) const {
    set = MoxConfiguration::getInstance().getDateTimeSet() != 0;
    return 0;
}

int VelmorStartupController::checkDateTime() {
    bool set = false;
    isDateTimeSet(set);
    if (set)
        sendSelf(new EvMoxDateTimeSet());
    else
        showSetDateWindow();
    return 0;
}

bool VelmorStartupController::readRecoveryPin() {
    bool high = false;
    if (IOD::getInstance()->readPin(kRecoveryPin, high) != 0) return false;
    return high;
}

void VelmorStartupController::writeNewHandlerBanner() {
    MoxNewHandler::writeFamilyBanner();
}

void VelmorStartupController::newHandler() {
    writeNewHandlerBanner();
    std::exit(1);
}

// ---- the statechart -------------------------------------------------------------

void VelmorStartupController::rootState_entDef() {
    enter(WaitForBegin);
}

void VelmorStartupController::enter(State leaf, bool transient) {
    int recovery = 0, access = 0, sub = leaf;
    switch (leaf) {
        case ShowRecovery:
        case ConfirmRecovery:
        case ResetUsers:
            recovery = leaf;
            sub = LoginRecovery;
            break;
        case DecideLogin:
        case Login:
        case StartupWarning:
        case Running:
            access = leaf;
            sub = Access;
            break;
        default:
            break;
    }
    loginRecoverySubState = recovery;
    accessSubState = access;
    startupSubState = sub;
    rootState_subState = VelmorUiStartup;
    rootState_active = leaf;
    clearNullConfig();
    if (transient) pushNullConfig();
}

int VelmorStartupController::rootState_processEvent() {
    OMEvent* ev = getCurrentEvent();
    if (ev == nullptr) return eventNotConsumed;
    if (ev->getId() == OMEvent::NullEventId) return handleNull();
    // The transitions into the system stop, from every check that reports an error.
    auto stop = [this] {
        errorDisplay();
        enter(SystemErrorMessages, true);
        return eventConsumed;
    };
    switch (rootState_active) {
        case WaitForBegin:
            if (!ev->isTypeOf(EvMoxUiStartupBegin::Id)) return eventNotConsumed;
            onStartupBegin();
            enter(CheckSystemTime);
            return eventConsumed;
        case CheckSystemTime:
            if (ev->isTypeOf(EvMoxUiSystemTimeOk::Id)) {
                onSystemTimeOk();
                enter(LoadConfiguration);
                return eventConsumed;
            }
            if (ev->isTypeOf(EvMoxUiSystemTimeError::Id)) return stop();
            return eventNotConsumed;
        case LoadConfiguration:
            if (ev->isTypeOf(EvMoxUiFileSystemOk::Id)) {
                onFileSystemOk();
                enter(CheckLanguage);
                return eventConsumed;
            }
            if (ev->isTypeOf(EvMoxUiFileSystemError::Id)) {
                // The settings cannot be trusted, the language neither: ask for
                // it, so that the stop that follows speaks it. errorNumber keeps
                // the load error.
                showLanguageWindow();
                enter(SelectLanguage);
                return eventConsumed;
            }
            return eventNotConsumed;
        case CheckLanguage:
            if (ev->isTypeOf(EvMoxUiLanguageUnset::Id)) {
                showLanguageWindow();
                enter(SelectLanguage);
                return eventConsumed;
            }
            if (ev->isTypeOf(EvMoxUiLanguageSet::Id)) {
                checkDateTime();
                enter(CheckDateTime);
                return eventConsumed;
            }
            return eventNotConsumed;
        case SelectLanguage:
            if (!ev->isTypeOf(EvMoxUiLanguageSave::Id)) return eventNotConsumed;
            if (errorNumber != 0) return stop();
            onLanguageSave(static_cast<EvMoxUiLanguageSave*>(ev)->language);
            return eventConsumed;
        case SaveLanguage:
            if (ev->isTypeOf(EvMoxUiSaveLanguageOk::Id)) {
                checkDateTime();
                enter(CheckDateTime);
                return eventConsumed;
            }
            if (ev->isTypeOf(EvMoxUiSaveLanguageError::Id)) return stop();
            return eventNotConsumed;
        case CheckDateTime:
            if (!ev->isTypeOf(EvMoxDateTimeSet::Id)) return eventNotConsumed;
            calibrationStep();
            enter(LoadCalibration);
            return eventConsumed;
        case LoadCalibration:
            if (ev->isTypeOf(EvMoxUiLoadCalibrationOk::Id)) {
                measurementStep();
                enter(InitMeasurement);
                return eventConsumed;
            }
            if (ev->isTypeOf(EvMoxUiLoadCalibrationError::Id)) return stop();
            return eventNotConsumed;
        case InitMeasurement:
            if (ev->isTypeOf(EvMoxUiInitMeasurementOk::Id)) {
                mainsStep();
                enter(CheckMains);
                return eventConsumed;
            }
            if (ev->isTypeOf(EvMoxUiInitMeasurementError::Id)) return stop();
            return eventNotConsumed;
        case CheckMains:
            if (ev->isTypeOf(EvMoxUiMainsOk::Id)) {
                enter(CheckRecoveryPin, true);
                return eventConsumed;
            }
            if (ev->isTypeOf(EvMoxUiMainsErrors::Id)) return stop();
            return eventNotConsumed;
        case ShowRecovery:
        case ConfirmRecovery:
        case ResetUsers:
            if (rootState_active == ConfirmRecovery && ev->isTypeOf(EvMoxUiOkKey::Id)) {
                resetUserDatabase();
                enter(ResetUsers, true);
                return eventConsumed;
            }
            if (ev->isTypeOf(EvMoxUiBack::Id)) {
                // Esc keeps the users.
                prepareUsers();
                enter(PrepareUsers, true);
                return eventConsumed;
            }
            return eventNotConsumed;
        case RelayTest:
            if (ev->isTypeOf(EvMoxUiRelaysOk::Id)) {
                completionStep();
                enter(Complete, true);
                return eventConsumed;
            }
            if (ev->isTypeOf(EvMoxUiRelayErrors::Id)) return stop();
            return eventNotConsumed;
        case Login:
            if (ev->isTypeOf(EvMoxUiLoginOk::Id)) {
                MoxControllerRegistry::send(MoxControllerId::PowerDown, new EvMoxPowerOff());
                showStartupWarning();
                enter(StartupWarning);
                return eventConsumed;
            }
            if (ev->isTypeOf(EvMoxUiDrawLogin::Id)) {
                MoxControllerRegistry::send(MoxControllerId::PowerDown, new EvMoxPowerOff());
                loginEntry();
                enter(Login);
                return eventConsumed;
            }
            return eventNotConsumed;
        case StartupWarning:
            if (!ev->isTypeOf(EvMoxUiOkKey::Id)) return eventNotConsumed;
            MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiMainMenuStart());
            enter(Running);
            return eventConsumed;
        case Running:
            if (!ev->isTypeOf(EvMoxUiDrawLogin::Id)) return eventNotConsumed;
            loginEntry();
            enter(Login);
            return eventConsumed;
        default:
            // The transient states take only the null event; the stop takes nothing.
            return eventNotConsumed;
    }
}

int VelmorStartupController::handleNull() {
    switch (rootState_active) {
        case CheckRecoveryPin:
            // The asset database is only told about; a user database that
            // cannot be read leaves nobody able to log in, so the way out is
            // offered as the recovery pin offers it (its file is kept aside).
            noticeUnusableDatabase(DatabaseAsset);
            if (noticeUnusableDatabase(DatabaseUser) || readRecoveryPin()) {
                if (MoxUiScreen* screen = itsMoxUiScreen) screen->showVelmorLoginRecovery(this);
                enter(ShowRecovery, true);
            } else {
                prepareUsers();
                enter(PrepareUsers, true);
            }
            return eventConsumed;
        case ShowRecovery:
            enter(ConfirmRecovery);
            return eventConsumed;
        case ResetUsers:
            prepareUsers();
            enter(PrepareUsers, true);
            return eventConsumed;
        case PrepareUsers:
            relayStep();
            enter(RelayTest);
            return eventConsumed;
        case Complete:
            enter(EnterAccess, true);
            return eventConsumed;
        case EnterAccess:
            decideLogin();
            enter(DecideLogin, true);
            return eventConsumed;
        case DecideLogin:
            if (loginRequired) {
                loginEntry();
                enter(Login);
            } else {
                showStartupWarning();
                enter(StartupWarning);
            }
            return eventConsumed;
        case SystemErrorMessages:
            systemStop();
            enter(SystemStop);
            return eventConsumed;
        default:
            return eventNotConsumed;
    }
}

// ---- the steps ------------------------------------------------------------------

void VelmorStartupController::onStartupBegin() {
    // A clock that cannot be read, or that lost its date, stops start-up.
    errorNumber = SystemClock::getInstance().loadFromRtc();
    if (errorNumber == 0)
        sendSelf(new EvMoxUiSystemTimeOk());
    else
        sendSelf(new EvMoxUiSystemTimeError());
}

void VelmorStartupController::onSystemTimeOk() {
    errorNumber = MoxConfiguration::getInstance().load();
    if (errorNumber == 0)
        sendSelf(new EvMoxUiFileSystemOk());
    else
        sendSelf(new EvMoxUiFileSystemError());
}

void VelmorStartupController::onFileSystemOk() {
    const int language = MoxConfiguration::getInstance().getLanguageSetting();
    if (language < kFirstLanguage || language > kLastLanguage)
        sendSelf(new EvMoxUiLanguageUnset());
    else
        sendSelf(new EvMoxUiLanguageSet());
}

void VelmorStartupController::onLanguageSave(int language) {
    MoxConfiguration& config = MoxConfiguration::getInstance();
    // Nothing outside 1..6 is switched to or written over the stored row: ask again.
    if (language < kFirstLanguage || language > kLastLanguage) {
        showLanguageWindow();
        return;
    }
    config.setLanguageSetting(language);
    int row = kLanguageRow;
    errorNumber = config.save(row);
    if (errorNumber == 0)
        sendSelf(new EvMoxUiSaveLanguageOk());
    else
        sendSelf(new EvMoxUiSaveLanguageError());
    enter(SaveLanguage);
}

void VelmorStartupController::calibrationStep() {
    bool created = false;
    errorNumber = Calibration::getInstance().load(&created);
    if (errorNumber != 0) {
        sendSelf(new EvMoxUiLoadCalibrationError());
        return;
    }
    if (created) {
        // The file was empty and is made again with defaults: say so, for a
        // while, and go on.
        if (MoxUiScreen* screen = itsMoxUiScreen)
            screen->showSystemStopMessage(nullptr, kTitleError, getErrorTextId(kCalibrationCreatedError), nullptr,
                                          kCalibrationCreatedError);
        SleepMilliseconds(kCalibrationNoticeMs);
    }
    sendSelf(new EvMoxUiLoadCalibrationOk());
}

void VelmorStartupController::measurementStep() {
    errorNumber = MoxInit::getInstance()->initHardware();
    if (errorNumber != 0) {
        sendSelf(new EvMoxUiInitMeasurementError());
        return;
    }
    // The measurement is ready: the remote test server may take requests.
    MoxShellTestController* server = MoxShellTestController::getInstance();
    server->setStarted();
    server->gen(new ShellTestEvents::EvStartShellController());
    sendSelf(new EvMoxUiInitMeasurementOk());
}

void VelmorStartupController::mainsStep() {
    Mains* mains = Mains::getInstance();
    double volts = 0.0, hertz = 0.0;
    mains->getInputRMSVoltage(&volts);
    mains->getMainsFrequency(&hertz);
    char text[200];
    std::snprintf(text, sizeof text, "Mains Voltage: %.2f <--> Mains Frequency: %.2f <--> Variant: %s", volts, hertz,
                  MoxIdentification::getInstance().getModelVariant());
    MoxEventLog::getInstance().write(0, true, 0, MoxString("Startup"), MoxString(text));
    errorNumber = mains->criticalMainsTests();
    if (errorNumber != 0)
        sendSelf(new EvMoxUiMainsErrors());
    else
        sendSelf(new EvMoxUiMainsOk());
}

void VelmorStartupController::resetUserDatabase() {
    const int result = MoxUserManager::getInstance().resetUserDatabase();
    if (result == 0) return;
    // Start-up goes on: the users that could not be deleted log in as before.
    std::printf("FATAL ERROR DELETING USER DATABASE. ERROR NO: %d\n", result);
    std::fflush(stdout);
}

bool VelmorStartupController::noticeUnusableDatabase(int32_t id) {
    // The file and the cause are in the console and the event log already.
    if (MoxDatabaseManager::getInstance().fileCondition(id) != kDatabaseUnusableError) return false;
    if (MoxUiScreen* screen = itsMoxUiScreen)
        screen->showSystemStopMessage(nullptr, kTitleError, getErrorTextId(kDatabaseUnusableError), nullptr,
                                      kDatabaseUnusableError);
    SleepMilliseconds(kCalibrationNoticeMs);
    return true;
}

void VelmorStartupController::prepareUsers() {
    MoxUserManager& users = MoxUserManager::getInstance();
    // Fill the manager's caches before the windows ask.
    CurrentUserRecord row;
    users.readCurrentUserRow(row);
    UserListEntry* entries[MoxUserManager::kMaxUsers] = {};
    int32_t count = 0;
    users.listUsers(entries, count);
    UserRecord last;
    users.getLastUser(last);
    decideLogin();
    if (MoxUiScreen* screen = itsMoxUiScreen) screen->setBlankWindow();
    // The home page's figures are gathered before the main menu first shows it.
    VelmorUiSelfTestWindow::startDbThread();
    VelmorUiSelfTestWindow::wakeDbThread();
}

void VelmorStartupController::decideLogin() {
    MoxUserManager& users = MoxUserManager::getInstance();
    CurrentUserRecord row;
    // A user still logged in (across a power cycle too) is not asked again.
    if (users.readCurrentUserRow(row) == 0 && row.UserIdx > 0) {
        loginRequired = false;
        return;
    }
    bool required = true;
    // An answer that failed (the silent login of the only user among them)
    // leaves nobody logged in: then the login window asks.
    if (users.isLoginRequired(required) != 0) required = true;
    loginRequired = required;
}

void VelmorStartupController::relayStep() {
    errorNumber = RelaySelfTest::getInstance()->startupTest();
    if (errorNumber == 0)
        sendSelf(new EvMoxUiRelaysOk());
    else
        sendSelf(new EvMoxUiRelayErrors());
}

void VelmorStartupController::completionStep() {
    MoxUiLinks::setStartupComplete(true);
    MoxControllerRegistry::send(MoxControllerId::PowerDown, new EvMoxPowerDownStart());
    FuseTest::getInstance()->gen(new EvTestFuseStart());
    FUSE::enable();
    std::set_new_handler(&VelmorStartupController::newHandler);
    // The barcode reader takes the key messages of the USB monitor.
    MoxUsbBarcodeScannerDriver::getInstance()->gen(new EvStart());
    // The USB key driver follows the key for the data-transfer screens.
    MoxUsbMassStorageDriver::getInstance().gen(new EvStart());
    // The label printer opens its interface to the USB printer driver program.
    MoxUsbLabelPrinter::getInstance()->gen(new EvStart());
}

void VelmorStartupController::loginEntry() {
    MoxControllerRegistry::send(MoxControllerId::PowerDown, new EvMoxPowerOn());
    if (MoxUiScreen* screen = itsMoxUiScreen) screen->showVelmorLoginWindow(this);
}

void VelmorStartupController::showStartupWarning() {
    if (MoxUiScreen* screen = itsMoxUiScreen) screen->showStartupWarningWindow(this);
}

void VelmorStartupController::showSetDateWindow() {
    MoxUiScreen* screen = itsMoxUiScreen;
    if (screen == nullptr) {
        // Nobody to ask: go on with the clock as it is.
        sendSelf(new EvMoxDateTimeSet());
        return;
    }
    screen->showVelmorSetDateTimeWindow(this);
}

void VelmorStartupController::showLanguageWindow() {
    MoxUiScreen* screen = itsMoxUiScreen;
    if (screen == nullptr) {
        // Nobody to ask: go on in the language in force (English when none is).
        const int language = MoxConfiguration::getInstance().getLanguageSetting();
        sendSelf(new EvMoxUiLanguageSave(language >= kFirstLanguage && language <= kLastLanguage ? language
                                                                                                 : kFirstLanguage));
        return;
    }
    screen->showLanguageWindow(this);
}

void VelmorStartupController::errorDisplay() {
    line("VelmorUiStartup_SystemErrorMessages");
    const int error = errorNumber;
    if (MoxUiScreen* screen = itsMoxUiScreen)
        screen->showSystemStopMessage(nullptr, kTitleError, getErrorTextId(error), nullptr, error);
}

void VelmorStartupController::systemStop() {
    line("VelmorUiStartup_SystemStop");
    // No key does anything here: the keypad matrix and the TEST key go off.
    KeypadAccess::enableKeypadInterrupt(false);
    KeypadAccess::enableTestKeyInterrupt(false);
    // Nothing may stay energised while the instrument stands here; a safe
    // state that cannot be confirmed is reported (console and both logs) by
    // makeSafe itself.
    if (CleanUp::getInstance()->makeSafe() != 0) line("VelmorUiStartup_SystemStop: safe state not confirmed");
    vfs::sync();
}
