// The test-group screens of a run: the quick-start list of test groups, the
// run's results window and the repair-code dialog, on the screens fixture
// (real main-menu and test-group controllers, keys on the board's keypad).
#pragma once

#include <string>
#include <vector>

#include "measurement/Keypad.h"
#include "screens/VelmorTestGroupResultsWindow.h"
#include "screens/VelmorUiRepairCode.h"
#include "screens/VelmorUiTestGroupManager.h"
#include "tests/screens/ScreensFixture.h"

namespace resultstest {

using controltest::utf8;
using screenstest::ScreensTest;
using TGC = VelmorTestGroupController;
using MM = VelmorMainMenuController;

class ResultsTest : public ScreensTest {
protected:
    // The quick-start list of a category, opened as the home screen opens it.
    VelmorUiTestGroupManager* openManager(int category) {
        toMenu(new EvTestGroupTest(category));
        EXPECT_TRUE(runUntil([&] { return manager() != nullptr && manager()->getCategory() == category; }, 2000));
        return manager();
    }
    VelmorUiTestGroupManager* manager() { return page0<VelmorUiTestGroupManager>(); }
    VelmorUiRepairCode* repairDialog() {
        PegLockGuard lock;
        return dynamic_cast<VelmorUiRepairCode*>(screen->getDialog(MoxUiScreen::RepairCodeDialog));
    }
    // The position rows of the asset database, "Category|Position|TestGroupIndex" lines in table order.
    std::string positions() { return db("SELECT Category, Position, TestGroupIndex FROM TestGroupPosition;"); }
    // The display as a PNG file (for looking at while writing a test).
    void snapshot(const std::string& path) { grab(PegRect(0, 0, 319, 239)).write(path); }
};

}  // namespace resultstest
