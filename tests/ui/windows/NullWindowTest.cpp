// The lead-null window on the memory screen, handed exact values as the
// lead-null controller would hand them: which values are stored (settings
// rows 7 and 30 read back from the configuration database), what the info
// box then says, the window's layout and the events its keys send.
#include <cmath>
#include <limits>
#include <string>

#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegMenuButton.h"
#include "platform/gui/PegTextTable.h"
#include "tests/support/CaseName.h"
#include "tests/support/Command.h"
#include "tests/ui/UiFixture.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/widgets/MoxUiMenu.h"
#include "ui/windows/MoxUiNullWindow.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace nullwindowtest {
namespace {

using NW = MoxUiNullWindow;
namespace K = MoxUiKeys;

// The two UTF-8 bytes of U+03A9, which is what utf8() makes of that character, so expected texts
// built with it compare equal to texts read from the window.
const std::string kOhm = "\xce\xa9";
constexpr const char* kConfigDb = "/data0/configuration/mox_configuration.db";

// Encodes each 16-bit unit by itself as one, two or three bytes and stops at the terminating zero.
// A null pointer gives an empty string, so a missing text fails a comparison instead of crashing
// the test.
std::string utf8(const PEGCHAR* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        unsigned c = *text;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // For U+03A9, 0x3a9 >> 6 is 0x0e, which gives 0xce, and the low six bits 0x29 give
            // 0xa9.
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

class NullWindowTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // A failed ASSERT in the base's SetUp leaves only that function, so without this check the
        // settings would be loaded on a half-built fixture.
        if (HasFatalFailure()) return;
        ASSERT_EQ(MoxConfiguration::getInstance().load(), 0);
    }

    // Opens a new window and lets the window manager work through its messages before looking the
    // window up. The result is null if some other kind of window is there.
    NW* show() {
        screen->showNullWindow(controller);
        dispatch();
        return window();
    }
    // Looked up afresh on each call, because a later show() may put another window in this place
    // and an older pointer would then be out of date.
    NW* window() { return dynamic_cast<NW*>(screen->getWindow(0)); }
    std::string info() {
        // The text is copied into the returned string while the lock is still held, as the guard
        // is released only after the return value has been built.
        PegLockGuard lock;
        NW* w = window();
        return w != nullptr ? utf8(w->getInfoBox()->GetText()) : std::string("(no null window)");
    }
    // Reads the database itself and not the settings in memory. The conversion stops at the
    // newline after the value, and an empty answer would read as 0.0.
    double storedRow(int row) {
        return std::atof(
            testsupport::sqliteQuery(target->root() + kConfigDb,
                                     "SELECT Value FROM Configuration WHERE ROWID = " + std::to_string(row) + ";")
                .c_str());
    }
    // Puts two known values both in memory and in the database, as setting a value alone does not
    // write it. A failed ASSERT here ends this helper only, not the test that called it.
    void storeNulls(double lead, double extension) {
        MoxConfiguration& settings = MoxConfiguration::getInstance();
        settings.setLeadNull(lead);
        settings.setExtLeadNull(extension);
        int row = NW::kLeadNullRow;
        ASSERT_EQ(settings.save(row), 0);
        row = NW::kExtLeadNullRow;
        ASSERT_EQ(settings.save(row), 0);
    }
};

// ---- which values are stored, and what the window then says ------------------------

struct SaveCase {
    // One value handed to the window, the lead it is meant for, whether it must be stored and the
    // exact text that follows.
    const char* name;
    int family;  // 2 with the earth-bond test (Dorvan), 0 without (Halvet)
    double value;
    bool extension;
    bool stored;
    std::string shown;
};

class NullWindowSave : public NullWindowTest, public ::testing::WithParamInterface<SaveCase> {};

