/*
 * Keeps the shared state as separate atomics behind static setters and getters: each value is read
 * and written whole, but two read in succession need not belong to the same moment.
 */
#include "core/MoxUiLinks.h"

#include <atomic>

namespace {

std::atomic<bool> g_startupComplete{false};
std::atomic<bool> g_poweredDownInStartup{false};
std::atomic<bool> g_poweredOff{false};
std::atomic<bool> g_manualCalibration[2] = {false, false};  // families 2 and 3
std::atomic<MoxUiLinks::BatterySwitchOff> g_batteryOff{nullptr};

int familyIndex(int family) {
    // Family 2 takes slot 0 and family 3 slot 1; -1 makes the setter do nothing and the getter
    // answer false.
    return family == 2 ? 0 : family == 3 ? 1 : -1;
}

}  // namespace

void MoxUiLinks::setStartupComplete(bool complete) {
    g_startupComplete = complete;
}

bool MoxUiLinks::isStartupComplete() {
    return g_startupComplete;
}

void MoxUiLinks::setPoweredDownInStartup(bool down) {
    g_poweredDownInStartup = down;
}

bool MoxUiLinks::isPoweredDownInStartup() {
    return g_poweredDownInStartup;
}

void MoxUiLinks::setPoweredOff(bool off) {
    g_poweredOff = off;
}

bool MoxUiLinks::isPoweredOff() {
    return g_poweredOff;
}

void MoxUiLinks::setManualCalibrationActive(int family, bool active) {
    if (int i = familyIndex(family); i >= 0) g_manualCalibration[i] = active;
}

bool MoxUiLinks::isManualCalibrationActive(int family) {
    int i = familyIndex(family);
    return i >= 0 && g_manualCalibration[i];
}

void MoxUiLinks::setBatterySwitchOff(BatterySwitchOff off) {
    g_batteryOff = off;
}

int MoxUiLinks::switchBatteryOff() {
    // A single load keeps the tested and the called pointer the same if
    // setBatterySwitchOff(nullptr) runs in between.
    BatterySwitchOff off = g_batteryOff;
    return off != nullptr ? off() : -1;
}

// Leaves the installed battery function in place; only the flags go back.
void MoxUiLinks::reset() {
    g_startupComplete = false;
    g_poweredDownInStartup = false;
    g_poweredOff = false;
    for (auto& f : g_manualCalibration) f = false;
}
