/*
 * Drives a drop-down box from the keypad and works out where its list goes. Message hands key
 * messages to keyHandler, which uses them, reports them through reportKey, feeds characters to
 * search or leaves them to the kit. The typed prefix in searchText_ is shared by keyHandler,
 * search and matches, and keys that move or end the selection clear it. The list's geometry starts
 * from upwardAt and listHeightFor, which read the box's present position. A downward height
 * includes the box and an upward one does not, so code that mixes the two must convert.
 */
#include "ui/widgets/VelmorUiComboBox.h"

#include <algorithm>
#include <iostream>

#include "core/MoxIdentification.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextTable.h"
#include "platform/gui/PegVertList.h"

namespace {

// Compared with getFamily in keyHandler: typing searches the entries in this family, while in
// others the characters go to the kit.
constexpr int kLargerFamily = 3;
// The kit's screen, where every list must fit.
const PegRect kScreen(0, 0, 319, 239);
// Frame and spare pixels the list needs around its entries.
constexpr int kListMargin = 6;

// What a search character also matches in an entry: the digits their symbol
// (one way: the search character is the digit), the letters and the accented
// letters their other case. 0 when there is none.
PEGCHAR alternate(PEGCHAR c) {
    static constexpr PEGCHAR kDigitSymbols[10] = {u'-', u'!', u'"', u'\u00a3', u'\u20ac', u'%', u'&', u'?', u'(', u')'};
    // Typing 5 picks index 5, the percent sign, so it also finds an entry that starts with %.
    if (c >= u'0' && c <= u'9') return kDigitSymbols[c - u'0'];
    if (c >= u'a' && c <= u'z') return static_cast<PEGCHAR>(c - 32);
    if (c >= u'A' && c <= u'Z') return static_cast<PEGCHAR>(c + 32);
    // à á â ä ç è ê ë î ï ô ö ù û ü and their capitals; é and É match only themselves.
    static constexpr PEGCHAR kAccented[] = {0xe0, 0xe1, 0xe2, 0xe4, 0xe7, 0xe8, 0xea, 0xeb,
                                            0xee, 0xef, 0xf4, 0xf6, 0xf9, 0xfb, 0xfc};
    // A small letter and its capital lie 0x20 apart here: ä is 0xe4 and Ä 0xc4, and the two tests
    // convert in both directions.
    for (PEGCHAR a : kAccented) {
        if (c == a) return static_cast<PEGCHAR>(a - 0x20);
        if (c == a - 0x20) return a;
    }
    // ÿ cannot join the table: 0xff - 0x20 is 0xdf, which is ß, while its capital lies at 0x178.
    if (c == u'\u00ff') return u'\u0178';
    if (c == u'\u0178') return u'\u00ff';
    return 0;
}

// A null text equals nothing, not even another null. The loop stops at the first difference or at
// the end of a, so "ab" against "abc" ends comparing 0 with c and fails.
bool sameText(const PEGCHAR* a, const PEGCHAR* b) {
    if (a == nullptr || b == nullptr) return false;
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

}  // namespace

VelmorUiComboBox::VelmorUiComboBox(const PegRect& rect, uint16_t id, uint16_t style, bool keysEnabled)
    : PegComboBox(rect, id, style), keysEnabled_(keysEnabled) {
    // Adds key reports to the signals the box may send, on top of those the base class set;
    // reportKey and the open list's arrows rely on it.
    mwSignalMask |= 1u << PSF_KEY_RECEIVED;
    // Entries stacked without gaps: neededListHeight counts the entries and a
    // fixed margin only.
    mpList->SetGap(0);
}

VelmorUiComboBox::~VelmorUiComboBox() {
    searchText_.clear();
}

// Strictly below the threshold: with 110, a box whose top is at 110 still opens downward and one
// at 111 opens upward.
bool VelmorUiComboBox::upwardAt() const {
    return upwardThreshold_ < mReal.wTop;
}

// Three entries of 16 pixels need 6 + 48 = 54 upward; a box 19 pixels high makes that 73 downward.
int VelmorUiComboBox::listHeightFor(bool upward) const {
    int h = kListMargin;
    for (PegThing* t = mpList->First(); t != nullptr; t = t->Next()) h += t->GetReal().Height();
    if (!upward) h += mReal.Height();
    return h;
}

int VelmorUiComboBox::neededListHeight() const {
    return listHeightFor(upwardAt());
}

int VelmorUiComboBox::fitListHeight(const PegRect& r, bool reset) {
    PegLockGuard g;
    if (reset) SetListHeight(0);
    opensUpward_ = upwardAt();
    // For a box with its bottom at 48 and a rectangle ending at 239, the downward room is 239 - 48
    // - 40 = 151.
    const int room = opensUpward_ ? mReal.wBottom - r.wTop - 30 : r.wBottom - mReal.wBottom - 40;
    int height = std::min(room, listHeightFor(opensUpward_));
    if (listLimit_ > 0) height = std::min(height, listLimit_);
    SetListHeight(height);
    // Kept so that limitListHeight and DropListRect can repeat the fit later without the caller's
    // rectangle.
    fitRect_ = r;
    fitted_ = true;
    return height;
}

int VelmorUiComboBox::limitListHeight(int most) {
    PegLockGuard g;
    // A negative limit counts as 0, no limit. After a fit the height is worked out afresh from the
    // kept rectangle, so a raised limit can let the list grow again; without one, a height already
    // set remains an upper bound.
    listLimit_ = std::max(0, most);
    if (fitted_) return fitListHeight(fitRect_, false);
    int height = listHeightFor(upwardAt());
    if (miListHeight > 0) height = std::min<int>(height, miListHeight);
    if (listLimit_ > 0) height = std::min(height, listLimit_);
    SetListHeight(height);
    return height;
}

void VelmorUiComboBox::Open() {
    // DropListRect finds the direction for itself; storing it here keeps opensUpward() right for a
    // box that has moved since the last fit.
    opensUpward_ = upwardAt();
    PegComboBox::Open();
}

// Takes the height from the fit when there was one, else from the height set, else from the
// entries, then turns it into a rectangle beside the box. For a box from 30 to 48 and a height of
// 73, part is 73 - 19 = 54 and the list runs from 49 to 102.
PegRect VelmorUiComboBox::DropListRect() const {
    const bool upward = upwardAt();
    int height = listHeightFor(upward);
    if (fitted_) {
        // Fitted again for where the box is now: the page that holds it may
        // have moved it since the list was fitted.
        const int room = upward ? mReal.wBottom - fitRect_.wTop - 30 : fitRect_.wBottom - mReal.wBottom - 40;
        height = std::min(room, height);
        if (listLimit_ > 0) height = std::min(height, listLimit_);
    } else if (miListHeight > 0) {
        height = miListHeight;
    }
    // The list's own part (the downward height counts from the box's top),
    // at least one entry when there is one.
    int part = upward ? height : height - mReal.Height();
    // A cramped fit can leave part tiny or negative, for instance a room of 5 less a box of 19. It
    // is raised to the margin plus the first entry, or to the margin alone in an empty list.
    int least = kListMargin;
    if (PegThing* first = mpList->First()) least += first->GetReal().Height();
    part = std::max(part, std::min(least, listHeightFor(true)));
    if (upward) {
        // Cut off at the screen's top edge; the max on the bottom keeps the rectangle from turning
        // inside out when the box itself sits at that edge.
        const int top = std::max<int>(kScreen.wTop, mReal.wTop - part);
        return PegRect(mReal.wLeft, top, mReal.wRight, std::max(top, mReal.wTop - 2));
    }
    const int top = mReal.wBottom + 1;
    const int bottom = std::min<int>(kScreen.wBottom, mReal.wBottom + part);
    return PegRect(mReal.wLeft, std::min(top, bottom), mReal.wRight, bottom);
}

bool VelmorUiComboBox::maySignal() const {
    return mwId != 0 && (mwStyle & PS_NOTIFY) != 0;
}

// Pass keys take precedence over the signal, and without a parent the key is then dropped. With id
// 0 the key goes to PegThing::Message directly, which bypasses the combo box's own key handling.
void VelmorUiComboBox::reportKey(const PegMessage& msg) {
    if (passKeys_) {
        if (PegThing* parent = Parent()) parent->Message(PegMessage::Key(msg.iData, msg.lUserData[1], parent));
        return;
    }
    if (mwId != 0) {
        SendSignal(PSF_KEY_RECEIVED, msg.iData);
        return;
    }
    // Nobody to signal: the key goes up as the kit sends unused keys.
    PegThing::Message(msg);
}

bool VelmorUiComboBox::isSearchCharacter(int key) {
    if (key >= 32 && key <= 126) return true;
    switch (key) {
        case 0xe7:   // ç
        case 0xc7:   // Ç
        case 0xe4:   // ä
        case 0xc4:   // Ä
        case 0xf6:   // ö
        case 0xd6:   // Ö
        case 0xfc:   // ü
        case 0xdc:   // Ü
        case 0xb5:   // µ
        case 0xa8:   // ¨
        case 0xdf:   // ß
        case 0x3a9:  // Ω
        case 0xa2:   // ¢
            return true;
        default:
            return false;
    }
}

// A prefix test in which each typed character may also match its alternate: "s5" matches an entry
// starting with "S%". Entries that are not a PegPrompt or have no text cannot be found by typing.
bool VelmorUiComboBox::matches(const PegThing* entry) const {
    const auto* prompt = dynamic_cast<const PegPrompt*>(entry);
    if (prompt == nullptr) {
        std::cout << "Dynamic cast failed" << std::endl;
        return false;
    }
    const PEGCHAR* text = prompt->GetText();
    if (text == nullptr) return false;
    // The excluded entry is recognised by its text id or by its wording, so it is also skipped
    // when it was built from a plain string.
    if (prompt->TextId() == kNoSearchTextId || sameText(text, PegTextTable::Lookup(kNoSearchTextId))) return false;
    const unsigned short* typed = searchText_.getText();
    for (int i = 0; i < searchText_.length(); ++i) {
        const PEGCHAR s = static_cast<PEGCHAR>(typed[i]);
        const PEGCHAR e = text[i];
        // An entry shorter than the typed text fails here, before the loop could read past its
        // end.
        if (e == 0) return false;
        if (e != s && (alternate(s) == 0 || e != alternate(s))) return false;
    }
    return true;
}

// Adds the character first, then looks for an entry that begins with the whole text. Starting at
// the selected entry keeps the selection in place while it still matches; with five entries and
// index 3 selected the order is 3, 4, 0, 1, 2. An empty list skips the loop, so the modulo never
// sees a zero count.
bool VelmorUiComboBox::search(PEGCHAR c) {
    const unsigned short unit = c;
    MoxString added;
    added.assign(&unit, 1);
    searchText_ += added;
    const int count = EntryCount();
    PegThing* found = nullptr;
    // From the selected entry on, then from the top.
    const int start = std::max(0, GetSelectedIndex());
    for (int k = 0; k < count && found == nullptr; ++k) {
        PegThing* entry = EntryAt((start + k) % count);
        if (matches(entry)) found = entry;
    }
    if (found == nullptr) {
        // A character no entry continues is not kept.
        searchText_.remove(searchText_.length() - 1, 1);
        return false;
    }
    // Opening comes before selecting, so that Esc goes back to the entry chosen before the search
    // and not to the one just found.
    if (!IsOpen()) Open();
    SetSelected(found);
    return true;
}

int VelmorUiComboBox::keyHandler(const PegMessage& msg) {
    const int key = msg.iData;
    switch (key) {
        case PK_BACKSPACE:
            // Shortens the search text without searching again, so the selection stays where it
            // is.
            if (searchText_.length() > 0) searchText_.remove(searchText_.length() - 1, 1);
            return 0;
        case PK_TAB:
            return 0;
        case PK_CR:
            if (!keysEnabled_) return 0;
            searchText_.clear();
            if (!IsOpen()) {
                Open();
                return 0;
            }
            // The kit signals a confirmation when the list closes on another entry; this covers
            // Enter on the unchanged one.
            if (PegThing* selected = GetSelected(); selected != nullptr && selected == GetRestoreEntry() && maySignal())
                SendSignal(PSF_LIST_SELECT, static_cast<int16_t>(selected->Id()));
            return PegComboBox::Message(msg);
        case PK_ESC:
            searchText_.clear();
            if (IsOpen()) {
                // Restoring before Close matters: closing on a different entry would be signalled
                // as a new choice.
                RestoreEntry();
                Close();
                return 0;
            }
            return PegComboBox::Message(msg);
        case PK_LNUP:
        case PK_LNDN: {
            if (!keysEnabled_) return 0;
            searchText_.clear();
            if (!IsOpen()) {
                reportKey(msg);
                return 0;
            }
            if (maySignal()) {
                // Sent before the kit moves the selection, so the target's index is computed here;
                // up from index 0 gives -1 and no signal.
                const int next = GetSelectedIndex() + (key == PK_LNUP ? -1 : 1);
                if (PegThing* entry = next >= 0 ? EntryAt(next) : nullptr)
                    SendSignal(PSF_KEY_RECEIVED, static_cast<int16_t>(entry->Id()));
            }
            return PegComboBox::Message(msg);
        }
        case PK_LEFT:
        case PK_RIGHT:
            if (!keysEnabled_) return 0;
            searchText_.clear();
            if (IsOpen()) {
                if (key == PK_LEFT)
                    mpList->SelectPrevious(false);
                else
                    mpList->SelectNext(false);
                Redraw();
                return 0;
            }
            reportKey(msg);
            return 0;
        case PK_HOME:
            searchText_.clear();
            return PegComboBox::Message(msg);
        default:
            break;
    }
    if (isSearchCharacter(key) && MoxIdentification::getInstance().getFamily() == kLargerFamily) {
        if (!keysEnabled_) return 0;
        // 0 is no shortcut and still starts a search; once the list is open, 1 to 9 search as
        // well.
        if (!IsOpen() && digitShortcuts_ && key >= '1' && key <= '9') return PegComboBox::Message(msg);
        search(static_cast<PEGCHAR>(key));
        return 0;
    }
    return PegComboBox::Message(msg);
}

int VelmorUiComboBox::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_HIDE:
            if (IsOpen()) {
                // A hidden box must not leave its list open, and an unconfirmed choice is undone
                // as with Esc.
                RestoreEntry();
                Close();
            }
            return PegComboBox::Message(msg);
        case PM_CURRENT: {
            const int result = PegComboBox::Message(msg);
            // The entry selected on becoming current is the one Esc and Enter compare with or
            // return to.
            SetRestoreEntry(GetSelected());
            if (IsVisible()) Redraw();
            return result;
        }
        case PM_KEY:
            return keyHandler(msg);
        default:
            if (msg.wType == SignalType(kDropButtonId, PSF_CLICKED)) {
                if (IsOpen())
                    Close();
                else
                    Open();
                return 0;
            }
            return PegComboBox::Message(msg);
    }
}
