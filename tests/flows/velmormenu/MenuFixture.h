// The larger family's main menu on the simulated instrument: the real main
// menu, test-group and single-test controllers, the window manager with the
// larger family's windows, keys tapped on the board's keypad, an asset
// database with test groups, assets and stored results. The start-up
// controller's EvMoxUiMainMenuStart and the events of the windows that are
// still in their least form are sent as they would send them.
//
// The time zone is pinned (UTC unless a case sets another) so that the dates
// of stored results read the same everywhere.
#pragma once

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/MoxUiLinks.h"
#include "flows/velmor/VelmorMainMenuController.h"
#include "screens/VelmorUiSelfTestWindow.h"
#include "storage/MoxUserManager.h"
#include "tests/flows/group/GroupFixture.h"
#include "tests/support/TimeZone.h"
#include "ui/screen/MoxUiNotebook.h"

namespace menutest {

using controltest::utf8;
using MM = VelmorMainMenuController;
using TGC = VelmorTestGroupController;

// One stored individual result: kind, measurement text, result (1 pass, 2
// fail), subtype, limit.
struct Stored {
    int kind;
    const char* measurement;
    int result;
    int subtype;
    double limit;
};

class MenuTest : public grouptest::GroupTest {
protected:
    void SetUp() override {
        pinTimeZone("UTC0");
        GroupTest::SetUp();
        if (HasFatalFailure()) return;
        scanner = std::make_unique<uitest::Recorder>();
        menu()->setItsMoxUiScreen(screen);
        menu()->setItsBarcodeScanner(scanner.get());
        TGC::getInstance()->setItsBarcodeScanner(scanner.get());
        // The real main menu in place of the group tests' recorder.
        MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, menu());
        screen->setController(menu());
    }
    void TearDown() override {
        menu()->setItsBarcodeScanner(nullptr);
        TGC::getInstance()->setItsBarcodeScanner(nullptr);
        GroupTest::TearDown();
        scanner.reset();
        timeZone_.restore();
    }

    static void pinTimeZone(const char* tz) { testsupport::TimeZone::pin(tz); }

    static MM* menu() { return MM::getInstance(); }

    // Sent as the start-up controller or a window would send it.
    void toMenu(OMEvent* event) {
        menu()->gen(event);
        runFor(30);
    }
    // The start-up's EvMoxUiMainMenuStart, answered with the home screen.
    // The first home page drops keys until its first tick has run the
    // database clean: unless told not to, this waits for that tick.
    void startMenu(bool untilCleaned = true) {
        toMenu(new EvMoxUiMainMenuStart());
        ASSERT_TRUE(runUntil([] { return menu()->getCurrentState() == MM::MainMenu; }, 2000));
        if (!untilCleaned) return;
        ASSERT_TRUE(runUntil(
            [this] {
                PegLockGuard lock;
                auto* home = dynamic_cast<VelmorUiSelfTestWindow*>(screen->getWindow(0));
                return home == nullptr || !home->isCleanPending();
            },
            2000));
    }

    int state() { return menu()->getCurrentState(); }
    int menus() { return menu()->getMenusState(); }
    int quick() { return menu()->getQuickTestState(); }
    int leaf() { return menu()->getActiveState(); }
    bool inMenus(int sub) { return state() == MM::Menus && menus() == sub; }
    bool inQuickTest(int sub) { return inMenus(MM::QuickTest) && quick() == sub; }

    // The home screen: its four pages, page `page` current.
    bool homeShown(int page) {
        PegLockGuard lock;
        return dynamic_cast<VelmorUiSelfTestWindow*>(screen->getWindow(0)) != nullptr && screen->getPageCount() == 4 &&
               screen->getCurrentIndex() == page && screen->getWindow(0)->getController() == menu();
    }
    template <typename W>
    W* page0() {
        PegLockGuard lock;
        return dynamic_cast<W*>(screen->getWindow(0));
    }
    template <typename W>
    bool shown() {
        return page0<W>() != nullptr;
    }
    // The controller of the page-0 window (null when none).
    OMReactive* page0Controller() {
        PegLockGuard lock;
        MoxUiWindow* w = screen->getWindow(0);
        return w != nullptr ? w->getController() : nullptr;
    }

    // The scanner's last switch: EvMoxUsbStartBarcodeScanData or ...Stop (0 when none since the last look).
    int scannerSwitches(std::vector<int>* all = nullptr) {
        std::vector<int> ids = scanner->take();
        if (all != nullptr) *all = ids;
        return ids.empty() ? 0 : ids.back();
    }

    // The logged-in user made a supervisor (type 2) or a user (1).
    void setUserType(int type) {
        MoxUserManager& users = MoxUserManager::getInstance();
        UserRecord user;
        ASSERT_EQ(users.getCurrentUser(user), 0);
        user.Type = type;
        ASSERT_EQ(users.writeUser(user), 0);
    }

    // A stored test result of `asset`: its TestResult row and its individual rows.
    int storeResult(int asset, long dateTime, const std::vector<Stored>& rows, const char* user = "Tester") {
        db("INSERT INTO TestResult (AssetIndex, DateTime, OverallResult, RepairCode, UserNotes, UserName, "
           "LicenceNumber) VALUES (" +
           std::to_string(asset) + ", " + std::to_string(dateTime) + ", 1, 0, '', '" + user + "', '');");
        const std::string key = db("SELECT MAX(TestResultIndex) FROM TestResult;");
        const int index = std::stoi(key);
        int number = 1;
        for (const Stored& r : rows) {
            char limit[32];
            std::snprintf(limit, sizeof limit, "%.6f", r.limit);
            db("INSERT INTO IndividualTestResult (IndividualTestIndex, Measurement, Number, Result, Subtype, "
               "TestLimit, "
               "TestResultIndex, VisualFailureCode) VALUES (" +
               std::to_string(r.kind) + ", '" + r.measurement + "', " + std::to_string(number++) + ", " +
               std::to_string(r.result) + ", " + std::to_string(r.subtype) + ", " + limit + ", " +
               std::to_string(index) + ", 0);");
        }
        return index;
    }

    std::unique_ptr<uitest::Recorder> scanner;

private:
    testsupport::TimeZone timeZone_;
};

// Seconds since 1970 of a UTC date and time.
inline long utcSeconds(int year, int month, int day, int hour = 10, int minute = 30) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return static_cast<long>(timegm(&t));
}

}  // namespace menutest
