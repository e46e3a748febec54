// The smaller family's settings windows through the window manager: the
// rows each model and supply gets, what each row's list offers and shows,
// saving at once (read back from the configuration database after a
// reload), a refused save put back and shown, the focus moving between the
// rows, the quick-test options with the user's record, and the setup menu
// opening them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/DatabaseQuery.h"
#include "core/ErrorNumbers.h"
#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxRowStore.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextTable.h"
#include "platform/gui/PegVertList.h"
#include "storage/MoxUserManager.h"
#include "tests/support/Command.h"
#include "tests/ui/UiFixture.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/widgets/MoxUiMenu.h"
#include "ui/widgets/VelmorUiComboBox.h"
#include "ui/windows/MoxUiLanguageWindow.h"
#include "ui/windows/MoxUiNullWindow.h"
#include "ui/windows/TesskaUiQuickTestConfigWindow.h"
#include "ui/windows/TesskaUiRCDConfigWindow.h"
#include "ui/windows/TesskaUiSetupMenuWindow.h"
#include "ui/windows/TesskaUiSetupTestGroupBase.h"
#include "ui/windows/TesskaUiTestGroupIConfigWindow.h"
#include "ui/windows/TesskaUiTestGroupIECConfigWindow.h"
#include "ui/windows/TesskaUiTestGroupIIConfigWindow.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace settingswindowstest {
namespace {

namespace K = MoxUiKeys;
using Base = TesskaUiSetupTestGroupBase;

constexpr int kRefusal = 108;  // "Database Operation Failure"

// The program's row store with the configuration's writes counted, and
// refused while `refuseWith` is not 0.
class GuardedStore : public MoxRowStore {
public:
    // One object for the whole test program, so its counter and its refusal outlast a test and
    // SetUp has to reset them.
    static GuardedStore& instance() {
        static GuardedStore store;
        return store;
    }
    // Has the plain function form that MoxRowStore::install takes, returning the base type.
    static MoxRowStore& source() { return instance(); }
    // Reads are passed on even while writes are refused, so a window can still show what is
    // stored.
    int32_t selectRows(int32_t id, int tableIdx, DatabaseQuery* query, void** columns, bool mountFlag,
                       SelectStatus* status, const char* columnList) override {
        return real->selectRows(id, tableIdx, query, columns, mountFlag, status, columnList);
    }
    // A refused write returns before the counter is raised, so the count holds only writes that
    // were passed on. Other databases, such as the user's, are neither counted nor refused.
    int32_t writeRows(int32_t id, int tableIdx, DatabaseQuery* query, void** columns) override {
        if (id == DatabaseConfiguration) {
            if (refuseWith != 0) return refuseWith;
            ++configurationWrites;
        }
        return real->writeRows(id, tableIdx, query, columns);
    }

