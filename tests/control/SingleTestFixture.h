// The single-test controllers on the simulated target in virtual time: the
// window manager on the kit's memory screen, the keypad driver reading the
// board's key matrix, the real controllers linked to the screen, an
// appliance on the board, and the databases read back with the sqlite3 tool.
//
// The test's own task dispatches the GUI messages while virtual time passes
// (runFor, runUntil), so a key tapped on the board travels keypad driver ->
// kit queue -> window -> controller exactly as on the instrument.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/ui/UiFixture.h"

class MoxUiWindow;

namespace controltest {

class SingleTestTest : public uitest::UiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The instrument's model ("Halvet", "Brisol", "Dorvan": the smaller
    // family; "Quorin", "Mirvet", "Ambrel": the larger) and its keypad.
    void useModel(const std::string& model, int keypadType = 1);
    // What is plugged in: a board preset ("kettle", "drill", ...) or scenario lines.
    void useAppliance(const std::string& preset);
    void setAppliance(const std::string& scenarioText);
    void setMains(bool present);

    // Lets `ms` of target time pass, dispatching GUI messages as they come.
    void runFor(int ms);
    // Runs until `done` holds (checked every 5 ms) or `maxMs` passed; the result of `done`.
    bool runUntil(const std::function<bool()>& done, int maxMs);

    // Keys on the board's matrix ("enter", "esc", "home", "up", "down",
    // "f1".."f5", letters, digits) and the TEST key ("test").
    void tap(const std::string& key, int holdMs = 60);
    void press(const std::string& key);
    void release(const std::string& key);

    // Every text the display shows now, in drawing order: the windows'
    // widgets, the soft keys, the tabs and the cells of tables (UTF-8).
    std::vector<std::string> screenTexts();
    bool onScreen(const std::string& text);
    // The current page's window of the screen (null when none).
    MoxUiWindow* currentWindow();

    // The logging thread writes what is queued (counters too).
    void flushLog();
    // Rows of the event log's general or system log after the fixture's
    // start, as "ErrorID|Message|Parameters" lines (ErrorID empty for 0).
    std::vector<std::string> generalLog();
    std::vector<std::string> systemLog();
    // A usage counter's value (0 when it has no row).
    int counter(const std::string& name);
    // Runs the sqlite3 tool on a target database ("/data0/...", "/config/...").
    std::string sqlite(const std::string& targetPath, const std::string& sql);

    // Expert mode of the user logged in (bit 0 of the user's settings word)
    // and the leakage test on both supply polarities (bit 1).
    void setUserSettings(int settings);

    // What the safety observer sees energised now (empty: the board is safe).
    std::vector<std::string> energisedNow();

private:
    std::vector<std::string> logRows(const char* table);
    int firstGeneralRow_ = 0;
    int firstSystemRow_ = 0;
};

// UTF-16 text of the kit as UTF-8.
std::string utf8(const char16_t* text);

}  // namespace controltest
