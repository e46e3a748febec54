// Messages of the kit: what the queue carries and what Message handlers get.
#pragma once

#include <cstdint>

#include "platform/gui/PegRect.h"

class PegThing;

// Message types.
enum PegMessageType : uint16_t {
    PM_ADD = 1,               // (internal) not queued by the kit
    PM_DESTROY = 3,           // destroy pSource (deferred delete)
    PM_SIZE = 4,              // Rect: new absolute rectangle
    PM_CLOSE = 6,             // a dialog or window closes itself
    PM_HIDE = 7,              // removed from the visible tree
    PM_SHOW = 8,              // added to the visible tree
    PM_EXIT = 10,             // ends the message loop
    PM_STARTUP = 11,          // first message of a running kit
    PM_DRAW = 14,             // redraw request (no target: the whole screen)
    PM_CURRENT = 15,          // entered the input focus path
    PM_NONCURRENT = 16,       // left the input focus path
    PM_PARENTSIZED = 17,      // the parent changed size
    PM_EDIT_END = 18,         // an edit field ends edit mode
    PM_LANGUAGE_CHANGE = 19,  // the current language changed (no target: every thing)
    PM_MB_HIGHLIGHT = 20,     // menu button highlight
    PM_MB_UNHIGHLIGHT = 21,   // menu button unhighlight
    PM_TIMER = 32,            // iData: timer id
    PM_KEY = 33,              // iData: key code, lUserData[1]: modifier flags
    PM_KEY_RELEASE = 34,
    FIRST_SIGNAL = 128,  // 128 + 16 x object id + signal code
    FIRST_USER_MESSAGE = 0x4000,
};

// Signal codes (the low 4 bits of a signal's type).
enum PegSignal : uint8_t {
    PSF_FOCUS_RECEIVED = 2,
    PSF_CLICKED = 4,
    PSF_CHECK_ON = 8,
    PSF_CHECK_OFF = 9,
    PSF_TEXT_EDIT = 9,       // edit field text changed
    PSF_TEXT_EDITDONE = 10,  // edit field edit finished
    PSF_LIST_SELECT = 12,    // list / combo selection confirmed, iData = entry id
    PSF_KEY_RECEIVED = 13,   // a key passed on, iData = key code
    PSF_PAGE_SELECT = 8,     // notebook page changed, iData = page index
};

// Key modifier flags (lUserData[1] of a key message).
constexpr int32_t KF_SHIFT = 0x03;
constexpr int32_t KF_ALT = 0x08;
constexpr int32_t KF_CAPS = 0x40;

// Key codes the kit acts on.
enum PegKey : int16_t {
    PK_BACKSPACE = 8,
    PK_TAB = 9,
    PK_CR = 13,
    PK_ESC = 27,
    PK_SPACE = 32,
    PK_DELETE = 127,
    PK_LNUP = 606,
    PK_LNDN = 607,
    PK_LEFT = 608,
    PK_RIGHT = 609,
    PK_HOME = 660,
};

constexpr uint16_t SignalType(uint16_t id, uint8_t code) {
    return static_cast<uint16_t>(FIRST_SIGNAL + 16 * id + code);
}

struct PegMessage {
    uint16_t wType = 0;
    int16_t iData = 0;            // key code, timer id, entry id, page index, user value
    PegThing* pTarget = nullptr;  // none: the input focus (keys) or everybody (redraw, language)
    PegThing* pSource = nullptr;
    void* pData = nullptr;
    long lData = 0;
    int32_t lUserData[2] = {0, 0};
    PegRect Rect;

    PegMessage() = default;
    explicit PegMessage(uint16_t type, PegThing* target = nullptr, int16_t data = 0)
        : wType(type), iData(data), pTarget(target) {}
    static PegMessage Key(int key, int32_t flags = 0, PegThing* target = nullptr) {
        PegMessage m(PM_KEY, target, static_cast<int16_t>(key));
        m.lUserData[1] = flags;
        return m;
    }
};
