/*
 * Lets the user pick a cable's length and cross-section, looks up its resistance in a fixed table
 * and sends that value, or one typed over it, to the controller. Signals from the two lists reach
 * lookUpChoice, which writes the table value to the field and to resistance_. The end of an edit
 * and TEST both go through takeFieldValue, which checks the text and stores its number in
 * resistance_. TEST then passes that number to answer, while Esc passes a cancel mark. answer
 * works once: answered_ stops later signals from changing the field and later keys from sending
 * again.
 */
#include "screens/VelmorUiResistanceCalculator.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/MoxEvents.h"
#include "core/MoxString.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextBox.h"
#include "platform/gui/PegVertList.h"
#include "platform/oxf/OMReactive.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/VelmorUiComboBox.h"
#include "ui/widgets/VelmorUiEditField.h"

using Calculator = VelmorUiResistanceCalculator;

// Holds each pairing of the 7 cross-sections and 12 lengths once, in ohms rounded to four
// decimals: 1.5 m of 1.0 mm² would be 0.02925 and stands as 0.0293. A new length or cross-section
// needs its rows here as well as its entry in the option arrays, or the lookup finds nothing for
// it.
const Calculator::CableRow Calculator::kTable[Calculator::kRows] = {
    // 0.5 mm², 0.039 ohms a metre
    {0.5, 1.0, 0.039},
    {0.5, 1.5, 0.0585},
    {0.5, 2.0, 0.078},
    {0.5, 2.5, 0.0975},
    {0.5, 3.0, 0.117},
    {0.5, 4.0, 0.156},
    {0.5, 5.0, 0.195},
    {0.5, 10.0, 0.39},
    {0.5, 15.0, 0.585},
    {0.5, 20.0, 0.78},
    {0.5, 25.0, 0.975},
    {0.5, 50.0, 1.95},
    // 0.75 mm², 0.026 ohms a metre
    {0.75, 1.0, 0.026},
    {0.75, 1.5, 0.039},
    {0.75, 2.0, 0.052},
    {0.75, 2.5, 0.065},
    {0.75, 3.0, 0.078},
    {0.75, 4.0, 0.104},
    {0.75, 5.0, 0.13},
    {0.75, 10.0, 0.26},
    {0.75, 15.0, 0.39},
    {0.75, 20.0, 0.52},
    {0.75, 25.0, 0.65},
    {0.75, 50.0, 1.3},
    // 1.0 mm², 0.0195 ohms a metre
    {1.0, 1.0, 0.0195},
    {1.0, 1.5, 0.0293},
    {1.0, 2.0, 0.039},
    {1.0, 2.5, 0.0488},
    {1.0, 3.0, 0.0585},
    {1.0, 4.0, 0.078},
    {1.0, 5.0, 0.0975},
    {1.0, 10.0, 0.195},
    {1.0, 15.0, 0.2925},
    {1.0, 20.0, 0.39},
    {1.0, 25.0, 0.4875},
    {1.0, 50.0, 0.975},
    // 1.25 mm², 0.0156 ohms a metre
    {1.25, 1.0, 0.0156},
    {1.25, 1.5, 0.0234},
    {1.25, 2.0, 0.0312},
    {1.25, 2.5, 0.039},
    {1.25, 3.0, 0.0468},
    {1.25, 4.0, 0.0624},
    {1.25, 5.0, 0.078},
    {1.25, 10.0, 0.156},
    {1.25, 15.0, 0.234},
    {1.25, 20.0, 0.312},
    {1.25, 25.0, 0.39},
    {1.25, 50.0, 0.78},
    // 1.5 mm², 0.0133 ohms a metre
    {1.5, 1.0, 0.0133},
    {1.5, 1.5, 0.02},
    {1.5, 2.0, 0.0266},
    {1.5, 2.5, 0.0333},
    {1.5, 3.0, 0.0399},
    {1.5, 4.0, 0.0532},
    {1.5, 5.0, 0.0665},
    {1.5, 10.0, 0.133},
    {1.5, 15.0, 0.1995},
    {1.5, 20.0, 0.266},
    {1.5, 25.0, 0.3325},
    {1.5, 50.0, 0.665},
    // 2.5 mm², 0.008 ohms a metre
    {2.5, 1.0, 0.008},
    {2.5, 1.5, 0.012},
    {2.5, 2.0, 0.016},
    {2.5, 2.5, 0.02},
    {2.5, 3.0, 0.024},
    {2.5, 4.0, 0.032},
    {2.5, 5.0, 0.04},
    {2.5, 10.0, 0.08},
    {2.5, 15.0, 0.12},
    {2.5, 20.0, 0.16},
    {2.5, 25.0, 0.2},
    {2.5, 50.0, 0.4},
    // 4.0 mm², 0.005 ohms a metre
    {4.0, 1.0, 0.005},
    {4.0, 1.5, 0.0075},
    {4.0, 2.0, 0.01},
    {4.0, 2.5, 0.0125},
    {4.0, 3.0, 0.015},
    {4.0, 4.0, 0.02},
    {4.0, 5.0, 0.025},
    {4.0, 10.0, 0.05},
    {4.0, 15.0, 0.075},
    {4.0, 20.0, 0.1},
    {4.0, 25.0, 0.125},
    {4.0, 50.0, 0.25},
};

