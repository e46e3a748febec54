#include "app/MoxMain.h"

#include "app/MoxHooks.h"
#include "app/MoxPowerButtonController.h"
#include "app/MoxPowerDownController.h"
#include "app/MoxStartupController.h"
#include "app/MoxSystemController.h"
#include "app/MoxUiController.h"
#include "clock/MoxRtc.h"
#include "clock/MoxSoftwareVersion.h"
#include "control/MoxFlashController.h"
#include "control/MoxIpeController.h"
#include "control/MoxManualCalibrationController.h"
#include "control/MoxNullController.h"
#include "control/MoxRcdController.h"
#include "control/MoxRisoController.h"
#include "control/MoxRpeController.h"
#include "control/MoxShellTestController.h"
#include "control/MoxVAController.h"
#include "control/usb/MoxCsvExport.h"
#include "core/KeypadAccess.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxStartupTrace.h"
#include "drivers/Buzzer.h"
#include "flows/tesska/TesskaMainMenuController.h"
#include "flows/tesska/TesskaStartupController.h"
#include "flows/tesska/TesskaTestGroupController.h"
#include "flows/velmor/VelmorMainMenuController.h"
#include "flows/velmor/VelmorStartupController.h"
#include "flows/velmor/VelmorTestGroupController.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegGeneratedFonts.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegTextTable.h"
#include "platform/oxf/OXF.h"
#include "screens/MoxUsbBarcodeScannerDriver.h"
#include "screens/MoxUsbLabelPrinter.h"
#include "storage/MoxEventLog.h"
#include "storage/MoxUsbMassStorageDriver.h"
#include "ui/MoxLanguageTables.h"
#include "ui/MoxUiScreen.h"

namespace {

constexpr unsigned kTickMs = 10;
constexpr unsigned kMaxTimeouts = 100;

// Links the controller to the screen and enters it in the registry, where
// the lower layers find it by its role.
template <typename Controller>
void link(MoxUiScreen* screen, MoxControllerId id, const char* name) {
    Controller* controller = Controller::getInstance();
    controller->setItsMoxUiScreen(screen);
    MoxControllerRegistry::set(id, controller);
    MoxStartupTrace::note(name);
}

}  // namespace

void moxStartStaticObjects() {
    // Before anything can use them: the keypad access below already does.
    MoxHooks::install();
    MoxRtc::getInstance();
    MoxStartupTrace::note("static object MoxRtc");
    KeypadAccess::instance();
    MoxStartupTrace::note("static object KeypadAccess");
    MoxSoftwareVersion::getInstance();
    MoxStartupTrace::note("static object MoxSoftwareVersion");
    // What the USB key driver (storage) needs from above it: the beep when an
    // operation is done and the CSV export's lines.
    MoxUsbMassStorageDriver::setDoneBeep([] { Buzzer_BeepNoWait(200, 100); });
    MoxUsbMassStorageDriver::setCsvWriter(&MoxCsvExport_write);
}

int generatedMain(int, char**) {
    if (!OXF::init(0, nullptr, 6423, nullptr, kTickMs, kMaxTimeouts, true)) return 1;
    MoxStartupTrace::note("framework initialised");
    // The lower layers' reports (an unconfirmed safe state) go to both event logs.
    MoxLogSink::install(&MoxEventLog::getInstance());
    PegKit::SetInitializeHook(&appInitializeGui);
    EvStart* start = new EvStart();
    MoxSystemController* system = MoxSystemController::getInstance();
    MoxStartupTrace::note("MoxSystemController built, EvStart sent");
    system->gen(start);
    MoxStartupTrace::note("framework main loop");
    OXF::start(false);
    return 0;
}

void appInitializeGui(PegPresentationManager* pm) {
    // The fonts are constant data: installing them again replaces nothing that needs freeing.
    for (int slot = 33; slot <= 39; ++slot) PegFontTable::Install(slot, pegGeneratedFonts[slot - 33]);
    MoxStartupTrace::note("fonts installed");
    PegTextTable::Install(MoxLanguageTables::tables(), MoxLanguageTables::kEnglish);
    MoxStartupTrace::note("language tables installed");
    // The presentation manager owns the screen; a screen of an earlier,
    // failed start went with that start's presentation manager.
    auto* screen = new MoxUiScreen(pm);
    MoxUiController::getInstance()->setItsMoxUiScreen(screen);
    MoxStartupTrace::note("MoxUiScreen built");
    MoxControllerRegistry::set(MoxControllerId::System, MoxSystemController::getInstance());
    MoxControllerRegistry::set(MoxControllerId::Ui, MoxUiController::getInstance());

    link<MoxStartupController>(screen, MoxControllerId::Startup, "MoxStartupController");
    link<TesskaStartupController>(screen, MoxControllerId::TesskaStartup, "TesskaStartupController");
    link<VelmorStartupController>(screen, MoxControllerId::VelmorStartup, "VelmorStartupController");
    link<TesskaMainMenuController>(screen, MoxControllerId::TesskaMainMenu, "TesskaMainMenuController");
    link<VelmorMainMenuController>(screen, MoxControllerId::VelmorMainMenu, "VelmorMainMenuController");
    // The label printer's status messages go to the main menu's screen.
    MoxUsbLabelPrinter::getInstance()->setItsMoxUiScreen(VelmorMainMenuController::getInstance()->getItsMoxUiScreen());
    // Scanned texts go to the current window of the same screen; the main
    // menu turns scanning on and off.
    MoxUsbBarcodeScannerDriver::getInstance()->setItsMoxUiScreen(
        VelmorMainMenuController::getInstance()->getItsMoxUiScreen());
    VelmorMainMenuController::getInstance()->setItsBarcodeScanner(MoxUsbBarcodeScannerDriver::getInstance());
    // The test-group controller turns it on while a run is being saved.
    VelmorTestGroupController::getInstance()->setItsBarcodeScanner(MoxUsbBarcodeScannerDriver::getInstance());
    link<MoxRisoController>(screen, MoxControllerId::Riso, "MoxRisoController");
    link<MoxRpeController>(screen, MoxControllerId::Rpe, "MoxRpeController");
    link<MoxVAController>(screen, MoxControllerId::VA, "MoxVAController");
    link<MoxFlashController>(screen, MoxControllerId::Flash, "MoxFlashController");
    link<MoxIpeController>(screen, MoxControllerId::Ipe, "MoxIpeController");
    link<MoxRcdController>(screen, MoxControllerId::Rcd, "MoxRcdController");
    link<TesskaTestGroupController>(screen, MoxControllerId::TesskaTestGroup, "TesskaTestGroupController");
    link<VelmorTestGroupController>(screen, MoxControllerId::VelmorTestGroup, "VelmorTestGroupController");
    link<MoxPowerButtonController>(screen, MoxControllerId::PowerButton, "MoxPowerButtonController");
    link<MoxPowerDownController>(screen, MoxControllerId::PowerDown, "MoxPowerDownController");
    link<MoxShellTestController>(screen, MoxControllerId::ShellTest, "MoxShellTestController");
    link<MoxNullController>(screen, MoxControllerId::Null, "MoxNullController");
    link<MoxManualCalibrationController>(screen, MoxControllerId::ManualCalibration, "MoxManualCalibrationController");
}
