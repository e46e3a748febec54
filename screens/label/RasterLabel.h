// The steps of the P-touch raster label: the label drawn on the canvas, the
// canvas turned into raster lines along the tape, and the command stream of
// PackBits-compressed lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "screens/label/LabelFormats.h"

struct PegFont;

namespace label::raster {

constexpr int kCanvasWidth = 800;   // raster lines, one a canvas column
constexpr int kCanvasHeight = 128;  // dots of a line
constexpr int kLineBytes = kCanvasHeight / 8;
constexpr int kLinesAfterLast = 5;  // blank lines sent after the last line with a dot
constexpr size_t kHeaderBytes = 17;
constexpr int kSeparatorBlankLines = 134;  // before and after the two black lines between the copies
constexpr int kTextCharacters = 30;        // the longest text drawn
constexpr int kBarcodeCharacters = 20;     // characters of the asset id in the barcode
constexpr int kBarcodeX = 5;
constexpr int kBarcodeTop = 35;
constexpr int kBarcodeModule = 2;  // dots a module

// The fonts: A (17 dots high) for the texts, B (18) for the result, C (16)
// for the tester, from the kit's build-time fonts.
const PegFont* fontA();
const PegFont* fontB();
const PegFont* fontC();

// Where things go on a label.
struct Layout {
    bool dueDateLines = false;  // D: the client prints due dates and the asset has a retest frequency
    int barcodeHeight = 44;
    int assetIdY = 81;
    int testDateY = 97;
    int dueDateY = 97;
    int dateX = 0;  // W + 5
};
Layout layoutOf(const LabelData& data);

// Draws the label on `canvas` (800 x 128, cleared first) in colour 15 on 0,
// through `drawer`'s screen. False when the screen cannot draw into it.
bool drawLabel(PegThing& drawer, PegBitmap& canvas, const LabelData& data);

// Canvas column j as raster line j (kLineBytes each into `lines`, room for
// kCanvasWidth): dot m is bit 7 - m % 8 of byte m / 8, set for a non-zero
// pixel. Returns the last line with a dot (0 when none).
int canvasToLines(const PegBitmap& canvas, uint8_t* lines);

// The command stream of raster lines 0..count - 1 (one copy, or two with the
// separator between them) in `buffer`: its length, or -1 when it would not
// fit in `capacity` (at most kOutputCapacity); nothing is written then.
int buildStream(const uint8_t* lines, int count, bool secondCopy, uint8_t* buffer, size_t capacity);

}  // namespace label::raster
