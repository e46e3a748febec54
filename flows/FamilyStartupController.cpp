#include "flows/FamilyStartupController.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "control/MoxShellTestController.h"
#include "control/shelltest/ShellTestEvents.h"
#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxNewHandler.h"
#include "core/MoxString.h"
#include "core/MoxUiLinks.h"
#include "flows/PowerDownWindow.h"
#include "measurement/Calibration.h"
#include "measurement/CleanUp.h"
#include "measurement/FUSE.h"
#include "measurement/FuseTest.h"
#include "measurement/Mains.h"
#include "measurement/MoxInit.h"
#include "measurement/RelaySelfTest.h"
#include "platform/kernel/Kernel.h"
#include "platform/vfs/Vfs.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxEventLog.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int16_t kTitleError = txt::Error;
constexpr int kLanguageRow = 1;  // LanguageSetting in the configuration table
constexpr int kFirstLanguage = 1;
constexpr int kLastLanguage = 6;

}  // namespace

FamilyStartupController::FamilyStartupController(const char* name, bool windowManagerFallback,
                                                 LanguageStates languageStates)
    : MoxController(nullptr),
      name_(name),
      windowManagerFallback_(windowManagerFallback),
      languageStates_(languageStates) {}

FamilyStartupController::~FamilyStartupController() {
    itsMoxUiScreen = nullptr;
}

void FamilyStartupController::writeNewHandlerBanner() {
    MoxNewHandler::writeFamilyBanner();
}

void FamilyStartupController::newHandler() {
    writeNewHandlerBanner();
    std::exit(1);
}

MoxUiScreen* FamilyStartupController::screen() const {
    MoxUiScreen* linked = itsMoxUiScreen;
    if (linked != nullptr || !windowManagerFallback_) return linked;
    return MoxUiScreen::getInstance();
}

MoxUiScreen* FamilyStartupController::windowScreen() const {
    // Not over a power-down window (remote-test mode's, or the power key's):
    // the state's window is shown when it goes.
    if (MoxShellTestController::remoteTestModeOn() || MoxUiLinks::isPoweredDownInStartup()) return nullptr;
    return screen();
}

bool FamilyStartupController::remoteTestModeEnded() {
    if (!isCurrentEvent(ShellTestEvents::EvRemoteTestModeEnded::Id)) return false;
    if (MoxUiScreen* s = windowScreen()) showStateWindow(*s);
    return true;
}

void FamilyStartupController::showStartupWarning() {
    if (MoxUiScreen* s = windowScreen()) s->showStartupWarningWindow(this);
}

void FamilyStartupController::handScreenToMainMenu() {
    MoxShellTestController::getInstance()->setStartupHasScreen(false);
}

void FamilyStartupController::takeScreenBack() {
    MoxShellTestController::getInstance()->setStartupHasScreen(true);
}

void FamilyStartupController::showStopAgain() {
    if (powerDownWindowShown(screen())) showStopMessage(errorNumber);
}

void FamilyStartupController::enterLeaf(int top, int leaf, bool transient) {
    rootState_subState = top;
    rootState_active = leaf;
    clearNullConfig();
    if (transient) pushNullConfig();
}

// ------------------------------------------------------------------ checks

void FamilyStartupController::loadConfiguration() {
    errorNumber = MoxConfiguration::getInstance().load();
    if (errorNumber == 0)
        gen(new EvMoxUiFileSystemOk());
    else
        gen(new EvMoxUiFileSystemError());
}

int FamilyStartupController::loadConfigurationEvent() {
    return answer(
        EvMoxUiFileSystemOk::Id,
        [this] {
            checkLanguage();
            enterState(languageStates_.check);
        },
        EvMoxUiFileSystemError::Id,
        [this] {
            showLanguageWindow();
            enterState(languageStates_.select);
        });
}

void FamilyStartupController::checkLanguage() {
    const int language = MoxConfiguration::getInstance().getLanguageSetting();
    if (language >= kFirstLanguage && language <= kLastLanguage)
        gen(new EvMoxUiLanguageSet());
    else
        gen(new EvMoxUiLanguageUnset());
}

void FamilyStartupController::saveLanguage(int language) {
    MoxConfiguration& config = MoxConfiguration::getInstance();
    config.setLanguageSetting(language);
    int row = kLanguageRow;
    errorNumber = config.save(row);
    if (errorNumber == 0)
        gen(new EvMoxUiSaveLanguageOk());
    else
        gen(new EvMoxUiSaveLanguageError());
}

void FamilyStartupController::loadCalibration() {
    bool created = false;
    errorNumber = Calibration::getInstance().load(&created);
    if (errorNumber != 0) {
        gen(new EvMoxUiLoadCalibrationError());
        return;
    }
    Calibration& calibration = Calibration::getInstance();
    if (created || !calibration.isCalibrated()) {
        // Constants all 0 (the file was lost and made anew) measure nothing:
        // the factory's copy comes back, or start-up stops here.
        if (!restoreCalibration()) {
            errorNumber = kCalibrationCreatedError;
            gen(new EvMoxUiLoadCalibrationError());
            return;
        }
        afterCalibrationNotice();
    }
    gen(new EvMoxUiLoadCalibrationOk());
}

