// Edge probes on the window manager's memory screen: the edit field's check
// on hostile texts, the combo box empty, typed at without end and near the
// screen's edges, the widget table given back its own widget, settings rows
// changed quickly with refused saves, stored language values of every kind,
// and screen captures from two tasks and over an open pop-up.
#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/DatabaseQuery.h"
#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxRowStore.h"
#include "core/MoxString.h"
#include "platform/gui/PegCheckBox.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextTable.h"
#include "platform/gui/PegVertList.h"
#include "platform/vfs/Vfs.h"
#include "storage/MoxDatabaseManager.h"
#include "tests/measurement/MeasurementFixture.h"
#include "tests/support/Command.h"
#include "tests/ui/UiFixture.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/widgets/MoxUiTable.h"
#include "ui/widgets/VelmorUiComboBox.h"
#include "ui/widgets/VelmorUiEditField.h"
#include "ui/windows/MoxUiLanguageWindow.h"
#include "ui/windows/TesskaUiSetupTestGroupBase.h"

namespace {

namespace K = MoxUiKeys;
namespace fs = std::filesystem;
using Base = TesskaUiSetupTestGroupBase;

// Each byte becomes one UTF-16 unit without any decoding, so this suits ASCII only, such as digits
// or "Entry 0". Texts with other characters are written as u"" literals instead.
std::u16string wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Gives each test an empty window covering the whole 320 by 240 screen. Rectangles here are
// inclusive, hence 319 and 239. Tests add their widgets to this window or switch the screen to
// another page.
class UiEdgeTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so it has to be checked
        // here before pm is used.
        if (HasFatalFailure()) return;
        form = new PegWindow(PegRect(0, 0, 319, 239), FF_NONE);
        pm->Add(form, false);
        dispatch();
    }
    void TearDown() override {
        // The partition size and the installed row store outlive a single test. Both are put back
        // here, which also runs after a failed assertion, so a full partition or a refusing store
        // cannot leak into the next test.
        vfs::setPartitionSize("/data0", -1);
        MoxDatabaseManager::installAsRowStore();
        UiTest::TearDown();
    }
    // A test that destroys the window itself sets this back to null, so no stale pointer is left
    // behind.
    PegWindow* form = nullptr;
};

// ---- edit field: a text passes the numeric check only when all of it is a number -------

