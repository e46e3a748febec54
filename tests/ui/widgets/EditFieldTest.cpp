// The forms' single-line edit field on the kit's memory screen, with the
// board's buzzer: the range and character checks with their colours, beeps
// and replacement text, and the edit mode that decides whether the arrow
// keys move the cursor or go to the form.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/MoxString.h"
#include "drivers/Buzzer.h"
#include "drivers/DriverState.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegTextTable.h"
#include "sim/board/Board.h"
#include "tests/gui/GuiFixture.h"
#include "tests/gui/RecordingWindow.h"
#include "ui/MoxLanguageTables.h"
#include "ui/widgets/VelmorUiEditField.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace editfieldtest {
namespace {

constexpr uint16_t kId = 5;
constexpr uint16_t kKeySignal = 128 + 16 * kId + 13;
constexpr uint16_t kEditDoneSignal = 128 + 16 * kId + 10;

std::u16string text(const PegThing* t) {
    return t->GetText() != nullptr ? std::u16string(t->GetText()) : std::u16string();
}

// A form holding one field, on a simulated board whose buzzer line is watched.
class EditFieldTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        board = sim::Board::install(target->server());
        drv_forget_state();
        ASSERT_EQ(Buzzer_Init(), 0);
        // Until the buzzer's task waits for its first tone (time stands still
        // while a task runs): it must not reach for the board after the case.
        SleepMilliseconds(1);
        PegTextTable::Install(MoxLanguageTables::tables(), 0);
        form = new RecordingWindow(PegRect(0, 0, 319, 239), FF_NONE);
        pm->Add(form, false);
    }
    void TearDown() override {
        pm->Destroy(form);
        SleepMilliseconds(1);
        board.reset();
        GuiFixture::TearDown();
    }
    VelmorUiEditField* place(bool signalParent = false, bool keepEditing = false, bool digitsOnly = false) {
        auto* f = new VelmorUiEditField(PegRect(20, 40, 219, 59), -1, kId, FF_RECESSED | TJ_LEFT, 20, signalParent,
                                        keepEditing, digitsOnly);
        form->Add(f);
        return f;
    }
    // Keys as the keypad sends them, to the field with the focus.
    void keys(VelmorUiEditField* f, std::initializer_list<int> codes) {
        pm->SetFocus(f);
        for (int k : codes) {
            pressKey(k);
            dispatch();
        }
    }
    void type(VelmorUiEditField* f, const std::u16string& s) {
        pm->SetFocus(f);
        for (char16_t c : s) {
            pressKey(c);
            dispatch();
        }
    }
    std::vector<sim::BuzzerTone> tonesAfterQuiet() {
        SleepMilliseconds(200);  // the board closes a tone after a quiet spell
        return board->tones();
    }

    std::shared_ptr<sim::Board> board;
    RecordingWindow* form = nullptr;
};

TEST_F(EditFieldTest, BothFormsTakeTheProgramsSettings) {
    auto* f = place();
    EXPECT_EQ(f->GetSignals(), 0x1604);
    EXPECT_EQ(f->GetFont(), 34);
    EXPECT_TRUE(f->Style() & EF_EDIT);
    EXPECT_EQ(f->MaxLength(), 20);
    EXPECT_FALSE(f->isEditing());

    // The table cell's field: at (0, 0), thin frame, font height + 2 high.
    const int height = PegFontTable::Get(34)->uHeight + 2;
    auto* wide = new VelmorUiEditField(120, 7);
    form->Add(wide);
    EXPECT_EQ(wide->GetReal(), PegRect(0, 0, 119, height - 1));
    EXPECT_EQ(wide->Style(), AF_ENABLED | EF_EDIT | FF_THIN);
    EXPECT_EQ(wide->Id(), 7);
    EXPECT_EQ(text(wide), u"");
    EXPECT_FALSE(wide->DigitsOnly());
    EXPECT_FALSE(wide->getSignalParent());
    EXPECT_FALSE(wide->getKeepEditingOnUpDown());
    // Never narrower than high.
    auto* narrow = new VelmorUiEditField(3, 8);
    form->Add(narrow);
    EXPECT_EQ(narrow->GetReal(), PegRect(0, 0, height - 1, height - 1));
}

