/*
 * Brings the program up in three stages. The static objects are built first; generatedMain then
 * initialises the framework, sends the start event to the system controller and enters the main
 * loop. The GUI hook it registers installs fonts and texts, builds the screen and gives it to the
 * controllers. Each stage notes its steps in the start-up trace, whose order follows the order of
 * the calls.
 */
#include "core/MoxMain.h"

#include "control/MoxFlashController.h"
#include "control/MoxIpeController.h"
#include "control/MoxManualCalibrationController.h"
#include "control/MoxNullController.h"
#include "control/MoxRcdController.h"
#include "control/MoxRisoController.h"
#include "control/MoxRpeController.h"
#include "control/MoxShellTestController.h"
#include "control/MoxVAController.h"
#include "core/KeypadAccess.h"
#include "core/MoxEvents.h"
#include "core/MoxHooks.h"
#include "core/MoxPowerButtonController.h"
#include "core/MoxPowerDownController.h"
#include "core/MoxRtc.h"
#include "core/MoxSoftwareVersion.h"
#include "core/MoxStartupController.h"
#include "core/MoxStartupTrace.h"
#include "core/MoxSystemController.h"
#include "core/MoxUiController.h"
#include "flows/TesskaMainMenuController.h"
#include "flows/TesskaStartupController.h"
#include "flows/TesskaTestGroupController.h"
#include "flows/VelmorMainMenuController.h"
#include "flows/VelmorStartupController.h"
#include "flows/VelmorTestGroupController.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegGeneratedFonts.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegTextTable.h"
#include "platform/oxf/OXF.h"
#include "storage/MoxEventLog.h"
#include "ui/MoxLanguageTables.h"
#include "ui/MoxUiScreen.h"

namespace {

constexpr unsigned kTickMs = 10;
constexpr unsigned kMaxTimeouts = 100;

// Gives one controller the screen and notes the step. For a controller built on first use, such as
// MoxStartupController, getInstance() also constructs it and starts its thread, so the order of
// the link calls can decide the order in which the threads come up.
template <typename Controller>
void link(MoxUiScreen* screen, const char* name) {
    Controller::getInstance()->setItsMoxUiScreen(screen);
    MoxStartupTrace::note(name);
}

}  // namespace

void moxStartStaticObjects() {
    // Before anything can use them: the keypad access below already does.
    MoxHooks::install();
    // Called for its side effect: the object is built now, at a known point, rather than at some
    // later first use.
    MoxRtc::getInstance();
    MoxStartupTrace::note("static object MoxRtc");
    KeypadAccess::instance();
    MoxStartupTrace::note("static object KeypadAccess");
    MoxSoftwareVersion::getInstance();
    MoxStartupTrace::note("static object MoxSoftwareVersion");
}

int generatedMain(int, char**) {
    // Without the framework nothing else is built, and the program's result is 1.
    if (!OXF::init(0, nullptr, 6423, nullptr, kTickMs, kMaxTimeouts, true)) return 1;
    MoxStartupTrace::note("framework initialised");
    // The lower layers' reports (an unconfirmed safe state) go to both event logs.
    MoxLogSink::install(&MoxEventLog::getInstance());
    // Has to be registered before the main loop starts, so that it is in place when the GUI is
    // initialised.
    PegKit::SetInitializeHook(&appInitializeGui);
    EvStart* start = new EvStart();
    MoxSystemController* system = MoxSystemController::getInstance();
    // Noted before the event goes out, so this line comes ahead of the steps the event sets off on
    // other threads.
    MoxStartupTrace::note("MoxSystemController built, EvStart sent");
    // The event was made with new and is handed over to the framework here; it must not be used
    // afterwards.
    system->gen(start);
    MoxStartupTrace::note("framework main loop");
    // With false the loop runs on the calling thread, so the return below is reached only when the
    // loop has ended.
    OXF::start(false);
    return 0;
}

void appInitializeGui(PegPresentationManager* pm) {
    // The fonts are constant data: installing them again replaces nothing that needs freeing.
    for (int slot = 33; slot <= 39; ++slot) PegFontTable::Install(slot, pegGeneratedFonts[slot - 33]);
    MoxStartupTrace::note("fonts installed");
    // Fonts and texts go in before the screen is made, so that its constructor can already use
    // them.
    PegTextTable::Install(MoxLanguageTables::tables(), MoxLanguageTables::kEnglish);
    MoxStartupTrace::note("language tables installed");
    // The presentation manager owns the screen; a screen of an earlier,
    // failed start went with that start's presentation manager.
    auto* screen = new MoxUiScreen(pm);
    MoxUiController::getInstance()->setItsMoxUiScreen(screen);
    MoxStartupTrace::note("MoxUiScreen built");

    // All controllers share this one screen, and a repeated start replaces the pointer in each. A
    // controller left out of this list keeps its earlier pointer, which is null at first in those
    // that start without a screen.
    link<MoxStartupController>(screen, "MoxStartupController");
    link<TesskaStartupController>(screen, "TesskaStartupController");
    link<VelmorStartupController>(screen, "VelmorStartupController");
    link<TesskaMainMenuController>(screen, "TesskaMainMenuController");
    link<VelmorMainMenuController>(screen, "VelmorMainMenuController");
    link<MoxRisoController>(screen, "MoxRisoController");
    link<MoxRpeController>(screen, "MoxRpeController");
    link<MoxVAController>(screen, "MoxVAController");
    link<MoxFlashController>(screen, "MoxFlashController");
    link<MoxIpeController>(screen, "MoxIpeController");
    link<MoxRcdController>(screen, "MoxRcdController");
    link<TesskaTestGroupController>(screen, "TesskaTestGroupController");
    link<VelmorTestGroupController>(screen, "VelmorTestGroupController");
    link<MoxPowerButtonController>(screen, "MoxPowerButtonController");
    // Comes after the link above, so the receiver already has its screen when the first key
    // arrives.
    screen->setPowerKeyReceiver(MoxPowerButtonController::getInstance());
    link<MoxPowerDownController>(screen, "MoxPowerDownController");
    link<MoxShellTestController>(screen, "MoxShellTestController");
    link<MoxNullController>(screen, "MoxNullController");
    link<MoxManualCalibrationController>(screen, "MoxManualCalibrationController");
}
