/*
 * Helpers shared by the single-test controllers: log entries with their parameter text, the lookup
 * of screen and page, the clock rule for interim lines, pause prompts and the check before a
 * start. The free functions keep no state between calls and ask singletons such as the event log
 * or the user manager each time. Those that write to a window take one the caller has already
 * found; pageWindowOf tells whether the page shown belongs to that controller.
 */
#include "control/SingleTestSupport.h"

#include <cstdio>

#include "core/ErrorNumbers.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxIdentification.h"
#include "core/MoxString.h"
#include "measurement/CleanUp.h"
#include "measurement/MoxTestBase.h"
#include "platform/gui/PegTextTable.h"
#include "platform/oxf/OMEvent.h"
#include "platform/oxf/OMReactive.h"
#include "storage/MoxEventLog.h"
#include "storage/MoxUserManager.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/screen/MoxUiWindow.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/windows/MoxUiTestResultsWindow.h"

namespace SingleTestSupport {

namespace {

constexpr int16_t kTextPressTest = txt::PressTestToContinueEsc;
constexpr int16_t kTextOverheated = txt::PowerSwitchOverheatedPleaseWait;
constexpr int16_t kTextAllowToCool = txt::TestAbortedPleaseAllowMox;
constexpr int16_t kTextTimer = txt::Timer;
constexpr int16_t kTextShortCircuitPrompt = txt::PressTestToContinueEscTo;
constexpr int16_t kTextShortCircuit = txt::WarningAssetMayBeShort;
constexpr int16_t kTextNoEarth = txt::UnableToVerifyEarthConnectionParallel;

}  // namespace

const PegRect kWarningBox(10, 145, 313, 196);

QuickTestParameters& QuickTestParameters::testClass(int applianceClass) {
    // Any value but 1 is written as class 2; a run without a class uses testClassUnknown instead.
    text_ += applianceClass == 1 ? "Test Class: 1   <--> " : "Test Class: 2   <--> ";
    return *this;
}

QuickTestParameters& QuickTestParameters::testClassUnknown() {
    text_ += "Test Class: Unknown <--> ";
    return *this;
}

QuickTestParameters& QuickTestParameters::supply(int supplyCode) {
    // Pieces appear in the order of the calls. Code 1 adds "Appliance Voltage: 230V <--> "; a code
    // outside 1 to 3 is logged as Unknown, not refused.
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
    // Both words are padded to four characters, so what follows starts at the same column.
    text_ += expertModeOn() ? "ON  " : "OFF ";
    if (separator) text_ += "<--> ";
    return *this;
}

QuickTestParameters& QuickTestParameters::text(const char* more) {
    // Appending a null pointer to a std::string is undefined, so null adds nothing.
    if (more != nullptr) text_ += more;
    return *this;
}

int32_t userSettings() {
    UserRecord user;
    // With no current user all setting bits read as 0, which also means expert mode off.
    if (MoxUserManager::getInstance().getCurrentUser(user) != 0) return 0;
    return user.Settings;
}

bool expertModeOn() {
    // Bit 0 alone decides: settings 5 mean on, settings 4 mean off.
    return (userSettings() & 1) != 0;
}

void logTestStarted(const char* name, const std::string& parameters, const char* counter) {
    MoxEventLog& log = MoxEventLog::getInstance();
    std::string message = std::string("Test Started - ") + name;
    log.write(MoxEventLog::GeneralLog, true, 0, MoxString(message.c_str()), MoxString(parameters.c_str()));
    if (counter != nullptr) log.incrementCounter(MoxString(counter), false);
    log.incrementCounter(MoxString(kTestsCounter), false);
}

void logTestAborted(const char* name, const std::string& parameters, int error) {
    // User aborts and error 0 leave no entry, so callers can pass their error number unchecked.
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

// Takes over the event: it is deleted here when there is no menu, so the caller must not use it
// after the call in either case.
bool sendToFamilyMainMenu(OMEvent* event, const void* sender) {
    OMReactive* menu = familyMainMenu();
    if (menu == nullptr) {
        delete event;
        return false;
    }
    return menu->send(event, sender);
}

MoxUiScreen* screenOf(MoxUiScreen* linked) {
    return linked != nullptr ? linked : MoxUiScreen::getInstance();
}

MoxUiWindow* pageWindowOf(MoxUiScreen* screen, const OMReactive* controller) {
    if (screen == nullptr) return nullptr;
    MoxUiWindow* window = screen->getWindow(0);
    // A page opened by another controller counts as no window, which keeps late results of one
    // test off the page of another.
    if (window == nullptr || window->getController() != controller) return nullptr;
    return window;
}

bool InterimRefresh::due() {
    Time now{};
    // If the clock cannot be read, this redraw is skipped and last_ stays, so the next reading
    // tries again.
    if (GetClockTime(AddressSpaceClock, &now) != Success) return false;
    // Only a true answer moves last_, so refused readings do not delay the next redraw. With
    // readings every 200 ms and a 500 ms interval, the line is drawn at 0, 600 and 1200 ms.
    if (!isDue(shown_, last_, now)) return false;
    shown_ = true;
    last_ = now;
    return true;
}

bool InterimRefresh::isDue(bool shown, const Time& last, const Time& now) {
    // Before the first redraw last is not looked at, as it holds no reading yet.
    return !shown || elapsedMs(last, now) >= kIntervalMs;
}

int64_t InterimRefresh::elapsedMs(const Time& earlier, const Time& later) {
    // Whole seconds and the fraction (units of 2^-32 s) together: two
    // readings a second or more apart are never taken for a short gap.
    const int64_t seconds = later.Seconds - earlier.Seconds;
    // Widened before subtracting, because the difference may be negative. From 10.75 s to 11.25 s
    // the seconds give 1000 ms and the fractions -500 ms, together 500.
    const int64_t fraction = static_cast<int64_t>(later.Fraction) - static_cast<int64_t>(earlier.Fraction);
    const int64_t ms = seconds * 1000 + (fraction * 1000) / (int64_t{1} << 32);
    return ms < 0 ? 0 : ms;
}

const PEGCHAR* uiText(int16_t id) {
    // Static, so the pointer handed out for an unknown id stays valid after the return and callers
    // never get null.
    static const PEGCHAR none[1] = {0};
    const PEGCHAR* text = lookupUiText(id);
    return text != nullptr ? text : none;
}

void setTimerLine(TimerLine& line, int seconds) {
    char narrow[30];
    std::snprintf(narrow, sizeof narrow, ": %ds", seconds);
    line.set(kTextTimer, narrow, nullptr);
}

void showEarthWarning(MoxUiTestResultsWindow& window, bool on) {
    window.setWarningTextColour(0);
    window.showWarningBox(kWarningBox);
    window.setWarningText(on ? kTextNoEarth : -1);
}

bool isAnsweredPause(int code) {
    // The same three codes have a case in showPausePrompt; a new one has to be added in both
    // places.
    return code == kOpenCircuitPause || code == kEarthPause || code == kShortCircuitPause;
}

void showPausePrompt(MoxUiTestResultsWindow& window, int code) {
    switch (code) {
        case kOpenCircuitPause:
            window.setTextMessage0(getErrorTextId(kOpenCircuitPause));
            window.setTextMessage1(kTextPressTest);
            break;
        case kEarthPause:
            showEarthWarning(window, true);
            window.setTextMessage0(-1);
            window.setTextMessage1(kTextPressTest);
            break;
        case kShortCircuitPause:
            window.showWarningBox(kWarningBox);
            window.setWarningTextColour(9);
            window.setWarningText(kTextShortCircuit);
            // The warning in red as it is set; black again for later ones.
            window.setWarningTextColour(0);
            window.setTextMessage0Red(kTextShortCircuitPrompt);
            break;
        default:
            break;
    }
}

void showOverheated(MoxUiTestResultsWindow& window) {
    window.setTextMessage0(kTextOverheated);
    window.setTextMessage1(kTextAllowToCool);
}

bool mayStartTest(const char* name) {
    // They would switch relays under the checks, and these blame a relay for it.
    if (CleanUp::checksWantOutputs()) {
        std::printf("%s: the start-up's relay checks are running, start refused\n", name);
        std::fflush(stdout);
        return false;
    }
    // Asks for a running test of whichever controller, so two controllers cannot measure at the
    // same time.
    if (MoxTestBase::running() == nullptr) return true;
    std::printf("%s: another test is running, start refused\n", name);
    return false;
}

}  // namespace SingleTestSupport