struct CheckCase {
    const char* name;
    std::u16string text;
    bool checkNumeric;
    bool commaToPoint;
    int lowest, highest;
    const char* replacement;  // null: none
    bool callerFlag;          // what the caller's flag holds before
    bool valid;
    std::u16string shown;  // the field's text afterwards
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

// Digits with the comma, limits 1 to 100, unless the case says otherwise.
const CheckCase kChecks[] = {
    {"CommaToPointInRange", u"12,5", true, true, ',', '9', "50", true, true, u"12,5"},
    {"AboveTheMaximum", u"120", true, true, ',', '9', "50", true, false, u"50"},
    {"CharacterAboveTheRange", u"50:", true, true, ',', '9', "50", true, false, u"50"},
    {"LetterAboveTheRangeWithoutNumericCheck", u"5e", false, false, ',', '9', nullptr, true, false, u"5e"},
    {"CommaAlone", u",", true, true, ',', '9', nullptr, true, false, u","},
    {"MinusAlone", u"-", true, true, ',', '9', nullptr, true, false, u"-"},
    {"EmptyWithNumericCheck", u"", true, true, ',', '9', "1", true, false, u"1"},
    {"EmptyKeepsTheCallersYes", u"", false, false, ',', '9', nullptr, true, true, u""},
    {"EmptyKeepsTheCallersNo", u"", false, false, ',', '9', nullptr, false, false, u""},
    {"CommaNotTurnedReadsTheWholePart", u"0,5", true, false, ',', '9', nullptr, true, false, u"0,5"},
    {"AtTheLimits", u"100", true, false, ',', '9', nullptr, false, true, u"100"},
    {"NoRangeSetAllowsEveryCharacter", u"Kitchen 2", false, false, 0, 0, nullptr, false, true, u"Kitchen 2"},
    {"NoRangeSetStillChecksTheNumber", u"abc", true, false, 0, 0, nullptr, true, false, u"abc"},
    // The whole text must be the number, not only its beginning.
    {"NumberWithTrailingLetters", u"12abc", true, false, 0, 0, nullptr, true, false, u"12abc"},
    {"NumberWithAUnit", u"50 V", true, false, 0, 0, nullptr, true, false, u"50 V"},
    {"HexadecimalForm", u"0x1A", true, false, 0, 0, nullptr, true, false, u"0x1A"},
    {"TwoCommas", u"1,2,3", true, true, ',', '9', nullptr, true, false, u"1,2,3"},
    {"SlashBetweenDigits", u"12/5", true, true, ',', '9', nullptr, true, false, u"12/5"},
    {"NotANumber", u"nan", true, false, 0, 0, nullptr, true, false, u"nan"},
    {"Overflowing", u"1e400", true, false, 0, 0, nullptr, true, false, u"1e400"},
    {"CommaNotTurnedInRangeStillRefused", u"12,5", true, false, ',', '9', nullptr, true, false, u"12,5"},
};

class EditFieldCheckTest : public EditFieldTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(EditFieldCheckTest, VerdictColoursBeepsAndReplacement) {
    const CheckCase& c = GetParam();
    auto* f = place();
    f->SetText(c.text.c_str());
    MoxString replacement(c.replacement != nullptr ? c.replacement : "");
    f->setNumericLimits(c.checkNumeric, 1.0, 100.0, c.lowest, c.highest,
                        c.replacement != nullptr ? &replacement : nullptr);
    bool valid = c.callerFlag;
    EXPECT_EQ(f->validateText(valid, c.commaToPoint), 0);
    EXPECT_EQ(valid, c.valid);
    EXPECT_EQ(text(f), c.shown);
    const PegColorValue fore = c.valid ? BLACK : RED, back = c.valid ? WHITE : YELLOW;
    EXPECT_EQ(f->GetColor(PCI_NTEXT), fore);
    EXPECT_EQ(f->GetColor(PCI_STEXT), fore);
    EXPECT_EQ(f->GetColor(PCI_NORMAL), back);
    EXPECT_EQ(f->GetColor(PCI_SELECTED), back);
    // On the screen too: the field's inside in the verdict's background.
    PegRect inside = f->GetClient().Inset(1);
    EXPECT_EQ(screen->DisplayedPixel(inside.wRight - 1, inside.wBottom - 1), back);

