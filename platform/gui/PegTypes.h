// Basic types of the GUI kit: characters, colours, bitmaps, fonts, captures
// and the numeric meanings of the style and status words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gui/PegRect.h"

// One UTF-16 code unit.
typedef char16_t PEGCHAR;
typedef uint8_t PegColorValue;

// Number of colour slots a thing carries (the spreadsheet uses all six).
constexpr int PEG_COLOR_SLOTS = 6;
// Colour slot meanings shared by most widgets.
enum PegColorSlot : uint8_t {
    PCI_NORMAL = 0,       // background
    PCI_SELECTED = 1,     // background when selected / pressed / current
    PCI_NTEXT = 2,        // text
    PCI_STEXT = 3,        // text when selected
    PCI_SS_HEADBACK = 4,  // spreadsheet heading background
    PCI_SS_HEADTEXT = 5,  // spreadsheet heading text
};

// The 16 standard colours (palette entries 0-15).
enum PegStandardColor : uint8_t {
    BLACK = 0,
    RED = 1,
    GREEN = 2,
    BROWN = 3,
    BLUE = 4,
    MAGENTA = 5,
    CYAN = 6,
    LIGHTGRAY = 7,
    DARKGRAY = 8,
    LIGHTRED = 9,
    LIGHTGREEN = 10,
    YELLOW = 11,
    LIGHTBLUE = 12,
    LIGHTMAGENTA = 13,
    LIGHTCYAN = 14,
    WHITE = 15,
};

// Colour pair for text: foreground, background, and whether the background is filled.
constexpr uint8_t CF_NONE = 0;
constexpr uint8_t CF_FILL = 1;
struct PegColor {
    PegColorValue uForeground = BLACK;
    PegColorValue uBackground = WHITE;
    uint8_t uFlags = CF_NONE;
    PegColor() = default;
    PegColor(PegColorValue fore, PegColorValue back = WHITE, uint8_t flags = CF_NONE)
        : uForeground(fore), uBackground(back), uFlags(flags) {}
};

// Brush of the rectangle drawing: outline colour, fill colour, outline width.
struct PegBrush {
    PegColorValue uLineColor = BLACK;
    PegColorValue uFillColor = WHITE;
    int iWidth = 1;
    bool bFill = true;
};

// Bitmaps: 8 bits per pixel, optionally run-length coded per row.
constexpr uint8_t BMF_RLE = 0x01;
constexpr uint8_t BMF_HAS_TRANS = 0x10;
constexpr uint8_t BMF_OWNED = 0x40;  // data allocated by the kit (off-screen bitmaps)
struct PegBitmap {
    uint8_t uFlags = 0;
    uint8_t uBitsPix = 8;
    uint16_t wWidth = 0;
    uint16_t wHeight = 0;
    uint32_t dTransColor = 255;
    uint8_t* pStart = nullptr;
};

// Fonts: chained segments of consecutive character codes.
constexpr uint8_t PEG_FONT_VARIABLE = 0x01;
constexpr uint8_t PEG_FONT_4BPP = 0x04;
struct PegFont {
    uint8_t uType;  // PEG_FONT_VARIABLE, PEG_FONT_4BPP
    uint8_t uAscent;
    uint8_t uDescent;
    uint8_t uHeight;
    uint8_t uFixedWidth;     // glyph width when not variable
    uint16_t wBytesPerLine;  // bytes of one pixel row of the glyph strip
    uint16_t wFirstChar;
    uint16_t wLastChar;
    const uint16_t* pOffsets;  // variable width: first column of each glyph, plus one end entry
    const uint8_t* pData;      // uHeight rows of wBytesPerLine bytes
    const PegFont* pNext;      // next segment
};

// A saved screen area.
struct PegCapture {
    PegRect mRect;
    PegBitmap mBitmap;
    bool mValid = false;
};

// ---- Style word -------------------------------------------------------------
// Frame (low 5 bits).
constexpr uint16_t FF_NONE = 0x0001;
constexpr uint16_t FF_THIN = 0x0002;
constexpr uint16_t FF_RAISED = 0x0004;
constexpr uint16_t FF_RECESSED = 0x0008;
constexpr uint16_t FF_THICK = 0x0010;
constexpr uint16_t FF_MASK = 0x001f;
// Text alignment.
constexpr uint16_t TJ_RIGHT = 0x0020;
constexpr uint16_t TJ_LEFT = 0x0040;
constexpr uint16_t TJ_CENTER = 0x0080;
constexpr uint16_t TJ_MASK = 0x00e0;
// Edit field / edit box editable.
constexpr uint16_t EF_EDIT = 0x0100;
// Text boxes wrap long lines at blanks.
constexpr uint16_t TT_WRAP = 0x0400;
// Notify the parent of changes (signals); combo box, spreadsheet.
constexpr uint16_t PS_NOTIFY = 0x1000;
// The thing keeps its own copy of the text (the kit always copies; kept for callers).
constexpr uint16_t TT_COPY = 0x2000;
// Buttons, menu buttons, check boxes: enabled.
constexpr uint16_t AF_ENABLED = 0x8000;
// Check box: checked.
constexpr uint16_t BF_SELECTED = 0x0004;
// Notebook.
constexpr uint16_t NS_TOPTABS = 0x0100;
constexpr uint16_t NS_TEXTTABS = 0x0400;

// ---- Status word ------------------------------------------------------------
constexpr uint16_t PSF_VISIBLE = 0x0001;
constexpr uint16_t PSF_SELECTABLE = 0x0004;
constexpr uint16_t PSF_MOVEABLE = 0x0008;
constexpr uint16_t PSF_SIZEABLE = 0x0010;
constexpr uint16_t PSF_NONCLIENT = 0x0020;  // drawn in the parent's frame area
constexpr uint16_t PSF_ACCEPTS_FOCUS = 0x0040;
constexpr uint16_t PSF_KEEPS_CHILD_FOCUS = 0x0080;
constexpr uint16_t PSF_CURRENT = 0x0100;     // on the input focus path
constexpr uint16_t PSF_SHOW_FOCUS = 0x0400;  // draws a focus indicator while current
