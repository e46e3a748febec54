/*
 * Does the part of drawing that needs no knowledge of the frame: clipping, composing shapes,
 * off-screen bitmaps and export as a BMP image. Shape, text and bitmap calls cut their clip to
 * DrawingRect and pass the rest to pixel operations that a derived class supplies. Invalidate
 * gathers a bounding rectangle and keeps the kit lock once per non-empty call, until
 * ReleaseInvalid returns exactly that many. An invalidation therefore has to be followed by the
 * end of a draw on the same task.
 */
#include "platform/gui/PegScreen.h"

#include <algorithm>
#include <cstring>

#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegLock.h"
#include "platform/kernel/KernelErrors.h"

namespace {

// Writes the low byte first by shifting, so neither the processor's byte order nor the alignment
// of p matters.
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Entries 0 to 15 are fixed colours, 16 to 231 a 6 x 6 x 6 colour cube, 232 to 247 a grey ramp,
// and 248 to 255 stay black from the zero initialisation. In the cube r = 5, g = 0, b = 1 is entry
// 57 with the colour (255, 0, 51).
struct DefaultPaletteTable {
    uint8_t rgb[256 * 3] = {};
    DefaultPaletteTable() {
        static const uint8_t standard[16][3] = {
            {0, 0, 0},     {191, 0, 0},     {0, 191, 0},     {191, 191, 0},   {0, 0, 191}, {191, 0, 191},
            {0, 191, 191}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
            {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
        };
        std::memcpy(rgb, standard, sizeof standard);
        for (int b = 0; b < 6; ++b)
            for (int g = 0; g < 6; ++g)
                for (int r = 0; r < 6; ++r) {
                    uint8_t* p = rgb + 3 * (16 + r + 6 * g + 36 * b);
                    p[0] = static_cast<uint8_t>(51 * r);
                    p[1] = static_cast<uint8_t>(51 * g);
                    p[2] = static_cast<uint8_t>(51 * b);
                }
        // Steps of 17 run from 0 to 255 in 16 entries; four-bit glyphs in DrawTextView depend on
        // this place and order.
        for (int k = 0; k < 16; ++k) std::memset(rgb + 3 * (232 + k), 17 * k, 3);
    }
};

}  // namespace

PegScreen::PegScreen(const PegRect& rect) : mRect(rect) {}

PegScreen::~PegScreen() = default;

const uint8_t* PegScreen::DefaultPalette() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // pointer.
    static const DefaultPaletteTable table;
    return table.rgb;
}

// Reads one byte per pixel with the width as pitch, so it suits uncompressed 8-bit data. The 0
// returned for a point outside is also a valid colour.
PegColorValue PegScreen::GetBitmapPixel(int x, int y, const PegBitmap* bitmap) {
    if (bitmap == nullptr || bitmap->pStart == nullptr || x < 0 || y < 0 || x >= bitmap->wWidth || y >= bitmap->wHeight)
        return 0;
    return bitmap->pStart[static_cast<size_t>(y) * bitmap->wWidth + x];
}

void PegScreen::PutBitmapPixel(int x, int y, PegBitmap* bitmap, PegColorValue color) {
    if (bitmap == nullptr || bitmap->pStart == nullptr || x < 0 || y < 0 || x >= bitmap->wWidth || y >= bitmap->wHeight)
        return;
    bitmap->pStart[static_cast<size_t>(y) * bitmap->wWidth + x] = color;
}

PegRect PegScreen::DrawingRect() const {
    // While a bitmap is the target, coordinates count from its own top-left corner.
    if (mBitmap != nullptr) return PegRect(0, 0, mBitmap->wWidth - 1, mBitmap->wHeight - 1);
    return mRect;
}

void PegScreen::LockDrawing() {
    PegLock::Kit().Lock();
}
void PegScreen::UnlockDrawing() {
    PegLock::Kit().Unlock();
}

void PegScreen::Invalidate(const PegRect& rect) {
    if (rect.IsEmpty()) return;
    // Stays locked on return. The empty rectangle has left before this, so locks and mInvalidCount
    // remain equal.
    LockDrawing();
    mInvalid = mInvalid | rect;
    ++mInvalidCount;
}

