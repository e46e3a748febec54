// Two things at once and failures in the middle: a scan that arrives while
// a pop-up asks about the asset on show, keys that come after a form has
// sent the event that ends it, a deletion or save the asset database
// refuses, and current selections that do not belong together.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/screens/assets/AssetsFixture.h"
#include "tests/support/CaseName.h"
#include "tests/ui/UiFixture.h"
#include "ui/screen/MoxUiKeys.h"

namespace assetstest {
namespace {

using namespace VelmorAssetForm;

class Races : public AssetsTest {
protected:
    void SetUp() override {
        AssetsTest::SetUp();
        if (HasFatalFailure()) return;
        group = addGroup("PAT-1", fourTests());
        kettle = asset("KETTLE-1", group, 1, "Kettle", "Lab");
        drill = asset("DRILL-2", group, 1, "Drill", "Lab");
    }
    // Posts the keys to the page in one go, as a fast hand (or a stuck key)
    // would, before any controller could answer the first.
    void postKeys(const std::vector<int>& keys) {
        {
            MoxUiScreen::Lock guard(*screen);
            MoxUiWindow* w = screen->getCurrentWindow();
            ASSERT_NE(w, nullptr);
            for (int k : keys) PegKit::Post(PegMessage::Key(k, 0, w));
        }
        runFor(100);
    }
    std::string assetIds() { return db("SELECT AssetId FROM Asset ORDER BY AssetId;"); }
    int group = 0;
    int kettle = 0;
    int drill = 0;
};

// The delete question is about the asset on show: a scan of another
// asset's ID while it is open must not put that asset under the question.
TEST_F(Races, AScanWaitsWhileTheDeleteQuestionIsOpen) {
    Edit* w = openEdit("KETTLE-1");
    ASSERT_NE(w, nullptr);
    tap("f3");
    ASSERT_EQ(popUp(), uiText(361));
    scan("DRILL-2");
    EXPECT_EQ(editRow(RowAssetId), "KETTLE-1");
    EXPECT_EQ(editRow(RowDescription), "Kettle");
    EXPECT_EQ(w->getLoadedAsset().AssetIndex, kettle);
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return homeShown(0); }, 2000));
    EXPECT_EQ(assetIds(), "DRILL-2\n") << "the asset the question named is the one deleted";
}

// The abort question of the add form is about the form as it stands: a
// scan meanwhile neither empties nor replaces its asset ID.
TEST_F(Races, AScanWaitsWhileTheAbortQuestionIsOpen) {
    Add* w = openAdd();
    ASSERT_NE(w, nullptr);
    tap("f2");  // DRILL-3, copied from the newest asset
    ASSERT_TRUE(w->isComplete());
    ASSERT_EQ(addRow(RowAssetId), "DRILL-3");
    tap("esc");
    ASSERT_EQ(popUp(), uiText(335));
    scan("KETTLE-1");  // taken: it would be refused and the ID emptied
    EXPECT_EQ(addRow(RowAssetId), "DRILL-3");
    tap("esc");  // stay
    EXPECT_EQ(popUp(), "");
    EXPECT_TRUE(w->isComplete());
    EXPECT_EQ(w->getNewAsset().AssetId, "DRILL-3");
}

