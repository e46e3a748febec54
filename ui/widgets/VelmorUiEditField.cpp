/*
 * Puts an explicit edit mode on top of the kit's edit field and checks what was typed. Message
 * offers a key to keyHandler first; true means it is used up, false lets it go on to the kit.
 * mbEditing holds the mode and decides whether Left and Right move the cursor or belong to the
 * parent. Checking is separate: setNumericLimits stores the rules, and validateText applies them
 * when called and shows the verdict in the field.
 */
#include "ui/widgets/VelmorUiEditField.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/MoxString.h"
#include "drivers/Buzzer.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegLock.h"
#include "ui/screen/MoxUiKeys.h"

namespace {

// The two beeps of a failed check: a low tone, then a higher one.
constexpr int kLowHz = 200;
constexpr int kLowTicks = 45;
constexpr int kHighHz = 350;
constexpr int kHighTicks = 59;

constexpr PegColorValue kValidText = BLACK;
constexpr PegColorValue kValidBackground = WHITE;
constexpr PegColorValue kInvalidText = RED;  // dark red
constexpr PegColorValue kInvalidBackground = YELLOW;

// The letters of the keypad's other layers that count as typed text.
constexpr char16_t kExtraCharacters[] = {u'\u00e7', u'\u00c7', u'\u00e4', u'\u00c4', u'\u00f6', u'\u00d6', u'\u00fc',
                                         u'\u00dc', u'\u00b5', u'\u00a8', u'\u00df', u'\u03a9', u'\u00a2'};

// Waits only for a tone whose Buzzer_Beep returned 0; the second tone is tried whatever became of
// the first.
void beepTwice() {
    if (Buzzer_Beep(kLowHz, kLowTicks) == 0) Buzzer_Wait();
    if (Buzzer_Beep(kHighHz, kHighTicks) == 0) Buzzer_Wait();
}

}  // namespace

VelmorUiEditField::VelmorUiEditField(const PegRect& rect, int textId, uint16_t id, uint16_t style, int maxLength,
                                     bool signalParent, bool keepEditingOnUpDown, bool digitsOnly)
    : PegEditField(rect, textId, id, static_cast<uint16_t>(style | EF_EDIT), maxLength, digitsOnly),
      mbSignalParent(signalParent),
      mbKeepEditing(keepEditingOnUpDown) {
    SetSignals(kSignalMask);
    SetFont(kFont);
}

VelmorUiEditField::VelmorUiEditField(int minWidth, uint16_t id)
    : PegEditField(PegRect(0, 0, 0, 0), static_cast<const PEGCHAR*>(nullptr), id, kCellStyle, 0, false) {
    SetSignals(kSignalMask);
    SetFont(kFont);
    // A table cell's field has a thin frame.
    SetStyle(static_cast<uint16_t>((Style() & ~FF_MASK) | FF_THIN));
    // Measured after SetFont, since the height depends on the font. Rectangle edges are inclusive,
    // hence the - 1: a text height of 14 gives 16 pixels, edges 0 to 15, and a smaller minWidth is
    // raised to 16.
    int height = PegFontTable::TextHeight(Font()) + 2;
    int width = std::max(minWidth, height);
    Resize(PegRect(0, 0, width - 1, height - 1));
}

VelmorUiEditField::~VelmorUiEditField() = default;

bool VelmorUiEditField::isTypedCharacter(int key) {
    if (key >= 32 && key <= 126) return true;
    for (char16_t c : kExtraCharacters)
        if (key == c) return true;
    return false;
}

// Stores the rules without checking the present text. Both ranges include their ends, and a null
// replacement drops one set earlier.
void VelmorUiEditField::setNumericLimits(bool checkNumeric, double minimum, double maximum, int lowestChar,
                                         int highestChar, const MoxString* replacement) {
    PegLockGuard g;
    mbCheckNumeric = checkNumeric;
    mdMinimum = minimum;
    mdMaximum = maximum;
    miLowestChar = lowestChar;
    miHighestChar = highestChar;
    if (replacement != nullptr) {
        const unsigned short* units = replacement->getText();
        mpReplacement =
            std::make_unique<std::u16string>(units != nullptr ? reinterpret_cast<const char16_t*>(units) : u"",
                                             static_cast<size_t>(replacement->length()));
    } else {
        mpReplacement.reset();
    }
}

bool VelmorUiEditField::charactersPass(const std::u16string& text) const {
    // No range set: every character is allowed.
    if (miLowestChar == 0 && miHighestChar == 0) return true;
    // With a range from comma to 9, "-12.5" passes, while "+5" fails because the plus sign comes
    // just before the comma.
    for (char16_t c : text)
        if (c < miLowestChar || c > miHighestChar) return false;
    return true;
}

