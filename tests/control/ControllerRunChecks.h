// What the flash, insulation and earth-bond/continuity controller tests
// share on top of the single-test fixture: the results window read back
// (result cell, message lines, warning box), the checks every ended test
// must pass (board safe, system functions and keys on, controller idle and
// no test object left running), the power-down controller watching the
// mains, and the console captured while a case runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/MoxPowerDownController.h"
#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "measurement/FUSE.h"
#include "measurement/MoxTestBase.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegSpreadSheet.h"
#include "platform/gui/PegTextTable.h"
#include "tests/control/SingleTestFixture.h"
#include "ui/windows/MoxUiTestResultsWindow.h"

namespace controltest {

// The results window as the user reads it.
struct ResultsView {
    bool shown = false;
    std::string cell;     // the result cell (row 0, column 1)
    std::string row;      // the row heading
    std::string line0;    // the timer line, or a pause's text
    std::string line1;    // the interim line, a prompt or the error
    std::string warning;  // the warning box
};

class ControllerRunTest : public SingleTestTest {
protected:
    void TearDown() override {
        MoxPowerDownController::getInstance()->setReceivers(nullptr, nullptr);
        SingleTestTest::TearDown();
    }

    ResultsView results() {
        ResultsView v;
        PegLockGuard lock;
        auto* w = dynamic_cast<MoxUiTestResultsWindow*>(screen->getWindow(0));
        if (w == nullptr) return v;
        v.shown = true;
        if (PegSpreadSheet* t = w->getResultsTable()) {
            v.cell = utf8(t->GetCellText(0, 1));
            v.row = utf8(t->GetCellText(0, 0));
            if (v.row.empty()) v.row = utf8(t->GetRowHeading(0));
        }
        if (PegMLTextButton* l = w->getMessageLine(0)) v.line0 = utf8(l->GetText());
        if (PegMLTextButton* l = w->getMessageLine(1)) v.line1 = utf8(l->GetText());
        if (PegMLTextButton* b = w->getWarningBox()) v.warning = utf8(b->GetText());
        return v;
    }

    // The number in a text such as "Flash Test :  2.01 mA" (NaN when none).
    static double numberIn(const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] >= '0' && text[i] <= '9') return std::strtod(text.c_str() + i, nullptr);
        return std::nan("");
    }

    // Nothing the safety observer watches is on, and the relays are all off.
    void expectBoardSafe() {
        EXPECT_TRUE(energisedNow().empty()) << board->describe();
        sim::BoardState s = board->state();
        EXPECT_EQ(s.relays(), 0u) << board->describe();
        EXPECT_FALSE(s.triacOn()) << "power switch";
        for (int c = 0; c < 4; ++c) EXPECT_EQ(s.dac[c], 0) << "DAC channel " << c;
    }

    // Key input and fuse monitoring are on again.
    static void expectSystemFunctionsOn() {
        EXPECT_TRUE(KeypadAccess::keysEnabled()) << "keys left off";
        EXPECT_TRUE(FUSE::isEnabled()) << "fuse monitoring left off";
    }

    // A test object's run is over and the controller is back in `idleState`
    // with no test linked.
    void expectControllerIdle(const MoxController* c, int idleState) {
        EXPECT_EQ(c->getCurrentState(), idleState);
        EXPECT_EQ(c->getActiveState(), idleState);
        EXPECT_EQ(c->getItsTest(), nullptr);
        EXPECT_EQ(MoxTestBase::running(), nullptr);
    }

    // Everything a test's end must leave behind.
    void expectEndedSafely(const MoxController* c, int idleState) {
        SCOPED_TRACE("after the test ended");
        expectControllerIdle(c, idleState);
        expectBoardSafe();
        expectSystemFunctionsOn();
    }

    // The power-down controller watching the mains, its main-menu events to the recorder.
    void watchMains() {
        MoxPowerDownController* pd = MoxPowerDownController::getInstance();
        pd->setReceivers(tesskaMainMenu, tesskaMainMenu);
        ASSERT_TRUE(pd->gen(new EvMoxPowerDownStart()));
        ASSERT_TRUE(runUntil([pd] { return pd->isWatchingMains(); }, 2000));
    }
    // The mains back and accepted: the power-down controller watches again.
    void restoreMains() {
        setMains(true);
        MoxPowerDownController* pd = MoxPowerDownController::getInstance();
        ASSERT_TRUE(runUntil([pd] { return pd->isWatchingMains() && !pd->getSystemFunctionsDisabled(); }, 10000));
    }

    // The ctest case runs in its own process: the console is ours to capture.
    void captureConsole() { ::testing::internal::CaptureStdout(); }
    std::string console() {
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
};

// A log row as generalLog and systemLog read it back: the event log puts the
// error's text in front of the message.
inline std::string logRow(int error, const std::string& message, const std::string& parameters) {
    if (error == 0) return "|" + message + "|" + parameters;
    return std::to_string(error) + "| - " + utf8(lookupUiText(getErrorTextId(error))) + " - " + message + "|" +
           parameters;
}

inline bool contains(const std::vector<std::string>& rows, const std::string& row) {
    for (const std::string& r : rows)
        if (r == row) return true;
    return false;
}

}  // namespace controltest