struct EndCase {
    const char* name;
    bool edit;
    bool addQuestion;  // the edit form asks whether to add an unknown ID
    std::vector<int> keys;
    std::vector<int> sent;  // what reaches the controller
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class EndedForm : public Races, public ::testing::WithParamInterface<EndCase> {};

// Once a form has sent the event that ends it, later keys send nothing
// more: a second TEST would abort the run the first one started, an Esc or
// home would take the controller elsewhere. Power and the release of TEST
// still go on.
TEST_P(EndedForm, SendsNothingMore) {
    const EndCase& c = GetParam();
    uitest::Recorder recorder;
    startMenu();
    {
        MoxUiScreen::Lock guard(*screen);
        if (c.edit)
            screen->showVelmorEditAssetWindow(&recorder, MoxString(c.addQuestion ? "" : "KETTLE-1"));
        else
            screen->showVelmorAddAssetWindow(&recorder, nullptr, MoxString());
        screen->setController(&recorder);
    }
    runFor(50);
    if (!c.edit) {
        tap("f2");
        ASSERT_TRUE(add()->isComplete());
    } else if (c.addQuestion) {
        typeText("NEW-1");
        tap("enter");
        ASSERT_EQ(popUp(), uiText(503));
    } else {
        down(5);
        typeText("9");
        ASSERT_TRUE(edit()->hasUnsavedChanges());
    }
    recorder.take();
    postKeys(c.keys);
    EXPECT_EQ(recorder.take(), c.sent);
    screen->setController(menu());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EndedForm,
    ::testing::Values(EndCase{"AddSaved",
                              false,
                              false,
                              {MoxUiKeys::SoftKey5, MoxUiKeys::Esc, MoxUiKeys::Home, MoxUiKeys::TestPressed},
                              {EvMoxUiMainMenu::Id}},
                      EndCase{"AddTested",
                              false,
                              false,
                              {MoxUiKeys::TestPressed, MoxUiKeys::TestReleased, MoxUiKeys::TestPressed, MoxUiKeys::Esc},
                              {EvMoxUiStartTest::Id, EvMoxUiTestOff::Id}},
                      EndCase{"EditSaved",
                              true,
                              false,
                              {MoxUiKeys::SoftKey5, MoxUiKeys::Esc, MoxUiKeys::Home, MoxUiKeys::TestPressed},
                              {EvMoxUiMainMenu::Id}},
                      EndCase{"EditTested",
                              true,
                              false,
                              {MoxUiKeys::TestPressed, MoxUiKeys::TestReleased, MoxUiKeys::TestPressed, MoxUiKeys::Esc},
                              {EvMoxUiStartTest::Id, EvMoxUiTestOff::Id}},
                      // Enter on the add question asks for the add form but does not end
                      // the window: until the form replaces it, soft key 4 still acts (and
                      // ends it).
                      EndCase{"EditAddQuestion",
                              true,
                              true,
                              {MoxUiKeys::Enter, MoxUiKeys::SoftKey4, MoxUiKeys::Esc},
                              {EvMoxUiAddAsset::Id, EvMoxUiAddAsset::Id}}),
    testsupport::CaseName());

// The asset database refuses the deletion: nothing of the asset or its
// results is gone, nothing is logged, the asset stays on show; once the
// database takes it, the deletion goes through.
TEST_F(Races, ARefusedDeletionKeepsTheAssetAndItsResults) {
    storeResult(kettle, menutest::utcSeconds(2025, 6, 1), {menutest::Stored{4, "> 299 MOhm", 1, 2, 2.0}});
    Edit* w = openEdit("KETTLE-1");
    ASSERT_NE(w, nullptr);
    tones();
    db("CREATE TRIGGER keep BEFORE DELETE ON Asset BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    tap("f3");
    tap("enter");
    EXPECT_EQ(popUp(), uiText(333));
    EXPECT_EQ(w->getPopUpState(), Edit::Failure);
    expectRefusedTones();
    EXPECT_EQ(assetIds(), "DRILL-2\nKETTLE-1\n");
    EXPECT_EQ(db("SELECT COUNT(*) FROM TestResult WHERE AssetIndex = " + std::to_string(kettle) + ";"), "1\n");
    EXPECT_EQ(db("SELECT COUNT(*) FROM IndividualTestResult;"), "1\n");
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_TRUE(w->isActive());
    EXPECT_EQ(editRow(RowAssetId), "KETTLE-1");
    EXPECT_EQ(w->getChangeFlags(), 1);
    flushLog();
    std::vector<std::string> log = generalLog();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("Asset Deleted") != std::string::npos; }),
              0);
    db("DROP TRIGGER keep;");
    tap("f3");
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return homeShown(0); }, 2000));
    EXPECT_EQ(assetIds(), "DRILL-2\n");
    EXPECT_EQ(db("SELECT COUNT(*) FROM TestResult;"), "0\n");
}

// The asset database refuses the save: the change stays on the form and in
// nothing else, and a second save writes it.
TEST_F(Races, ARefusedSaveKeepsTheChangeOnTheForm) {
    Edit* w = openEdit("KETTLE-1");
    ASSERT_NE(w, nullptr);
    tones();
    db("CREATE TRIGGER keep BEFORE UPDATE ON Asset BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    down(5);
    typeText("9");
    tap("f5");
    EXPECT_EQ(popUp(), uiText(333));
    expectRefusedTones();
    tap("enter");
    EXPECT_EQ(popUp(), "");
    EXPECT_TRUE(w->isActive());
    EXPECT_TRUE(w->hasUnsavedChanges());
    EXPECT_EQ(editRow(RowRoom), "Lab9");
    EXPECT_EQ(db("SELECT RoomId FROM Asset WHERE AssetIndex = " + std::to_string(kettle) + ";"), "Lab\n");
    db("DROP TRIGGER keep;");
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return homeShown(0); }, 2000));
    EXPECT_EQ(db("SELECT RoomId FROM Asset WHERE AssetIndex = " + std::to_string(kettle) + ";"), "Lab9\n");
}

// The current location belongs to another client than the current one
// (the selections written only in part): the add form files nothing there,
// where its duplicate check (by the current client) would let a second
// KETTLE-1 into the other client's location.
TEST_F(Races, TheAddFormTakesNoLocationOfAnotherClient) {
    // Written after the start, which would have forced the location choice.
    startMenu();
    db("INSERT INTO Client (ClientId, PrintDate, PrintNextDate) VALUES ('Far', 1, 1);");
    db("UPDATE CurrentParameters SET Value = '2' WHERE ROWID = 1;");
    toMenu(new EvMoxUiAddAsset(nullptr));
    ASSERT_TRUE(runUntil([&] { return shown<Add>(); }, 2000));
    runFor(50);
    Add* w = page0<Add>();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(addRow(RowClient), "Far");
    EXPECT_EQ(addRow(RowLocation), "");
    EXPECT_EQ(w->getFilledRows() & rowBit(RowLocation), 0);
    typeText("KETTLE-1");
    tap("enter");
    tap("down");
    tap("enter");
    tap("down");
    tap("enter");
    EXPECT_EQ(addRow(RowTestGroup), "PAT-1");
    EXPECT_FALSE(w->isComplete());
    tap("f5");
    tap("test");
    EXPECT_TRUE(w->isActive());
    tap("f2");  // the other client's newest asset is not copied either
    EXPECT_EQ(addRow(RowDescription), "");
    EXPECT_EQ(assetIds(), "DRILL-2\nKETTLE-1\n");
}

}  // namespace
}  // namespace assetstest