    // Must be set before the first read or write, as both go through it without a check.
    MoxRowStore* real = nullptr;
    int configurationWrites = 0;
    // An error number handed back in place of writing; 0 lets writes through.
    int refuseWith = 0;
};

// Encodes each 16-bit unit by itself as one, two or three bytes, up to the terminating zero.
// U+03A9 becomes 0xce 0xa9, and a null pointer becomes an empty string.
std::string utf8(const PEGCHAR* text) {
    std::string out;
    for (const PEGCHAR* p = text; p != nullptr && *p != 0; ++p) {
        const unsigned c = *p;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

std::string entryText(const VelmorUiComboBox* box, int index) {
    PegThing* e = box != nullptr ? box->EntryAt(index) : nullptr;
    return e != nullptr ? utf8(e->GetText()) : std::string("<none>");
}

// Goes by the box's selected index, so it gives the chosen entry's text and not what is drawn on
// the screen.
std::string shown(const VelmorUiComboBox* box) {
    return box != nullptr ? entryText(box, box->GetSelectedIndex()) : std::string("<none>");
}

class SettingsTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // A failed ASSERT in the base's SetUp returns only from there, so the rest has to be
        // skipped here.
        if (HasFatalFailure()) return;
        useModel("Brisol");
        ASSERT_EQ(MoxConfiguration::getInstance().load(), 0);
        GuardedStore& store = GuardedStore::instance();
        // Fetched before the guard is installed. Afterwards the guard would be given itself as the
        // real store and would pass its calls on to itself without end.
        store.real = &MoxRowStore::get();
        store.configurationWrites = 0;
        store.refuseWith = 0;
        MoxRowStore::install(&GuardedStore::source);
        // Stands in for the lead-null controller, so that the setup menu finds one to give to the
        // lead-null window.
        nullController = new uitest::Recorder;
        MoxControllerRegistry::set(MoxControllerId::Null, nullController);
    }
    void TearDown() override {
        // Taken out of the registry before it is deleted, so the registry does not keep a pointer
        // to a dead object. After an early return from SetUp the pointer is still null and the
        // delete does nothing.
        MoxControllerRegistry::set(MoxControllerId::Null, nullptr);
        delete nullController;
        UiTest::TearDown();
    }

    // Has to run before a window is shown, as the rows and labels follow the model and keypad. The
    // keypad type indexes the three layouts, so it must be 0, 1 or 2; 1, the default, is "UK".
    void useModel(const char* model, int keypadType = 1) {
        MoxIdentification& id = MoxIdentification::getInstance();
        ASSERT_EQ(id.setModelVariant(model), 0);
        ASSERT_EQ(id.createModelCapabilities(), 0);
        ASSERT_EQ(id.getFamily(), 2);
        const char* const layouts[] = {"INT", "UK", "AZERTY"};
        id.setKeypadType(layouts[keypadType]);
    }

    // Null when the window in front is of another kind, which the tests check before using it.
    template <typename W>
    W* current() {
        return dynamic_cast<W*>(screen->getCurrentWindow());
    }
    void keys(const std::vector<int>& codes) {
        for (int k : codes) pressKey(k);
    }
    PegThing* focus() const { return pm->GetCurrentThing(); }
    // The value of a setting as the configuration database holds it.
    std::string stored(const char* name) {
        // The answer ends with a newline, so expected values are written as "500\n".
        return testsupport::sqliteQuery(target->root() + "/data0/configuration/mox_configuration.db",
                                        std::string("SELECT Value FROM Configuration WHERE Name = '") + name + "';");
    }
    // The settings as the next start reads them.
    static MoxConfiguration& reloaded() {
        // Drops the settings in memory, so that load() has to fetch them from the database.
        // References taken from getInstance() before this call should not be used after it.
        MoxConfiguration::resetInstance();
        EXPECT_EQ(MoxConfiguration::getInstance().load(), 0);
        return MoxConfiguration::getInstance();
    }
    int writes() const { return GuardedStore::instance().configurationWrites; }
    // The box's list: at most the room from the box's top to the window's
    // bottom (239 as the window manager builds it) less `margin`, and within
    // the screen.
    static void expectListLimit(VelmorUiComboBox* box, const PegThing* window, int margin) {
        // Where the window manager built the window, at the screen's top.
        const int top = box->GetReal().wTop - window->GetReal().wTop;
        // A box 100 pixels below the window's top with a margin of 35 gets 239 - 100 - 35 = 104.
        // Where the sum falls to zero or below, the limit is 1.
        const int limit = std::max(1, 239 - top - margin);
        EXPECT_EQ(box->getListHeightLimit(), limit);
        EXPECT_LE(box->GetListHeight(), limit);
        // The list as it opens: within the limit, but never less than one
        // entry (and its margin).
        const PegRect list = box->DropListRect();
        // A box below the threshold opens its list upward. For a list that opens downward the
        // box's own height is added, because the limit is counted from the box's top.
        const bool upward = box->GetReal().wTop > VelmorUiComboBox::kUpwardThreshold;
        // The height of the first entry plus 6 for the margin, or 0 for an empty box. It wins over
        // a limit too small to hold a single entry.
        const int oneEntry = box->EntryCount() > 0 ? box->EntryAt(0)->GetReal().Height() + 6 : 0;
        EXPECT_LE(list.Height() + (upward ? 0 : box->GetReal().Height()), std::max(limit + 1, oneEntry))
            << "top " << top << ", limit " << limit;
        EXPECT_TRUE(PegRect(0, 0, 319, 239).Contains(list));
    }

    uitest::Recorder* nullController = nullptr;
};

// ---- Rows of the test-group windows -----------------------------------------

// Opens one settings window without a controller. Plain functions rather than
// member pointers: GCC's undefined-behaviour checks misread a call through a
// member pointer to the window manager in these parameterised cases.
using Show = void (*)(MoxUiScreen&);
void showClassI(MoxUiScreen& s) {
    s.showTesskaTestGroupIConfigWindow(nullptr);
}
void showClassII(MoxUiScreen& s) {
    s.showTesskaTestGroupIIConfigWindow(nullptr);
}
void showIec(MoxUiScreen& s) {
    s.showTesskaTestGroupIECConfigWindow(nullptr);
}
void showRcd(MoxUiScreen& s) {
    s.showTesskaRCDConfigWindow(nullptr);
}

// The rows one window must have for a given model and keypad. Row ids say which setting a row is
// for, and positions say where it stands; they differ once a model leaves a row out.
struct RowsCase {
    const char* name;
    const char* model;
    int keypad;
    Show show;
    int16_t tab;
    std::vector<int> rowIds;
    std::vector<int> labels;
    int firstTop;  // the first combo box's top below the page's top
    int pitch;
};

class SettingsRowsTest : public SettingsTest, public ::testing::WithParamInterface<RowsCase> {};

TEST_P(SettingsRowsTest, EachModelAndKeypadGetsItsRows) {
    const RowsCase& c = GetParam();
    // Replaces the model chosen in SetUp before the window is built.
    useModel(c.model, c.keypad);
    c.show(*screen);
    auto* w = current<Base>();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getTabTextId(), c.tab);
    // Stops the test on a mismatch, as the loop below indexes the expected lists by the window's
    // row count.
    ASSERT_EQ(w->getRowCount(), static_cast<int>(c.rowIds.size()));
    const PegRect page = w->GetClient();
    for (int i = 0; i < w->getRowCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w->getRowId(i), c.rowIds[i]);
        ASSERT_NE(w->getLabel(i), nullptr);
        EXPECT_EQ(w->getLabel(i)->TextId(), c.labels[i]);
        // The label is numbered by position but the box by row id. On the model with nine rows,
        // position 5 has label id 6 and box id 7.
        EXPECT_EQ(w->getLabel(i)->Id(), i + 1);
        EXPECT_EQ(w->getLabel(i)->GetFont(), 36);
        VelmorUiComboBox* box = w->getComboBox(i);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->Id(), c.rowIds[i]);
        EXPECT_EQ(box->GetReal().wTop - page.wTop, c.firstTop + c.pitch * i);
        EXPECT_TRUE(PegRect(0, 0, 319, 239).Contains(box->GetReal()));
        // Its list is no higher than the room from its top down to the
        // window's bottom (239 as the window manager builds it) less 35.
        expectListLimit(box, w, 35);
    }
    // The first row has the focus.
    EXPECT_EQ(focus(), w->getComboBox(0));
    // One past the last row gives null, so a caller may ask without checking the count first.
    EXPECT_EQ(w->getComboBox(w->getRowCount()), nullptr);
}

// Stands before the table that copies it, because objects in one file are initialised in the order
// they are written.
const std::vector<int> kClassIRows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
// Keypad 0 swaps most labels for the text one number lower, such as 264 for 265, but leaves 153
// and 146 as they are. For the IEC window the keypad also changes the tab text, 166 or 289.
// "Halvet" loses row 6 and its label, and the rows below move up without a gap. The pitch of the
// single RCD row has no effect.
const RowsCase kRowsCases[] = {
    {"ClassIWithEarthBond",
     "Brisol",
     1,
     showClassI,
     288,
     kClassIRows,
     {265, 257, 267, 276, 272, 278, 320, 315, 153, 146},
     10,
     19},
    {"ClassIWithEarthBondKeypadInt",
     "Brisol",
     0,
     showClassI,
     288,
     kClassIRows,
     {264, 256, 266, 275, 271, 277, 319, 314, 153, 146},
     10,
     19},
    {"ClassIWithoutEarthBondHasNineRows",
     "Halvet",
     1,
     showClassI,
     288,
     {1, 2, 3, 4, 5, 7, 8, 9, 10},
     {265, 257, 267, 276, 272, 320, 315, 153, 146},
     10,
     19},
    {"IecWithEarthBond", "Dorvan", 1, showIec, 166, {1, 2, 3, 4, 5, 6}, {265, 257, 267, 276, 272, 278}, 10, 25},
    {"IecKeypadInt", "Dorvan", 0, showIec, 289, {1, 2, 3, 4, 5, 6}, {264, 256, 266, 275, 271, 277}, 10, 25},
    {"IecWithoutEarthBond", "Halvet", 1, showIec, 166, {1, 2, 3, 4, 5}, {265, 257, 267, 276, 272}, 10, 25},
    {"ClassII", "Brisol", 1, showClassII, 290, {1, 2, 3, 4, 5}, {265, 257, 267, 320, 315}, 30, 25},
    {"ClassIIKeypadInt", "Halvet", 0, showClassII, 290, {1, 2, 3, 4, 5}, {264, 256, 266, 319, 314}, 30, 25},
    {"Rcd", "Brisol", 1, showRcd, 291, {1}, {207}, 30, 0},
};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Windows, SettingsRowsTest, ::testing::ValuesIn(kRowsCases),
                         [](const ::testing::TestParamInfo<RowsCase>& i) { return std::string(i.param.name); });