// The position in this array decides the entry id in the drop-down list, and chosen turns the id
// back into the position. The numbers must be written as in kTable, since lookUp compares them
// exactly.
const double Calculator::kLengthOptions[Calculator::kLengths] = {1.0, 1.5,  2.0,  2.5,  3.0,  4.0,
                                                                 5.0, 10.0, 15.0, 20.0, 25.0, 50.0};
const double Calculator::kCrossSectionOptions[Calculator::kCrossSections] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.5, 4.0};

namespace {

constexpr int16_t kTitle = txt::CableResistanceCalculator;
constexpr int16_t kLengthLabel = txt::Length;
constexpr int16_t kCrossSectionLabel = txt::CrossSection;
constexpr int16_t kResistanceLabel = txt::Resistance;
constexpr int16_t kInstructions = txt::UseTheDropDownLists;
constexpr int16_t kUnknownValue = txt::QuestionMarks;  // "???"
constexpr int16_t kOutOfRange = txt::TheEnteredResistanceValueIs;
constexpr int16_t kCannotFinish = txt::CanTExitWithTest;
// Indexed by input row, like the labels array in buildContent: length, cross-section, resistance.
constexpr int16_t kGlyphs[3] = {txt::BraceOpen, txt::BraceClose, txt::Bar};
constexpr int kFont = 34;
constexpr int kGlyphFont = 39;
constexpr uint8_t kBackground = LIGHTGRAY;  // 7
constexpr uint8_t kListBackground = WHITE;  // 15
constexpr uint8_t kSelection = BLUE;        // 4
constexpr uint8_t kText = BLACK;            // 0
constexpr uint8_t kSelectedText = WHITE;    // 15
constexpr uint16_t kFieldStyle = AF_ENABLED | EF_EDIT | FF_THIN;
constexpr uint16_t kBoxStyle = AF_ENABLED | FF_THIN;
constexpr uint16_t kEntryStyle = FF_NONE | TJ_LEFT;
// Gives two decimals and a trailing blank: 0.5 becomes "0.50 " and 10 becomes "10.00 ".
const char kOptionFormat[] = "%2.2f ";
// Four decimals are as many as the table uses, so its values appear without further rounding:
// 0.039 reads "0.0390".
const char kResultFormat[] = "%2.4f";
const char16_t kSetOk[] = u"-->SET OK";
// Layout: the inputs' column, the rows' pitch (the glyphs' height).
constexpr int kMargin = 6;
constexpr int kInputLeft = 104;
constexpr int kGlyphWidth = 26;
constexpr int kRowGap = 12;

bool isSignal(const PegMessage& msg) {
    return msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE;
}

// Undoes the packing FIRST_SIGNAL + id * 16 + code; an offset of 83 is id 5 with code 3. Call it
// only for messages that pass isSignal.
int signalId(const PegMessage& msg) {
    return (msg.wType - FIRST_SIGNAL) / 16;
}

int signalCode(const PegMessage& msg) {
    return (msg.wType - FIRST_SIGNAL) % 16;
}

// The inputs' list: hands the reports of its combo boxes and field on to
// the dialog, which the kit's list would keep to itself.
class InputList : public PegVertList {
public:
    InputList(const PegRect& rect, uint16_t id) : PegVertList(rect, id, FF_NONE) {}
    int Message(const PegMessage& msg) override {
        // The list keeps reports under its own id, so it still handles its own selection; the rest
        // go directly to the dialog, or nowhere if there is no parent.
        if (isSignal(msg) && signalId(msg) != Id()) {
            if (PegThing* parent = Parent()) return parent->Message(msg);
            return 0;
        }
        return PegVertList::Message(msg);
    }
};

// The option of the box's selected entry (entry id = first id + index);
// -1 when none is selected.
double chosen(const VelmorUiComboBox* box, const double* options, int count) {
    const PegThing* entry = box != nullptr ? box->GetSelected() : nullptr;
    if (entry == nullptr) return -1.0;
    // The third length entry has id kFirstItemId + 2, so the index is 2 and the result 2.0 m. An
    // id outside the options gives -1, which matches no table row, so lookUp then fails as well.
    const int index = static_cast<int>(entry->Id()) - Calculator::kFirstItemId;
    return index >= 0 && index < count ? options[index] : -1.0;
}

// Returns a copy, so the text stays usable after the field is given a new one.
std::u16string fieldText(const VelmorUiEditField* field) {
    const PEGCHAR* t = field != nullptr ? field->GetText() : nullptr;
    return t != nullptr ? std::u16string(t) : std::u16string();
}

// Each char is widened by itself, which is right for ASCII only; the callers pass formatted
// numbers.
std::u16string ascii(const char* text) {
    std::u16string out;
    for (const char* p = text; *p != 0; ++p) out.push_back(static_cast<char16_t>(*p));
    return out;
}

}  // namespace

