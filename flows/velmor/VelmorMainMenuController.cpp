#include "flows/velmor/VelmorMainMenuController.h"

#include "core/MoxEvents.h"
#include "core/MoxInstance.h"
#include "ui/screen/MoxUiScreen.h"

namespace {
MoxInstance<VelmorMainMenuController> singleton;
}  // namespace

VelmorMainMenuController* VelmorMainMenuController::getInstance() {
    return singleton.get([] { return new VelmorMainMenuController; });
}

void VelmorMainMenuController::resetInstance() {
    singleton.reset();
}

VelmorMainMenuController::VelmorMainMenuController() : MoxController(nullptr) {
    startBehavior();
}

int VelmorMainMenuController::rootState_processEvent() {
    if (!isCurrentEvent(EvMoxStartManCal::Id) && !isCurrentEvent(EvMoxUiManCalOptions::Id)) return eventNotConsumed;
    MoxUiScreen* screen = itsMoxUiScreen.load();
    if (screen == nullptr) screen = MoxUiScreen::getInstance();
    if (screen != nullptr) screen->showManCalOptionsWindow(this);
    return eventConsumed;
}