// ---- What each list offers ----------------------------------------------------

struct ListCase {
    const char* name;
    Show show;
    // The row's place in the window counted from 0, not its row id.
    int position;
    int count;
    const char* first;
    // The entry's id, which is also the value saved when the entry is chosen.
    int firstValue;
    const char* last;
    int lastValue;
};

class SettingsListTest : public SettingsTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(SettingsListTest, TheRowOffersItsValues) {
    const ListCase& c = GetParam();
    c.show(*screen);
    auto* w = current<Base>();
    ASSERT_NE(w, nullptr);
    VelmorUiComboBox* box = w->getComboBox(c.position);
    ASSERT_NE(box, nullptr);
    // Stops the test on a wrong count, because the last entry is then read by index without a null
    // check.
    ASSERT_EQ(box->EntryCount(), c.count);
    EXPECT_EQ(entryText(box, 0), c.first);
    EXPECT_EQ(box->EntryAt(0)->Id(), c.firstValue);
    EXPECT_EQ(entryText(box, c.count - 1), c.last);
    EXPECT_EQ(box->EntryAt(c.count - 1)->Id(), c.lastValue);
    EXPECT_EQ(box->EntryAt(0)->GetFont(), 35);
}

// The ids are whole numbers in a finer unit than the text: 25 stands for 0.25 megohm and 0.25 mA,
// 50 for 0.05 ohm, and 60 seconds for "1 m". "Off" is 999 and comes first where it is offered,
// which is why those lists are one entry longer than the IEC ones. Bond current ids do not follow
// the list order, so an id must not be taken for an index.
const ListCase kListCases[] = {
    {"ClassIInsulationTimeWithOff", showClassI, 0, 9, "Off", 999, "20 s", 20},
    {"ClassIInsulationLimit", showClassI, 1, 12, "0.25 M\u03a9", 25, "50 M\u03a9", 5000},
    {"ClassIInsulationVoltage", showClassI, 2, 2, "Class I 250V", 1, "Class I 500V", 2},
    {"ClassIBondTime", showClassI, 3, 18, "Off", 999, "1 m", 60},
    {"ClassIBondLimit", showClassI, 4, 15, "0.05 \u03a9", 50, "10 \u03a9", 10000},
    {"ClassIBondCurrent", showClassI, 5, 3, "200mA Continuity", 3, "25Amp Earth Bond", 2},
    {"ClassILoadTime", showClassI, 6, 18, "Off", 999, "1 m", 60},
    {"ClassILoadLimit", showClassI, 7, 14, "50 VA", 50, "3700 VA", 3700},
    {"ClassILeakageTime", showClassI, 8, 18, "Off", 999, "1 m", 60},
    {"ClassILeakageLimit", showClassI, 9, 12, "0.25 mA", 25, "15 mA", 1500},
    {"IecInsulationTimeWithoutOff", showIec, 0, 8, "1 s", 1, "20 s", 20},
    {"IecInsulationVoltageClassILabels", showIec, 2, 2, "Class I 250V", 1, "Class I 500V", 2},
    {"IecBondTimeWithoutOff", showIec, 3, 17, "1 s", 1, "1 m", 60},
    {"ClassIIInsulationTimeWithOff", showClassII, 0, 9, "Off", 999, "20 s", 20},
    {"ClassIIInsulationVoltage", showClassII, 2, 2, "Class II 250V", 1, "Class II 500V", 2},
    {"ClassIILoadLimit", showClassII, 4, 14, "50 VA", 50, "3700 VA", 3700},
    {"RcdSequence", showRcd, 0, 2, "Full Sequence", 2, "30mA Test", 1},
};

INSTANTIATE_TEST_SUITE_P(Lists, SettingsListTest, ::testing::ValuesIn(kListCases),
                         [](const ::testing::TestParamInfo<ListCase>& i) { return std::string(i.param.name); });

// With only the 110 V socket usable the load limits end at 1800 VA.
struct SupplyCase {
    const char* name;
    double mainsVolts;
    int workingVolts;
    bool socket110;
    int count;
    const char* last;
};

class SettingsSupplyTest : public SettingsTest, public ::testing::WithParamInterface<SupplyCase> {};

TEST_P(SettingsSupplyTest, LoadLimitsFollowTheUsableSocket) {
    const SupplyCase& c = GetParam();
    // The supply is set and the hardware started on it before a window is shown, since the list of
    // load limits is made for the socket found usable.
    useSupply(c.mainsVolts, 50, c.workingVolts, 50, c.socket110);
    initHardware();
    for (Show show : {Show{showClassI}, Show{showClassII}}) {
        show(*screen);
        auto* w = current<Base>();
        ASSERT_NE(w, nullptr);
        const int position = w->getTabTextId() == 288 ? 7 : 4;
        VelmorUiComboBox* box = w->getComboBox(position);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->EntryCount(), c.count);
        EXPECT_EQ(entryText(box, box->EntryCount() - 1), c.last);
    }
}

// The shorter list needs both 110 V mains and the 110 V socket. With 230 V mains, or without that
// socket, all 14 limits are offered.
INSTANTIATE_TEST_SUITE_P(Supplies, SettingsSupplyTest,
                         ::testing::Values(SupplyCase{"Only110V", 110, 230, true, 10, "1800 VA"},
                                           SupplyCase{"Mains230V", 230, 230, true, 14, "3700 VA"},
                                           SupplyCase{"No110VSocket", 110, 230, false, 14, "3700 VA"}),
                         [](const ::testing::TestParamInfo<SupplyCase>& i) { return std::string(i.param.name); });

