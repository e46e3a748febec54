// The program's combo box on the kit's memory screen, driven by keys: the
// type-ahead search over a list of a few hundred entries, the keys it reports
// to its parent, Enter and Esc with the list open, and where and how high its
// list opens.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/MoxIdentification.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextTable.h"
#include "platform/gui/PegVertList.h"
#include "tests/gui/GuiFixture.h"
#include "tests/gui/RecordingWindow.h"
#include "ui/MoxLanguageTables.h"
#include "ui/widgets/VelmorUiComboBox.h"

namespace {

// The box's id fixes the numbers its signals carry: 128 + 16 * 3 + code, so a code of 13 arrives
// at the window as 189.
constexpr uint16_t kBoxId = 3;
constexpr uint16_t kPlainStyle = AF_ENABLED | FF_THIN;
// PS_NOTIFY changes two things checked below: arrows in an open list report each entry they reach,
// and Enter on an unchanged entry still sends a select signal.
constexpr uint16_t kNotifyStyle = AF_ENABLED | FF_THIN | PS_NOTIFY;
constexpr int kSelectTestGroup = 323;
constexpr int kEntryHeight = 17;  // font 35 (15 pixels) and the prompt's inset

// The named entries the searches look for, spread over a long list of
// fillers that no search below reaches. Entry 0 is "Select test group".
struct Named {
    // Position in the long list. makeBox derives the entry's id from it as 1000 + index, so a
    // signal that carries 1004 means "BRUSH".
    int index;
    const char16_t* text;
};
// The positions are part of the expected results. "brisol kettle" stands before "Bravo" and
// "BRUSH", so "b" must find 2, "bra" 3 and "bru" 4, and the two "Delta" entries lie far apart so
// that a search can start before, between or after them. Moving or adding an entry can change
// which one a search meets first.
const Named kNamed[] = {
    {1, u"Alpha"},     {2, u"brisol kettle"}, {3, u"Bravo"},       {4, u"BRUSH"},
    {5, u"!Special"},  {6, u"1st floor"},     {7, u"\u00a3 cost"}, {8, u"\u00c4rger"},
    {9, u"\u00fcber"}, {10, u"Seller"},       {11, u"\u20acuro"},  {12, u"?query"},
    {13, u"\u00c7a"},  {20, u"Delta one"},    {250, u"Delta two"}, {298, u"Omega end"},
};
// Also the switch in makeBox: a count of exactly 300 builds the list with the named entries, while
// any other count gives numbered fillers only.
constexpr int kEntries = 300;

// Compares the characters, not the pointers. A text that is not in the table gives -1, so a
// mistyped expectation in a search case fails the index check.
int indexOf(const char16_t* text) {
    for (const Named& n : kNamed)
        if (std::u16string(n.text) == text) return n.index;
    return -1;
}

class ComboBoxTest : public GuiFixture {
protected:
    // The identification is one instance shared by all cases, and one case below switches it to
    // family 2. Setting family 3 here each time keeps the result of a case independent of the
    // order they run in.
    void SetUp() override {
        GuiFixture::SetUp();
        PegTextTable::Install(MoxLanguageTables::tables(), MoxLanguageTables::kEnglish);
        window = new RecordingWindow(PegRect(0, 0, 319, 239), FF_NONE);
        pm->Add(window, false);
        useFamily(3);
    }
    void TearDown() override {
        pm->Destroy(window);
        GuiFixture::TearDown();
    }

    // The capabilities are created after the variant is set, and the family is read back last, so
    // a case does not go on unnoticed with the family of an earlier one.
    static void useFamily(int family) {
        MoxIdentification& id = MoxIdentification::getInstance();
        ASSERT_EQ(id.setModelVariant(family == 2 ? "Halvet" : "Quorin"), 0);
        ASSERT_EQ(id.createModelCapabilities(), 0);
        ASSERT_EQ(id.getFamily(), family);
    }

    // For an entry whose text comes from the installed text table by id; the overload below takes
    // the characters themselves. The rectangle's edges are inclusive, so 0 to kEntryHeight - 1 is
    // 17 pixels high.
    static PegPrompt* entry(int textId, uint16_t id) {
        auto* p = new PegPrompt(PegRect(0, 0, 100, kEntryHeight - 1), textId, id, 0xa041);
        p->SetFont(35);
        return p;
    }
    static PegPrompt* entry(const char16_t* text, uint16_t id) {
        auto* p = new PegPrompt(PegRect(0, 0, 100, kEntryHeight - 1), text, id, 0xa041);
        p->SetFont(35);
        return p;
    }

