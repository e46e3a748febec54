#include "flows/velmor/VelmorStartupController.h"

#include <cstdio>

#include "clock/SystemClock.h"
#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxInstance.h"
#include "flows/PowerDownWindow.h"
#include "measurement/IOD.h"
#include "measurement/Mains.h"
#include "screens/MoxUsbBarcodeScannerDriver.h"
#include "screens/MoxUsbLabelPrinter.h"
#include "screens/MoxWindowRestoreDefaults.h"
#include "screens/VelmorUiSelfTestWindow.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxEventLog.h"
#include "storage/MoxUsbMassStorageDriver.h"
#include "storage/MoxUserManager.h"
#include "ui/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int kFirstLanguage = 1;
constexpr int kLastLanguage = 6;

MoxInstance<VelmorStartupController> singleton;

}  // namespace

VelmorStartupController* VelmorStartupController::getInstance() {
    return singleton.get([] { return new VelmorStartupController; });
}

void VelmorStartupController::resetInstance() {
    singleton.reset();
}

VelmorStartupController::VelmorStartupController()
    : FamilyStartupController("VelmorUiStartup", false, {CheckLanguage, SelectLanguage}) {
    startBehavior();
}

VelmorStartupController::~VelmorStartupController() = default;

// ---- operations -----------------------------------------------------------------

int VelmorStartupController::isDateTimeSet(bool& set) const {
    set = MoxConfiguration::getInstance().getDateTimeSet() != 0;
    return 0;
}

int VelmorStartupController::checkDateTime() {
    bool set = false;
    isDateTimeSet(set);
    // A clock that lost its date is set again before anything is dated by it.
    if (set && !clockDateLost)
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
    enterLeaf(VelmorUiStartup, leaf, transient);
}

int VelmorStartupController::rootState_processEvent() {
    OMEvent* ev = getCurrentEvent();
    if (ev == nullptr) return eventNotConsumed;
    if (ev->getId() == OMEvent::NullEventId) return handleNull();
    if (remoteTestModeEnded()) return eventConsumed;
    switch (rootState_active) {
        case WaitForBegin:
            return waitForBeginEvent();
        case CheckSystemTime:
            return checkSystemTimeEvent();
        case LoadConfiguration:
            return loadConfigurationEvent();
        case CheckLanguage:
            return checkLanguageEvent();
        case SelectLanguage:
            return selectLanguageEvent();
        case SaveLanguage:
            return saveLanguageEvent();
        case CheckDateTime:
            return checkDateTimeEvent();
        case LoadCalibration:
            return loadCalibrationEvent();
        case InitMeasurement:
            return initMeasurementEvent();
        case CheckMains:
            return checkMainsEvent();
        case AssetNotice:
            return assetNoticeEvent();
        case ShowRecovery:
        case ConfirmRecovery:
        case ResetUsers:
            return recoveryEvent();
        case RelayTest:
            return relayTestEvent();
        case Login:
            return loginEvent();
        case StartupWarning:
            return startupWarningEvent();
        case Running:
            return runningEvent();
        default:
            // The transient states take only the null event; the stop takes nothing.
            return eventNotConsumed;
    }
}

// ---- the states' events ---------------------------------------------------------

int VelmorStartupController::waitForBeginEvent() {
    if (!getCurrentEvent()->isTypeOf(EvMoxUiStartupBegin::Id)) return eventNotConsumed;
    onStartupBegin();
    enter(CheckSystemTime);
    return eventConsumed;
}

int VelmorStartupController::checkSystemTimeEvent() {
    return answer(
        EvMoxUiSystemTimeOk::Id,
        [this] {
            loadConfiguration();
            enter(LoadConfiguration);
        },
        EvMoxUiSystemTimeError::Id);
}

