// The smaller family's test groups on the simulated instrument: a Dorvan
// (or a Halvet, Brisol) with an appliance on the board, the run started as
// the main menu starts it (EvTGStart), keys tapped on the board's keypad, the
// results window, the pop-ups and the event log read back.
#pragma once

#include <string>
#include <vector>

#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "flows/tesska/TesskaTestGroupController.h"
#include "measurement/MoxTestBase.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegSpreadSheet.h"
#include "tests/control/ControllerRunChecks.h"
#include "tests/support/CaseName.h"
#include "ui/screen/MoxUiNotebook.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/windows/MoxUiTestGroupResultsWindow.h"
#include "ui/windows/TesskaUiOstrelMessage.h"

namespace tesskagroup {

using controltest::contains;
using controltest::logRow;
using controltest::utf8;
using TG = TesskaTestGroupController;

// What the start rows of a run carry after "Tesska Group - ".
inline std::string groupParams(const std::string& testClass, const std::string& supply, const std::string& type = "",
                               bool expert = false) {
    return "Tesska Group - Test Class: " + testClass + "<--> Appliance Voltage: " + supply +
           " <--> Expert Mode: " + (expert ? "ON  " : "OFF ") + type;
}

class TesskaGroupTest : public controltest::ControllerRunTest {
protected:
    void SetUp() override {
        ControllerRunTest::SetUp();
        if (HasFatalFailure()) return;
        MoxControllerRegistry::set(MoxControllerId::TesskaTestGroup, tg());
        tg()->setItsMoxUiScreen(screen);
        // Short tests, and a bond limit the kettle's 0.07 ohm clears.
        MoxConfiguration& c = MoxConfiguration::getInstance();
        c.setCiRpeTime(1);
        c.setCiRpeLimit(200);
        c.setCiRisoTime(1);
        c.setCiVaTime(1);
        c.setCiIpeTime(1);
        c.setCiiRisoTime(1);
        c.setCiiVaTime(1);
        c.setIecRpeTime(1);
        c.setIecRpeLimit(500);
        c.setIecRisoTime(1);
    }
    void TearDown() override {
        MoxTestBase::setStateObserver(nullptr);
        ControllerRunTest::TearDown();
    }

    static TG* tg() { return TG::getInstance(); }

    // ---- the run ------------------------------------------------------------------
    // Started as the main menu starts it; back once the controller waits
    // (for TEST, at the PE question, with an empty table, or idle again).
    void start(int applianceClass, bool iecLead) {
        MoxUiWindow* before = currentWindow();
        tg()->gen(new EvTGStart(applianceClass, iecLead));
        // Its own window up (the table or the PE question) and waiting.
        ASSERT_TRUE(runUntil([&] { return currentWindow() != before && waiting(); }, 5000))
            << "state " << tg()->getActiveState();
        runFor(20);
    }
    static bool waiting() {
        const int r = tg()->getRunningState();
        return tg()->getCurrentState() == TG::Idle || r == TG::WaitForTestKey || r == TG::PeQuestion ||
               r == TG::TableShown;
    }
    static bool idle() { return tg()->getCurrentState() == TG::Idle; }
    static bool at(int state) { return tg()->getCurrentState() == TG::Running && tg()->getRunningState() == state; }
    static bool measuring() { return at(TG::MeasuringRunning) && MoxTestBase::running() != nullptr; }
    bool waitIdle(int ms = 120000) {
        return runUntil([] { return idle(); }, ms);
    }
    // Answers every pause before and in a test with `key` until the run ends.
    bool runToEnd(const std::string& key = "test", int ms = 120000) {
        for (int waited = 0; waited < ms; waited += 50) {
            if (idle()) return true;
            if (at(TG::PausedBeforeTest) || at(TG::PausedInTest)) {
                ++answeredPauses;
                tap(key);
                continue;
            }
            runFor(50);
        }
        return idle();
    }
    // Runs until entry `test` measures, answering the pauses before it.
    bool runToMeasuring(int test, int ms = 120000) {
        for (int waited = 0; waited < ms; waited += 20) {
            if (measuring() && tg()->getCurrentTest() == test) return true;
            if (idle()) return false;
            if (at(TG::PausedBeforeTest) || at(TG::PausedInTest)) {
                tap("test");
                continue;
            }
            runFor(20);
        }
        return false;
    }
    void fault(const std::vector<std::string>& words) {
        std::string answer;
        ASSERT_EQ(board->fault(words, &answer), 0) << answer;
    }