    // A box at `top` with `count` entries: the long list, or numbered ones.
    VelmorUiComboBox* makeBox(int top = 40, uint16_t style = kPlainStyle, bool keys = true, int count = kEntries) {
        // Edges are inclusive: top to top + 18 is 19 pixels, the box height the placement cases
        // count with. At top 40 the box covers rows 40 to 58.
        auto* b = new VelmorUiComboBox(PegRect(100, top, 250, top + 18), kBoxId, style, keys);
        b->SetFont(35);
        for (int i = 0; i < count; ++i) {
            // Entry 0 has to come from the text table, not from literal characters, because the
            // search cases check that this very entry is never found.
            if (count == kEntries && i == 0) {
                b->AddEntry(entry(kSelectTestGroup, 1000));
                continue;
            }
            const char16_t* named = nullptr;
            for (const Named& n : kNamed)
                if (count == kEntries && n.index == i) named = n.text;
            if (named != nullptr) {
                b->AddEntry(entry(named, static_cast<uint16_t>(1000 + i)));
                continue;
            }
            char text[32];
            std::snprintf(text, sizeof text, "Zone %03d", i);
            // Widens the characters one by one, which is enough because the filler text is plain
            // ASCII.
            std::u16string t(text, text + std::string(text).size());
            b->AddEntry(entry(t.c_str(), static_cast<uint16_t>(1000 + i)));
        }
        b->SetSelectedIndex(0);
        window->Add(b, false);
        pm->SetFocus(b);
        // Whatever reached the window while the box was added and given the focus is dropped, so
        // the counts in a case start at zero.
        window->records.clear();
        return b;
    }

    // Dispatches once, after the last key, so a case that needs to check a state between two keys
    // must call this twice.
    void keys(std::initializer_list<int> codes) {
        for (int k : codes) pressKey(k);
        dispatch();
    }
    void type(const std::u16string& text) {
        for (char16_t c : text) pressKey(c);
        dispatch();
    }
    // Takes the length from the string itself, so an empty search text compares equal to u"".
    static std::u16string searchText(const VelmorUiComboBox* b) {
        const MoxString& s = b->getSearchText();
        return std::u16string(reinterpret_cast<const char16_t*>(s.getText()), s.length());
    }
    // Nothing selected and an entry without text both give an empty string.
    static std::u16string selectedText(const VelmorUiComboBox* b) {
        PegThing* t = b->GetSelected();
        return t != nullptr && t->GetText() != nullptr ? std::u16string(t->GetText()) : std::u16string();
    }
    int signals(uint8_t code) const { return window->count(SignalType(kBoxId, code)); }

    RecordingWindow* window = nullptr;
};

// ---- Type-ahead search ------------------------------------------------------

struct SearchCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // Where the search starts from. It matters because a selected entry that still matches is
    // kept, and otherwise the entries after it are tried before those at the top.
    int selectedBefore;
    std::u16string typed;
    const char16_t* selected;  // the entry selected after typing
    std::u16string kept;       // what stays of the search text
};

class ComboBoxSearchTest : public ComboBoxTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(ComboBoxSearchTest, SelectsTheEntryThatBeginsWithWhatWasTyped) {
    const SearchCase& c = GetParam();
    VelmorUiComboBox* b = makeBox();
    b->SetSelectedIndex(c.selectedBefore);
    type(c.typed);
    EXPECT_EQ(selectedText(b), std::u16string(c.selected));
    // The text alone would not show that the right position was found, so the index is checked
    // against the table too.
    EXPECT_EQ(b->GetSelectedIndex(), indexOf(c.selected));
    EXPECT_EQ(searchText(b), c.kept);
    EXPECT_TRUE(b->IsOpen());             // a found entry opens the list
    EXPECT_EQ(window->count(PM_KEY), 0);  // every character was a search character
}