VelmorUiResistanceCalculator::VelmorUiResistanceCalculator(const PegRect& rect, OMReactive* controller)
    : MoxUiDialogBox(rect, kTitle, nullptr, FF_THICK), controller_(controller) {
    // In a constructor this runs the class's own buildContent, whatever a derived class may
    // override.
    buildContent();
}

VelmorUiResistanceCalculator::~VelmorUiResistanceCalculator() = default;

// lookUp(0.75, 2.0) gives 0.052. The table holds only positive resistances, so -1 clearly means
// there is no such row.
double VelmorUiResistanceCalculator::lookUp(double crossSection, double length) {
    // Exact comparison: the options are the table's own literals.
    for (const CableRow& row : kTable)
        if (row.crossSection == crossSection && row.length == length) return row.ohms;
    return -1.0;
}

void VelmorUiResistanceCalculator::buildContent() {
    PegLockGuard guard;
    const PegRect c = GetClient();
    const int inputRight = c.wRight - kMargin - kGlyphWidth;
    const int rowHeight = PegFontTable::TextHeight(PegFontTable::Get(kFont)) + 4;
    const int entryHeight = rowHeight - 2;
    // The list's height counts four gaps for its three rows, one more than lies between them, and
    // its top is raised by one gap against the margin.
    const int top = c.wTop + kMargin - kRowGap;

    inputs_ = new InputList(
        PegRect(c.wLeft + kInputLeft, top, inputRight, top + 3 * (rowHeight + kRowGap) + kRowGap - 1), kInputListId);
    inputs_->SetGap(kRowGap);
    inputs_->SetColor(PCI_NORMAL, kBackground);

    // Builds one drop-down list and adds it to inputs_ at once, so the order of the calls sets the
    // order of the rows. The label and glyph loop below relies on it: row 0 is the length, row 1
    // the cross-section, and the field added last is row 2. The rectangles start at 0,0 because
    // the list's Layout gives them their places.
    const auto makeBox = [&](uint16_t id, const double* options, int count) {
        auto* box =
            new VelmorUiComboBox(PegRect(0, 0, inputRight - c.wLeft - kInputLeft, rowHeight - 1), id, kBoxStyle, true);
        box->SetFont(kFont);
        box->SetColor(PCI_NORMAL, kListBackground);
        box->SetColor(PCI_SELECTED, kSelection);
        box->SetColor(PCI_NTEXT, kText);
        box->SetColor(PCI_STEXT, kSelectedText);
        box->setPassKeysToParent(true);
        for (int i = 0; i < count; ++i) {
            // The longest option, "50.00 ", takes 6 characters and the terminator, well within the
            // buffer.
            char text[16];
            std::snprintf(text, sizeof text, kOptionFormat, options[i]);
            const std::u16string label = ascii(text);
            auto* entry = new PegPrompt(PegRect(0, 0, inputRight - c.wLeft - kInputLeft, entryHeight - 1),
                                        label.c_str(), static_cast<uint16_t>(kFirstItemId + i), kEntryStyle);
            entry->SetFont(kFont);
            entry->SetColor(PCI_NORMAL, kListBackground);
            entry->SetColor(PCI_SELECTED, kSelection);
            entry->SetColor(PCI_NTEXT, kText);
            entry->SetColor(PCI_STEXT, kSelectedText);
            box->AddEntry(entry);
        }
        // An entry is selected from the start, so the first lookUpChoice at the end of
        // buildContent finds both a length and a cross-section.
        box->SetSelectedIndex(0);
        box->SetRestoreEntry(box->EntryAt(0));
        box->fitListHeight(PegRect(0, 0, 319, 239), false);
        inputs_->AddToEnd(box, false);
        return box;
    };
    lengthBox_ = makeBox(kLengthBoxId, kLengthOptions, kLengths);
    crossSectionBox_ = makeBox(kCrossSectionBoxId, kCrossSectionOptions, kCrossSections);

    // No length limit of its own beyond the kit's: whatever is typed is checked whole.
    field_ = new VelmorUiEditField(PegRect(0, 0, inputRight - c.wLeft - kInputLeft, rowHeight - 1), kUnknownValue,
                                   kResistanceFieldId, kFieldStyle, 0, false, false, false);
    field_->SetFont(kFont);
    const MoxString unknown(static_cast<short>(kUnknownValue));
    // In ASCII the range from ',' to '9' also holds '-', '.' and '/', so passing it does not yet
    // make a text a number. takeFieldValue therefore parses the whole text again and repeats the
    // range check.
    field_->setNumericLimits(true, kLowestOhms, kHighestOhms, ',', '9', &unknown);
    inputs_->AddToEnd(field_, false);
    // Must run before the loop below, which reads each input's final position to line up its label
    // and glyph.
    inputs_->Layout();
    AddToEnd(inputs_, false);

    // Each label and glyph on its input's row.
    const int16_t labels[3] = {kLengthLabel, kCrossSectionLabel, kResistanceLabel};
    for (int row = 0; row < 3; ++row) {
        const PegRect input = inputs_->EntryAt(row)->GetReal();
        auto* label = new PegPrompt(c.wLeft + kMargin, input.wTop + 1, labels[row], 0, FF_NONE | TJ_LEFT, kFont);
        label->SetColor(PCI_NORMAL, kBackground);
        label->RemoveStatus(PSF_ACCEPTS_FOCUS);
        AddToEnd(label, false);
        // Centres a glyph 30 pixels high on its input. For an input 24 high, (24 - 30) / 2 = -3,
        // so the glyph starts 3 pixels above it.
        auto* glyph = new PegPrompt(inputRight + 4, input.wTop + (input.Height() - 30) / 2, kGlyphs[row], 0,
                                    FF_NONE | TJ_LEFT, kGlyphFont);
        glyph->SetColor(PCI_NORMAL, kBackground);
        glyph->RemoveStatus(PSF_ACCEPTS_FOCUS);
        AddToEnd(glyph, false);
    }

    // The instruction text takes whatever height is left under the inputs, so a larger font for
    // the rows makes it smaller.
    const int instructionTop = inputs_->GetReal().wBottom + 2;
    instruction_ =
        new PegTextBox(PegRect(c.wLeft + 2, instructionTop, c.wRight - 2, c.wBottom - 2), 0, FF_NONE | TJ_CENTER);
    instruction_->SetFont(kFont);
    instruction_->SetColor(PCI_NORMAL, kBackground);
    instruction_->RemoveStatus(PSF_ACCEPTS_FOCUS);
    AddToEnd(instruction_, false);
    setInstruction(kInstructions);

    // 1 m of 0.5 mm² to begin with: the field reads 0.0390.
    lookUpChoice();
    // Where the focus goes when the window manager gives it to the dialog.
    mpLastFocus = inputs_;
}

