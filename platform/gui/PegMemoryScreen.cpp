#include "platform/gui/PegMemoryScreen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/gui/PegFontTable.h"
#include "platform/kernel/KernelErrors.h"

PegMemoryScreen::PegMemoryScreen(const PegRect& rect)
    : PegScreen(rect), mWidth(rect.Width()), mHeight(rect.Height()) {
    mDisplayed.assign(static_cast<size_t>(mWidth) * mHeight, 0);
    mDrawing.assign(static_cast<size_t>(mWidth) * mHeight, 0);
    setRows(mDrawing.data(), mWidth, mHeight);
    ResetPalette();
}

PegMemoryScreen::~PegMemoryScreen() = default;

PegScreen* PegMemoryScreen::Create(const PegRect& rect) { return new PegMemoryScreen(rect); }

void PegMemoryScreen::setRows(uint8_t* base, int width, int height) {
    mRows.resize(height);
    for (int y = 0; y < height; ++y) mRows[y] = base + static_cast<size_t>(y) * width;
    mRowWidth = width;
}

void PegMemoryScreen::BeginDraw(PegThing*) {
    LockDrawing();
    ++mDrawNesting;
}

int PegMemoryScreen::BeginDraw(PegThing*, PegBitmap* bitmap) {
    if (mBitmap != nullptr || bitmap == nullptr || bitmap->wWidth == 0 || bitmap->wHeight == 0 ||
        bitmap->pStart == nullptr || bitmap->uBitsPix != 8 || (bitmap->uFlags & BMF_RLE))
        return ArgumentError;
    LockDrawing();
    mSavedRows = mRows;
    setRows(bitmap->pStart, bitmap->wWidth, bitmap->wHeight);
    mBitmap = bitmap;
    ++mDrawNesting;
    return 0;
}

void PegMemoryScreen::EndDraw() {
    if (mDrawNesting <= 0) return;
    if (--mDrawNesting == 0 && mInvalidCount > 0) {
        PegRect r = mInvalid & mRect;
        for (int y = r.wTop; y <= r.wBottom && !r.IsEmpty(); ++y) {
            size_t off = static_cast<size_t>(y) * mWidth + r.wLeft;
            std::memcpy(mDisplayed.data() + off, mDrawing.data() + off, r.Width());
        }
        ReleaseInvalid();
    }
    UnlockDrawing();
}

void PegMemoryScreen::EndDraw(PegBitmap* bitmap) {
    if (mBitmap == nullptr || bitmap != mBitmap) return;
    mBitmap = nullptr;
    --mDrawNesting;
    mRows = mSavedRows;
    mRowWidth = mWidth;
    mSavedRows.clear();
    UnlockDrawing();
}

void PegMemoryScreen::Capture(PegCapture* capture, const PegRect& rect) {
    if (capture == nullptr) return;
    PegRect r = rect;
    if (r.wLeft < 0) r.wLeft = 0;
    if (r.wTop < 0) r.wTop = 0;
    r = r & DrawingRect();
    capture->mValid = false;
    if (r.IsEmpty()) return;
    capture->mRect = r;
    capture->mBitmap.uFlags = BMF_OWNED;
    capture->mBitmap.uBitsPix = 8;
    capture->mBitmap.wWidth = static_cast<uint16_t>(r.Width());
    capture->mBitmap.wHeight = static_cast<uint16_t>(r.Height());
    capture->mBitmap.pStart = new uint8_t[static_cast<size_t>(r.Width()) * r.Height()];
    for (int y = 0; y < r.Height(); ++y)
        std::memcpy(capture->mBitmap.pStart + static_cast<size_t>(y) * r.Width(), mRows[r.wTop + y] + r.wLeft,
                    r.Width());
    capture->mValid = true;
}

void PegMemoryScreen::SetPalette(int first, int end, const uint8_t* rgb) {
    if (rgb == nullptr) return;
    first = std::max(first, 0);
    end = std::min(end, kPaletteEntries);
    for (int i = first; i < end; ++i) std::memcpy(mPalette + 3 * i, rgb + 3 * (i - first), 3);
}