// Each character is tried as it arrives, and one that leads to no entry is dropped from the search
// text. With "brxa", "br" stays on entry 2, "x" is dropped, and "a" makes "bra", which moves to
// entry 3. With "Select", "Sel" finds "Seller" and the last three letters are dropped, since entry
// 0 does not count. With "1st", "1s" still fits "!Special" because a digit also matches its
// symbol; only the "t" moves on to "1st floor". For "d", a start at 100 finds 250, at 260 wraps to
// 20, and at 20 stays.
const SearchCase kSearchCases[] = {
    {"FirstLetterEitherCase", 0, u"b", u"brisol kettle", u"b"},
    {"UpperCaseFindsLowerCase", 0, u"B", u"brisol kettle", u"B"},
    {"TwoLettersStayOnAMatchingSelection", 0, u"br", u"brisol kettle", u"br"},
    {"TwoCapitalsMatchLowerCase", 0, u"BR", u"brisol kettle", u"BR"},
    {"ThirdLetterMovesOn", 0, u"bru", u"BRUSH", u"bru"},
    {"ThirdLetterNoEntryContinuesIsDropped", 0, u"brx", u"brisol kettle", u"br"},
    {"DroppedLetterLetsTheNextOneSearch", 0, u"brxa", u"Bravo", u"bra"},
    {"SelectTestGroupNeverMatches", 0, u"Sel", u"Seller", u"Sel"},
    {"SelectTestGroupNeverMatchesALongerPrefix", 0, u"Select", u"Seller", u"Sel"},
    {"DigitMatchesItsSymbol", 0, u"1", u"!Special", u"1"},
    {"DigitMatchesItselfWhereTheSymbolStops", 0, u"1st", u"1st floor", u"1st"},
    {"SymbolDoesNotMatchItsDigit", 6, u"!s", u"!Special", u"!s"},
    {"ThreeMatchesPound", 0, u"3", u"\u00a3 cost", u"3"},
    {"FourMatchesEuro", 0, u"4", u"\u20acuro", u"4"},
    {"SevenMatchesQuestionMark", 0, u"7q", u"?query", u"7q"},
    {"LowerUmlautMatchesCapital", 0, u"\u00e4r", u"\u00c4rger", u"\u00e4r"},
    {"CapitalUmlautMatchesLower", 0, u"\u00dcb", u"\u00fcber", u"\u00dcb"},
    {"CedillaMatchesCapital", 0, u"\u00e7", u"\u00c7a", u"\u00e7"},
    {"PrefersTheEntryAfterTheSelectedOne", 100, u"d", u"Delta two", u"d"},
    {"WrapsToTheTopAfterTheLastMatch", 260, u"d", u"Delta one", u"d"},
    {"KeepsTheSelectedEntryWhenItMatches", 20, u"d", u"Delta one", u"d"},
    {"WrapsFromNearTheEnd", 299, u"a", u"Alpha", u"a"},
    {"FindsNearTheEnd", 0, u"ome", u"Omega end", u"ome"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ComboBoxSearchTest, ::testing::ValuesIn(kSearchCases),
                         [](const ::testing::TestParamInfo<SearchCase>& i) { return std::string(i.param.name); });

// The rejected character is not kept either; left in the search text, it would spoil every later
// match.
TEST_F(ComboBoxTest, ACharacterNoEntryBeginsWithChangesNothing) {
    VelmorUiComboBox* b = makeBox();
    b->SetSelectedIndex(5);
    type(u"x");
    EXPECT_EQ(b->GetSelectedIndex(), 5);
    EXPECT_FALSE(b->IsOpen());
    EXPECT_EQ(searchText(b), u"");
}

TEST_F(ComboBoxTest, BackspaceDropsTheLastSearchCharacter) {
    VelmorUiComboBox* b = makeBox();
    type(u"bru");
    ASSERT_EQ(searchText(b), u"bru");
    keys({PK_BACKSPACE});
    EXPECT_EQ(searchText(b), u"br");
    EXPECT_EQ(selectedText(b), u"BRUSH");  // the selection stays
    // Two characters are left for three Backspaces. The last one meets an empty search text and is
    // still kept from the window.
    keys({PK_BACKSPACE, PK_BACKSPACE, PK_BACKSPACE});
    EXPECT_EQ(searchText(b), u"");
    EXPECT_EQ(window->count(PM_KEY), 0);
}

// The search passes through entry 2 on its way to 3, but Esc returns to 1, the entry selected
// before the first character opened the list.
TEST_F(ComboBoxTest, EscAfterASearchPutsBackTheEntryFromBeforeAndClearsTheSearch) {
    VelmorUiComboBox* b = makeBox();
    b->SetSelectedIndex(1);
    type(u"bra");
    ASSERT_EQ(selectedText(b), u"Bravo");
    keys({PK_ESC});
    EXPECT_FALSE(b->IsOpen());
    EXPECT_EQ(selectedText(b), u"Alpha");
    EXPECT_EQ(searchText(b), u"");
    EXPECT_EQ(signals(PSF_LIST_SELECT), 0);
}

TEST_F(ComboBoxTest, EnterAfterASearchConfirmsTheFoundEntry) {
    VelmorUiComboBox* b = makeBox();
    type(u"bru");
    keys({PK_CR});
    EXPECT_FALSE(b->IsOpen());
    // "BRUSH" is entry 4, hence id 1004. The box has the plain style, so the signal is sent
    // because the selection changed from 0.
    EXPECT_TRUE(window->saw(SignalType(kBoxId, PSF_LIST_SELECT), 1004));
    EXPECT_EQ(signals(PSF_LIST_SELECT), 1);
    EXPECT_EQ(searchText(b), u"");
}

// The same characters that search in family 3 must leave selection, list and search text alone
// here, the digit included, although digit shortcuts were not switched on.
TEST_F(ComboBoxTest, TheSmallerFamilysLettersDoNotSearch) {
    useFamily(2);
    VelmorUiComboBox* b = makeBox();
    type(u"br1");
    EXPECT_EQ(b->GetSelectedIndex(), 0);
    EXPECT_FALSE(b->IsOpen());
    EXPECT_EQ(searchText(b), u"");
    // They go up as keys: the window manager's hot keys.
    EXPECT_TRUE(window->saw(PM_KEY, 'b'));
    EXPECT_TRUE(window->saw(PM_KEY, 'r'));
    EXPECT_TRUE(window->saw(PM_KEY, '1'));
}

TEST_F(ComboBoxTest, DigitShortcutsGoUpWhileTheListIsClosedAndSearchWhileItIsOpen) {
    VelmorUiComboBox* b = makeBox();
    b->setDigitShortcuts(true);
    type(u"3");
    EXPECT_TRUE(window->saw(PM_KEY, '3'));
    EXPECT_EQ(b->GetSelectedIndex(), 0);
    EXPECT_FALSE(b->IsOpen());
    EXPECT_EQ(searchText(b), u"");
    // 0 is no shortcut, and letters still search.
    window->records.clear();
    type(u"0");
    // The 0 finds no entry, yet it is used up by the search and does not go up as the 3 did.
    EXPECT_EQ(window->count(PM_KEY), 0);
    EXPECT_EQ(b->GetSelectedIndex(), 0);  // nothing begins with 0 or -: nothing changes
    keys({PK_CR});                        // opens the list
    ASSERT_TRUE(b->IsOpen());
    window->records.clear();
    // The same key as at the start of the case, now with the list open: it searches and finds the
    // pound entry at 7.
    type(u"3");
    EXPECT_EQ(window->count(PM_KEY), 0);
    EXPECT_EQ(selectedText(b), u"\u00a3 cost");
}

TEST_F(ComboBoxTest, AReadOnlyBoxIgnoresEnterArrowsAndTyping) {
    // The notify style is chosen on purpose: a box that may report its keys must still stay silent
    // when it is built with keys off.
    VelmorUiComboBox* b = makeBox(40, kNotifyStyle, false);
    keys({PK_CR, PK_LNDN, PK_LNUP, PK_LEFT, PK_RIGHT});
    type(u"bra");
    EXPECT_FALSE(b->IsOpen());
    EXPECT_EQ(b->GetSelectedIndex(), 0);
    EXPECT_EQ(window->count(PM_KEY), 0);
    EXPECT_EQ(signals(PSF_KEY_RECEIVED), 0);
    EXPECT_EQ(signals(PSF_LIST_SELECT), 0);
    // Esc and Home still go up.
    keys({PK_ESC, PK_HOME});
    EXPECT_TRUE(window->saw(PM_KEY, PK_ESC));
    EXPECT_TRUE(window->saw(PM_KEY, PK_HOME));
}

// ---- Keys with the list closed and open -------------------------------------

struct ReportCase {
    int key;
    // True sends the arrow up as a plain PM_KEY; false sends a PSF_KEY_RECEIVED signal with the
    // key code as its data. A press must produce one or the other, never both.
    bool passKeys;
};

class ComboBoxReportTest : public ComboBoxTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ComboBoxReportTest, ClosedListReportsTheArrowToTheParent) {
    const ReportCase& c = GetParam();
    VelmorUiComboBox* b = makeBox();
    // Entry 2 has neighbours on both sides, so an arrow that wrongly moved the selection would
    // show in either direction.
    b->SetSelectedIndex(2);
    b->setPassKeysToParent(c.passKeys);
    keys({c.key});
    EXPECT_FALSE(b->IsOpen());
    EXPECT_EQ(b->GetSelectedIndex(), 2);
    if (c.passKeys) {
        EXPECT_TRUE(window->saw(PM_KEY, static_cast<int16_t>(c.key)));
        EXPECT_EQ(signals(PSF_KEY_RECEIVED), 0);
    } else {
        EXPECT_TRUE(window->saw(SignalType(kBoxId, PSF_KEY_RECEIVED), static_cast<int16_t>(c.key)));
        EXPECT_EQ(SignalType(kBoxId, PSF_KEY_RECEIVED), 128 + 16 * kBoxId + 13);
        EXPECT_EQ(window->count(PM_KEY), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, ComboBoxReportTest,
                         ::testing::Values(ReportCase{PK_LNUP, false}, ReportCase{PK_LNDN, false},
                                           ReportCase{PK_LEFT, false}, ReportCase{PK_RIGHT, false},
                                           ReportCase{PK_LNUP, true}, ReportCase{PK_LNDN, true},
                                           ReportCase{PK_LEFT, true}, ReportCase{PK_RIGHT, true}));

TEST_F(ComboBoxTest, EnterOpensTheArrowsMoveAndEscPutsBackTheEntryFromTheOpening) {
    VelmorUiComboBox* b = makeBox(40, kNotifyStyle);
    b->SetSelectedIndex(3);
    keys({PK_CR});
    ASSERT_TRUE(b->IsOpen());
    EXPECT_EQ(window->count(PM_KEY), 0);
    keys({PK_LNDN, PK_LNDN, PK_RIGHT, PK_LNUP, PK_LEFT, PK_LNDN});
    // Three Downs and one Up take 3 to 5; the Right and the Left add no net change.
    EXPECT_EQ(b->GetSelectedIndex(), 5);
    keys({PK_ESC});
    EXPECT_FALSE(b->IsOpen());
    EXPECT_EQ(b->GetSelectedIndex(), 3);
    EXPECT_EQ(signals(PSF_LIST_SELECT), 0);
    EXPECT_EQ(window->count(PM_KEY), 0);  // Esc closed the list and went no further
    // With the list closed Esc goes up.
    keys({PK_ESC});
    EXPECT_TRUE(window->saw(PM_KEY, PK_ESC));
}

// With the list open the signal's data is the id of the entry reached, not the key code sent while
// it is closed. Starting from entry 3, Down reports 1004 and Up reports 1003.
TEST_F(ComboBoxTest, OpenListArrowsReportTheEntryTheyMoveToWhenTheBoxNotifies) {
    VelmorUiComboBox* b = makeBox(40, kNotifyStyle);
    b->SetSelectedIndex(3);
    keys({PK_CR, PK_LNDN});
    EXPECT_TRUE(window->saw(SignalType(kBoxId, PSF_KEY_RECEIVED), 1004));
    keys({PK_LNUP});
    EXPECT_TRUE(window->saw(SignalType(kBoxId, PSF_KEY_RECEIVED), 1003));
    EXPECT_EQ(signals(PSF_KEY_RECEIVED), 2);
    EXPECT_EQ(b->GetSelectedIndex(), 3);
    // Without the notify style the arrows only move.
    keys({PK_ESC});
    // The list was closed by Esc first, so the next Enter opens it again, from entry 3, under the
    // changed style.
    b->SetStyle(kPlainStyle);
    window->records.clear();
    keys({PK_CR, PK_LNDN});
    EXPECT_EQ(b->GetSelectedIndex(), 4);
    EXPECT_EQ(signals(PSF_KEY_RECEIVED), 0);
}

// The first Enter opens the list and the second closes it on the same entry. A plain box says
// nothing then, so its parent hears only of real changes.
TEST_F(ComboBoxTest, EnterConfirmsAnUnchangedEntryOnlyWhenTheBoxNotifies) {
    VelmorUiComboBox* b = makeBox(40, kNotifyStyle);
    b->SetSelectedIndex(3);
    keys({PK_CR, PK_CR});
    EXPECT_FALSE(b->IsOpen());
    EXPECT_TRUE(window->saw(SignalType(kBoxId, PSF_LIST_SELECT), 1003));
    EXPECT_EQ(signals(PSF_LIST_SELECT), 1);
    b->SetStyle(kPlainStyle);
    window->records.clear();
    keys({PK_CR, PK_CR});
    EXPECT_EQ(signals(PSF_LIST_SELECT), 0);
}

TEST_F(ComboBoxTest, EnterConfirmsAChangedEntryOnceWithOrWithoutNotify) {
    for (uint16_t style : {kPlainStyle, kNotifyStyle}) {
        SCOPED_TRACE(style);
        VelmorUiComboBox* b = makeBox(40, style);
        b->SetSelectedIndex(3);
        keys({PK_CR, PK_LNDN, PK_CR});
        EXPECT_FALSE(b->IsOpen());
        EXPECT_EQ(b->GetSelectedIndex(), 4);
        EXPECT_TRUE(window->saw(SignalType(kBoxId, PSF_LIST_SELECT), 1004));
        EXPECT_EQ(signals(PSF_LIST_SELECT), 1);
        // The confirmed entry is the one Esc restores from now on.
        keys({PK_CR, PK_LNDN, PK_ESC});
        // Down had moved to 5. Esc goes back to 4, the confirmed entry, and not to 3 from the
        // first opening.
        EXPECT_EQ(b->GetSelectedIndex(), 4);
        // Both rounds use the same box id and place, so the first box has to go before the second
        // is built.
        pm->Destroy(b);
    }
}

// Taking the box off its window while entry 4 is only being tried counts as a cancel: entry 3
// comes back, and the list must not stay attached to a parent without its box.
TEST_F(ComboBoxTest, HidingTheBoxWithItsListOpenPutsBackTheEntry) {
    VelmorUiComboBox* b = makeBox();
    b->SetSelectedIndex(3);
    keys({PK_CR, PK_LNDN});
    ASSERT_TRUE(b->IsOpen());
    window->Remove(b, true);
    EXPECT_FALSE(b->IsOpen());
    EXPECT_EQ(b->GetSelectedIndex(), 3);
    EXPECT_EQ(b->GetList()->Parent(), nullptr);
    // Once removed, the box no longer goes with the window in TearDown, so the case deletes it
    // itself.
    delete b;
}

TEST_F(ComboBoxTest, TheDropButtonSignalOpensAndClosesTheList) {
    VelmorUiComboBox* b = makeBox();
    // Handed straight to the box in place of a real click, so the case does not depend on where
    // the button is drawn.
    const PegMessage click(SignalType(PegComboBox::kDropButtonId, PSF_CLICKED), b);
    EXPECT_EQ(SignalType(PegComboBox::kDropButtonId, PSF_CLICKED), 16132);
    b->Message(click);
    EXPECT_TRUE(b->IsOpen());
    b->Message(click);
    EXPECT_FALSE(b->IsOpen());
}

// ---- Direction and height of the list ---------------------------------------

struct PlaceCase {
    const char* name;
    int top;      // the box's top edge (the box is 19 pixels high)
    int entries;  // of 17 pixels each
    bool upward;
    // Counted from the box's top edge. Downward it includes the 19 rows of the box itself; upward
    // it does not.
    int fitted;  // fitListHeight in the screen
};

class ComboBoxPlaceTest : public ComboBoxTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(ComboBoxPlaceTest, TheListOpensByTheBoxTopAndFitsTheScreen) {
    const PlaceCase& c = GetParam();
    VelmorUiComboBox* b = makeBox(c.top, kPlainStyle, true, c.entries);
    const int box = 19;
    // Each entry takes 17 pixels, plus 6 for the list as a whole, plus the box when it opens
    // downward: 3 entries need 51 + 6 + 19 = 76 below the box but only 57 above it.
    EXPECT_EQ(b->neededListHeight(), c.entries * kEntryHeight + 6 + (c.upward ? 0 : box));
    EXPECT_EQ(b->fitListHeight(PegRect(0, 0, 319, 239), false), c.fitted);
    EXPECT_EQ(b->opensUpward(), c.upward);
    keys({PK_CR});
    ASSERT_TRUE(b->IsOpen());
    const PegRect list = b->GetList()->GetReal();
    EXPECT_TRUE(PegRect(0, 0, 319, 239).Contains(list));
    EXPECT_EQ(list.wLeft, 100);
    EXPECT_EQ(list.wRight, 250);
    if (c.upward) {
        // From top - height to top - 2.
        EXPECT_EQ(list.wTop, c.top - c.fitted);
        // One row stays free between list and box. At top 150 with a fitted height of 138 the list
        // covers rows 12 to 148.
        EXPECT_EQ(list.wBottom, c.top - 2);
    } else {
        // The height counts from the box's top: the list takes the rest.
        EXPECT_EQ(list.wTop, c.top + box);
        // At top 80 with a fitted height of 101 the list starts at 99, just under the box, and
        // ends at 180.
        EXPECT_EQ(list.wBottom, c.top + c.fitted - 1);
    }
}

// The direction depends on the box's top: 110 still opens downward, 111 upward. The height is the
// smaller of need and room. At top 80, 12 entries need 229 but the room is 101; at top 150 they
// need 210 and get 138, while 5 entries fit with 91.
const PlaceCase kPlaceCases[] = {
    // Room downward: 239 - bottom - 40; upward: bottom - 0 - 30.
    {"DownAt80Limited", 80, 12, false, 239 - 98 - 40},
    {"DownAt80Fits", 80, 3, false, 3 * kEntryHeight + 6 + 19},
    {"DownAtTheThreshold", 110, 2, false, 2 * kEntryHeight + 6 + 19},
    {"UpJustBelowTheThreshold", 111, 3, true, 3 * kEntryHeight + 6},
    {"UpAt150Fits", 150, 5, true, 5 * kEntryHeight + 6},
    {"UpAt150Limited", 150, 12, true, 168 - 30},
};

INSTANTIATE_TEST_SUITE_P(Boxes, ComboBoxPlaceTest, ::testing::ValuesIn(kPlaceCases),
                         [](const ::testing::TestParamInfo<PlaceCase>& i) { return std::string(i.param.name); });

TEST_F(ComboBoxTest, ResetDropsAnEarlierHeightAndAMovedBoxIsFittedAgainWhenItOpens) {
    VelmorUiComboBox* b = makeBox(40, kPlainStyle, true, 12);
    // A height far below the 141 expected next, so a fit that started from the stored value would
    // be noticed.
    b->SetListHeight(30);
    // The fit does not depend on a height set before.
    EXPECT_EQ(b->fitListHeight(PegRect(0, 0, 319, 239), true), 239 - 58 - 40);
    EXPECT_EQ(b->fitListHeight(PegRect(0, 0, 319, 239), false), 239 - 58 - 40);
    // Fitted at y 40, shown at y 150 (a page moved it): opens upward, fitted there.
    b->Resize(PegRect(100, 150, 250, 168));
    keys({PK_CR});
    ASSERT_TRUE(b->IsOpen());
    EXPECT_TRUE(b->opensUpward());
    // The fit is made again at opening: 138 rows measured from the new top, not the 141 found at y
    // 40.
    EXPECT_EQ(b->GetList()->GetReal(), PegRect(100, 150 - (168 - 30), 250, 148));
}

// The box is filled by hand because makeBox adds only prompts. The plain PegThing stands between
// the two texts, so the search for "b" has to get past it to reach "Beta" at index 2.
TEST_F(ComboBoxTest, AnEntryThatIsNoTextIsSkippedBySearch) {
    auto* b = new VelmorUiComboBox(PegRect(100, 40, 250, 58), kBoxId, kPlainStyle, true);
    b->AddEntry(entry(u"Alpha", 1));
    b->AddEntry(new PegThing(PegRect(0, 0, 100, 16), 2));
    b->AddEntry(entry(u"Beta", 3));
    window->Add(b, false);
    pm->SetFocus(b);
    // Capturing has to start before the typing, since the message about the entry that is no text
    // is printed during the search.
    testing::internal::CaptureStdout();
    type(u"b");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Dynamic cast failed"), std::string::npos);
    EXPECT_EQ(b->GetSelectedIndex(), 2);
}

}  // namespace
