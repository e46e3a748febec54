/*
 * Plugs the database, the keypad driver and the system functions into the core's interfaces, so
 * that core code such as MoxController reaches them without including their headers.
 */
#include "core/MoxHooks.h"

#include "core/KeypadAccess.h"
#include "core/MoxPowerDownController.h"
#include "core/MoxSystemFunctions.h"
#include "measurement/FUSE.h"
#include "measurement/FuseTest.h"
#include "measurement/Keypad.h"
#include "storage/MoxDatabaseManager.h"

namespace {

class InstrumentSystemFunctions final : public MoxSystemFunctions {
public:
    void registerController(MoxController* controller) override {
        MoxPowerDownController::getInstance()->setItsMoxController(controller);
    }
    void enableKeys(bool on) override { KeypadAccess::enableKeys(on); }
    int enableFuseMonitoring(bool on) override {
        FuseTest::getInstance();  // the fuse device is obtained by the fuse test object
        return on ? FUSE::enable() : FUSE::disable();
    }
    // MoxController asks before and again after it turns the keys on, so this must fetch the
    // current state each time.
    bool heldOff() override { return MoxPowerDownController::getInstance()->getSystemFunctionsDisabled(); }
};

}  // namespace

void MoxHooks::install() {
    // Static because install hands over its address, which is used after this function has
    // returned.
    static InstrumentSystemFunctions systemFunctions;
    MoxDatabaseManager::installAsRowStore();
    KPD_InstallBackend();
    MoxSystemFunctions::install(&systemFunctions);
}
