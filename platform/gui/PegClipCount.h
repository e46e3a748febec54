// For tests: a count of texts drawn wider or taller than the box they are
// drawn in (cut at an edge, or lines that no longer fit), so a tour of the
// screens finds a text that a translation made too long. Off unless a test
// turns it on; while off, drawing a text costs one relaxed atomic load.
//
// A text counts when its ink leaves the box: blanks at its ends and the
// empty columns at a glyph's sides do not. The box is the area the widget
// gives the text, cut by the client areas of the widget's parents. A text
// box that scrolls may hold more lines than it shows; only a line it draws
// can count there.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/gui/PegRect.h"
#include "platform/gui/PegTypes.h"

class PegThing;

struct PegClippedText {
    int textId = -1;      // the widget's UI text id when it drew its own text by id; else -1
    std::u16string text;  // the whole text
    std::u16string line;  // the line that was cut (empty: lines below the box not drawn)
    const PegThing* widget = nullptr;
    uint8_t widgetType = 0;  // PegThingType
    PegRect box;             // where the text had to fit
    PegRect ink;             // where its ink went (for lines not drawn: their height below the box)
};

class PegClipCount {
public:
    // Starts or stops counting; starting forgets what was counted before.
    static void Enable(bool on);
    static bool Enabled() { return sEnabled.load(std::memory_order_relaxed); }
    static void Reset();
    // Texts counted since the last reset (a text drawn twice counts twice).
    static int Count();
    static std::vector<PegClippedText> Records();
    // Lines of text looked at since the last reset, cut or not (a tour can
    // tell a screen that drew no text at all).
    static int Looked();

    // The kit's drawing: `line` (count characters at `where`) of `text`,
    // drawn by `widget` in `box`.
    static void CheckLine(const PegThing* widget, const PEGCHAR* text, const PEGCHAR* line, int count, PegPoint where,
                          const PegFont* font, const PegRect& box);
    // `hiddenLines` lines of `text` were not drawn: they fall below `box`.
    static void LinesCut(const PegThing* widget, const PEGCHAR* text, int hiddenLines, const PegFont* font,
                         const PegRect& box);

private:
    static std::atomic<bool> sEnabled;
};