// ---- messages ------------------------------------------------------------------------

int VelmorUiResistanceCalculator::Message(const PegMessage& msg) {
    if (isSignal(msg)) {
        const int id = signalId(msg);
        const int code = signalCode(msg);
        if (id == kResistanceFieldId) {
            // Once answered, the field reads like "0.0390-->SET OK", which is no number. Without
            // the answered_ test, a late end-of-edit report would refuse it.
            if (code == PSF_TEXT_EDITDONE && !answered_) {
                // The comma is read as the decimal point here as on TEST:
                // "0,25" is a value, not a refusal.
                valueValid_ = takeFieldValue(true);
                setInstruction(valueValid_ ? kInstructions : kOutOfRange);
            }
            return 0;
        }
        // A new choice in either list replaces what was typed in the field with the table's value.
        if ((id == kLengthBoxId || id == kCrossSectionBoxId) && code == PSF_LIST_SELECT) {
            if (!answered_) lookUpChoice();
            return 0;
        }
        if (id == kInputListId && code == PSF_LIST_SELECT) {
            // For a report of the list itself, iData is compared with the field's id: when the
            // field is the entry selected, it is filled from the table again, so editing starts
            // from the value of the chosen cable.
            if (!answered_ && msg.iData == kResistanceFieldId) lookUpChoice();
            return 0;
        }
        // Remaining reports of the lists need no action and must not reach the base class as if
        // they were its own.
        if (id == kLengthBoxId || id == kCrossSectionBoxId || id == kInputListId) return 0;
    }
    return MoxUiDialogBox::Message(msg);
}