// ---- What a row shows and saves -----------------------------------------------

TEST_F(SettingsTest, AValueInNoListShowsTheFirstEntryAndIsNotSaved) {
    // Above 5000, the largest limit in the list, and set in memory before the window reads it.
    MoxConfiguration::getInstance().setCiRisoLimit(7000);
    screen->showTesskaTestGroupIConfigWindow(nullptr);
    auto* w = current<Base>();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getComboBox(1)->GetSelectedIndex(), 0);
    EXPECT_EQ(shown(w->getComboBox(1)), "0.25 M\u03a9");
    // Moving over the rows, and opening and closing the list on that entry, saves nothing.
    keys({K::Down, K::Enter, K::Enter, K::Down, K::Up, K::Enter, K::Esc});
    EXPECT_EQ(writes(), 0);
    // The entry shown is only a stand-by for display; the value in force is left alone until the
    // user picks a different entry.
    EXPECT_EQ(MoxConfiguration::getInstance().getCiRisoLimit(), 7000);
    EXPECT_EQ(shown(w->getComboBox(1)), "0.25 M\u03a9");
}

TEST_F(SettingsTest, ChoosingTheStoredEntrySavesNothing) {
    screen->showTesskaTestGroupIConfigWindow(nullptr);
    auto* w = current<Base>();
    ASSERT_NE(w, nullptr);
    const int before = w->getComboBox(0)->GetSelectedIndex();
    // Two steps down and two up end on the entry the list opened with, so Enter confirms what is
    // already stored.
    keys({K::Enter, K::Down, K::Down, K::Up, K::Up, K::Enter});
    EXPECT_EQ(w->getComboBox(0)->GetSelectedIndex(), before);
    EXPECT_EQ(writes(), 0);
    // The window's own store is told the value in force: nothing to save.
    EXPECT_EQ(w->saveSetting(1, MoxConfiguration::getInstance().getCiRisoTime()), 0);
    EXPECT_EQ(writes(), 0);
    // A row the window does not have.
    EXPECT_EQ(w->saveSetting(11, 5), Base::kNoSuchRow);
}

TEST_F(SettingsTest, TheBaseStoresNothing) {
    // Adds no rows and overrides nothing, so the calls below reach the base's own behaviour.
    struct Bare : Base {
        Bare() : Base(PegRect(0, 0, 279, 239), 1) {}
    } bare;
    EXPECT_EQ(bare.saveSetting(1, 5), 113);
    EXPECT_EQ(bare.getRowCount(), 0);
}

// One row changed by keys alone. The setting is named twice: by its name in the database and by a
// function that reads it from memory, so both copies can be checked.
struct SaveCase {
    const char* name;
    const char* model;
    Show show;
    int position;
    std::vector<int> keys;  // from the row, list closed
    const char* setting;
    std::function<int(const MoxConfiguration&)> get;
    // The value the test database starts with; the key steps are counted from it.
    int before;
    int after;
    const char* shows;
};

class SettingsSaveTest : public SettingsTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SettingsSaveTest, AChangedChoiceIsSavedAtOnceAndReadBackAfterARestart) {
    const SaveCase& c = GetParam();
    useModel(c.model);
    c.show(*screen);
    auto* w = current<Base>();
    ASSERT_NE(w, nullptr);
    // The focus starts on the first row, so as many Downs as the position number lead to the
    // wanted row.
    for (int i = 0; i < c.position; ++i) pressKey(K::Down);
    ASSERT_EQ(focus(), w->getComboBox(c.position));
    // Checked first, so that a changed starting value is reported as such and not as a wrong
    // result of the keys.
    ASSERT_EQ(c.get(MoxConfiguration::getInstance()), c.before);
    for (int k : c.keys) pressKey(k);
    EXPECT_FALSE(w->getComboBox(c.position)->IsOpen());
    EXPECT_EQ(shown(w->getComboBox(c.position)), c.shows);
    EXPECT_EQ(c.get(MoxConfiguration::getInstance()), c.after);
    // Exactly one write: moving through the list saves nothing, and the choice is not written
    // twice.
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(stored(c.setting), std::to_string(c.after) + "\n");
    // Comes after the checks on memory and database, because it throws the settings in memory away
    // and reads them anew.
    EXPECT_EQ(c.get(reloaded()), c.after);
    EXPECT_EQ(screen->getPopUp(), nullptr);
}

// Five Ups from "5 s" reach "Off", the first entry, and one Down reaches "10 s". In an open list
// Right moves on like Down and Left moves back like Up, so 100 becomes 50 in the IEC bond limit.
// The leakage limit is at position 8 on "Halvet" and not 9, because that model has no row 6.
const SaveCase kSaveCases[] = {
    {"ClassIInsulationTime",
     "Brisol",
     showClassI,
     0,
     {K::Enter, K::Down, K::Enter},
     "CI_RISO_TIME",
     [](const MoxConfiguration& m) { return m.getCiRisoTime(); },
     5,
     10,
     "10 s"},
    {"ClassIInsulationTimeOff",
     "Brisol",
     showClassI,
     0,
     {K::Enter, K::Up, K::Up, K::Up, K::Up, K::Up, K::Enter},
     "CI_RISO_TIME",
     [](const MoxConfiguration& m) { return m.getCiRisoTime(); },
     5,
     999,
     "Off"},
    {"ClassIBondCurrentByRightArrow",
     "Brisol",
     showClassI,
     5,
     {K::Enter, K::Right, K::Enter},
     "CI_RPE_TYPE",
     [](const MoxConfiguration& m) { return m.getCiRpeType(); },
     1,
     2,
     "25Amp Earth Bond"},
    {"ClassILeakageLimit",
     "Halvet",
     showClassI,
     8,
     {K::Enter, K::Down, K::Enter},
     "CI_IPE_LIMIT",
     [](const MoxConfiguration& m) { return m.getCiIpeLimit(); },
     200,
     350,
     "3.5 mA"},
    {"IecBondLimit",
     "Dorvan",
     showIec,
     4,
     {K::Enter, K::Left, K::Enter},
     "IEC_RPE_LIMIT",
     [](const MoxConfiguration& m) { return m.getIecRpeLimit(); },
     100,
     50,
     "0.05 \u03a9"},
    {"ClassIILoadLimit",
     "Brisol",
     showClassII,
     4,
     {K::Enter, K::Up, K::Enter},
     "CII_VA_LIMIT",
     [](const MoxConfiguration& m) { return m.getCiiVaLimit(); },
     3000,
     2500,
     "2500 VA"},
    {"RcdSequence",
     "Brisol",
     showRcd,
     0,
     {K::Enter, K::Down, K::Enter},
     "RCD_TEST_SEQUENCE",
     [](const MoxConfiguration& m) { return m.getRcdTestSequence(); },
     2,
     1,
     "30mA Test"},
};

