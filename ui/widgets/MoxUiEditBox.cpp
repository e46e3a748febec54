/*
 * Sorts each key by the edit mode: to the kit's edit box, to the parent as a signal or as a key,
 * or nowhere. Message() takes the lock and hands PM_KEY to keyHandler(), which updates the Esc run
 * first and then decides by the mode as it was when the key arrived. The parent is called
 * directly, while the lock is held.
 */
#include "ui/widgets/MoxUiEditBox.h"

#include <atomic>

#include "platform/gui/PegKit.h"
#include "platform/gui/PegLock.h"
#include "ui/screen/MoxUiKeys.h"

namespace {
// Shared by every edit box, never reset.
std::atomic<bool> g_editing{false};
std::atomic<int> g_escRun{0};
}  // namespace

MoxUiEditBox::MoxUiEditBox(const PegRect& rect, uint16_t id, uint16_t style, int maxChars)
    : PegEditBox(rect, id, style, maxChars) {
    SetText(nullptr);
}

MoxUiEditBox::~MoxUiEditBox() = default;

bool MoxUiEditBox::isEditing() {
    return g_editing;
}

int MoxUiEditBox::escRun() {
    return g_escRun;
}

// Builds a new message, so that the target is the parent and the source this box; the key code and
// the second user word are kept.
void MoxUiEditBox::keyToParent(const PegMessage& msg) {
    PegThing* parent = Parent();
    if (parent == nullptr) return;
    PegMessage m = PegMessage::Key(msg.iData, msg.lUserData[1], parent);
    m.pSource = this;
    parent->Message(m);
}

void MoxUiEditBox::signalKey(int key) {
    PegThing* parent = Parent();
    if (parent == nullptr) return;
    PegMessage m(SignalType(Id(), PSF_KEY_RECEIVED), parent, static_cast<int16_t>(key));
    m.pSource = this;
    parent->Message(m);
}

// One Right for each character reaches the end from any position: with 12 characters and the
// cursor at 5, 7 of the 12 are needed. Calling the kit directly bypasses keyHandler(), so these
// keys leave the mode and the Esc run alone.
void MoxUiEditBox::cursorToEnd() {
    for (int i = TextLength(); i > 0; --i) PegEditBox::Message(PegMessage::Key(MoxUiKeys::Right, 0, this));
}

void MoxUiEditBox::cursorToStart() {
    // The posted keys come back later through Message() and keyHandler(), where each one sets the
    // Esc run to 0.
    for (int i = TextLength(); i > 0; --i) {
        PegEditBox::Message(PegMessage::Key(MoxUiKeys::Left, 0, this));
        // The same key once more from the queue. Aimed at this box, not at
        // whatever has the focus then: a closed dialog's keys must not reach
        // the page under it (the kit drops them with the box).
        PegKit::Post(PegMessage::Key(MoxUiKeys::Left, 0, this));
    }
}

void MoxUiEditBox::keyHandler(const PegMessage& msg) {
    const int key = msg.iData;
    const bool editing = g_editing;
    if (key == MoxUiKeys::Esc)
        ++g_escRun;
    else
        g_escRun = 0;

    switch (key) {
        // Esc, a letter, Esc: the letter sets the run back to 0, so the second Esc counts as 1 and
        // is kept again. An empty box passes on the first press.
        case MoxUiKeys::Esc:
            if (hasText() && g_escRun == 1)
                g_editing = false;
            else
                keyToParent(msg);
            return;
        case MoxUiKeys::Enter:
            if (!editing) {
                g_editing = true;
                cursorToEnd();
            } else {
                g_editing = false;
                cursorToEnd();
                cursorToStart();
            }
            return;
        case MoxUiKeys::Tab:
            return;
        case MoxUiKeys::Backspace:
            if (!editing) {
                DeleteMarked();
                g_editing = true;
            }
            PegEditBox::Message(msg);
            return;
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
            // An empty box has no lines to move through, so the form gets the key even in edit
            // mode, as a signal first and then as a key.
            if (editing && hasText()) {
                PegEditBox::Message(msg);
            } else {
                signalKey(key);
                keyToParent(msg);
            }
            return;
        case MoxUiKeys::Left:
            if (editing) PegEditBox::Message(msg);
            return;
        case MoxUiKeys::Right:
            if (editing)
                PegEditBox::Message(msg);
            else
                signalKey(key);
            return;
        default:
            // Tested before typing is assumed, otherwise a soft key would start edit mode.
            if (MoxUiKeys::softKeyIndex(key) >= 0) {
                keyToParent(msg);
                return;
            }
            g_editing = true;
            PegEditBox::Message(msg);
            return;
    }
}

int MoxUiEditBox::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_CURRENT: {
            PegLockGuard g;
            cursorToStart();
            PegEditBox::Message(msg);
            return 0;
        }
        case PM_KEY: {
            PegLockGuard g;
            keyHandler(msg);
            return 0;
        }
        default:
            return PegEditBox::Message(msg);
    }
}
