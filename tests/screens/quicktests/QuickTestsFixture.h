// The larger family's quick-test list, its single-test menus and the
// quick-test settings on the screens fixture: the real main menu and
// single-test controllers, an Ambrel on the simulated board, keys tapped on
// its keypad. The identity's socket and supply rows are set per case; the
// combination "230 V and 110 V sockets both live", which no supply gives,
// comes from a stand-in of the menus' socket query.
#pragma once

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/MoxFlashController.h"
#include "control/MoxIpeController.h"
#include "control/MoxRisoController.h"
#include "core/MoxConfiguration.h"
#include "core/MoxIdentification.h"
#include "measurement/Mains.h"
#include "measurement/MoxTestBase.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegMenuButton.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegSpreadSheet.h"
#include "screens/VelmorUiQuickTestWindow.h"
#include "tests/screens/ScreensFixture.h"
#include "tests/support/CaseName.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/tesska/TesskaUiQTOptionsWindow.h"
#include "ui/widgets/MoxUiMenu.h"
#include "ui/windows/MoxUiTestResultsWindow.h"

namespace quicktests {

using controltest::utf8;
using MM = VelmorMainMenuController;

constexpr const char* kConfigDb = "/data0/configuration/mox_configuration.db";

// The live sockets the stand-in reports (flags 1 230 V, 2 below 180 V, 3 110 V).
inline bool g_live[4] = {};
inline int liveStandIn(bool sockets[4]) {
    for (int i = 0; i < 4; ++i) sockets[i] = g_live[i];
    return 0;
}

// Stands in for a controller: records every event it gets (by id) and the
// start events with their parameters, "EvIpeStart(0,1,1,1)".
class StartSpy : public uitest::Recorder {
public:
    int rootState_processEvent() override {
        OMEvent* e = getCurrentEvent();
        std::string text;
        if (auto* s = dynamic_cast<EvIpeStart*>(e))
            text = "EvIpeStart(" + first(s->window) + "," + std::to_string(s->supplyVoltage) + "," +
                   std::to_string(s->applianceClass) + "," + std::to_string(s->leakageMethod) + ")";
        if (auto* s = dynamic_cast<EvRisoStart*>(e))
            text = "EvRisoStart(" + first(s->window) + "," + std::to_string(s->testVoltage) + "," +
                   std::to_string(s->applianceClass) + "," + std::to_string(s->supplyVoltage) + ")";
        if (auto* s = dynamic_cast<EvFlashStart*>(e))
            text = "EvFlashStart(" + first(s->window) + "," + std::to_string(s->flashVoltage) + "," +
                   std::to_string(s->supplyVoltage) + ")";
        if (!text.empty()) {
            std::lock_guard<std::mutex> g(lock_);
            starts_.push_back(text);
        }
        return Recorder::rootState_processEvent();
    }
    // The start events so far (call after take, which waits for them).
    std::vector<std::string> starts() {
        std::lock_guard<std::mutex> g(lock_);
        return starts_;
    }

private:
    static std::string first(const void* p) { return p == nullptr ? "0" : "window"; }
    std::mutex lock_;
    std::vector<std::string> starts_;
};

class QuickTestsTest : public screenstest::ScreensTest {
public:
    using controltest::SingleTestTest::press;
    using controltest::SingleTestTest::release;
    using controltest::SingleTestTest::runFor;
    using controltest::SingleTestTest::runUntil;
    using controltest::SingleTestTest::tap;
    using MenuTest::page0Controller;
    using MenuTest::shown;

protected:
    void SetUp() override {
        ScreensTest::SetUp();
        if (HasFatalFailure()) return;
        // As the start-up does: the settings read, their rows made.
        ASSERT_EQ(MoxConfiguration::getInstance().load(), 0);
    }
    void TearDown() override {
        TesskaUiQTOptionsWindow::setLiveSocketQuery(nullptr);
        ScreensTest::TearDown();
        // Once the framework has ended: nothing can reach them any more.
        spy.reset();
        mainSpy.reset();
    }

    // Stand-ins for a menu's controller and for the main menu (in the
    // registry until the case ends).
    void useSpies() {
        spy = std::make_unique<StartSpy>();
        mainSpy = std::make_unique<StartSpy>();
        MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, mainSpy.get());
    }
    std::unique_ptr<StartSpy> spy;
    std::unique_ptr<StartSpy> mainSpy;

    // The identity rows that shape the menus.
    void useSockets(bool socket110, int supplyVolts) {
        MoxIdentification& id = MoxIdentification::getInstance();
        ASSERT_EQ(id.setTestSocket110V(socket110), 0);
        ASSERT_EQ(id.setWorkingSupplyVoltage(supplyVolts), 0);
    }
    // Both test sockets live, as no real supply reports them.
    void bothSocketsLive() {
        g_live[0] = false;
        g_live[Mains::Socket230V] = true;
        g_live[Mains::Socket120V] = false;
        g_live[Mains::Socket110V] = true;
        TesskaUiQTOptionsWindow::setLiveSocketQuery(&liveStandIn);
    }
    // The board's supply voltage (what the measured mains gives the sockets).
    void mainsVolts(int volts) { setAppliance("mains_voltage = " + std::to_string(volts) + "\n"); }