INSTANTIATE_TEST_SUITE_P(Rows, SettingsSaveTest, ::testing::ValuesIn(kSaveCases),
                         [](const ::testing::TestParamInfo<SaveCase>& i) { return std::string(i.param.name); });

TEST_F(SettingsTest, ARefusedSaveKeepsTheOldValueAndEntryAndShowsTheError) {
    screen->showTesskaTestGroupIConfigWindow(nullptr);
    auto* w = current<Base>();
    ASSERT_NE(w, nullptr);
    pressKey(K::Down);
    VelmorUiComboBox* limit = w->getComboBox(1);
    ASSERT_EQ(focus(), limit);
    ASSERT_EQ(shown(limit), "5 M\u03a9");
    // Switched on only now, after the window has been built and the starting entry checked.
    GuardedStore::instance().refuseWith = kRefusal;
    keys({K::Enter, K::Down, K::Enter});
    // Not in force, not stored, not shown as chosen.
    EXPECT_EQ(MoxConfiguration::getInstance().getCiRisoLimit(), 500);
    EXPECT_EQ(stored("CI_RISO_LIMIT"), "500\n");
    EXPECT_EQ(shown(limit), "5 M\u03a9");
    EXPECT_FALSE(limit->IsOpen());
    // The user is told why.
    MoxUiPopUp* popUp = screen->getPopUp();
    ASSERT_NE(popUp, nullptr);
    // The message is looked up from the error number the store returned, so the store's own reason
    // reaches the user.
    EXPECT_EQ(utf8(popUp->GetMessage()), utf8(PegTextTable::Lookup(getErrorTextId(kRefusal))));
    // Enter closes it; the row has the focus again and Esc on it restores
    // the entry still stored.
    pressKey(K::Enter);
    EXPECT_EQ(screen->getPopUp(), nullptr);
    EXPECT_EQ(focus(), limit);
    // Two steps away and then Esc: the list must fall back to the stored entry, not to the one
    // that was refused.
    keys({K::Enter, K::Down, K::Down, K::Esc});
    EXPECT_EQ(shown(limit), "5 M\u03a9");
    // Once the store takes writes again the same choice is saved.
    GuardedStore::instance().refuseWith = 0;
    // The same keys as in the refused attempt. They lead to 700 only if the list again starts from
    // 500.
    keys({K::Enter, K::Down, K::Enter});
    EXPECT_EQ(MoxConfiguration::getInstance().getCiRisoLimit(), 700);
    EXPECT_EQ(stored("CI_RISO_LIMIT"), "700\n");
    // Read anew from the database, so the second attempt was really stored and not just put in
    // force.
    EXPECT_EQ(reloaded().getCiRisoLimit(), 700);
}

// ---- Focus ----------------------------------------------------------------------

struct FocusCase {
    const char* name;
    const char* model;
    Show show;
    std::vector<int> keys;
    // A position counted from 0, which getFocusedRow() must report as well.
    int position;  // where the focus ends
};

class SettingsFocusTest : public SettingsTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(SettingsFocusTest, ArrowsMoveBetweenTheRowsAndWrap) {
    const FocusCase& c = GetParam();
    useModel(c.model);
    c.show(*screen);
    auto* w = current<Base>();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(focus(), w->getComboBox(0));
    keys(c.keys);
    EXPECT_EQ(focus(), w->getComboBox(c.position));
    EXPECT_EQ(w->getFocusedRow(), c.position);
    // Walking over the rows, or through an open list left with Esc, must not save anything.
    EXPECT_EQ(writes(), 0);
}

// Nine Downs on nine rows pass position 8 after eight and wrap to 0 with the ninth. Two Ups in the
// six IEC rows go to 5 and then 4. With a single row both arrows end where they began. While a
// list is open the arrows belong to it, so the focus stays on its row.
const FocusCase kFocusCases[] = {
    {"UpOnTheFirstRowGoesToTheLast", "Brisol", showClassI, {K::Up}, 9},
    {"UpOnTheFirstOfNineRows", "Halvet", showClassI, {K::Up}, 8},
    {"DownOnTheLastRowGoesToTheFirst",
     "Halvet",
     showClassI,
     {K::Down, K::Down, K::Down, K::Down, K::Down, K::Down, K::Down, K::Down, K::Down},
     0},
    {"DownThenUp", "Brisol", showClassI, {K::Down, K::Down, K::Up}, 1},
    {"LeftAndRightStay", "Brisol", showClassI, {K::Down, K::Left, K::Right}, 1},
    {"ClassIIUpWraps", "Brisol", showClassII, {K::Up}, 4},
    {"IecUpWraps", "Dorvan", showIec, {K::Up, K::Up}, 4},
    {"RcdStaysOnItsRow", "Brisol", showRcd, {K::Up, K::Down}, 0},
    {"ArrowsInAnOpenListDoNotMove", "Brisol", showClassI, {K::Enter, K::Down, K::Up, K::Esc}, 0},
};

INSTANTIATE_TEST_SUITE_P(Keys, SettingsFocusTest, ::testing::ValuesIn(kFocusCases),
                         [](const ::testing::TestParamInfo<FocusCase>& i) { return std::string(i.param.name); });

TEST_F(SettingsTest, EscWithoutAControllerGoesToTheWindowManager) {
    screen->showTesskaTestGroupIConfigWindow(nullptr);
    ASSERT_NE(current<Base>(), nullptr);
    EXPECT_EQ(screen->getCurrentWindow()->getController(), nullptr);
    // Throws away whatever opening the window reported, so the next check sees only the event from
    // Esc.
    controller->take();
    pressKey(K::Esc);
    EXPECT_EQ(controller->take(), std::vector<int>{EvMoxUiBack::Id});
}

// ---- Quick-test options ------------------------------------------------------------

class QuickTestOptionsTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        if (HasFatalFailure()) return;
        bool required = false;
        // The answer itself is not used; the call only has to succeed before the current user is
        // asked for.
        ASSERT_EQ(MoxUserManager::getInstance().isLoginRequired(required), 0);
        UserRecord user;
        ASSERT_EQ(MoxUserManager::getInstance().getCurrentUser(user), 0);
        // Kept so that the tests can read and change this user's row directly in the database.
        userIdx = user.UserIdx;
    }
    // Must come before show(), as the window decides on its last rows while it is being built.
    void fitted(bool schuko, bool relay) {
        MoxIdentification& id = MoxIdentification::getInstance();
        id.setSchukoFitted(schuko);
        id.setRelayFitted(relay);
    }
    TesskaUiQuickTestConfigWindow* show() {
        screen->showTesskaQuickTestConfigWindow(nullptr);
        return current<TesskaUiQuickTestConfigWindow>();
    }
    // Reads the row in the database, not the record the user manager holds; the two differ on
    // purpose in one of the tests.
    std::string storedUserSettings() {
        return testsupport::sqliteQuery(target->root() + "/data0/configuration/user.db",
                                        "SELECT Settings FROM User WHERE UserIdx = " + std::to_string(userIdx) + ";");
    }
    int userIdx = 0;
};

// Positions are fixed for each option, and one that is not fitted is left out. This is why the box
// positions can jump from 4 to 7.
struct FittedCase {
    const char* name;
    bool schuko;
    bool relay;
    std::vector<int> labels;  // text ids in position order
    std::vector<int> boxes;   // positions with a combo box
};

class QuickTestRowsTest : public QuickTestOptionsTest, public ::testing::WithParamInterface<FittedCase> {};

TEST_P(QuickTestRowsTest, RowsFollowTheFittedSocketsAndRelay) {
    const FittedCase& c = GetParam();
    fitted(c.schuko, c.relay);
    TesskaUiQuickTestConfigWindow* w = show();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getTabTextId(), 322);
    EXPECT_EQ(w->getLabelCount(), static_cast<int>(c.labels.size()));
    EXPECT_EQ(w->getComboBoxCount(), static_cast<int>(c.boxes.size()));
    std::vector<int> labels, boxes;
    const PegRect page = w->GetClient();
    // Counts only the labels that exist, so the rows close up. With just the Schuko option,
    // position 7 is the seventh label and lies at 8 + 25 * 6 = 158; with the relay too it is the
    // eighth, at 183.
    int k = 0;
    for (int p = 0; p < TesskaUiQuickTestConfigWindow::kPositions; ++p) {
        if (PegPrompt* l = w->getLabel(p)) {
            labels.push_back(l->TextId());
            EXPECT_EQ(l->Id(), p + 1);
            EXPECT_EQ(l->GetReal().wTop - page.wTop, 8 + 25 * k++);
            // 70 pixels wide: the longer labels are cut at its edge.
            EXPECT_EQ(l->GetReal().wLeft - page.wLeft, 20);
            EXPECT_EQ(l->GetReal().wRight - page.wLeft, 90);
            EXPECT_EQ(l->GetReal().wBottom - l->GetReal().wTop, 25);
        }
        if (VelmorUiComboBox* b = w->getComboBox(p)) {
            boxes.push_back(p);
            // Ids follow the position and not the row on the screen, so position 7 keeps id 17
            // wherever it is drawn.
            EXPECT_EQ(b->Id(), 10 + p);
            // Level with its label (the options' heading takes a row).
            ASSERT_NE(w->getLabel(p), nullptr);
            EXPECT_EQ(b->GetReal().wTop, w->getLabel(p)->GetReal().wTop);
            EXPECT_EQ(b->GetReal().wLeft - page.wLeft, 205);
            expectListLimit(b, w, 40);
        }
    }
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(boxes, c.boxes);
    // Position 0 has a label but no list, so the focus starts at position 1.
    EXPECT_EQ(focus(), w->getComboBox(1));
    // Up from the first list wraps to the last, Down from there back.
    pressKey(K::Up);
    // The last list depends on what is fitted: position 4, 6 or 7.
    EXPECT_EQ(focus(), w->getComboBox(c.boxes.back()));
    pressKey(K::Down);
    EXPECT_EQ(focus(), w->getComboBox(1));
}

TEST_F(QuickTestOptionsTest, LooksAsReviewed) {
    fitted(true, true);
    // 60 and 0 are shown as "1m" and "Infinite", so the picture covers both special texts among
    // the durations.
    MoxConfiguration::getInstance().setRpeTestTime(60);
    MoxConfiguration::getInstance().setIpeTestTime(0);
    TesskaUiQuickTestConfigWindow* w = show();
    ASSERT_NE(w, nullptr);
    pressKey(K::Down);
    expectMatchesReference("quick_test_options_window", PegRect(0, 0, 319, 239));
}

// Either option brings in the heading 294 as well, and it appears once when both are fitted.
INSTANTIATE_TEST_SUITE_P(
    Fitted, QuickTestRowsTest,
    ::testing::Values(FittedCase{"Neither", false, false, {186, 265, 276, 320, 154}, {1, 2, 3, 4}},
                      FittedCase{"Relay", false, true, {186, 265, 276, 320, 154, 294, 930}, {1, 2, 3, 4, 6}},
                      FittedCase{"Schuko", true, false, {186, 265, 276, 320, 154, 294, 977}, {1, 2, 3, 4, 7}},
                      FittedCase{"Both", true, true, {186, 265, 276, 320, 154, 294, 930, 977}, {1, 2, 3, 4, 6, 7}}),
    [](const ::testing::TestParamInfo<FittedCase>& i) { return std::string(i.param.name); });

TEST_F(QuickTestOptionsTest, KeypadIntNamesTheTestsBySymbol) {
    useModel("Brisol", 0);
    TesskaUiQuickTestConfigWindow* w = show();
    ASSERT_NE(w, nullptr);
    // Each test label is one number lower than with the default keypad, 264 for 265 for example,
    // while the heading 186 stays the same.
    const int expected[] = {186, 264, 275, 319, 153};
    for (int p = 0; p < 5; ++p) EXPECT_EQ(w->getLabel(p)->TextId(), expected[p]);
}

// The duration is set in memory and the window then opened, so only the way from the setting to
// the shown entry is tested.
struct DurationCase {
    const char* name;
    int position;
    std::function<void(MoxConfiguration&, int)> set;
    int value;
    const char* shows;
    int count;
};