void PegScreen::ReleaseInvalid() {
    // The count is copied and the state reset before the first unlock, because after the last one
    // another task may invalidate.
    int n = mInvalidCount;
    mInvalidCount = 0;
    mInvalid = PegRect();
    for (int i = 0; i < n; ++i) UnlockDrawing();
}

void PegScreen::Bar(const PegRect& clip, const PegRect& rect, PegColorValue color) {
    PegRect r = rect & clip & DrawingRect();
    if (r.IsEmpty()) return;
    // HorizontalLine takes its width downwards from the given row, so one call fills the whole
    // bar.
    HorizontalLine(r.wLeft, r.wRight, r.wTop, color, r.Height());
}

void PegScreen::Line(const PegRect& clip, int x1, int y1, int x2, int y2, PegColorValue color, int width) {
    PegRect c = clip & DrawingRect();
    if (c.IsEmpty() || width < 1) return;
    if (y1 == y2) {
        // Horizontal: `width` rows from y1 downwards.
        Bar(c, PegRect(std::min(x1, x2), y1, std::max(x1, x2), y1 + width - 1), color);
    } else if (x1 == x2) {
        Bar(c, PegRect(x1, std::min(y1, y2), x1 + width - 1, std::max(y1, y2)), color);
    } else {
        LineView(x1, y1, x2, y2, c, color, width);
    }
}

void PegScreen::Rectangle(const PegRect& clip, const PegRect& rect, const PegBrush& brush) {
    int w = std::max(0, brush.iWidth);
    if (w > 0) {
        // Top and bottom bars take the full width and the sides fit between them, so no pixel is
        // painted twice. For (0, 0)-(9, 9) with width 2 these are rows 0 to 1 and 8 to 9, sides in
        // rows 2 to 7, and a fill of (2, 2)-(7, 7).
        Bar(clip, PegRect(rect.wLeft, rect.wTop, rect.wRight, rect.wTop + w - 1), brush.uLineColor);
        Bar(clip, PegRect(rect.wLeft, rect.wBottom - w + 1, rect.wRight, rect.wBottom), brush.uLineColor);
        Bar(clip, PegRect(rect.wLeft, rect.wTop + w, rect.wLeft + w - 1, rect.wBottom - w), brush.uLineColor);
        Bar(clip, PegRect(rect.wRight - w + 1, rect.wTop + w, rect.wRight, rect.wBottom - w), brush.uLineColor);
    }
    if (brush.bFill) Bar(clip, rect.Inset(w), brush.uFillColor);
}

void PegScreen::DottedRectXOR(const PegRect& clip, const PegRect& rect) {
    PegRect c = clip & DrawingRect();
    PegRect r = rect & c;
    if (r.IsEmpty()) return;
    // An edge is drawn only where the real edge lies inside the clip, so a cut-off box gets no
    // false border. A box one row high draws its edge once, as a second inversion would erase it.
    if (rect.wTop >= c.wTop) HorizontalLineXOR(r.wLeft, r.wRight, rect.wTop);
    if (rect.wBottom <= c.wBottom && rect.wBottom != rect.wTop) HorizontalLineXOR(r.wLeft, r.wRight, rect.wBottom);
    // The sides leave out the first and last row, so that the corners are not inverted twice.
    if (r.Height() > 2) {
        if (rect.wLeft >= c.wLeft) VerticalLineXOR(r.wTop + 1, r.wBottom - 1, rect.wLeft);
        if (rect.wRight <= c.wRight && rect.wRight != rect.wLeft)
            VerticalLineXOR(r.wTop + 1, r.wBottom - 1, rect.wRight);
    }
}

void PegScreen::DrawText(const PegRect& clip, PegPoint where, const PEGCHAR* text, const PegColor& color,
                         const PegFont* font, int count) {
    if (text == nullptr || font == nullptr) return;
    PegRect c = clip & DrawingRect();
    if (c.IsEmpty()) return;
    // A negative count means the text up to its terminator.
    if (count < 0) {
        count = 0;
        while (text[count] != 0) ++count;
    }
    if (count == 0) return;
    DrawTextView(where, text, color, font, count, c);
}