// Lets GoogleTest print a failing case by its name. It is found through the namespace of SaveCase,
// so the two have to stay in the same one.
void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(NullWindowSave, StoresOnlyAResistanceUpToTheLimit) {
    const SaveCase& c = GetParam();
    MoxIdentification& id = MoxIdentification::getInstance();
    // The limit depends on the model, so the variant is set and its capabilities are built before
    // nullLimit() is asked and the window is shown.
    ASSERT_EQ(id.setModelVariant(c.family == 0 ? "Halvet" : "Dorvan"), 0);
    ASSERT_EQ(id.createModelCapabilities(), 0);
    EXPECT_EQ(NW::nullLimit(), c.family == 0 ? 9.99 : 1.0);
    // Two different starting values, so that a save into the wrong row, or into both, shows up
    // below.
    storeNulls(0.12, 0.34);
    ASSERT_NE(show(), nullptr);
    window()->saveNullValue(c.value, c.extension ? 1 : 0);
    dispatch();
    EXPECT_EQ(info(), c.shown);

    // At most one of the two changes. 0.25 for the extension lead leaves 0.12 and 0.25, while the
    // refused 1.001 leaves 0.12 and 0.34.
    const double lead = c.stored && !c.extension ? c.value : 0.12;
    const double extension = c.stored && c.extension ? c.value : 0.34;
    MoxConfiguration& settings = MoxConfiguration::getInstance();
    // The value in memory and the stored row are checked separately, since either could change
    // without the other.
    EXPECT_EQ(settings.getLeadNull(), lead);
    EXPECT_EQ(settings.getExtLeadNull(), extension);
    EXPECT_EQ(storedRow(NW::kLeadNullRow), lead);
    EXPECT_EQ(storedRow(NW::kExtLeadNullRow), extension);

    // Shown once: the window after this one shows the instructions.
    ASSERT_NE(show(), nullptr);
    EXPECT_EQ(info(), "Connect bond lead between " + kOhm + " Probe|Socket and Zero " + kOhm +
                          " post.|Press TEST button to Null");
}

// Every ordered comparison with this value is false, so a test for "above the limit" or "below
// zero" does not catch it by itself.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The limit itself is still accepted: 1.0 is stored and 1.001 is not. A value above it is answered
// with the limit and not the reading, so 20.0 gives "> 1.00", while negative values and the one
// that is no number name no limit. 5.0 passes only where the limit is 9.99.
INSTANTIATE_TEST_SUITE_P(
    Values, NullWindowSave,
    ::testing::Values(SaveCase{"Tiny", 2, 0.004, false, true, "Null set < 0.01 " + kOhm},
                      SaveCase{"Zero", 2, 0.0, false, true, "Null set < 0.01 " + kOhm},
                      SaveCase{"QuarterOhm", 2, 0.25, false, true, "Null set = 0.25 " + kOhm},
                      SaveCase{"QuarterOhmOfTheExtensionLead", 2, 0.25, true, true, "Null set = 0.25 " + kOhm},
                      SaveCase{"AtTheBondLimit", 2, 1.0, false, true, "Null set = 1.00 " + kOhm},
                      SaveCase{"JustAboveTheBondLimit", 2, 1.001, false, false, "Null not set > 1.00 " + kOhm},
                      SaveCase{"AnAbortedMeasurement", 2, 20.0, true, false, "Null not set > 1.00 " + kOhm},
                      SaveCase{"AboveTheBondLimitWithoutTheBondTest", 0, 5.0, false, true, "Null set = 5.00 " + kOhm},
                      SaveCase{"AtTheContinuityLimit", 0, 9.99, true, true, "Null set = 9.99 " + kOhm},
                      SaveCase{"AboveTheContinuityLimit", 0, 9.995, false, false, "Null not set > 9.99 " + kOhm},
                      SaveCase{"Negative", 2, -0.05, false, false, "Null not set"},
                      SaveCase{"NegativeZeroPointZeroZeroOne", 0, -0.001, true, false, "Null not set"},
                      SaveCase{"NotANumber", 2, kNaN, false, false, "Null not set"}),
    testsupport::CaseName());

// The extension lead is cleared first and the other row must still hold 0.12. Both removals show
// the same text, so only the stored rows tell them apart.
TEST_F(NullWindowTest, RemovingANullStoresZeroAndSaysSo) {
    storeNulls(0.12, 0.34);
    ASSERT_NE(show(), nullptr);
    window()->clearExtLeadNull();
    dispatch();
    EXPECT_EQ(info(), "Lead null OFF");
    EXPECT_EQ(storedRow(NW::kExtLeadNullRow), 0.0);
    EXPECT_EQ(storedRow(NW::kLeadNullRow), 0.12);
    window()->clearLeadNull();
    dispatch();
    EXPECT_EQ(info(), "Lead null OFF");
    EXPECT_EQ(storedRow(NW::kLeadNullRow), 0.0);
    EXPECT_EQ(MoxConfiguration::getInstance().getLeadNull(), 0.0);
}