class QuickTestDurationTest : public QuickTestOptionsTest, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(QuickTestDurationTest, TheStoredDurationIsShown) {
    const DurationCase& c = GetParam();
    c.set(MoxConfiguration::getInstance(), c.value);
    TesskaUiQuickTestConfigWindow* w = show();
    ASSERT_NE(w, nullptr);
    VelmorUiComboBox* box = w->getComboBox(c.position);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(shown(box), c.shows);
    EXPECT_EQ(box->EntryCount(), c.count);
    // Here the open-ended entry comes last and has id 0, unlike the test-group lists, whose "Off"
    // comes first with 999.
    EXPECT_EQ(entryText(box, c.count - 1), "Infinite");
    EXPECT_EQ(box->EntryAt(c.count - 1)->Id(), 0);
}

// Shared by the four cases that differ only in the duration they set.
const auto kSetRpe = [](MoxConfiguration& m, int v) { m.setRpeTestTime(v); };
// 45 is in no list, so the first entry is shown, as in the test-group windows. The insulation list
// has 9 entries and the leakage list 11, against 18 in the other two.
const DurationCase kDurationCases[] = {
    {"RpeOneMinute", 2, kSetRpe, 60, "1m", 18},
    {"RpeInfinite", 2, kSetRpe, 0, "Infinite", 18},
    {"RpeSevenSeconds", 2, kSetRpe, 7, "7s", 18},
    {"RpeNotInTheListShowsTheFirst", 2, kSetRpe, 45, "1s", 18},
    {"RisoTwentySeconds", 1, [](MoxConfiguration& m, int v) { m.setRisoTestTime(v); }, 20, "20s", 9},
    {"VaInfinite", 3, [](MoxConfiguration& m, int v) { m.setVaTestTime(v); }, 0, "Infinite", 18},
    {"IpeTenSeconds", 4, [](MoxConfiguration& m, int v) { m.setIpeTestTime(v); }, 10, "10s", 11},
};

INSTANTIATE_TEST_SUITE_P(Durations, QuickTestDurationTest, ::testing::ValuesIn(kDurationCases),
                         [](const ::testing::TestParamInfo<DurationCase>& i) { return std::string(i.param.name); });

TEST_F(QuickTestOptionsTest, AChangedDurationIsSavedAtOnce) {
    TesskaUiQuickTestConfigWindow* w = show();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(MoxConfiguration::getInstance().getRpeTestTime(), 5);
    // One Down goes from position 1 to position 2, and two Ups in its list go from 5 to 3 seconds.
    keys({K::Down, K::Enter, K::Up, K::Up, K::Enter});
    EXPECT_EQ(shown(w->getComboBox(2)), "3s");
    EXPECT_EQ(MoxConfiguration::getInstance().getRpeTestTime(), 3);
    EXPECT_EQ(stored("RpeTestTime"), "3\n");
    EXPECT_EQ(reloaded().getRpeTestTime(), 3);
}

TEST_F(QuickTestOptionsTest, ARefusedDurationSaveKeepsTheOldValueAndShowsTheError) {
    TesskaUiQuickTestConfigWindow* w = show();
    ASSERT_NE(w, nullptr);
    GuardedStore::instance().refuseWith = kRefusal;
    // The insulation list already has the focus, so the first Enter opens it and Down leaves the
    // stored 5 seconds.
    keys({K::Enter, K::Down, K::Enter});
    EXPECT_EQ(MoxConfiguration::getInstance().getRisoTestTime(), 5);
    EXPECT_EQ(shown(w->getComboBox(1)), "5s");
    EXPECT_EQ(stored("RisoTestTime"), "5\n");
    ASSERT_NE(screen->getPopUp(), nullptr);
    EXPECT_EQ(utf8(screen->getPopUp()->GetMessage()), utf8(PegTextTable::Lookup(getErrorTextId(kRefusal))));
}

struct UserBitCase {
    const char* name;
    int position;
    // The option's bit in the user's Settings number; other bits of that number belong to other
    // things and have to survive a write.
    int32_t bit;
};

class QuickTestUserBitTest : public QuickTestOptionsTest, public ::testing::WithParamInterface<UserBitCase> {};

