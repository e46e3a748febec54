/*
 * Adapters through which lower layers reach the power-down controller, keypad and fuse monitor
 * without including them. The controller is looked up on each call, so the hooks outlast its
 * resetInstance.
 */
#include "app/MoxHooks.h"

#include "app/MoxPowerDownController.h"
#include "core/KeypadAccess.h"
#include "core/MoxSystemFunctions.h"
#include "core/MoxUiLinks.h"
#include "measurement/FUSE.h"
#include "measurement/FuseTest.h"
#include "measurement/Keypad.h"
#include "screens/VelmorWindowFactory.h"
#include "storage/MoxDatabaseManager.h"
#include "ui/screen/MoxUiVelmorWindows.h"

namespace {

class InstrumentSystemFunctions final : public MoxSystemFunctions {
public:
    void registerController(MoxController* controller) override {
        // At a mains loss this controller gets the abort and power-off events and is then
        // forgotten.
        MoxPowerDownController::getInstance()->setItsMoxController(controller);
    }
    void enableKeys(bool on) override { KeypadAccess::enableKeys(on); }
    int enableFuseMonitoring(bool on) override {
        FuseTest::getInstance();  // the fuse device is obtained by the fuse test object
        return on ? FUSE::enable() : FUSE::disable();
    }
    bool heldOff() override { return MoxPowerDownController::getInstance()->getSystemFunctionsDisabled(); }
    // Releasing the hold switches the battery on only if enableBatterySwitch was the last request;
    // a pin failure gives 22.
    int holdBatterySwitchOff(bool held) override {
        return MoxPowerDownController::getInstance()->holdBatterySwitchOff(held);
    }
};

// Also clears the wanted state, so a hold released later leaves the battery off.
int batterySwitchOff() {
    return MoxPowerDownController::getInstance()->disableBatterySwitch();
}

}  // namespace

void MoxHooks::install() {
    // Static because the installed pointer must outlive this call.
    static InstrumentSystemFunctions systemFunctions;
    MoxDatabaseManager::installAsRowStore();
    KPD_InstallBackend();
    MoxSystemFunctions::install(&systemFunctions);
    // What the window manager reaches above it: the battery switch of the
    // system-stop screen and the larger family's windows.
    MoxUiLinks::setBatterySwitchOff(&batterySwitchOff);
    MoxUiVelmorWindows::install(&VelmorWindowFactory::instance());
}