// The expected text is looked up by the same number, so the test does not depend on the wording.
TEST_F(NullWindowTest, AStatusTextReplacesTheInfo) {
    ASSERT_NE(show(), nullptr);
    window()->setStatusText(185);
    EXPECT_EQ(info(), utf8(lookupUiText(185)));
}

// ---- layout -----------------------------------------------------------------------

TEST_F(NullWindowTest, FourEntriesAboveACentredInfoBox) {
    useFamily(2);
    NW* w = show();
    ASSERT_NE(w, nullptr);
    // Taken after show() has done its dispatching and held to the end, while positions and texts
    // are read from the window.
    PegLockGuard lock;
    EXPECT_EQ(w->getTabTextId(), 176);
    const PegRect page = w->GetReal();
    MoxUiMenu* menu = w->getMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->GetReal().wLeft - page.wLeft, 10);
    EXPECT_EQ(menu->GetReal().wTop - page.wTop, 10);
    const struct {
        int id;
        const char* text;
    } entries[] = {{NW::SetLeadNull, "Set Lead Null"},
                   {NW::RemoveLeadNull, "Remove Lead Null"},
                   {NW::SetExtLeadNull, "Set Extension Lead Null"},
                   {NW::RemoveExtLeadNull, "Remove Extension Lead Null"}};
    PegThing* button = menu->First();
    // Lies above any position on the screen, so the first button passes and each later one must be
    // lower than the one before.
    int lastTop = -1;
    for (const auto& e : entries) {
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->Id(), e.id);
        EXPECT_EQ(utf8(button->GetText()), e.text);
        EXPECT_GT(button->GetReal().wTop, lastTop) << "top to bottom";
        lastTop = button->GetReal().wTop;
        button = button->Next();
    }
    // The walk has used up the menu's children, so there is no fifth entry.
    EXPECT_EQ(button, nullptr);
    PegMLTextButton* box = w->getInfoBox();
    const int h = PegFontTable::TextHeight(PegFontTable::Get(NW::kInfoFont));
    const PegRect r = box->GetReal();
    EXPECT_EQ(r.wLeft - page.wLeft, 5);
    EXPECT_EQ(r.wTop - page.wTop, 130);
    EXPECT_EQ(r.wRight - page.wLeft, 305);
    // Four text heights below the top, computed from the font so that the check follows the font's
    // size.
    EXPECT_EQ(r.wBottom - page.wTop, 130 + 4 * h);
    EXPECT_EQ(box->GetFont(), NW::kInfoFont);
    EXPECT_EQ(box->Style() & TJ_MASK, TJ_CENTER);
    EXPECT_FALSE(box->HasFocus());
    EXPECT_TRUE(menu->HasFocus()) << "the arrows move the highlight";
}

TEST_F(NullWindowTest, ReferenceImageAfterANullWasStored) {
    useFamily(2);
    // Both nulls start at zero, so the picture does not depend on what the database held before.
    storeNulls(0.0, 0.0);
    ASSERT_NE(show(), nullptr);
    window()->saveNullValue(0.25, 0);
    dispatch();
    expectMatchesReference("lead_null_window", PegRect(0, 0, 319, 239));
}

// ---- keys (no lead-null controller registered: it counts as idle) -------------------

TEST_F(NullWindowTest, TestOnASetEntryAsksForAMeasurementOnce) {
    useFamily(2);
    // No step leaves the highlight on "Set Lead Null" and two steps bring it to "Set Extension
    // Lead Null". The second round shows a new window, whose keys must work again after the first
    // one's were switched off.
    for (int downs : {0, 2}) {
        SCOPED_TRACE(downs);
        ASSERT_NE(show(), nullptr);
        for (int i = 0; i < downs; ++i) pressKey(K::Down);
        pressKey(K::TestPressed);
        // Taking the events also empties the record, so the check after the next four keys sees
        // only what those keys caused.
        EXPECT_EQ(controller->take(), std::vector<int>{EvMoxUiTestOnNull::Id});
        EXPECT_FALSE(window()->areKeysEnabled());
        // Until the reading replaces the window nothing else starts or leaves.
        for (int key : {int(K::TestPressed), int(K::Home), int(K::Enter), int(K::TestReleased)}) pressKey(key);
        EXPECT_TRUE(controller->take().empty());
        EXPECT_TRUE(tesskaMainMenu->take().empty());
    }
}

}  // namespace
}  // namespace nullwindowtest
