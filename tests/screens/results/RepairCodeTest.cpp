// The repair-code dialog in real runs: the failed visual inspection's boxes,
// notes and code stored with the result, the notes form's range check on the
// repair code, notes with quotes, percent signs and other letters through the
// database, and notes longer than the box takes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/PegPresentationManager.h"
#include "tests/screens/results/ResultsFixture.h"
#include "tests/support/CaseName.h"
#include "ui/widgets/MoxUiCheckBox.h"
#include "ui/widgets/MoxUiEditBox.h"
#include "ui/widgets/VelmorUiEditField.h"

namespace resultstest {
namespace {

using grouptest::storedTest;
using Labels = std::vector<int16_t>;

class RepairCode : public ResultsTest {
protected:
    void SetUp() override {
        ResultsTest::SetUp();
        if (HasFatalFailure()) return;
        useAppliance("kettle");
        setAppliance(grouptest::kGoodKettle);
        startMenu();
    }
    // A passed run of one IEC polarity test for an asset, its results shown.
    void passedRun() {
        const int group = addGroup("IEC", {storedTest(StoredIecPolarity, 0, 0.0, 0)});
        asset = addAsset("LEAD-4", group);
        startByAsset(asset);
        ASSERT_TRUE(runToEnd());
        ASSERT_TRUE(tgc()->isPassed());
    }
    // Soft key 3 of the finished run: the notes form.
    void openNotes() {
        tap("f3");
        ASSERT_TRUE(runUntil([&] { return repairDialog() != nullptr; }, 2000));
        ASSERT_FALSE(repairDialog()->hasCheckBoxes());
    }
    std::string notesShown() {
        PegLockGuard lock;
        VelmorUiRepairCode* d = repairDialog();
        return d != nullptr ? utf8(d->getNotesBox()->GetText()) : "<no dialog>";
    }
    std::string codeShown() {
        PegLockGuard lock;
        VelmorUiRepairCode* d = repairDialog();
        return d != nullptr ? utf8(d->getCodeField()->GetText()) : "<no dialog>";
    }
    // What has the focus: a check box's id, the notes' or the code's id, 0 else.
    int focused() {
        PegLockGuard lock;
        PegThing* f = pm->GetCurrentThing();
        return f != nullptr ? f->Id() : 0;
    }
    void save() {
        tap("f5");
        ASSERT_TRUE(runUntil([&] { return tgc()->isResultsHandled(); }, 5000));
    }
    std::string stored() { return db("SELECT OverallResult, RepairCode, UserNotes FROM TestResult;"); }

    int asset = 0;
};

TEST_F(RepairCode, AFailedVisualInspectionStoresItsBoxesNotesAndCodeWithTheResult) {
    const int group = addGroup("LOOK", {storedTest(StoredIecPolarity, 0, 0.0, 0), storedTest(StoredVisual, 0, 0.0, 0)});
    asset = addAsset("A-9", group);
    startByAsset(asset);
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::AwaitVisualAnswer; }, 5000));
    tap("esc");
    ASSERT_TRUE(runUntil([&] { return repairDialog() != nullptr; }, 5000));
    VelmorUiRepairCode* d = repairDialog();
    ASSERT_TRUE(d->hasCheckBoxes());
    EXPECT_EQ(d->GetReal().Width(), 300);
    EXPECT_EQ(d->GetReal().Height(), 220);
    // The title bar is blank in both forms.
    EXPECT_EQ(utf8(d->GetTitle()), uiText(360));
    for (int text : {872, 873, 874, 875, 868, 869, 870, 871, 867, 866}) EXPECT_TRUE(onScreen(uiText(text))) << text;
    EXPECT_EQ(focused(), 4) << "On/Off Switch first";

    // Checked and unchecked again: no bit left behind.
    tap("enter");
    EXPECT_EQ(d->getFailureMask(), 8);
    tap("enter");
    EXPECT_EQ(d->getFailureMask(), 0);
    // Case (bit 0), then across to Socket (bit 4) on the same row.
    for (int i = 0; i < 3; ++i) tap("down");
    EXPECT_EQ(focused(), 1);
    tap("enter");
    tap("right");
    EXPECT_EQ(focused(), 5);
    tap("enter");
    EXPECT_EQ(d->getFailureMask(), 17);
    tap("left");
    EXPECT_EQ(focused(), 1);
    // Down from the last row: the notes, then the code.
    tap("down");
    EXPECT_EQ(focused(), VelmorUiRepairCode::kNotesId);
    typeText("Plug \"cracked\" 50%");
    tap("enter");
    tap("down");
    EXPECT_EQ(focused(), VelmorUiRepairCode::kCodeId);
    typeText("4711");
    // Keys the run must not act on stay in the dialog.
    for (const char* k : {"home", "quicktest"}) tap(k);
    EXPECT_EQ(repairDialog(), d);
    tap("test");
    ASSERT_TRUE(runUntil([&] { return repairDialog() == nullptr; }, 2000));
    ASSERT_TRUE(waitEnded(10000));
    EXPECT_FALSE(tgc()->isPassed());
    // No repair-code key after a failed inspection: its codes are in.
    {
        PegLockGuard lock;
        Labels l;
        for (int k = 0; k < 5; ++k) l.push_back(window()->getSoftKey(k)->label);
        EXPECT_EQ(l, (Labels{304, 999, 304, 998, 997}));
    }
    save();
    EXPECT_EQ(stored(), "2|4711|Plug \"cracked\" 50%\n");
    EXPECT_EQ(db("SELECT IndividualTestIndex, Result, VisualFailureCode FROM IndividualTestResult;"), "1|2|17\n");
}