void VelmorUiResistanceCalculator::lookUpChoice() {
    const double length = chosen(lengthBox_, kLengthOptions, kLengths);
    const double crossSection = chosen(crossSectionBox_, kCrossSectionOptions, kCrossSections);
    const double ohms = lookUp(crossSection, length);
    // When a choice is missing or the pair is not in the table, the previous value and text both
    // stay as they were.
    if (ohms < 0.0 || field_ == nullptr) return;
    // The number comes from the table and not from the formatted text. If the user presses TEST,
    // takeFieldValue reads it again from the field.
    resistance_ = ohms;
    char text[32];
    std::snprintf(text, sizeof text, kResultFormat, ohms);
    const std::u16string shown = ascii(text);
    field_->SetText(shown.c_str());
    // A value of the table is a valid one: no longer marked as refused.
    bool valid = true;
    field_->validateText(valid, false);
    field_->Redraw();
    valueValid_ = true;
}

// Returns true only when the whole text is a number in range, and then leaves that number in
// resistance_. On a refusal resistance_ keeps its earlier value, so a caller must test the result
// before using it.
bool VelmorUiResistanceCalculator::takeFieldValue(bool commaToPoint) {
    if (field_ == nullptr) return false;
    // The field's own check: characters "," to "9", one whole number from
    // 0 to 4 (a refused text becomes "???", with the two tones).
    bool valid = true;
    field_->validateText(valid, commaToPoint);
    if (!valid) return false;
    std::u16string text = fieldText(field_);
    // "0,25" has its comma at index 1 and becomes "0.25". Only the first comma is changed, so in
    // "1,2,3" the second one would stop the parse below and the text would be refused.
    const size_t comma = text.find(u',');
    if (comma != std::u16string::npos) text[comma] = u'.';
    std::string narrow;
    // A character outside ASCII becomes '?', which no number contains, so the text is refused.
    // Cutting it to its low byte could turn it into a digit.
    for (char16_t ch : text) narrow.push_back(ch < 128 ? static_cast<char>(ch) : '?');
    // Read whole once more: the value sent is exactly the one checked.
    char* end = nullptr;
    // strtod sets errno on a range error but does not reset it on success, so an old ERANGE would
    // make a good value fail.
    errno = 0;
    const double value = std::strtod(narrow.c_str(), &end);
    // The end pointer must reach the end of the text: "1.5/2" parses as 1.5 but stops at the
    // slash, so it fails. "4.5" parses whole and fails on the upper limit.
    if (narrow.empty() || end != narrow.c_str() + narrow.size() || errno == ERANGE || !std::isfinite(value) ||
        value < kLowestOhms || value > kHighestOhms)
        return false;
    resistance_ = value;
    // Shows the text with the point, so the display matches the number just stored. Text without a
    // comma is left alone.
    if (comma != std::u16string::npos) field_->SetText(text.c_str());
    return true;
}

