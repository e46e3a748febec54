#include "flows/velmor/VelmorStartupController.h"

#include <cstdio>

#include "control/MoxShellTestController.h"
#include "control/shelltest/ShellTestEvents.h"
#include "core/MoxEvents.h"
#include "core/MoxInstance.h"
#include "measurement/Calibration.h"
#include "measurement/MoxInit.h"

namespace {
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

int VelmorStartupController::rootState_processEvent() {
    if (getActiveState() != 1 || !isCurrentEvent(EvMoxUiStartupBegin::Id)) return eventNotConsumed;
    rootState_subState = 2;
    rootState_active = 2;
    int error = Calibration::getInstance().load(nullptr);
    if (error == 0) error = MoxInit::getInstance()->initHardware();
    if (error != 0) {
        std::printf("VelmorStartupController: start-up check failed (%d); no remote test server\n", error);
        std::fflush(stdout);
        return eventConsumed;
    }
    // The measurement is ready: the remote test server may take requests.
    MoxShellTestController* server = MoxShellTestController::getInstance();
    server->setStarted();
    server->gen(new ShellTestEvents::EvStartShellController());
    return eventConsumed;
}