int VelmorStartupController::checkLanguageEvent() {
    return answer(
        EvMoxUiLanguageSet::Id,
        [this] {
            checkDateTime();
            enter(CheckDateTime);
        },
        EvMoxUiLanguageUnset::Id,
        [this] {
            showLanguageWindow();
            enter(SelectLanguage);
        });
}

int VelmorStartupController::selectLanguageEvent() {
    OMEvent* ev = getCurrentEvent();
    if (!ev->isTypeOf(EvMoxUiLanguageSave::Id)) return eventNotConsumed;
    if (errorNumber != 0)
        stopWithError();
    else
        onLanguageSave(static_cast<EvMoxUiLanguageSave*>(ev)->language);
    return eventConsumed;
}

int VelmorStartupController::saveLanguageEvent() {
    return answer(
        EvMoxUiSaveLanguageOk::Id,
        [this] {
            checkDateTime();
            enter(CheckDateTime);
        },
        EvMoxUiSaveLanguageError::Id);
}

int VelmorStartupController::checkDateTimeEvent() {
    if (!getCurrentEvent()->isTypeOf(EvMoxDateTimeSet::Id)) return eventNotConsumed;
    loadCalibration();
    enter(LoadCalibration);
    return eventConsumed;
}

int VelmorStartupController::loadCalibrationEvent() {
    return answer(
        EvMoxUiLoadCalibrationOk::Id,
        [this] {
            initMeasurement();
            enter(InitMeasurement);
        },
        EvMoxUiLoadCalibrationError::Id);
}

int VelmorStartupController::initMeasurementEvent() {
    return answer(
        EvMoxUiInitMeasurementOk::Id,
        [this] {
            mainsStep();
            enter(CheckMains);
        },
        EvMoxUiInitMeasurementError::Id);
}

int VelmorStartupController::checkMainsEvent() {
    return answer(
        EvMoxUiMainsOk::Id, [this] { enter(CheckRecoveryPin, true); }, EvMoxUiMainsErrors::Id);
}

// The leaves of LoginRecovery.
int VelmorStartupController::recoveryEvent() {
    OMEvent* ev = getCurrentEvent();
    if (rootState_active == ConfirmRecovery && ev->isTypeOf(EvMoxUiOkKey::Id)) {
        resetUserDatabase();
        enter(ResetUsers, true);
        return eventConsumed;
    }
    if (ev->isTypeOf(EvMoxUiBack::Id)) {
        // Esc keeps the users.
        leaveRecovery();
        return eventConsumed;
    }
    return eventNotConsumed;
}

void VelmorStartupController::leaveRecovery() {
    if (recoveryFromLogin.exchange(false)) {
        // Asked from the login, after start-up: back to the login decision.
        enter(EnterAccess, true);
        return;
    }
    prepareUsers();
    enter(PrepareUsers, true);
}

int VelmorStartupController::assetNoticeEvent() {
    if (!isCurrentEvent(EvMoxUiOkKey::Id) && !isCurrentEvent(EvMoxUiTestOn::Id)) return eventNotConsumed;
    checkUsers();
    return eventConsumed;
}

void VelmorStartupController::checkUsers() {
    // A user database that cannot be read leaves nobody able to log in, so
    // the way out is offered as the recovery pin offers it (its file is kept aside).
    if (noticeUnusableDatabase(DatabaseUser) || readRecoveryPin()) {
        if (MoxUiScreen* s = windowScreen()) s->showVelmorLoginRecovery(this);
        enter(ShowRecovery, true);
    } else {
        prepareUsers();
        enter(PrepareUsers, true);
    }
}

int VelmorStartupController::relayTestEvent() {
    return answer(
        EvMoxUiRelaysOk::Id,
        [this] {
            completionStep();
            enter(Complete, true);
        },
        EvMoxUiRelayErrors::Id);
}