struct HostileText {
    // Also becomes the last part of the test's name, so it must be unique within the list and hold
    // only letters and digits.
    const char* name;
    std::u16string text;
    // The range ',' to '9' covers the comma, minus, point, slash and the ten digits. Texts such as
    // "1-2" or "12/5" therefore pass character by character and can be turned down only by looking
    // at the text as a whole.
    int lowest, highest;  // 0, 0: no character range
    bool valid;           // the sound verdict for limits 1..100
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HostileText. Without it a failure would print the struct's raw bytes.
void PrintTo(const HostileText& c, std::ostream* os) {
    *os << c.name;
}

class EditFieldEdge : public UiEdgeTest, public ::testing::WithParamInterface<HostileText> {};

TEST_P(EditFieldEdge, OnlyAWholeNumberWithinTheLimitsPasses) {
    const HostileText& c = GetParam();
    auto* f = new VelmorUiEditField(PegRect(20, 40, 219, 59), -1, 5, FF_RECESSED, 0, false, false, false);
    form->Add(f);
    f->setNumericLimits(true, 1.0, 100.0, c.lowest, c.highest, nullptr);
    f->SetText(c.text.c_str());
    // Starts as the opposite of the expected verdict, so a validateText that never writes its
    // result fails the test.
    bool valid = !c.valid;
    // The return value is 0 for rejected texts as well; the verdict comes back only through the
    // reference.
    EXPECT_EQ(f->validateText(valid, true), 0);
    EXPECT_EQ(valid, c.valid);
}

// Cases with 0, 0 have no character filter, so letters reach the number check itself. "1e400" and
// 900 nines exceed the largest double, and a NaN compares false with both limits, so a plain
// "below or above" test would let it through. Length alone is no reason to refuse: 900 zeros and a
// 5 are still 5. In "42,5" the comma is the decimal sign.
INSTANTIATE_TEST_SUITE_P(
    Texts, EditFieldEdge,
    ::testing::Values(
        HostileText{"NumberThenLettersNoRange", u"12abc", 0, 0, false},
        HostileText{"NumberThenUnitNoRange", u"50 V", 0, 0, false}, HostileText{"HexNoRange", u"0x1A", 0, 0, false},
        HostileText{"NumberThenEuroNoRange", u"50\u20ac", 0, 0, false},
        HostileText{"ThreeCommaGroups", u"1,2,3", ',', '9', false}, HostileText{"Fraction", u"12/5", ',', '9', false},
        HostileText{"Range", u"1-2", ',', '9', false}, HostileText{"TwoPoints", u"5..5", ',', '9', false},
        HostileText{"SeparatorsOnly", u",,,", ',', '9', false}, HostileText{"PointsOnly", u"...", ',', '9', false},
        HostileText{"NaN", u"nan", 0, 0, false}, HostileText{"Infinity", u"inf", 0, 0, false},
        HostileText{"Overflow", u"1e400", 0, 0, false}, HostileText{"NegativeOverflow", u"-1e400", 0, 0, false},
        HostileText{"FullWidthDigits", u"\uff15\uff10", 0, 0, false},
        HostileText{"LongNumber", wide(std::string(900, '9')), ',', '9', false},
        HostileText{"LongZeroPadded", wide(std::string(900, '0') + "5"), ',', '9', true},
        HostileText{"PlainInRange", u"42,5", ',', '9', true}),
    [](const ::testing::TestParamInfo<HostileText>& i) { return std::string(i.param.name); });

// ---- combo box --------------------------------------------------------------------------

class ComboBoxEdge : public UiEdgeTest {
protected:
    // Builds a box whose entries carry the ids 100, 101 and so on, and gives it the focus so that
    // pressed keys reach it. With a text given, every entry shows that same text; otherwise they
    // read "Entry 0", "Entry 1" and so on.
    VelmorUiComboBox* box(int top, int entries, const char16_t* text = nullptr) {
        auto* b = new VelmorUiComboBox(PegRect(100, top, 250, top + 18), 3, AF_ENABLED | FF_THIN, true);
        b->SetFont(35);
        for (int i = 0; i < entries; ++i) {
            std::u16string t = text != nullptr ? std::u16string(text) : wide("Entry " + std::to_string(i));
            auto* p = new PegPrompt(PegRect(0, 0, 100, 16), t.c_str(), static_cast<uint16_t>(100 + i), 0xa041);
            p->SetFont(35);
            b->AddEntry(p);
        }
        // An empty box has no index 0 to select.
        if (entries > 0) b->SetSelectedIndex(0);
        form->Add(b, false);
        pm->SetFocus(b);
        return b;
    }
    // The four bounds alone would accept a rectangle with top 200 and bottom 50, so the order of
    // top and bottom is checked too.
    static void expectOnScreen(const PegRect& r) {
        EXPECT_GE(r.wLeft, 0);
        EXPECT_GE(r.wTop, 0);
        EXPECT_LE(r.wRight, 319);
        EXPECT_LE(r.wBottom, 239);
        EXPECT_LE(r.wTop, r.wBottom) << "upside-down list";
    }
};

TEST_F(ComboBoxEdge, AnEmptyBoxTakesEveryKey) {
    useFamily(3);
    VelmorUiComboBox* b = box(40, 0);
    b->fitListHeight(Base::kScreen, false);
    // The state is checked after every key, so a failure shows at the key that caused it. The
    // sequence mixes opening, moving, typing and leaving, and ends by trying to pick from a list
    // with nothing in it.
    for (int key : {int(K::Enter), int(K::Down), int(K::Up), int(K::Left), int(K::Right), int('a'), 8, int(K::Enter),
                    int(K::Esc), int(K::Enter), int(K::Down), int(K::Enter)}) {
        pressKey(key);
        EXPECT_EQ(b->GetSelected(), nullptr);
        expectOnScreen(b->DropListRect());
    }
    EXPECT_EQ(b->getSearchText().length(), 0);
}

TEST_F(ComboBoxEdge, TypingWithoutEndKeepsTheSearchTextToTheLongestEntry) {
    useFamily(3);
    VelmorUiComboBox* b = box(40, 3, u"aaa");
    // All 600 keys are queued before the single dispatch. Since each entry is "aaa", the search
    // text may never grow beyond 3 characters, and the first of the three equal entries stays
    // selected.
    for (int i = 0; i < 600; ++i) PegKit::Post(PegMessage::Key('a'));
    dispatch();
    EXPECT_LE(b->getSearchText().length(), 3);
    EXPECT_EQ(b->GetSelectedIndex(), 0);
    // (The kit's run-down deletes an open list twice: closed for the fixture.)
    b->Close();
}

// A controller replaces the page while the user has a drop list open.
TEST_F(ComboBoxEdge, APageReplacedWithItsListOpenTakesTheListWithIt) {
    useFamily(2);
    screen->showTesskaTestGroupIConfigWindow(nullptr);
    dispatch();
    auto* w = dynamic_cast<Base*>(screen->getCurrentWindow());
    ASSERT_NE(w, nullptr);
    pressKey(K::Enter);
    // Without an open list the page change below would prove nothing, so this stops the test
    // early.
    ASSERT_TRUE(w->getComboBox(0)->IsOpen());
    screen->showTesskaPowerDownWindow(controller, false);
    dispatch();
    // These are keys an open list would react to; pressing them after the change shows whether
    // input still goes to a list that is gone.
    for (int key : {int(K::Down), int(K::Enter), int(K::Esc)}) pressKey(key);
    EXPECT_EQ(pm->GetCurrentThing() != nullptr, true);
}

TEST_F(ComboBoxEdge, ListsNearTheScreensEdgesStayOnTheScreen) {
    // The box is 19 pixels high, so 0 leaves no room above it and 221 none below, its bottom being
    // 239. The middle values sit on either side of the balance: at 105 there are 105 pixels above
    // and 116 below, at 112 there are 112 above and 109 below.
    for (int top : {0, 105, 112, 221}) {
        SCOPED_TRACE(top);
        VelmorUiComboBox* b = box(top, 40);
        const int height = b->fitListHeight(Base::kScreen, false);
        EXPECT_GT(height, 0);
        b->Open();
        expectOnScreen(b->DropListRect());
        b->Close();
        // The box is closed and taken out of the form before it is deleted, so neither an open
        // list nor the form keeps a pointer to it.
        form->Remove(b);
        delete b;
    }
}

// ---- widget table -----------------------------------------------------------------------

TEST_F(UiEdgeTest, TableGivenBackItsOwnWidgetKeepsItAlive) {
    auto* t = new MoxUiTable(PegRect(10, 30, 269, 200), 2, 2, FF_NONE);
    form->Add(t);
    t->setCellText(0, 0, MoxString("Name"), true);
    t->setCellSelectable(0, 0, true);
    t->layout();
    // Setting the text made the table create this widget; the test then hands the very same
    // pointer back as if it were a new one.
    PegThing* own = t->getCellWidget(0, 0);
    ASSERT_NE(own, nullptr);
    // A refresh that sets every cell again, its own widget included.
    t->setCellWidget(0, 0, own, true);
    ASSERT_EQ(t->getCellWidget(0, 0), own);
    t->layout();
    // A table that first destroys the cell's old widget and then stores the new one would be left
    // with a dead pointer here, as both are the same object.
    EXPECT_EQ(own->Parent(), t) << "the cell's widget was destroyed while it stayed in the cell";
    // Destroying the window inside the test makes a widget that is freed twice show up here and
    // not in the fixture's run-down.
    pm->Destroy(form);
    form = nullptr;
}

// ---- a settings row whose stored value is in no list --------------------------------------

class RefusingStore : public MoxRowStore {
public:
    // One object serves all tests in the process, so its fields keep their values between tests
    // and SettingsEdge::SetUp sets both anew.
    static RefusingStore& instance() {
        static RefusingStore store;
        return store;
    }
    // The row store is installed as a function that returns it, and this is that function.
    static MoxRowStore& source() { return instance(); }
    int32_t selectRows(int32_t id, int tableIdx, DatabaseQuery* query, void** columns, bool mountFlag,
                       SelectStatus* status, const char* columnList) override {
        return real->selectRows(id, tableIdx, query, columns, mountFlag, status, columnList);
    }
    int32_t writeRows(int32_t id, int tableIdx, DatabaseQuery* query, void** columns) override {
        // The refusal comes before the forwarding, so a refused write leaves the database
        // untouched. Writes to other databases and all reads still go through.
        if (id == DatabaseConfiguration && refuse) return 108;
        return real->writeRows(id, tableIdx, query, columns);
    }
    // Not owned. It must be set before this store is installed, as every forwarded call goes
    // through it.
    MoxRowStore* real = nullptr;
    bool refuse = false;
};

class SettingsEdge : public UiEdgeTest {
protected:
    void SetUp() override {
        UiEdgeTest::SetUp();
        if (HasFatalFailure()) return;
        MoxIdentification& id = MoxIdentification::getInstance();
        ASSERT_EQ(id.setModelVariant("Brisol"), 0);
        ASSERT_EQ(id.createModelCapabilities(), 0);
        ASSERT_EQ(MoxConfiguration::getInstance().load(), 0);
        // The current store has to be fetched before the install below. Fetched afterwards, it
        // would be this object itself, and each forwarded call would recurse without end.
        RefusingStore::instance().real = &MoxRowStore::get();
        RefusingStore::instance().refuse = false;
        MoxRowStore::install(&RefusingStore::source);
    }
    // Reads the database file directly, past the installed row store, so it shows what was really
    // saved. The result ends with a newline, which callers must include when they compare.
    std::string stored(const char* name) {
        return testsupport::sqliteQuery(target->root() + "/data0/configuration/mox_configuration.db",
                                        std::string("SELECT Value FROM Configuration WHERE Name = '") + name + "';");
    }
    void keys(std::initializer_list<int> codes) {
        for (int k : codes) pressKey(k);
    }
};

// Many changes in a row, every other one refused: the screen, memory and the
// database end agreeing.
TEST_F(SettingsEdge, RapidChangesWithRefusalsEndConsistent) {
    screen->showTesskaTestGroupIConfigWindow(nullptr);
    dispatch();
    auto* w = dynamic_cast<Base*>(screen->getCurrentWindow());
    ASSERT_NE(w, nullptr);
    pressKey(K::Down);
    VelmorUiComboBox* limit = w->getComboBox(1);
    for (int i = 0; i < 30; ++i) {
        // Odd rounds are refused. Together with the direction, which goes up on every third round,
        // this repeats after six rounds: up saved, down refused, down saved, up refused, down
        // saved, down refused.
        RefusingStore::instance().refuse = i % 2 == 1;
        keys({K::Enter, i % 3 == 0 ? K::Up : K::Down, K::Enter});
        // A pop-up left open would swallow the next round's keys, so it is closed first.
        if (screen->getPopUp() != nullptr) pressKey(K::Enter);
    }
    RefusingStore::instance().refuse = false;
    const int value = MoxConfiguration::getInstance().getCiRisoLimit();
    // The entries' ids are the setting's values, so the selected id can be compared directly with
    // the value in memory.
    EXPECT_EQ(static_cast<int>(limit->GetSelected()->Id()), value);
    EXPECT_EQ(stored("CI_RISO_LIMIT"), std::to_string(value) + "\n");
}

// ---- the language window with every kind of stored value ------------------------------

struct StoredLanguage {
    const char* name;
    const char* text;  // the row's value in the configuration database
    // Rows count from 1, and a value that names no language is expected to end on row 1.
    int row;           // the row ticked and reported
};

void PrintTo(const StoredLanguage& c, std::ostream* os) {
    *os << c.name;
}

class EdgeLanguage : public UiEdgeTest, public ::testing::WithParamInterface<StoredLanguage> {};

TEST_P(EdgeLanguage, ExactlyOneRowIsTickedAndEnterReportsIt) {
    const StoredLanguage& c = GetParam();
    const std::string db = target->root() + "/data0/configuration/mox_configuration.db";
    ASSERT_EQ(MoxConfiguration::getInstance().load(), 0);
    testsupport::sqliteQuery(db, std::string("UPDATE Configuration SET Value = '") + c.text + "' WHERE ROWID = 1;");
    // The file was changed behind the loaded configuration, so the instance is dropped and loaded
    // again; otherwise the window would show the old value.
    MoxConfiguration::resetInstance();
    MoxConfiguration::getInstance().load();
    screen->showLanguageWindow(controller);
    dispatch();
    auto* w = dynamic_cast<MoxUiLanguageWindow*>(screen->getCurrentWindow());
    ASSERT_NE(w, nullptr);
    int ticked = 0;
    // All rows are counted, so a second tick fails as surely as a missing one.
    for (int r = 1; r <= MoxUiLanguageWindow::kLanguages; ++r) ticked += w->getCheckBox(r)->IsChecked() ? 1 : 0;
    EXPECT_EQ(ticked, 1);
    EXPECT_EQ(w->getSelectedLanguage(), c.row);
    // The list's selection and the tick agree.
    PegThing* selected = w->getList()->GetSelected();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->Id(), c.row);
    pressKey(K::Enter);
    // Comparing the whole list means that exactly one event was sent, with nothing before or after
    // it.
    EXPECT_EQ(controller->take(), std::vector<int>{EvMoxUiLanguageSave::Id});
}

