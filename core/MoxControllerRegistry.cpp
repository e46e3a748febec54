/*
 * Keeps one atomic pointer per controller role; set and clear write it, while the lookups and send
 * read it through the same bounds check. The registry stores bare pointers and deletes no
 * controller, so a controller must stay alive for as long as its entry can be read.
 */
#include "core/MoxControllerRegistry.h"

#include <atomic>

#include "core/MoxController.h"
#include "platform/oxf/OMEvent.h"
#include "platform/oxf/OMReactive.h"

namespace {

std::atomic<OMReactive*> g_entries[MoxControllerRegistry::kCount];

// Must follow the order of MoxControllerId, since the id is the index: PowerButton is 3 and gives
// "MoxPowerButtonController".
const char* const kNames[MoxControllerRegistry::kCount] = {
    "MoxSystemController",
    "MoxUiController",
    "MoxStartupController",
    "MoxPowerButtonController",
    "MoxPowerDownController",
    "TesskaStartupController",
    "TesskaMainMenuController",
    "TesskaTestGroupController",
    "VelmorStartupController",
    "VelmorMainMenuController",
    "VelmorTestGroupController",
    "MoxFlashController",
    "MoxIpeController",
    "MoxRcdController",
    "MoxRisoController",
    "MoxRpeController",
    "MoxVAController",
    "MoxNullController",
    "MoxManualCalibrationController",
    "MoxShellTestController",
};

// Gives -1 from Count (20) upwards, so callers test the sign before they touch a table.
int index(MoxControllerId id) {
    int i = static_cast<int>(id);
    return i >= 0 && i < MoxControllerRegistry::kCount ? i : -1;
}

}  // namespace

void MoxControllerRegistry::set(MoxControllerId id, OMReactive* controller) {
    if (int i = index(id); i >= 0) g_entries[i] = controller;
}

OMReactive* MoxControllerRegistry::get(MoxControllerId id) {
    int i = index(id);
    return i >= 0 ? g_entries[i].load() : nullptr;
}

MoxController* MoxControllerRegistry::getController(MoxControllerId id) {
    return dynamic_cast<MoxController*>(get(id));
}

bool MoxControllerRegistry::send(MoxControllerId id, OMEvent* event, const void* sender) {
    if (event == nullptr) return false;
    // Read once into a local, so a concurrent clear cannot turn the pointer null between the check
    // and the call.
    OMReactive* to = get(id);
    if (to == nullptr) {
        event->destroyAfterDispatch();  // as the framework would have
        return false;
    }
    return to->send(event, sender);
}

const char* MoxControllerRegistry::name(MoxControllerId id) {
    int i = index(id);
    return i >= 0 ? kNames[i] : "?";
}

void MoxControllerRegistry::clear() {
    for (auto& e : g_entries) e = nullptr;
}
