// The smaller family's start-up and main menu on the simulated instrument:
// the single-test fixture with the real start-up and main-menu controllers
// linked to the window manager and entered in the controller registry (so
// the menu windows, the setup page and the language window reach them), the
// real power-button and power-down controllers, keys tapped on the board's
// keypad. The test-group controller is stood in for by a recorder of what
// the main menu sends it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "flows/tesska/TesskaMainMenuController.h"
#include "flows/tesska/TesskaStartupController.h"
#include "platform/oxf/OMReactive.h"
#include "tests/control/ControllerRunChecks.h"
#include "tests/support/CaseName.h"

namespace tesskaflow {

using controltest::utf8;
using MMC = TesskaMainMenuController;
using TSC = TesskaStartupController;

// What the main menu sends the test-group controller, in order:
// "TG(1,0)" for EvTGStart(1, false), "Back" for EvMoxUiBack.
class GroupRecorder : public OMReactive {
public:
    GroupRecorder();
    int rootState_processEvent() override;
    // Everything sent before this call (waits until it is in).
    std::vector<std::string> take();

private:
    std::mutex lock_;
    std::vector<std::string> got_;
    bool flushed_ = false;
};

class TesskaFlowTest : public controltest::ControllerRunTest {
protected:
    void SetUp() override;
    void TearDown() override;

    static MMC* menu() { return MMC::getInstance(); }
    static TSC* startup() { return TSC::getInstance(); }

    // Start-up is not complete yet: the global keys are dropped.
    void beforeStartup();
    // Sends EvMoxUiStartupBegin and runs until the start-up rests (a window
    // waits for the user, or it stopped or is done); its active state.
    int beginStartup();
    // Runs until the start-up's active state is `state`.
    bool runUntilStartupIn(int state, int maxMs = 30000);
    // The main menu opened as the start-up opens it (the home page).
    void openMainMenu();
    // Runs until the main menu's active state is `state`.
    bool runUntilMenuIn(int state, int maxMs = 5000);

    // The current page's window as a T (null when it is another kind).
    template <typename T>
    T* current() {
        return dynamic_cast<T*>(currentWindow());
    }
    // The text of the message window shown now ("" when none).
    std::string messageText();
    // The current page's tab text.
    std::string tabText();

    // The stored value of a setting.
    std::string storedSetting(const char* name);

    std::unique_ptr<GroupRecorder> group;
};

}  // namespace tesskaflow