TEST_P(QuickTestUserBitTest, OnSetsTheUsersBitAndWritesTheRecordOnce) {
    const UserBitCase& c = GetParam();
    fitted(true, true);
    TesskaUiQuickTestConfigWindow* w = show();
    ASSERT_NE(w, nullptr);
    // Starts from 0, so the stored number after the change is exactly the option's bit.
    ASSERT_EQ(storedUserSettings(), "0\n");
    VelmorUiComboBox* box = w->getComboBox(c.position);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(shown(box), "Off");
    while (focus() != box) pressKey(K::Down);
    keys({K::Enter, K::Down, K::Enter});
    EXPECT_EQ(shown(box), "On");
    EXPECT_EQ(storedUserSettings(), std::to_string(c.bit) + "\n");
    UserRecord user;
    // Makes the manager forget the record it holds, so that the next one comes from the database.
    MoxUserManager::resetInstance();
    ASSERT_EQ(MoxUserManager::getInstance().getCurrentUser(user), 0);
    EXPECT_EQ(user.Settings, c.bit);

    // Another bit set behind the manager's back shows whether the record is
    // written again: choosing "On" again writes nothing.
    testsupport::sqliteQuery(target->root() + "/data0/configuration/user.db",
                             "UPDATE User SET Settings = 65 | " + std::to_string(c.bit) +
                                 " WHERE UserIdx = " + std::to_string(userIdx) + ";");
    // Opens the list and confirms the entry it stands on, which is "On" already.
    keys({K::Enter, K::Enter});
    // Hands the window the message a list sends when an entry is chosen, in case the keys alone
    // sent none for an unchanged entry. It must return 0 without writing.
    PegMessage again(SignalType(box->Id(), PSF_LIST_SELECT), w, static_cast<int16_t>(box->GetSelected()->Id()));
    again.pSource = box;
    EXPECT_EQ(w->saveSetting(again), 0);
    // For bit 2 the row must still hold 65 | 2 = 67, and for bit 4 it must hold 69. A second write
    // would have replaced that with the bit alone.
    EXPECT_EQ(storedUserSettings(), std::to_string(65 | c.bit) + "\n");

    // Off clears the bit again (in the record the manager holds).
    keys({K::Enter, K::Up, K::Enter});
    EXPECT_EQ(shown(box), "Off");
    // The manager's record knows only the option's bit, so clearing it leaves 0, and writing that
    // record also removes the 65 put in directly.
    EXPECT_EQ(storedUserSettings(), "0\n");
    EXPECT_EQ(screen->getPopUp(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Options, QuickTestUserBitTest,
                         ::testing::Values(UserBitCase{"ReversePolarity", 6, 2}, UserBitCase{"MeasurePE", 7, 4}),
                         [](const ::testing::TestParamInfo<UserBitCase>& i) { return std::string(i.param.name); });

TEST_F(QuickTestOptionsTest, ARefusedUserWriteKeepsOffAndShowsTheError) {
    fitted(false, true);
    // A user without the right to change settings: the manager refuses.
    UserRecord user;
    ASSERT_EQ(MoxUserManager::getInstance().getCurrentUser(user), 0);
    testsupport::sqliteQuery(target->root() + "/data0/configuration/user.db",
                             "UPDATE User SET Permissions = 0 WHERE UserIdx = " + std::to_string(userIdx) + ";");
    // Without this the manager could go on using the record it read while the user still had the
    // right.
    MoxUserManager::resetInstance();
    TesskaUiQuickTestConfigWindow* w = show();
    ASSERT_NE(w, nullptr);
    VelmorUiComboBox* box = w->getComboBox(6);
    ASSERT_NE(box, nullptr);
    // Up from the first list wraps to the last, which is position 6 when only the relay is fitted.
    pressKey(K::Up);
    ASSERT_EQ(focus(), box);
    keys({K::Enter, K::Down, K::Enter});
    EXPECT_EQ(shown(box), "Off");
    EXPECT_EQ(storedUserSettings(), "0\n");
    ASSERT_NE(screen->getPopUp(), nullptr);
    // 124 is the error of the user manager, not the refusal number of the guarded store, which is
    // not set here.
    EXPECT_EQ(utf8(screen->getPopUp()->GetMessage()), utf8(PegTextTable::Lookup(getErrorTextId(124))));
}

// ---- Setup menu -------------------------------------------------------------------

struct MenuCase {
    const char* name;
    std::vector<int> keys;  // from the menu's first entry
    std::function<bool(MoxUiWindow*)> opened;
    bool nullController;   // shown with the null controller (else none)
    bool toldTheMainMenu;  // EvMoxUiSetupMenuOption first
};

class SetupMenuTest : public SettingsTest, public ::testing::WithParamInterface<MenuCase> {};

// The menu from the page's corner 10 pixels left and 1 up, 24 pixels
// narrower than its buttons need (the kit cuts their texts at its edges).
TEST_F(SettingsTest, TheSetupMenuSitsLeftOfThePageAndNarrowerThanItsButtons) {
    screen->showTesskaHomeWindows(tesskaMainMenu, nullptr, 0, 0, 1);
    auto* page = current<TesskaUiSetupMenuWindow>();
    ASSERT_NE(page, nullptr);
    // Held while the menu's position is read and compared with the size it asks for.
    PegLockGuard lock;
    MoxUiMenu* menu = page->getMenu();
    ASSERT_NE(menu, nullptr);
    const PegRect r = menu->GetReal(), p = page->GetReal(), need = menu->MinimumRect();
    EXPECT_EQ(r.wLeft - p.wLeft, -10);
    EXPECT_EQ(r.wTop - p.wTop, -1);
    // Only the width is cut; the height stays what the buttons need, so no entry is lost at the
    // bottom.
    EXPECT_EQ(r.Width(), need.Width() - 24);
    EXPECT_EQ(r.Height(), need.Height());
}

TEST_P(SetupMenuTest, EachEntryOpensItsWindow) {
    const MenuCase& c = GetParam();
    screen->showTesskaHomeWindows(tesskaMainMenu, nullptr, 0, 0, 1);
    auto* menu = current<TesskaUiSetupMenuWindow>();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->getTabTextId(), 298);
    // Drops the events from opening the menu, so that the later check sees only what the chosen
    // entry sent.
    tesskaMainMenu->take();
    keys(c.keys);
    MoxUiWindow* w = screen->getCurrentWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(c.opened(w));
    // The opened window takes the menu's place and is not put on top of it.
    EXPECT_EQ(screen->getWindowCount(), 1);
    if (c.toldTheMainMenu) {
        EXPECT_EQ(tesskaMainMenu->take(), std::vector<int>{EvMoxUiSetupMenuOption::Id});
        // The lead-null window is given the controller registered in SetUp; the other windows have
        // none, and their Esc goes to the window manager.
        EXPECT_EQ(w->getController(), c.nullController ? static_cast<OMReactive*>(nullController) : nullptr);
    } else {
        // The language window answers the main menu.
        EXPECT_EQ(tesskaMainMenu->take(), std::vector<int>{});
        EXPECT_EQ(w->getController(), tesskaMainMenu);
    }
}

// Gives each case a plain function to test the window's kind, so the table can name the expected
// class. It is false for a null window.
template <typename W>
bool is(MoxUiWindow* w) {
    return dynamic_cast<W*>(w) != nullptr;
}

// Three Downs reach the fourth entry, which opens a submenu with either Right or Enter. Inside it
// the order is RCD, IEC, Class II, Class I, so none, one, two or three further Downs pick the
// window.
const MenuCase kMenuCases[] = {
    {"Language", {K::Enter}, is<MoxUiLanguageWindow>, false, false},
    {"LeadNull", {K::Down, K::Enter}, is<MoxUiNullWindow>, true, true},
    {"Options", {K::Down, K::Down, K::Enter}, is<TesskaUiQuickTestConfigWindow>, false, true},
    {"Rcd", {K::Down, K::Down, K::Down, K::Right, K::Enter}, is<TesskaUiRCDConfigWindow>, false, true},
    {"IecLead",
     {K::Down, K::Down, K::Down, K::Right, K::Down, K::Enter},
     is<TesskaUiTestGroupIECConfigWindow>,
     false,
     true},
    {"ClassII",
     {K::Down, K::Down, K::Down, K::Right, K::Down, K::Down, K::Enter},
     is<TesskaUiTestGroupIIConfigWindow>,
     false,
     true},
    {"ClassI",
     {K::Down, K::Down, K::Down, K::Enter, K::Down, K::Down, K::Down, K::Enter},
     is<TesskaUiTestGroupIConfigWindow>,
     false,
     true},
};

INSTANTIATE_TEST_SUITE_P(Entries, SetupMenuTest, ::testing::ValuesIn(kMenuCases),
                         [](const ::testing::TestParamInfo<MenuCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace settingswindowstest
