// What the single-test controllers share: the start, abort and pause rows of
// the event log with their quick-test parameter text and the usage counters,
// the user's settings, the way back to the family's main menu, the results
// window a controller opened, the 500 ms rule of an interim line, narrow texts
// widened for the results windows, and the pause, earth and overheating
// prompts those windows show.
//
//   SingleTestSupport::QuickTestParameters p;
//   p.testClass(1).supply(1).expertMode(true).text("Test Type: 1500V");
//   SingleTestSupport::logTestStarted("Flash", p.str(), "VelmorQT or TESSKA - Flash 1500V");
//   ...
//   SingleTestSupport::logTestAborted("Flash", p.str(), error);   // nothing for 36 or 0
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ErrorNumbers.h"
#include "platform/gui/PegTypes.h"
#include "platform/kernel/Kernel.h"
#include "ui/screen/MoxUiScreen.h"

class MoxUiTestResultsWindow;
class MoxUiWindow;
class OMEvent;
class OMReactive;

namespace SingleTestSupport {

// Every single test counts here as well as in its own counter.
inline constexpr const char* kTestsCounter = "VelmorQT or TESSKA - Tests";
// The error a user's abort carries; it is shown but never logged.
inline constexpr int kUserAborted = err::UserAborted;
// The pauses a test object asks the user to answer, and its abort for heat.
inline constexpr int kEarthPause = err::FaultyRelay5;
inline constexpr int kShortCircuitPause = err::ShortCircuit;
inline constexpr int kOpenCircuitPause = err::OpenCircuit;
inline constexpr int kOverheated = err::PowerSwitchHot;

// The parameters of a quick test's log rows, built in the order they are read.
class QuickTestParameters {
public:
    QuickTestParameters() : text_("Quick Test - ") {}
    // "Test Class: 1   <--> " for class 1, "Test Class: 2   <--> " for any other.
    QuickTestParameters& testClass(int applianceClass);
    // "Test Class: Unknown <--> ".
    QuickTestParameters& testClassUnknown();
    // "Appliance Voltage: " and 230V, 120V, 110V or Unknown by supply code, then " <--> ".
    QuickTestParameters& supply(int supplyCode);
    // "Expert Mode: " and "ON  " or "OFF " as the logged-in user's settings say,
    // followed by "<--> " when asked.
    QuickTestParameters& expertMode(bool separator);
    QuickTestParameters& text(const char* more);
    const std::string& str() const { return text_; }

private:
    std::string text_;
};

// The logged-in user's settings word; 0 when no user can be read.
int32_t userSettings();
// Bit 0 of that word.
bool expertModeOn();

// The general-log row "Test Started - <name>" (written at once), then the
// test's own counter (none when null) and the tests counter.
void logTestStarted(const char* name, const std::string& parameters, const char* counter);
// A row in both logs with the error number, the name alone as its message;
// nothing for a user's abort (36) or no error (0).
void logTestAborted(const char* name, const std::string& parameters, int error);
// A pause: a general-log row with the pause code and no texts.
void logPause(int code);

// The family's main-menu controller: the larger family's for family 3, the
// smaller family's otherwise (null when nobody registered it).
OMReactive* familyMainMenu();
// Queues the event to it; without one the event is deleted and false is returned.
bool sendToFamilyMainMenu(OMEvent* event, const void* sender);

// The screen a controller was linked to, else the window manager's.
MoxUiScreen* screenOf(MoxUiScreen* linked);

// The page window of `screen` that `controller` opened last and that is still
// on the screen: window 0 when it is a W linked to that controller, else null.
// The caller holds the screen's lock for as long as it uses the window.
MoxUiWindow* pageWindowOf(MoxUiScreen* screen, const OMReactive* controller);
template <class W>
W* resultsWindowOf(MoxUiScreen* screen, const OMReactive* controller) {
    return dynamic_cast<W*>(pageWindowOf(screen, controller));
}
// Runs `action` on that window under the screen's lock; nothing when there
// is no screen or the window is no longer on it (the user left meanwhile).
template <class W, class F>
void withResultsWindow(MoxUiScreen* screen, const OMReactive* controller, F&& action) {
    if (screen == nullptr) return;
    MoxUiScreen::Lock guard(*screen);
    if (W* window = resultsWindowOf<W>(screen, controller)) action(*window);
}

// When an interim line is shown again: 500 ms or more after the last time,
// counted in whole time (seconds and fraction) on the monotonic clock; the
// first interim of a run is always shown.
class InterimRefresh {
public:
    void reset() { shown_ = false; }
    // True when due; the current time then becomes the last refresh.
    bool due();
    // The rule itself: never shown since the reset, or `now` at least the
    // interval after `last`.
    static bool isDue(bool shown, const Time& last, const Time& now);
    // The milliseconds between two clock readings (0 when `later` is earlier).
    static int64_t elapsedMs(const Time& earlier, const Time& later);
    static constexpr int64_t kIntervalMs = 500;

private:
    bool shown_ = false;
    Time last_{};
};

// A wide text of N units (NUL included) made from a narrow text, an optional
// UI text in front and optional wide units behind (the Ω sign, "mA").
template <size_t N>
class WideText {
public:
    WideText() { clear(); }
    void clear() { units_[0] = 0; }
    // `labelId` -1: no label.
    void set(int16_t labelId, const char* narrow, const PEGCHAR* tail);
    void set(const char* narrow, const PEGCHAR* tail = nullptr) { set(-1, narrow, tail); }
    const PEGCHAR* get() const { return units_; }
    bool empty() const { return units_[0] == 0; }

private:
    void append(size_t& at, const PEGCHAR* wide);
    PEGCHAR units_[N];
};

// The UI text `id` in the current language (empty for none).
const PEGCHAR* uiText(int16_t id);

// The timer line of a results window: "Timer" and ": <seconds>s".
using TimerLine = WideText<30>;
void setTimerLine(TimerLine& line, int seconds);

// The box pause and abort warnings stand in, below the results.
extern const PegRect kWarningBox;
// "No earth" in that box, or the box emptied.
void showEarthWarning(MoxUiTestResultsWindow& window, bool on);
// True for the pauses the user answers with TEST (open circuit, earth, short circuit).
bool isAnsweredPause(int code);
// The prompt of such a pause: the open circuit's error text, or the earth
// warning with line 0 emptied, each with "press TEST to continue" below; or
// the short-circuit warning with its red prompt. Nothing for another code.
void showPausePrompt(MoxUiTestResultsWindow& window, int code);
// An overheated test: the overheating text and "allow to cool".
void showOverheated(MoxUiTestResultsWindow& window);

template <size_t N>
void WideText<N>::append(size_t& at, const PEGCHAR* wide) {
    for (; wide != nullptr && *wide != 0 && at + 1 < N; ++wide) units_[at++] = *wide;
}

template <size_t N>
void WideText<N>::set(int16_t labelId, const char* narrow, const PEGCHAR* tail) {
    size_t at = 0;
    if (labelId >= 0) append(at, uiText(labelId));
    // Narrow texts here are ASCII: each byte becomes one unit.
    for (; narrow != nullptr && *narrow != 0 && at + 1 < N; ++narrow)
        units_[at++] = static_cast<PEGCHAR>(static_cast<unsigned char>(*narrow));
    append(at, tail);
    units_[at] = 0;
}

// One single test at a time: a start is refused, with a console line, while
// any test object runs (another controller's, a test group's, the remote
// interface's), so two tests never drive the board together. Only a running
// test object counts: a controller waiting at a prompt that the user left
// through the global keys holds nothing. So is one while the start-up's
// relay checks run (or wait for the outputs).
bool mayStartTest(const char* name);

}  // namespace SingleTestSupport