bool FamilyStartupController::restoreCalibration() {
    MoxDatabaseManager& manager = MoxDatabaseManager::getInstance();
    const char* file = manager.getDatabaseInfo(DatabaseCalibration)->fileName;
    std::string from;
    const int restored = manager.restoreFactoryCopy(DatabaseCalibration, &from);
    bool created = false;
    Calibration& calibration = Calibration::getInstance();
    if (restored != 0 || calibration.load(&created) != 0 || created || !calibration.isCalibrated()) {
        std::printf("%s: %s holds no calibration and the factory copy %s cannot replace it (%d)\n", name_, file,
                    from.c_str(), restored);
        std::fflush(stdout);
        // Nothing is measured with the constants of the file made anew.
        calibration.load(nullptr);
        return false;
    }
    std::printf("%s: %s held no calibration; the factory copy %s restored in its place\n", name_, file, from.c_str());
    std::fflush(stdout);
    MoxEventLog::getInstance().write(MoxEventLog::BothLogs, true, kCalibrationCreatedError,
                                     MoxString("Calibration Restored"),
                                     MoxString("File: ") + file + " <--> From: " + from.c_str());
    // Said on the screen for a while, then start-up goes on.
    MoxString text(static_cast<short>(getErrorTextId(kCalibrationCreatedError)));
    text += MoxString("\n\n") + from.c_str() + "\n=>\n" + file;
    if (MoxUiScreen* s = windowScreen()) {
        s->showMessageWindow(nullptr, kTitleError, -1, &text);
        SleepMilliseconds(kNoticeMs);
    }
    return true;
}

void FamilyStartupController::initMeasurement() {
    errorNumber = MoxInit::getInstance()->initHardware();
    if (errorNumber != 0) {
        gen(new EvMoxUiInitMeasurementError());
        return;
    }
    // The measurement is ready: the remote test server may take requests,
    // but no test takes the outputs until the relay checks are done (a run
    // let in before them would leave them waiting for good on this thread,
    // the one it needs).
    CleanUp::reserveOutputsForChecks();
    MoxShellTestController* server = MoxShellTestController::getInstance();
    // Until the main menu starts, the end of remote-test mode gives the screen back to the start-up.
    server->setStartupHasScreen(true);
    server->setStarted();
    server->gen(new ShellTestEvents::EvStartShellController());
    gen(new EvMoxUiInitMeasurementOk());
}

void FamilyStartupController::relayTest() {
    errorNumber = RelaySelfTest::getInstance()->startupTest();
    if (errorNumber == 0)
        gen(new EvMoxUiRelaysOk());
    else
        gen(new EvMoxUiRelayErrors());
}

void FamilyStartupController::logMainsSupply() {
    Mains* mains = Mains::getInstance();
    double volts = 0.0;
    double hertz = 0.0;
    mains->getInputRMSVoltage(&volts);
    mains->getMainsFrequency(&hertz);
    char text[200];
    std::snprintf(text, sizeof text, "Mains Voltage: %.2f <--> Mains Frequency: %.2f <--> Variant: %s", volts, hertz,
                  MoxIdentification::getInstance().getModelVariant());
    MoxEventLog::getInstance().write(MoxEventLog::GeneralLog, true, 0, MoxString("Startup"), MoxString(text));
}

// ------------------------------------------------------------------ screens

void FamilyStartupController::showStopMessage(int error) {
    // A number without a text of its own (133 and above) shows no text.
    if (MoxUiScreen* s = screen())
        s->showSystemStopMessage(nullptr, kTitleError, getErrorTextId(error), nullptr, error);
}

void FamilyStartupController::showNotice(int error) {
    // Not over a power-down window: the notice is in the logs.
    if (MoxShellTestController::remoteTestModeOn() || MoxUiLinks::isPoweredDownInStartup()) return;
    showStopMessage(error);
    SleepMilliseconds(kNoticeMs);
}

void FamilyStartupController::showSystemError() {
    stopLine("SystemErrorMessages");
    showStopMessage(errorNumber);
}

// ------------------------------------------------------------------ end

void FamilyStartupController::completeStartup() {
    // Only now may the global keys reach the main menu.
    MoxUiLinks::setStartupComplete(true);
    MoxControllerRegistry::send(MoxControllerId::PowerDown, new EvMoxPowerDownStart());
    FuseTest::getInstance()->gen(new EvTestFuseStart());
    FUSE::enable();
    std::set_new_handler(&FamilyStartupController::newHandler);
}

void FamilyStartupController::stopKeys() {
    // No key does anything at the stop: the keypad matrix and the TEST key go off.
    KeypadAccess::enableKeypadInterrupt(false);
    KeypadAccess::enableTestKeyInterrupt(false);
}

void FamilyStartupController::takeSafeState(bool report) {
    // Nothing may stay energised on an instrument that stops here (a relay
    // found stuck, a check given up half way), and nothing is tested on it
    // again until it starts anew; a safe state that cannot be confirmed is
    // reported (console and both logs) by makeSafe itself.
    if (CleanUp::stopTests(errorNumber, report) != 0) stopLine("SystemStop: safe state not confirmed");
}

void FamilyStartupController::syncFiles() {
    vfs::sync();
}

void FamilyStartupController::stopLine(const char* what) const {
    std::printf("%s_%s\n", name_, what);
    std::fflush(stdout);
}