    std::vector<sim::BuzzerTone> tones = tonesAfterQuiet();
    if (c.valid) {
        EXPECT_TRUE(tones.empty());
    } else {
        // The two beeps follow each other without a pause, so the board
        // hears one sound: 45 ticks at 200 Hz, then 59 at 350 Hz, each tone
        // n + 1 line changes, 46 + 60 in all.
        ASSERT_EQ(tones.size(), 1u);
        const double ms = tones[0].durationNs / 1e6;
        EXPECT_NEAR(ms, 45.0 / 200 * 1000 + 59.0 / 350 * 1000, 6.0);
        EXPECT_EQ(static_cast<int>(tones[0].durationNs * tones[0].hz / 1e9 + 0.5) + 1, 46 + 60);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, EditFieldCheckTest, ::testing::ValuesIn(kChecks),
                         [](const ::testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.name); });

TEST_F(EditFieldTest, AValidTextAfterAFailedOneGetsItsColoursBack) {
    auto* f = place();
    f->setNumericLimits(true, 1.0, 100.0, ',', '9', nullptr);
    f->SetText(u"500");
    bool valid = true;
    f->validateText(valid, true);
    EXPECT_FALSE(valid);
    EXPECT_EQ(text(f), u"500");  // no replacement: the text stays
    f->SetText(u"5");
    f->validateText(valid, true);
    EXPECT_TRUE(valid);
    EXPECT_EQ(f->GetColor(PCI_NTEXT), BLACK);
    EXPECT_EQ(f->GetColor(PCI_NORMAL), WHITE);
    // The replacement is the field's own copy.
    {
        MoxString r("7");
        f->setNumericLimits(true, 1.0, 100.0, ',', '9', &r);
    }
    f->SetText(u"0");
    f->validateText(valid, true);
    EXPECT_EQ(text(f), u"7");
}

TEST_F(EditFieldTest, EnterStartsEditModeWithoutTouchingTheTextAndASecondEnterEndsIt) {
    auto* f = place();
    f->SetText(u"abc");
    f->SetCursor(1);
    keys(f, {13});
    EXPECT_TRUE(f->isEditing());
    EXPECT_EQ(text(f), u"abc");
    EXPECT_EQ(f->Cursor(), 2);  // the kit's Right that opens edit mode
    EXPECT_EQ(form->count(PM_KEY), 0);
    EXPECT_FALSE(form->saw(kEditDoneSignal, 0));
    // In edit mode the arrows move the cursor.
    keys(f, {608, 608});
    EXPECT_EQ(f->Cursor(), 0);
    keys(f, {609});
    EXPECT_EQ(f->Cursor(), 1);
    EXPECT_EQ(form->count(PM_KEY), 0);
    // The second Enter ends edit mode and lets the kit finish the edit.
    keys(f, {13});
    EXPECT_FALSE(f->isEditing());
    EXPECT_EQ(form->count(kEditDoneSignal), 1);
    EXPECT_EQ(form->count(PM_KEY), 0);
}

TEST_F(EditFieldTest, TypingStartsEditModeAndTheArrowsThenStayInTheField) {
    auto* f = place();
    f->SetText(u"ab");
    // Outside edit mode Right goes to the form and the cursor stays.
    keys(f, {609});
    EXPECT_TRUE(form->saw(PM_KEY, 609));
    EXPECT_EQ(f->Cursor(), 2);
    form->records.clear();
    type(f, u"x");
    EXPECT_TRUE(f->isEditing());
    EXPECT_EQ(text(f), u"abx");
    keys(f, {608, 608, 609});
    EXPECT_EQ(f->Cursor(), 2);
    EXPECT_EQ(form->count(PM_KEY), 0);
    // Losing the focus ends edit mode: Left goes to the form again.
    pm->SetFocus(form);
    EXPECT_FALSE(f->isEditing());
    keys(f, {608});
    EXPECT_TRUE(form->saw(PM_KEY, 608));
}

TEST_F(EditFieldTest, WithSignalParentTheArrowsAreReportedToTheForm) {
    auto* f = place(true);
    keys(f, {608});
    EXPECT_TRUE(form->saw(kKeySignal, 608));
    EXPECT_FALSE(form->saw(PM_KEY, 608));  // reported, not passed
    form->records.clear();
    keys(f, {607});
    // Up and Down: the report, then the key itself.
    ASSERT_EQ(form->records.size(), 2u);
    EXPECT_EQ(form->records[0].type, kKeySignal);
    EXPECT_EQ(form->records[0].data, 607);
    EXPECT_EQ(form->records[0].source, f);
    EXPECT_EQ(form->records[1].type, PM_KEY);
    EXPECT_EQ(form->records[1].data, 607);
}

TEST_F(EditFieldTest, UpAndDownEndEditModeUnlessTheFieldKeepsIt) {
    auto* f = place();
    type(f, u"1");
    ASSERT_TRUE(f->isEditing());
    keys(f, {606});
    EXPECT_FALSE(f->isEditing());
    EXPECT_TRUE(form->saw(PM_KEY, 606));
    EXPECT_FALSE(form->saw(kKeySignal, 606));

    auto* keeps = place(false, true);
    type(keeps, u"1");
    keys(keeps, {607});
    EXPECT_TRUE(keeps->isEditing());
    EXPECT_TRUE(form->saw(PM_KEY, 607));
}

TEST_F(EditFieldTest, EscTheSoftKeysAndTab) {
    auto* f = place();
    type(f, u"9");
    keys(f, {27});
    EXPECT_FALSE(f->isEditing());
    EXPECT_TRUE(form->saw(PM_KEY, 27));
    form->records.clear();
    keys(f, {654, 658});
    EXPECT_TRUE(form->saw(PM_KEY, 654));
    EXPECT_TRUE(form->saw(PM_KEY, 658));
    EXPECT_FALSE(f->isEditing());
    form->records.clear();
    keys(f, {9});
    EXPECT_EQ(form->records.size(), 0u);
    EXPECT_EQ(text(f), u"9");
}

TEST_F(EditFieldTest, ADigitsOnlyFieldDropsLettersButTakesDigitsAndArrows) {
    auto* f = place(false, false, true);
    type(f, u"1a2.\u00e43");
    EXPECT_EQ(text(f), u"123");
    EXPECT_EQ(form->count(PM_KEY), 0);  // dropped, not passed on
    keys(f, {608, 608});
    EXPECT_EQ(f->Cursor(), 1);
    keys(f, {8});
    EXPECT_EQ(text(f), u"23");
}

}  // namespace
}  // namespace editfieldtest