const uint8_t* PegMemoryScreen::GetPalette(int* count) {
    if (count != nullptr) *count = 256;
    return mPalette;
}

void PegMemoryScreen::ResetPalette() {
    std::memset(mPalette, 0, sizeof mPalette);
    SetPalette(0, kPaletteEntries, DefaultPalette());
}

void PegMemoryScreen::PutPixel(int x, int y, PegColorValue color) {
    PegRect d = DrawingRect();
    if (d.Contains(x, y)) mRows[y][x] = color;
}

PegColorValue PegMemoryScreen::GetPixel(int x, int y) {
    PegRect d = DrawingRect();
    return d.Contains(x, y) ? mRows[y][x] : 0;
}

PegColorValue PegMemoryScreen::DisplayedPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= mWidth || y >= mHeight) return 0;
    return mDisplayed[static_cast<size_t>(y) * mWidth + x];
}

void PegMemoryScreen::plot(int x, int y, PegColorValue c, const PegRect& clip) {
    if (clip.Contains(x, y)) mRows[y][x] = c;
}

void PegMemoryScreen::HorizontalLine(int x1, int x2, int y, PegColorValue color, int width) {
    PegRect d = DrawingRect();
    if (x1 > x2) std::swap(x1, x2);
    x1 = std::max<int>(x1, d.wLeft);
    x2 = std::min<int>(x2, d.wRight);
    if (x1 > x2) return;
    for (int row = y; row < y + width; ++row)
        if (row >= d.wTop && row <= d.wBottom) std::memset(mRows[row] + x1, color, x2 - x1 + 1);
}

void PegMemoryScreen::VerticalLine(int y1, int y2, int x, PegColorValue color, int width) {
    PegRect d = DrawingRect();
    if (y1 > y2) std::swap(y1, y2);
    int xa = std::max<int>(x, d.wLeft), xb = std::min<int>(x + width - 1, d.wRight);
    if (xa > xb) return;
    for (int row = std::max<int>(y1, d.wTop); row <= std::min<int>(y2, d.wBottom); ++row)
        std::memset(mRows[row] + xa, color, xb - xa + 1);
}

void PegMemoryScreen::HorizontalLineXOR(int x1, int x2, int y) {
    PegRect d = DrawingRect();
    if (x1 > x2) std::swap(x1, x2);
    if (y < d.wTop || y > d.wBottom) return;
    for (int x = x1; x <= x2; x += 2)
        if (x >= d.wLeft && x <= d.wRight) mRows[y][x] ^= 0x0f;
}

void PegMemoryScreen::VerticalLineXOR(int y1, int y2, int x) {
    PegRect d = DrawingRect();
    if (y1 > y2) std::swap(y1, y2);
    if (x < d.wLeft || x > d.wRight) return;
    for (int y = y1; y <= y2; y += 2)
        if (y >= d.wTop && y <= d.wBottom) mRows[y][x] ^= 0x0f;
}

void PegMemoryScreen::LineView(int x1, int y1, int x2, int y2, const PegRect& clip, PegColorValue color, int width) {
    PegRect c = clip & DrawingRect();
    if (c.IsEmpty()) return;
    int half = width / 2;
    int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    bool steep = dy > dx;
    int err = (steep ? dy : dx) / 2;
    int x = x1, y = y1;
    int steps = steep ? dy : dx;
    for (int i = 0; i <= steps; ++i) {
        for (int k = -half; k <= half; ++k) {
            if (steep)
                plot(x + k, y, color, c);
            else
                plot(x, y + k, color, c);
        }
        if (steep) {
            y += sy;
            err -= dx;
            if (err < 0) {
                x += sx;
                err += dy;
            }
        } else {
            x += sx;
            err -= dy;
            if (err < 0) {
                y += sy;
                err += dx;
            }
        }
    }
}