// The id is noted even while the text box does not exist yet, so instructionId_ tells which
// message was asked for last.
void VelmorUiResistanceCalculator::setInstruction(int16_t textId) {
    instructionId_ = textId;
    if (instruction_ == nullptr) return;
    instruction_->SetTextId(textId);
    instruction_->Redraw();
}

// ---- keys ----------------------------------------------------------------------------

int VelmorUiResistanceCalculator::keyHandler(const PegMessage& msg) {
    switch (msg.iData) {
        case MoxUiKeys::Esc:
            // The flag marks the cancel, not the number: 0 is also a value the field accepts, so
            // the receiver cannot tell the two apart by ohms alone.
            answer(0.0, true);
            return 0;
        case MoxUiKeys::TestPressed:
            // This must come before the check: after the first TEST the field carries the "-->SET
            // OK" ending, and checking it again would refuse a value already sent.
            if (answered_) return 0;
            if (!takeFieldValue(true)) {
                valueValid_ = false;
                // The dialog stays open with nothing sent, so the user can correct the value or
                // leave with Esc.
                setInstruction(kCannotFinish);
                return 0;
            }
            valueValid_ = true;
            // The ending is added only after takeFieldValue has stored the number, so it cannot
            // affect the value that answer sends.
            field_->SetText((fieldText(field_) + kSetOk).c_str());
            field_->Redraw();
            setInstruction(kInstructions);
            answer(resistance_, false);
            return 0;
        case MoxUiKeys::QuickTest:
        case MoxUiKeys::Home:
        case MoxUiKeys::Power:
            // The run waits for this dialog's answer.
            return 0;
        default:
            return MoxUiDialogBox::keyHandler(msg);
    }
}

void VelmorUiResistanceCalculator::answer(double ohms, bool cancelled) {
    // A key queued behind the first answer finds the dialog still there
    // until the kit destroys it: it must not answer twice.
    if (answered_) return;
    // The mark is set ahead of the send, so anything the event sets off that leads back here is
    // turned away.
    answered_ = true;
    if (controller_ != nullptr) controller_->send(new EvMoxUiResistanceCalc(ohms, cancelled));
    // The dialog is still running its key handler at this point, so it is handed over for later
    // destruction and not deleted here. This happens without a controller as well.
    if (PegPresentationManager* pm = Presentation()) pm->DestroyLater(this);
}
