#include "control/SingleTestSupport.h"

#include "core/MoxControllerRegistry.h"
#include "core/MoxIdentification.h"
#include "core/MoxString.h"
#include "platform/gui/PegTextTable.h"
#include "platform/oxf/OMEvent.h"
#include "platform/oxf/OMReactive.h"
#include "storage/MoxEventLog.h"
#include "storage/MoxUserManager.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/screen/MoxUiWindow.h"

namespace SingleTestSupport {

QuickTestParameters& QuickTestParameters::testClass(int applianceClass) {
    text_ += applianceClass == 1 ? "Test Class: 1   <--> " : "Test Class: 2   <--> ";
    return *this;
}

QuickTestParameters& QuickTestParameters::testClassUnknown() {
    text_ += "Test Class: Unknown <--> ";
    return *this;
}

QuickTestParameters& QuickTestParameters::supply(int supplyCode) {
    text_ += "Appliance Voltage: ";
    switch (supplyCode) {
        case 1:
            text_ += "230V <--> ";
            break;
        case 2:
            text_ += "120V <--> ";
            break;
        case 3:
            text_ += "110V <--> ";
            break;
        default:
            text_ += "Unknown <--> ";
            break;
    }
    return *this;
}

QuickTestParameters& QuickTestParameters::expertMode(bool separator) {
    text_ += "Expert Mode: ";
    text_ += expertModeOn() ? "ON  " : "OFF ";
    if (separator) text_ += "<--> ";
    return *this;
}

QuickTestParameters& QuickTestParameters::text(const char* more) {
    if (more != nullptr) text_ += more;
    return *this;
}

bool expertModeOn() {
    UserRecord user;
    if (MoxUserManager::getInstance().getCurrentUser(user) != 0) return false;
    return (user.Settings & 1) != 0;
}

void logTestStarted(const char* name, const std::string& parameters, const char* counter) {
    MoxEventLog& log = MoxEventLog::getInstance();
    std::string message = std::string("Test Started - ") + name;
    log.write(MoxEventLog::GeneralLog, true, 0, MoxString(message.c_str()), MoxString(parameters.c_str()));
    if (counter != nullptr) log.incrementCounter(MoxString(counter), false);
    log.incrementCounter(MoxString(kTestsCounter), false);
}

void logTestAborted(const char* name, const std::string& parameters, int error) {
    if (error == kUserAborted || error == 0) return;
    MoxEventLog::getInstance().write(MoxEventLog::BothLogs, true, error, MoxString(name),
                                     MoxString(parameters.c_str()));
}

void logPause(int code) {
    MoxEventLog::getInstance().write(MoxEventLog::GeneralLog, true, code, MoxString(""), MoxString(""));
}

OMReactive* familyMainMenu() {
    const bool larger = MoxIdentification::getInstance().getFamily() == 3;
    return MoxControllerRegistry::get(larger ? MoxControllerId::VelmorMainMenu : MoxControllerId::TesskaMainMenu);
}

bool sendToFamilyMainMenu(OMEvent* event, const void* sender) {
    OMReactive* menu = familyMainMenu();
    if (menu == nullptr) {
        delete event;
        return false;
    }
    return menu->send(event, sender);
}

MoxUiWindow* pageWindowOf(MoxUiScreen* screen, const OMReactive* controller) {
    if (screen == nullptr) return nullptr;
    MoxUiWindow* window = screen->getWindow(0);
    if (window == nullptr || window->getController() != controller) return nullptr;
    return window;
}

bool InterimRefresh::due() {
    Time now{};
    if (GetClockTime(AddressSpaceClock, &now) != Success) return false;
    if (shown_ && elapsedMs(last_, now) < kIntervalMs) return false;
    shown_ = true;
    last_ = now;
    return true;
}

int64_t InterimRefresh::elapsedMs(const Time& earlier, const Time& later) {
    // Whole seconds and the fraction (units of 2^-32 s) together: two
    // readings a second or more apart are never taken for a short gap.
    const int64_t seconds = later.Seconds - earlier.Seconds;
    const int64_t fraction = static_cast<int64_t>(later.Fraction) - static_cast<int64_t>(earlier.Fraction);
    const int64_t ms = seconds * 1000 + (fraction * 1000) / (int64_t{1} << 32);
    return ms < 0 ? 0 : ms;
}

const PEGCHAR* uiText(int16_t id) {
    static const PEGCHAR none[1] = {0};
    const PEGCHAR* text = lookupUiText(id);
    return text != nullptr ? text : none;
}

}  // namespace SingleTestSupport