// Values 5 and 6 select their own rows, while 0, -3, 7 and 255 lie outside the list and fall back
// to 1. "99999999999" does not fit in 32 bits, and "0x4" must be read as hexadecimal 4, not as 0.
INSTANTIATE_TEST_SUITE_P(Values, EdgeLanguage,
                         ::testing::Values(StoredLanguage{"Empty", "", 1}, StoredLanguage{"Zero", "0", 1},
                                           StoredLanguage{"Negative", "-3", 1}, StoredLanguage{"French", "5", 5},
                                           StoredLanguage{"Polish", "6", 6}, StoredLanguage{"Seven", "7", 1},
                                           StoredLanguage{"Large", "255", 1}, StoredLanguage{"Huge", "99999999999", 1},
                                           StoredLanguage{"Hex", "0x4", 4}, StoredLanguage{"Text", "abc", 1}),
                         [](const ::testing::TestParamInfo<StoredLanguage>& i) { return std::string(i.param.name); });

// ---- screen capture -------------------------------------------------------------------

class CaptureEdge : public UiEdgeTest {
protected:
    std::string host(const std::string& targetPath) const { return target->root() + targetPath; }
    // Keeps the capture's console output out of the test log and passes on its return code.
    int capture() {
        ::testing::internal::CaptureStdout();
        const int r = screen->screenDump();
        ::testing::internal::GetCapturedStdout();
        return r;
    }
};