    // The quick-test list, opened with its key on the home screen.
    void openQuickTests() {
        startMenu();
        tap("quicktest");
        ASSERT_TRUE(inQuickTest(MM::QuickTestMenu)) << quick();
        ASSERT_TRUE(shown<VelmorUiQuickTestWindow>());
    }

    // The list's keys flag: 1 taking keys, 0 not, -1 no list on screen.
    int listKeys() {
        PegLockGuard lock;
        auto* w = page0<VelmorUiQuickTestWindow>();
        return w == nullptr ? -1 : w->getKeysEnabled() ? 1 : 0;
    }

    // The list's rows as shown.
    std::vector<std::string> listRows() {
        std::vector<std::string> out;
        PegLockGuard lock;
        auto* w = page0<VelmorUiQuickTestWindow>();
        if (w == nullptr) return {"<no list>"};
        for (int i = 0; i < VelmorUiQuickTestWindow::kEntries; ++i)
            if (PegPrompt* row = w->getRow(i)) out.push_back(utf8(row->GetText()));
        return out;
    }

    // The entries of the current page's menu: its top level, each submenu's
    // entries after their parent as "parent/entry", with the entry ids.
    std::vector<std::string> menuEntries() {
        std::vector<std::string> out;
        PegLockGuard lock;
        auto* w = dynamic_cast<MoxUiMenuWindow*>(screen->getWindow(0));
        if (w == nullptr || w->getMenu() == nullptr) return {"<no menu>"};
        collect(w->getMenu(), "", out);
        return out;
    }

    // The highlighted entry's text ("" when none).
    std::string highlighted() {
        PegLockGuard lock;
        auto* w = dynamic_cast<MoxUiMenuWindow*>(screen->getWindow(0));
        if (w == nullptr || w->getMenu() == nullptr) return "";
        PegMenuButton* b = w->getMenu()->getSelectedButton();
        return b != nullptr ? utf8(b->GetText()) : "";
    }

    // Keys until the entry `text` is highlighted (searching the top level
    // with Down, a submenu after Right): "Touch Current/Class II 110V".
    void highlight(const std::string& path) {
        const size_t slash = path.find('/');
        const std::string top = path.substr(0, slash);
        for (int i = 0; i < 6 && highlighted() != top; ++i) tap("down");
        ASSERT_EQ(highlighted(), top);
        if (slash == std::string::npos) return;
        const std::string sub = path.substr(slash + 1);
        tap("right");
        for (int i = 0; i < 6 && highlighted() != sub; ++i) tap("down");
        ASSERT_EQ(highlighted(), sub) << path;
    }

    // Keys handled one after the other by the window on screen before any
    // controller can replace it (the kit's lock held meanwhile), as when
    // the controller is slow to answer the first.
    void postTogether(std::initializer_list<int> keys) {
        PegLockGuard lock;
        for (int key : keys) PegKit::Post(PegMessage::Key(key));
        dispatch();
    }

    static bool testRunning() { return MoxTestBase::running() != nullptr; }

    // The results window's result cell (row 0, column 1) and message line n.
    std::string resultCell() {
        PegLockGuard lock;
        auto* w = dynamic_cast<MoxUiTestResultsWindow*>(screen->getWindow(0));
        if (w == nullptr || w->getResultsTable() == nullptr) return "<no results window>";
        return utf8(w->getResultsTable()->GetCellText(0, 1));
    }
    std::string resultLine(int n) {
        PegLockGuard lock;
        auto* w = dynamic_cast<MoxUiTestResultsWindow*>(screen->getWindow(0));
        if (w == nullptr || w->getMessageLine(n) == nullptr) return "<no results window>";
        return utf8(w->getMessageLine(n)->GetText());
    }

    // The stored value of a configuration row.
    std::string configValue(const std::string& name) {
        return sqlite(kConfigDb, "SELECT Value FROM Configuration WHERE Name = '" + name + "';");
    }

    bool popUpShowing() {
        PegLockGuard lock;
        return screen->getPopUp() != nullptr;
    }

private:
    static void collect(PegMenu* menu, const std::string& prefix, std::vector<std::string>& out) {
        for (PegThing* t = menu->First(); t != nullptr; t = t->Next()) {
            auto* b = static_cast<PegMenuButton*>(t);
            const std::string text = prefix + utf8(b->GetText());
            if (b->SubMenu() != nullptr) {
                out.push_back(text);
                collect(b->SubMenu(), text + "/", out);
            } else {
                out.push_back(text + "=" + std::to_string(b->Id()));
            }
        }
    }
};

}  // namespace quicktests