TEST_F(RepairCode, TheNotesFormRefusesACodeOutOfRangeAndTakesTheHighest) {
    passedRun();
    openNotes();
    VelmorUiRepairCode* d = repairDialog();
    EXPECT_EQ(d->GetReal().Height(), 180);
    EXPECT_EQ(utf8(d->GetTitle()), uiText(360));
    EXPECT_EQ(focused(), VelmorUiRepairCode::kCodeId);
    // No code yet: code 0.
    EXPECT_EQ(codeShown(), "0");
    // Letters do not go in; one past 65536 is refused with the two tones.
    typeText("65a537");
    EXPECT_EQ(codeShown(), "065537");
    const uint64_t mark = board->toneCount();
    tap("test");
    runFor(1500);
    EXPECT_EQ(repairDialog(), d) << "refused: the dialog stays";
    EXPECT_EQ(codeShown(), "0");
    // The two tones back to back (200 Hz for 45 cycles, 350 Hz for 59), one sound on the board.
    const std::vector<sim::BuzzerTone> after = board->tonesSince(mark);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NEAR(after.back().durationNs / 1e6, 45.0 / 200 * 1000 + 59.0 / 350 * 1000, 6.0);
    EXPECT_EQ(tgc()->getCurrentState(), TGC::RepairCodeDialog);
    tap("backspace");
    typeText("65536");
    EXPECT_EQ(codeShown(), "65536");
    tap("test");
    ASSERT_TRUE(runUntil([&] { return repairDialog() == nullptr; }, 2000));
    EXPECT_EQ(tgc()->getRepairCode(), 65536);
    // Opened again with it; an empty code is no code.
    openNotes();
    EXPECT_EQ(codeShown(), "65536");
    for (int i = 0; i < 5; ++i) tap("backspace");
    EXPECT_EQ(codeShown(), "");
    tap("test");
    ASSERT_TRUE(runUntil([&] { return repairDialog() == nullptr; }, 2000));
    EXPECT_EQ(tgc()->getRepairCode(), 0);
    openNotes();
    typeText("65536");
    tap("test");
    ASSERT_TRUE(runUntil([&] { return repairDialog() == nullptr; }, 2000));
    save();
    EXPECT_EQ(stored(), "1|65536|\n");
}

// ---- notes through the database ----------------------------------------------------------

struct NotesCase {
    const char* name;
    const char* text;  // UTF-8, typed on the keypad
};

void PrintTo(const NotesCase& c, std::ostream* os) {
    *os << c.name;
}

class RepairNotes : public RepairCode, public ::testing::WithParamInterface<NotesCase> {};

TEST_P(RepairNotes, RoundTripThroughTheRunAndTheDatabase) {
    const NotesCase& c = GetParam();
    passedRun();
    openNotes();
    tap("up");
    EXPECT_EQ(focused(), VelmorUiRepairCode::kNotesId);
    typeText(c.text);
    tap("enter");
    EXPECT_EQ(notesShown(), c.text);
    tap("test");
    ASSERT_TRUE(runUntil([&] { return repairDialog() == nullptr; }, 2000));
    // Back on the screen when the dialog opens again; TEST keeps them.
    openNotes();
    EXPECT_EQ(notesShown(), c.text);
    tap("test");
    ASSERT_TRUE(runUntil([&] { return repairDialog() == nullptr; }, 2000));
    save();
    EXPECT_EQ(stored(), std::string("1|0|") + c.text + "\n");
    EXPECT_EQ(db("SELECT length(UserNotes) = " + std::to_string(screenstest::codePoints(c.text).size()) +
                 " FROM TestResult;"),
              "1\n");
}

INSTANTIATE_TEST_SUITE_P(Texts, RepairNotes,
                         ::testing::Values(NotesCase{"QuotesPercentAndUmlauts", "Say \"5%\" \xC3\xBC\xC3\xA7"},
                                           NotesCase{"FormatCharacters", "100% %s %d %n \\ \"\""},
                                           NotesCase{"UmlautsSharpSAndGreek",
                                                     "\xC3\x9C\xC3\x96\xC3\x84 Stra\xC3\x9F"
                                                     "e \xC2\xB5 \xCE\xA9"}),
                         testsupport::CaseName());

TEST_F(RepairCode, NotesLongerThanTheBoxTakesAreCutToIt) {
    passedRun();
    openNotes();
    // 250 characters from an earlier answer, as the run keeps them.
    const std::string earlier(250, 'x');
    tgc()->gen(new EvMoxUiVisualFail(0, grouptest::text(earlier.c_str()), grouptest::text("")));
    runFor(20);
    {
        PegLockGuard lock;
        if (VelmorUiRepairCode* d = repairDialog()) pm->Destroy(d);
    }
    runFor(20);
    openNotes();
    EXPECT_EQ(notesShown(), earlier);
    tap("up");
    typeText("abcdefghij");
    EXPECT_EQ(notesShown().size(), 255u);
    tap("enter");
    tap("test");
    ASSERT_TRUE(runUntil([&] { return repairDialog() == nullptr; }, 2000));
    save();
    EXPECT_EQ(db("SELECT length(UserNotes) FROM TestResult;"), "255\n");

    // A text handed to the dialog that is longer still is cut on opening.
    auto owner = std::make_unique<uitest::Recorder>();
    const std::u16string longText(300, u'n');
    {
        MoxUiScreen::Lock guard(*screen);
        screen->showVelmorRepairCode(owner.get(), false, longText.c_str(), u"12");
    }
    runFor(20);
    EXPECT_EQ(notesShown(), std::string(255, 'n'));
    tap("esc");
    runFor(20);
    EXPECT_EQ(owner->take(), std::vector<int>{EvMoxUiVisualFail::Id});
}

}  // namespace
}  // namespace resultstest