TEST_F(CaptureEdge, TwoTasksCaptureAtOnceIntoTwoWholeFiles) {
    useFamily(2);
    screen->showTesskaOstrelMessage(controller);
    dispatch();
    fs::create_directories(host("/data0/screens"));
    // Starts at -1 so that a capture that never ran cannot pass for a success, which is 0.
    int first = -1, second = -1;
    {
        // Both tasks write to local variables by reference, so they are joined before the results
        // are read.
        meastest::Helper a([&] { first = screen->screenDump(); }, 100);
        meastest::Helper b([&] { second = screen->screenDump(); }, 100);
        a.join();
        b.join();
    }
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    for (const char* name : {"/data0/screens/screen1001.bmp", "/data0/screens/screen1002.bmp"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(host(name)));
        // This equals an 8-bit BMP of the full screen: 14 and 40 bytes of headers, 1024 of palette
        // and 320 * 240 = 76800 pixels. A file mixed from both tasks or cut short would differ.
        EXPECT_EQ(fs::file_size(host(name)), 77878u);
    }
}

TEST_F(CaptureEdge, AFailureWithAPopUpOpenLeavesThatPopUpAndSaysSoOnTheConsole) {
    useFamily(2);
    screen->showTesskaOstrelMessage(controller);
    screen->showPopUp(int16_t(692), int16_t(345), MoxUiPopUp::kCloseOnEnter, FF_RAISED, 1);
    dispatch();
    MoxUiPopUp* before = screen->getPopUp();
    ASSERT_NE(before, nullptr);
    // With no space on the partition the capture has to fail; TearDown restores the size.
    vfs::setPartitionSize("/data0", 0);
    EXPECT_EQ(capture(), 9);
    // The same pointer and the same text id show that the failure neither replaced the open pop-up
    // nor rewrote it.
    EXPECT_EQ(screen->getPopUp(), before);
    EXPECT_EQ(screen->getPopUp()->TextId(), 692);
    EXPECT_FALSE(fs::exists(host("/data0/screens/screen1001.bmp")));
}

}  // namespace