int VelmorStartupController::loginEvent() {
    OMEvent* ev = getCurrentEvent();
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
    if (ev->isTypeOf(EvMoxUiBack::Id)) {
        // The login has nobody to offer (the user database cannot be read):
        // the recovery is asked again; whatever it answers leads back here.
        MoxControllerRegistry::send(MoxControllerId::PowerDown, new EvMoxPowerOff());
        recoveryFromLogin = true;
        if (MoxUiScreen* s = windowScreen()) s->showVelmorLoginRecovery(this);
        enter(ShowRecovery, true);
        return eventConsumed;
    }
    return eventNotConsumed;
}

int VelmorStartupController::startupWarningEvent() {
    if (!getCurrentEvent()->isTypeOf(EvMoxUiOkKey::Id)) return eventNotConsumed;
    handScreenToMainMenu();
    MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiMainMenuStart());
    enter(Running);
    return eventConsumed;
}

int VelmorStartupController::runningEvent() {
    if (!getCurrentEvent()->isTypeOf(EvMoxUiDrawLogin::Id)) return eventNotConsumed;
    takeScreenBack();
    loginEntry();
    enter(Login);
    return eventConsumed;
}

void VelmorStartupController::stopWithError() {
    showSystemError();
    enter(SystemErrorMessages, true);
}