    // ---- what the user sees -------------------------------------------------
    MoxUiTestGroupResultsWindow* window() { return dynamic_cast<MoxUiTestGroupResultsWindow*>(screen->getWindow(0)); }
    std::string cell(int row, int column) {
        PegLockGuard lock;
        MoxUiTestGroupResultsWindow* w = window();
        if (w == nullptr || w->getResultsTable() == nullptr) return "<no window>";
        return utf8(w->getResultsTable()->GetCellText(row, column));
    }
    std::string rowHeading(int row) {
        PegLockGuard lock;
        MoxUiTestGroupResultsWindow* w = window();
        if (w == nullptr || w->getResultsTable() == nullptr) return "<no window>";
        std::string h = utf8(w->getResultsTable()->GetCellText(row, 0));
        return h.empty() ? utf8(w->getResultsTable()->GetRowHeading(row)) : h;
    }
    std::vector<std::string> rowHeadings() {
        std::vector<std::string> out;
        for (int r = 0; r < tg()->getTestCount(); ++r) out.push_back(rowHeading(r));
        return out;
    }
    std::string line(int n) {
        PegLockGuard lock;
        MoxUiTestGroupResultsWindow* w = window();
        if (w == nullptr || w->getMessageLine(n) == nullptr) return "<no window>";
        return utf8(w->getMessageLine(n)->GetText());
    }
    std::string warningText() {
        PegLockGuard lock;
        MoxUiTestGroupResultsWindow* w = window();
        if (w == nullptr || w->getWarningBox() == nullptr) return "<no window>";
        return utf8(w->getWarningBox()->GetText());
    }
    PegRect warningRect() {
        PegLockGuard lock;
        MoxUiTestGroupResultsWindow* w = window();
        if (w == nullptr || w->getWarningBox() == nullptr) return PegRect(-1, -1, -1, -1);
        return w->getWarningBox()->GetReal();
    }
    std::string cornerLabel() {
        PegLockGuard lock;
        MoxUiTestGroupResultsWindow* w = window();
        if (w == nullptr || w->getCornerLabel() == nullptr) return "";
        return utf8(w->getCornerLabel()->GetText());
    }
    std::string tab() {
        PegLockGuard lock;
        return screen->getNotebook() != nullptr ? utf8(screen->getNotebook()->GetTabText(0)) : std::string();
    }
    std::string popUp() {
        PegLockGuard lock;
        MoxUiPopUp* p = screen->getPopUp();
        return p != nullptr ? utf8(p->GetMessage()) : std::string();
    }
    static std::string errorText(int error) { return utf8(lookupUiText(getErrorTextId(error))); }
    std::vector<int> rowStatuses() {
        std::vector<int> out;
        for (int r = 0; r < tg()->getTestCount(); ++r) out.push_back(tg()->getRowStatus(r));
        return out;
    }
    // The "Test Started - " rows of the general log, by test name.
    std::vector<std::string> startedTests() {
        std::vector<std::string> out;
        const std::string mark = "|Test Started - ";
        for (const std::string& r : generalLog()) {
            const size_t at = r.find(mark);
            if (at == std::string::npos) continue;
            const size_t end = r.find('|', at + 1);
            out.push_back(r.substr(at + mark.size(), end - at - mark.size()));
        }
        return out;
    }

    // Nothing runs, the board is safe, keys and fuse monitoring are back on.
    void expectRunEndedSafely() {
        SCOPED_TRACE("after the run ended");
        EXPECT_EQ(tg()->getCurrentState(), TG::Idle);
        EXPECT_EQ(tg()->getActiveState(), TG::Idle);
        EXPECT_EQ(MoxTestBase::running(), nullptr);
        expectBoardSafe();
        expectSystemFunctionsOn();
        EXPECT_TRUE(MoxUiTestResultsWindow::getKeysEnabled()) << "results windows left without keys";
    }

    int answeredPauses = 0;
};

}  // namespace tesskagroup
