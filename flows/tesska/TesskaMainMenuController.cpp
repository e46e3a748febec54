#include "flows/tesska/TesskaMainMenuController.h"

#include "core/MoxEvents.h"
#include "core/MoxInstance.h"
#include "ui/screen/MoxUiScreen.h"

namespace {
MoxInstance<TesskaMainMenuController> singleton;
}  // namespace

TesskaMainMenuController* TesskaMainMenuController::getInstance() {
    return singleton.get([] { return new TesskaMainMenuController; });
}

void TesskaMainMenuController::resetInstance() {
    singleton.reset();
}

TesskaMainMenuController::TesskaMainMenuController() : MoxController(nullptr) {
    startBehavior();
}

int TesskaMainMenuController::rootState_processEvent() {
    if (!isCurrentEvent(EvMoxStartManCal::Id) && !isCurrentEvent(EvMoxUiManCalOptions::Id)) return eventNotConsumed;
    MoxUiScreen* screen = itsMoxUiScreen.load();
    if (screen == nullptr) screen = MoxUiScreen::getInstance();
    if (screen != nullptr) screen->showManCalOptionsWindow(this);
    return eventConsumed;
}