void PegMemoryScreen::BitmapView(PegPoint where, const PegBitmap* bitmap, const PegRect& clip) {
    PegRect c = clip & DrawingRect();
    if (c.IsEmpty() || bitmap->uBitsPix != 8) return;
    bool trans = bitmap->uFlags & BMF_HAS_TRANS;
    uint8_t tc = static_cast<uint8_t>(bitmap->dTransColor);
    const uint8_t* src = bitmap->pStart;
    for (int row = 0; row < bitmap->wHeight; ++row) {
        int y = where.y + row;
        bool rowIn = y >= c.wTop && y <= c.wBottom;
        if (!(bitmap->uFlags & BMF_RLE)) {
            if (rowIn)
                for (int col = 0; col < bitmap->wWidth; ++col) {
                    uint8_t v = src[static_cast<size_t>(row) * bitmap->wWidth + col];
                    if (trans && v == tc) continue;
                    plot(where.x + col, y, v, c);
                }
            continue;
        }
        // Run-length coded: control byte with bit 7 set: (n & 0x7f) + 1
        // literal bytes follow; otherwise the next byte repeats n + 1 times.
        int col = 0;
        while (col < bitmap->wWidth) {
            uint8_t ctl = *src++;
            int n = (ctl & 0x7f) + 1;
            if (ctl & 0x80) {
                for (int i = 0; i < n; ++i, ++col) {
                    uint8_t v = *src++;
                    if (rowIn && !(trans && v == tc)) plot(where.x + col, y, v, c);
                }
            } else {
                uint8_t v = *src++;
                for (int i = 0; i < n; ++i, ++col)
                    if (rowIn && !(trans && v == tc)) plot(where.x + col, y, v, c);
            }
        }
    }
}

void PegMemoryScreen::RectMoveView(const PegRect& rect, int dx, int dy) {
    PegCapture cap;
    Capture(&cap, rect);
    if (!cap.mValid) return;
    BitmapView(PegPoint{static_cast<int16_t>(cap.mRect.wLeft + dx), static_cast<int16_t>(cap.mRect.wTop + dy)},
               &cap.mBitmap, DrawingRect());
    delete[] cap.mBitmap.pStart;
}

void PegMemoryScreen::DrawTextView(PegPoint where, const PEGCHAR* text, const PegColor& color, const PegFont* font,
                                   int count, const PegRect& clip) {
    PegRect c = clip & DrawingRect();
    int x = where.x;
    for (int i = 0; i < count && text[i] != 0; ++i) {
        const PegFont* f = PegFontTable::Segment(font, text[i]);
        if (f == nullptr) continue;
        int index = text[i] - f->wFirstChar;
        int width, start;
        if ((f->uType & PEG_FONT_VARIABLE) && f->pOffsets != nullptr) {
            start = f->pOffsets[index];
            width = f->pOffsets[index + 1] - start;
        } else {
            width = f->uFixedWidth;
            start = index * width;
        }
        if (x > c.wRight) break;
        if (x + width - 1 >= c.wLeft) {
            bool fourBpp = f->uType & PEG_FONT_4BPP;
            for (int row = 0; row < f->uHeight; ++row) {
                int y = where.y + row;
                if (y < c.wTop || y > c.wBottom) continue;
                const uint8_t* line = f->pData + static_cast<size_t>(row) * f->wBytesPerLine;
                for (int col = 0; col < width; ++col) {
                    int px = x + col;
                    if (px < c.wLeft || px > c.wRight) continue;
                    int bit = start + col;
                    if (fourBpp) {
                        // Coverage drawn in the grey ramp.
                        int g = (line[bit / 2] >> ((bit & 1) ? 0 : 4)) & 0x0f;
                        if (g == 0) {
                            if (color.uFlags & CF_FILL) mRows[y][px] = color.uBackground;
                        } else {
                            mRows[y][px] = static_cast<uint8_t>(color.uForeground == 0 ? 247 - g : 232 + g);
                        }
                    } else if (line[bit >> 3] & (0x80 >> (bit & 7))) {
                        mRows[y][px] = color.uForeground;
                    } else if (color.uFlags & CF_FILL) {
                        mRows[y][px] = color.uBackground;
                    }
                }
            }
        }
        x += width;
    }
}