int VelmorStartupController::handleNull() {
    switch (rootState_active) {
        case CheckRecoveryPin:
            // What a restore cut short left beside the databases goes first.
            MoxWindowRestoreDefaults::removeLeftovers();
            MoxUsbMassStorageDriver::removeLeftovers();
            // An asset database that cannot be used is kept aside, made anew
            // and shown until the user goes on.
            if (noticeAssetDatabase()) {
                enter(AssetNotice);
                return eventConsumed;
            }
            checkUsers();
            return eventConsumed;
        case ShowRecovery:
            enter(ConfirmRecovery);
            return eventConsumed;
        case ResetUsers:
            leaveRecovery();
            return eventConsumed;
        case PrepareUsers:
            relayTest();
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
    // A clock that cannot be read stops start-up. One that answers with no
    // date it can use (its battery ran down) is set again at the date check:
    // going on with the clock as it stands would date every record wrong.
    bool lost = false;
    errorNumber = SystemClock::getInstance().loadFromRtc(&lost);
    clockDateLost = lost;
    if (lost) {
        std::printf("VelmorStartupController: the clock holds no date; it is asked for\n");
        std::fflush(stdout);
        errorNumber = 0;
    }
    if (errorNumber == 0)
        sendSelf(new EvMoxUiSystemTimeOk());
    else
        sendSelf(new EvMoxUiSystemTimeError());
}

void VelmorStartupController::onLanguageSave(int language) {
    // Nothing outside 1..6 is switched to or written over the stored row: ask again.
    if (language < kFirstLanguage || language > kLastLanguage) {
        showLanguageWindow();
        return;
    }
    saveLanguage(language);
    enter(SaveLanguage);
}

void VelmorStartupController::mainsStep() {
    logMainsSupply();
    errorNumber = Mains::getInstance()->criticalMainsTests();
    if (errorNumber != 0)
        sendSelf(new EvMoxUiMainsErrors());
    else
        sendSelf(new EvMoxUiMainsOk());
}

void VelmorStartupController::resetUserDatabase() {
    MoxUserManager& users = MoxUserManager::getInstance();
    const int result = users.resetUserDatabase();
    if (result == 0) {
        // A file that could not be read (or a folder) was kept, not deleted:
        // where it went is shown for a while, under the error that found it.
        if (!users.keptAside().empty()) {
            MoxString text(static_cast<short>(getErrorTextId(kDatabaseUnusableError)));
            text += MoxString("\n\n") + MoxDatabaseManager::getInstance().getDatabaseInfo(DatabaseUser)->fileName +
                    "\n=>\n" + users.keptAside().c_str();
            if (MoxUiScreen* s = windowScreen()) {
                s->showMessageWindow(nullptr, txt::LoginRecovery, -1, &text);
                SleepMilliseconds(kNoticeMs);
            }
        }
        return;
    }
    // Start-up goes on: the users that could not be deleted log in as before.
    std::printf("FATAL ERROR DELETING USER DATABASE. ERROR NO: %d\n", result);
    std::fflush(stdout);
    showNotice(result);
}

bool VelmorStartupController::noticeAssetDatabase() {
    MoxDatabaseManager& manager = MoxDatabaseManager::getInstance();
    const char* file = manager.getDatabaseInfo(DatabaseAsset)->fileName;
    // The file and the cause are in the console and the event log already.
    const MoxString heading(static_cast<short>(getErrorTextId(kDatabaseUnusableError)));
    MoxString text;
    // What was lost of a file made anew: its emptiness, or that it was gone
    // from an instrument that had been set up.
    const MoxString empty(" (0 bytes)");
    const MoxString missing = MoxString("\n") + MoxString(static_cast<short>(txt::ErrorNotFound));
    const int32_t condition = manager.fileCondition(DatabaseAsset);
    if (condition == kDatabaseUnusableError) {
        text = heading + "\n\n" + file;
        // Nothing can be read from it or saved in it: it goes aside whole, under
        // a name of its own, and a new database takes its place.
        std::string keptAs;
        const int removed = manager.removeDatabaseFile(DatabaseAsset, &keptAs);
        if (removed == 0 && !keptAs.empty()) {
            manager.fileCondition(DatabaseAsset);
            MoxEventLog::getInstance().write(MoxEventLog::BothLogs, true, 0, MoxString("Asset Database Kept Aside"),
                                             MoxString("File: ") + file + " <--> Kept As: " + keptAs.c_str());
            text += MoxString("\n=>\n") + keptAs.c_str();
        } else {
            std::printf("VelmorStartupController: %s could not be kept aside (%d); it is left as it is\n", file,
                        removed);
            std::fflush(stdout);
        }
    } else if (condition == err::AssetDbSchema) {
        // A version this firmware cannot use: refused on every request, so
        // no client, result or asset shows, though all are still in it. It
        // is left as it is, and who can help is named.
        text = MoxString(static_cast<short>(getErrorTextId(err::AssetDbSchema))) + "\n\n" + file + "\n\n" +
               MoxString(static_cast<short>(txt::ForTechnicalSupportContactOrCall));
    } else if (manager.takeFoundEmpty(DatabaseAsset)) {
        // What it held is gone; the new database in its place is said.
        text = heading + "\n\n" + file + empty;
    } else if (manager.takeFoundMissing(DatabaseAsset)) {
        text = heading + "\n\n" + file + missing;
    }
    // The users made anew (only the default one, without PIN) are said the
    // same way; a user database that cannot be read has its own notice and
    // recovery (checkUsers).
    if (manager.fileCondition(DatabaseUser) != kDatabaseUnusableError) {
        const char* users = manager.getDatabaseInfo(DatabaseUser)->fileName;
        const bool usersEmpty = manager.takeFoundEmpty(DatabaseUser);
        const bool usersMissing = !usersEmpty && manager.takeFoundMissing(DatabaseUser);
        if (usersEmpty || usersMissing) {
            text += (text.length() == 0 ? heading : MoxString()) + "\n\n" + users + (usersEmpty ? empty : missing);
        }
    }
    if (text.length() == 0) return false;
    text += MoxString("\n\n") + MoxString(static_cast<short>(txt::PressOkOrTestTo));
    assetNoticeText = text;
    // Nobody to tell: start-up goes on with the new database.
    if (screen() == nullptr) return false;
    // Under remote-test mode the window comes when the mode ends.
    if (MoxUiScreen* s = windowScreen()) s->showMessageWindow(this, txt::Error, -1, &assetNoticeText);
    return true;
}

bool VelmorStartupController::noticeUnusableDatabase(int32_t id) {
    // The file and the cause are in the console and the event log already.
    if (MoxDatabaseManager::getInstance().fileCondition(id) != kDatabaseUnusableError) return false;
    showNotice(kDatabaseUnusableError);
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
    // The PINs' salt is kept beside them from the first start on, while the
    // settings file still has it.
    std::string salt;
    users.pinSalt(salt);
    decideLogin();
    if (MoxUiScreen* s = windowScreen()) s->setBlankWindow();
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

void VelmorStartupController::completionStep() {
    completeStartup();
    // The barcode reader takes the key messages of the USB monitor.
    MoxUsbBarcodeScannerDriver::getInstance()->gen(new EvStart());
    // The USB key driver follows the key for the data-transfer screens.
    MoxUsbMassStorageDriver::getInstance().gen(new EvStart());
    // The label printer opens its interface to the USB printer driver program.
    MoxUsbLabelPrinter::getInstance()->gen(new EvStart());
}

void VelmorStartupController::loginEntry() {
    MoxControllerRegistry::send(MoxControllerId::PowerDown, new EvMoxPowerOn());
    if (MoxUiScreen* s = windowScreen()) s->showVelmorLoginWindow(this);
}

void VelmorStartupController::showStateWindow(MoxUiScreen& s) {
    switch (rootState_active) {
        case SelectLanguage:
            s.showLanguageWindow(this);
            break;
        case CheckDateTime: {
            // The date window, while it is what the start-up waits for.
            bool set = false;
            isDateTimeSet(set);
            if (!set || clockDateLost) {
                s.showVelmorSetDateTimeWindow(this);
                break;
            }
            if (powerDownWindowShown(&s)) {
                MoxUiScreen::Lock guard(s);
                s.setBlankWindow();
                s.display();
            }
            break;
        }
        case AssetNotice:
            s.showMessageWindow(this, txt::Error, -1, &assetNoticeText);
            break;
        case ShowRecovery:
        case ConfirmRecovery:
            s.showVelmorLoginRecovery(this);
            break;
        case Login:
            s.showVelmorLoginWindow(this);
            break;
        case StartupWarning:
            s.showStartupWarningWindow(this);
            break;
        case Running: {
            // The main menu has the instrument (or nobody is logged in: the login).
            CurrentUserRecord row;
            if (MoxUserManager::getInstance().readCurrentUserRow(row) == 0 && row.UserIdx > 0) {
                MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiBack());
            } else {
                takeScreenBack();
                loginEntry();
                enter(Login);
            }
            break;
        }
        case SystemErrorMessages:
        case SystemStop:
            showStopAgain();
            break;
        default:
            // A check under way: its next window follows by itself; until
            // then the screen says nothing (not "safe to remove power").
            if (powerDownWindowShown(&s)) {
                MoxUiScreen::Lock guard(s);
                s.setBlankWindow();
                s.display();
            }
            break;
    }
}

void VelmorStartupController::showSetDateWindow() {
    MoxUiScreen* s = screen();
    if (s == nullptr) {
        // Nobody to ask: go on with the clock as it is.
        sendSelf(new EvMoxDateTimeSet());
        return;
    }
    // Not over a power-down window: shown at power on then.
    if (windowScreen() != nullptr) s->showVelmorSetDateTimeWindow(this);
}

void VelmorStartupController::showLanguageWindow() {
    MoxUiScreen* s = screen();
    if (s == nullptr) {
        // Nobody to ask: go on in the language in force (English when none is).
        const int language = MoxConfiguration::getInstance().getLanguageSetting();
        sendSelf(new EvMoxUiLanguageSave(language >= kFirstLanguage && language <= kLastLanguage ? language
                                                                                                 : kFirstLanguage));
        return;
    }
    if (windowScreen() != nullptr) s->showLanguageWindow(this);
}

void VelmorStartupController::systemStop() {
    stopLine("SystemStop");
    stopKeys();
    takeSafeState(true);
    syncFiles();
}