void PegScreen::Bitmap(const PegRect& clip, PegPoint where, const PegBitmap* bitmap) {
    if (bitmap == nullptr || bitmap->pStart == nullptr) return;
    PegRect c = clip & DrawingRect();
    if (c.IsEmpty()) return;
    BitmapView(where, bitmap, c);
}

int PegScreen::TextWidth(const PEGCHAR* text, const PegFont* font, int count) {
    return PegFontTable::TextWidth(text, font, count);
}

int PegScreen::TextHeight(const PegFont* font) {
    return PegFontTable::TextHeight(font);
}

PegBitmap* PegScreen::CreateBitmap(int width, int height, PegColorValue fill) {
    // Larger sizes would be cut off in the 16-bit width and height fields.
    if (width <= 0 || height <= 0 || width > 0xffff || height > 0xffff) return nullptr;
    auto* b = new PegBitmap;
    b->uFlags = BMF_OWNED;
    b->uBitsPix = 8;
    b->wWidth = static_cast<uint16_t>(width);
    b->wHeight = static_cast<uint16_t>(height);
    b->pStart = new uint8_t[static_cast<size_t>(width) * height];
    std::memset(b->pStart, fill, static_cast<size_t>(width) * height);
    return b;
}

void PegScreen::DestroyBitmap(PegBitmap* bitmap) {
    // Only bitmaps carrying the flag set by CreateBitmap are freed; a capture's bitmap has flags 0
    // and is left to its owner.
    if (bitmap == nullptr || !(bitmap->uFlags & BMF_OWNED)) return;
    if (bitmap == mBitmap) return;  // still being drawn into
    delete[] bitmap->pStart;
    delete bitmap;
}

// On success the caller owns the buffer and frees it with delete[]; on failure neither output is
// written.
int PegScreen::GetBmp(const PegRect& rect, uint8_t** buffer, size_t* size) {
    if (buffer == nullptr || size == nullptr) return NullArgument;
    PegRect r = rect & mRect;
    if (r.IsEmpty()) return ArgumentError;
    int w = r.Width(), h = r.Height();
    // BMP rows are padded to a multiple of 4 bytes: a width of 10 takes 12, a width of 8 stays 8.
    size_t stride = (static_cast<size_t>(w) + 3) & ~size_t(3);
    size_t pixels = stride * h;
    // 14 bytes of file header, 40 of info header, then 256 palette entries of 4 bytes each.
    size_t total = 54 + 1024 + pixels;
    uint8_t* out = new uint8_t[total];
    // Zeroing covers the header fields not set below, among them compression (0 is uncompressed),
    // as well as the row padding.
    std::memset(out, 0, total);
    out[0] = 'B';
    out[1] = 'M';
    put32(out + 2, static_cast<uint32_t>(total));
    put32(out + 10, 54 + 1024);
    put32(out + 14, 40);
    put32(out + 18, static_cast<uint32_t>(w));
    put32(out + 22, static_cast<uint32_t>(h));
    put16(out + 26, 1);
    put16(out + 28, 8);
    put32(out + 34, static_cast<uint32_t>(pixels));
    put32(out + 46, 256);
    put32(out + 50, 256);
    int count = 0;
    const uint8_t* pal = GetPalette(&count);
    // BMP stores blue, green, red and a zero byte, the reverse of the palette's order. Entries
    // beyond `count` stay black.
    for (int i = 0; i < 256; ++i) {
        uint8_t* e = out + 54 + 4 * i;
        if (pal != nullptr && i < count) {
            e[0] = pal[3 * i + 2];
            e[1] = pal[3 * i + 1];
            e[2] = pal[3 * i];
        }
    }
    for (int y = 0; y < h; ++y) {
        // The positive height in the header means rows run from bottom to top, so y = 0 goes into
        // the last row of the buffer.
        uint8_t* row = out + 1078 + stride * (h - 1 - y);
        for (int x = 0; x < w; ++x) row[x] = GetPixel(r.wLeft + x, r.wTop + y);
    }
    *buffer = out;
    *size = total;
    return 0;
}
