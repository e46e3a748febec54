// The kit's font table: 64 slots. Slots 33..39 start with the fonts rendered
// at build time (12, 14, 15, 16, 17, 18 and 30 pixels high).
#pragma once

#include "platform/gui/PegRect.h"
#include "platform/gui/PegTypes.h"

class PegFontTable {
public:
    static constexpr int kSlots = 64;
    static constexpr int kFirstProgramFont = 33;
    static constexpr int kDefaultFont = 35;       // used for slot 0 and empty slots
    static constexpr int kDefaultTitleFont = 34;  // titles of dialogs and message windows

    // Puts a font in a slot; the old one is not freed (fonts are constant data).
    static int Install(int slot, const PegFont* font);
    // Puts the build-time fonts back into slots 33..39.
    static void InstallBuiltins();
    // The font of a slot; the default font for an empty or invalid slot.
    static const PegFont* Get(int slot);
    // The build-time font of slot 33..39 (null otherwise).
    static const PegFont* Builtin(int slot);

    // Glyph lookup: the segment holding `c` (null when no segment does).
    static const PegFont* Segment(const PegFont* font, PEGCHAR c);
    // The glyph columns of `c` in `segment` (the segment Segment gave for it):
    // its first bitmap column and its width. Inline: it is asked once per
    // character drawn.
    static void GlyphColumns(const PegFont* segment, PEGCHAR c, int* start, int* width) {
        const int index = c - segment->wFirstChar;
        if ((segment->uType & PEG_FONT_VARIABLE) && segment->pOffsets != nullptr) {
            *start = segment->pOffsets[index];
            *width = segment->pOffsets[index + 1] - *start;
        } else {
            *width = segment->uFixedWidth;
            *start = index * *width;
        }
    }
    static int CharWidth(const PegFont* font, PEGCHAR c);
    // Width of `count` characters (count < 0: up to the terminating 0).
    static int TextWidth(const PEGCHAR* text, const PegFont* font, int count = -1);
    static int TextHeight(const PegFont* font) { return font != nullptr ? font->uHeight : 0; }
    // Where `count` characters (count < 0: up to the terminating 0) put ink,
    // relative to the point they are drawn at; empty when they put none.
    static PegRect InkBounds(const PEGCHAR* text, const PegFont* font, int count = -1);
};