bool VelmorUiEditField::readsInRange(std::u16string text, bool commaToPoint) const {
    if (commaToPoint) {
        // Just the first comma is changed: "12,5" reads as 12.5, but "1,2,3" becomes "1.2,3" and
        // fails at the comma left over.
        size_t comma = text.find(u',');
        if (comma != std::u16string::npos) text[comma] = u'.';
    }
    std::string narrow;
    // Characters outside ASCII become a question mark, which no number contains, so they make the
    // reading fail instead of being lost.
    for (char16_t c : text) narrow.push_back(c < 128 ? static_cast<char>(c) : '?');
    // The whole text must read as one finite number: "", ",", "-", "12abc",
    // "1,2,3" or "0x1A" are never in range.
    if (narrow.empty() || std::isspace(static_cast<unsigned char>(narrow.front()))) return false;
    char* end = nullptr;
    // strtod sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const double value = std::strtod(narrow.c_str(), &end);
    // Stopping before the end catches "12abc", ERANGE catches 1e999, and isfinite catches the
    // words inf and nan, which strtod accepts.
    if (end == narrow.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(value)) return false;
    // strtod reads 0x1A as 26 and uses up the whole text, so the test above lets it through.
    if (narrow.find_first_of("xXpP") != std::string::npos) return false;  // no hexadecimal forms
    return mdMinimum <= value && value <= mdMaximum;
}

int VelmorUiEditField::validateText(bool& valid, bool commaToPoint) {
    PegLockGuard g;
    const std::u16string text = GetText() != nullptr ? std::u16string(GetText()) : std::u16string();
    // An empty text skips the character check and leaves the caller's value in place; if that is
    // false and the numeric check is off, the field is still shown as failed.
    if (!text.empty()) valid = charactersPass(text);
    // The number is read only when the characters passed, so a failure there cannot be turned back
    // into a pass. An empty text always fails the numeric check.
    if (mbCheckNumeric && (text.empty() || valid)) valid = !text.empty() && readsInRange(text, commaToPoint);
    if (valid) {
        SetColor(PCI_NORMAL, kValidBackground);
        SetColor(PCI_SELECTED, kValidBackground);
        SetColor(PCI_NTEXT, kValidText);
        SetColor(PCI_STEXT, kValidText);
    } else {
        // The replacement is not checked itself: valid stays false and the new text appears in the
        // failure colours.
        if (mpReplacement != nullptr) SetText(mpReplacement->c_str());
        beepTwice();
        SetColor(PCI_NORMAL, kInvalidBackground);
        SetColor(PCI_SELECTED, kInvalidBackground);
        SetColor(PCI_NTEXT, kInvalidText);
        SetColor(PCI_STEXT, kInvalidText);
    }
    Redraw();
    return 0;
}

// Sends a copy with the parent as target and this field as source; without a parent the key is
// lost.
void VelmorUiEditField::keyToParent(const PegMessage& msg) {
    if (PegThing* parent = Parent()) {
        PegMessage m = msg;
        m.pTarget = parent;
        m.pSource = this;
        parent->Message(m);
    }
}

void VelmorUiEditField::signalKey(int key) {
    PegThing* parent = Parent();
    if (parent == nullptr) return;
    // Built and delivered by hand, so a key report does not depend on the signal mask set in the
    // constructors.
    PegMessage m(SignalType(Id(), PSF_KEY_RECEIVED), parent, static_cast<int16_t>(key));
    m.pSource = this;
    parent->Message(m);
}

bool VelmorUiEditField::keyHandler(const PegMessage& msg) {
    const int key = msg.iData;
    switch (key) {
        case MoxUiKeys::Tab:
            return true;
        case MoxUiKeys::Enter:
            // The first Enter only starts editing. The Right key goes to the base class directly,
            // not through Message, so keyHandler does not see it.
            if (!mbEditing) {
                mbEditing = true;
                // Into edit mode without touching the text.
                PegEditField::Message(PegMessage::Key(MoxUiKeys::Right, 0, this));
                return true;
            }
            mbEditing = false;
            return false;  // the kit finishes the edit
        case MoxUiKeys::Esc:
            mbEditing = false;
            keyToParent(msg);
            return true;
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
            // Up and Down send the key to the parent even when it has been signalled too; for Left
            // and Right outside edit mode the signal replaces the key.
            if (!mbKeepEditing) mbEditing = false;
            if (mbSignalParent) signalKey(key);
            keyToParent(msg);
            return true;
        case MoxUiKeys::Left:
        case MoxUiKeys::Right:
            if (mbEditing) return false;  // the kit moves the cursor
            if (mbSignalParent)
                signalKey(key);
            else
                keyToParent(msg);
            return true;
        default:
            // Soft keys must be sorted out before the lines below, or pressing one would start
            // edit mode.
            if (MoxUiKeys::softKeyIndex(key) >= 0) {
                keyToParent(msg);
                return true;
            }
            mbEditing = true;
            return false;
    }
}

int VelmorUiEditField::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_NONCURRENT:
        case PM_EDIT_END:
            mbEditing = false;
            return PegEditField::Message(msg);
        case PM_KEY:
            if (keyHandler(msg)) return 0;
            // Drops typed characters other than digits, such as a comma or minus; keys that are
            // not typed characters still reach the kit.
            if (DigitsOnly() && isTypedCharacter(msg.iData) && (msg.iData < '0' || msg.iData > '9')) return 0;
            return PegEditField::Message(msg);
        default:
            return PegEditField::Message(msg);
    }
}
