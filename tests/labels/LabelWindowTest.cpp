// The label-printing window with the label printer controller and a
// stand-in driver: its look, the timer that ends it, one ending only, the
// waiting window following the printer, and a problem during a print.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/PegTextBox.h"
#include "tests/labels/LabelFixture.h"

namespace labeltest {
namespace {

using Ids = std::vector<int>;

class LabelWindow : public FakeLabelTest {
protected:
    int sends() { return fake->count(UPC_RPC_SEND); }
};

TEST_F(LabelWindow, PrintsAtOnceShowsItInTheMiddleAndEndsAfterFiveSecondsWithoutAReadyPrinter) {
    readyPrinter(1);
    showLabelWindow(assetWithResult());
    runFor(20);
    EXPECT_EQ(sends(), 1);
    EXPECT_EQ(status(), kInProgress);
    EXPECT_EQ(tab(), "Label Printing");
    {
        PegLockGuard lock;
        VelmorUiLabelPrintingWindow* w = labelWindow();
        ASSERT_NE(w, nullptr);
        const PegRect box = w->getStatusBox()->GetReal();
        const PegRect page = w->GetClient();
        EXPECT_EQ(box.Width(), 181);
        EXPECT_EQ(box.Height(), 50);
        EXPECT_EQ(box.wLeft - page.wLeft, (page.Width() - 181) / 2);
        EXPECT_EQ(box.wTop - page.wTop, (page.Height() - 50) / 2);
        EXPECT_EQ(w->getStatusBox()->GetColor(PCI_NORMAL), WHITE);
        EXPECT_EQ(w->getStatusBox()->GetColor(PCI_NTEXT), BLACK);
        EXPECT_EQ(w->getStatusBox()->GetFont(), 38);
    }
    // The driver never reports the printer ready again: the timer ends it.
    EXPECT_EQ(owner->take(), Ids{}) << "not at once";
    ASSERT_TRUE(runUntil([&] { return labelWindowEnded(); }, 10000));
    EXPECT_EQ(owner->take(), Ids{EvMoxUiBack::Id});
    EXPECT_EQ(sends(), 1);
}

enum class Ending { Esc, Home, Ready, Timer };

struct EndingCase {
    const char* name;
    Ending first;
    int event;
};

class OneEnding : public LabelWindow, public ::testing::WithParamInterface<EndingCase> {
protected:
    void end(Ending e) {
        switch (e) {
            case Ending::Esc:
                tap("esc");
                break;
            case Ending::Home:
                tap("home");
                break;
            case Ending::Ready:
                event(1, UPC_EVENT_READY);
                break;
            case Ending::Timer:
                runFor(5200);
                break;
        }
    }
};

TEST_P(OneEnding, TheWindowSendsOnlyItsFirstEnding) {
    const EndingCase& c = GetParam();
    readyPrinter(1);
    showLabelWindow(assetWithResult());
    runFor(20);
    ASSERT_EQ(status(), kInProgress);
    end(c.first);
    EXPECT_EQ(owner->take(), Ids{c.event});
    // The controller has not replaced it yet: whatever comes now sends nothing.
    for (Ending e : {Ending::Esc, Ending::Home, Ending::Ready, Ending::Timer}) end(e);
    EXPECT_EQ(owner->take(), Ids{});
    EXPECT_EQ(velmorMenu->take(), Ids{}) << "nor through the global keys";
    EXPECT_EQ(sends(), 1) << "and prints nothing more";
    ASSERT_NE(labelWindow(), nullptr);
    EXPECT_FALSE(labelWindow()->isActive());
}

INSTANTIATE_TEST_SUITE_P(Endings, OneEnding,
                         ::testing::Values(EndingCase{"Esc", Ending::Esc, EvMoxUiBack::Id},
                                           EndingCase{"Home", Ending::Home, EvMoxUiMainMenu::Id},
                                           EndingCase{"PrinterReady", Ending::Ready, EvMoxUiBack::Id},
                                           EndingCase{"Timer", Ending::Timer, EvMoxUiBack::Id}),
                         testsupport::CaseName());

TEST_F(LabelWindow, AWaitingWindowPrintsWhenThePrinterConnectsAndIsReady) {
    showLabelWindow(assetWithResult());
    runFor(20);
    EXPECT_EQ(status(), kNotConnected);
    ASSERT_NE(labelWindow(), nullptr);
    EXPECT_TRUE(labelWindow()->isWaiting());
    // Connected: the print is tried again, but the model is not known before the printer is ready.
    event(1, UPC_EVENT_CONNECTED);
    EXPECT_EQ(status(), kError);
    EXPECT_EQ(sends(), 0);
    event(1, UPC_EVENT_READY);
    EXPECT_EQ(status(), kInProgress);
    EXPECT_EQ(sends(), 1);
    EXPECT_FALSE(labelWindow()->isWaiting());
    EXPECT_EQ(owner->take(), Ids{});
    event(1, UPC_EVENT_PAPER_OK);
    event(1, UPC_EVENT_READY);
    EXPECT_EQ(owner->take(), Ids{EvMoxUiBack::Id});
}

struct ProblemCase {
    const char* name;
    std::vector<uint32_t> problem;   // during the print
    std::string shown;               // then shown
    std::vector<uint32_t> recovery;  // the printer back
    int resets;
};

class ProblemWhilePrinting : public LabelWindow, public ::testing::WithParamInterface<ProblemCase> {};

TEST_P(ProblemWhilePrinting, ShowsItWaitsAndPrintsAgainWhenThePrinterIsBack) {
    const ProblemCase& c = GetParam();
    readyPrinter(1);
    showLabelWindow(assetWithResult());
    runFor(20);
    ASSERT_EQ(sends(), 1);
    for (uint32_t e : c.problem) event(1, e);
    EXPECT_EQ(status(), c.shown);
    ASSERT_NE(labelWindow(), nullptr);
    EXPECT_TRUE(labelWindow()->isWaiting());
    // No print is under way: the window waits for the printer, not for its timer.
    runFor(6000);
    EXPECT_EQ(owner->take(), Ids{});
    EXPECT_EQ(sends(), 1);
    for (uint32_t e : c.recovery) event(1, e);
    EXPECT_EQ(status(), kInProgress);
    EXPECT_EQ(sends(), 2);
    EXPECT_EQ(fake->count(UPC_RPC_SOFT_RESET), c.resets);
    EXPECT_EQ(owner->take(), Ids{}) << "the report that started the print again does not end it";
    EXPECT_FALSE(labelWindow()->isWaiting());
    // The reprint's own ready report ends it.
    event(1, UPC_EVENT_PAPER_OK);
    event(1, UPC_EVENT_READY);
    EXPECT_EQ(owner->take(), Ids{EvMoxUiBack::Id});
}

INSTANTIATE_TEST_SUITE_P(
    Problems, ProblemWhilePrinting,
    ::testing::Values(
        // The driver's answer to the port status once paper is loaded.
        ProblemCase{"PaperOut", {UPC_EVENT_NO_PAPER}, kNoPaper, {UPC_EVENT_PAPER_OK, UPC_EVENT_READY}, 0},
        ProblemCase{"SendFailed", {UPC_EVENT_SEND_FAILED}, kError, {UPC_EVENT_READY}, 1},
        ProblemCase{"Unplugged", {UPC_EVENT_DISCONNECTED}, kNotConnected, {UPC_EVENT_CONNECTED, UPC_EVENT_READY}, 0}),
    testsupport::CaseName());

}  // namespace
}  // namespace labeltest
