#include "measurement/ATM8Screen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "measurement/LcdcPaletteDevice.h"
#include "platform/gui/PegFontTable.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Settings.h"

ATM8Screen::ATM8Screen() : PegScreen(PegRect(0, 0, kWidth - 1, kHeight - 1)) {
    rowTable.resize(kHeight);
    if (mapFrameBuffer() != 0) {
        ownFrames.assign(2 * static_cast<size_t>(kFrameBytes), 0);
        displayed = ownFrames.data();
        drawing = displayed + kFrameBytes;
    }
    setScreenRows();
    SetPalette(0, kPaletteEntries, DefaultPalette());
}

// The frame buffer stays mapped: the LCD keeps showing the last frame.
ATM8Screen::~ATM8Screen() = default;

PegScreen* ATM8Screen::Create(const PegRect&) { return new ATM8Screen(); }

int ATM8Screen::mapFrameBuffer() {
    std::string password = settings::get("rm_password");
    MemoryRegion physical = NullObject;
    Error e = RequestResource(&physical, "_videobuffer", password.c_str());
    if (e != Success) {
        DebugConsoleWrite("Error: Unable to obtain _videobuffer.\n");
        return e;
    }
    Value kind = 0, size = 0;
    e = GetMemoryRegionDescription(physical, &kind, &size);
    if (e == Success && size < 2u * kFrameBytes) e = IllegalLength;
    // The address space's frame-buffer range: claimed here on first use; an
    // earlier screen of this program may have it claimed and mapped already.
    if (e == Success) {
        MemoryRegion reserved = NullObject;
        e = AllocateAlignedMemoryRegion(VideoVirtualRegion, 2 * kFrameBytes, 1024, &reserved);
        if (e == ObjectIsInUse) e = Success;
    }
    bool mappedBefore = false;
    if (e == Success) {
        e = MapMemoryRegion(VideoVirtualRegion, physical);
        if (e == ObjectIsInUse) {
            mappedBefore = true;
            e = Success;
        }
    }
    if (e != Success || mappedBefore) CloseMemoryRegion(physical);
    if (e != Success) {
        DebugConsoleWrite("Error: Unable to map video buffer.\n");
        return e;
    }
    Address first = 0, last = 0;
    e = GetMemoryRegionAddresses(VideoVirtualRegion, &first, &last);
    if (e != Success || first == 0) {
        DebugConsoleWrite("Error: Unable to obtain virtual start address video buffer.\n");
        return e != Success ? e : IllegalAddress;
    }
    if (first % 1024 != 0) {
        DebugConsoleWrite("Error: video buffer not 1K aligned.\n");
        return IllegalAddress;
    }
    displayed = reinterpret_cast<uint8_t*>(first);
    drawing = displayed + kFrameBytes;
    frameBufferMapped = true;
    return 0;
}

void ATM8Screen::setScreenRows() {
    rowTable.resize(kHeight);
    for (int y = 0; y < kHeight; ++y) rowTable[y] = drawing + static_cast<size_t>(y) * kWidth;
}

void ATM8Screen::setBitmapRows(const PegBitmap* bitmap) {
    rowTable.resize(bitmap->wHeight);
    for (int y = 0; y < bitmap->wHeight; ++y) rowTable[y] = bitmap->pStart + static_cast<size_t>(y) * bitmap->wWidth;
}

uint16_t ATM8Screen::paletteWord(uint8_t red, uint8_t green, uint8_t blue) {
    return static_cast<uint16_t>((red >> 3) | (green >> 3) << 5 | (blue >> 3) << 10);
}

// ---- drawing protocol -----------------------------------------------------

void ATM8Screen::BeginDraw(PegThing*) {
    LockDrawing();
    ++mDrawNesting;
}

int ATM8Screen::BeginDraw(PegThing*, PegBitmap* bitmap) {
    if (mBitmap != nullptr || bitmap == nullptr || bitmap->wWidth == 0 || bitmap->wHeight == 0 ||
        bitmap->pStart == nullptr || bitmap->uBitsPix != 8 || (bitmap->uFlags & BMF_RLE))
        return ArgumentError;
    LockDrawing();
    savedRowTable.swap(rowTable);
    setBitmapRows(bitmap);
    mBitmap = bitmap;
    ++mDrawNesting;
    return 0;
}

void ATM8Screen::EndDraw() {
    if (mDrawNesting <= 0) return;
    if (--mDrawNesting == 0 && mInvalidCount > 0) {
        PegRect r = mInvalid & mRect;
        if (!r.IsEmpty()) {
            for (int y = r.wTop; y <= r.wBottom; ++y) {
                size_t off = static_cast<size_t>(y) * kWidth + r.wLeft;
                std::memcpy(displayed + off, drawing + off, static_cast<size_t>(r.Width()));
            }
        }
        ReleaseInvalid();
    }
    UnlockDrawing();
}

void ATM8Screen::EndDraw(PegBitmap* bitmap) {
    if (mBitmap == nullptr || bitmap != mBitmap) return;
    mBitmap = nullptr;
    --mDrawNesting;
    rowTable.swap(savedRowTable);
    savedRowTable.clear();
    UnlockDrawing();
}

void ATM8Screen::Capture(PegCapture* capture, const PegRect& rect) {
    if (capture == nullptr) return;
    capture->mValid = false;
    PegRect r = rect;
    if (r.wLeft < 0) r.wLeft = 0;
    if (r.wTop < 0) r.wTop = 0;
    r = r & DrawingRect();
    if (r.IsEmpty()) return;
    const int w = r.Width(), h = r.Height();
    capture->mRect = r;
    capture->mBitmap.uFlags = 0;  // the capture's owner frees the data
    capture->mBitmap.uBitsPix = 8;
    capture->mBitmap.wWidth = static_cast<uint16_t>(w);
    capture->mBitmap.wHeight = static_cast<uint16_t>(h);
    capture->mBitmap.pStart = new uint8_t[static_cast<size_t>(w) * h];
    for (int y = 0; y < h; ++y)
        std::memcpy(capture->mBitmap.pStart + static_cast<size_t>(y) * w, rowTable[r.wTop + y] + r.wLeft,
                    static_cast<size_t>(w));
    capture->mValid = true;
}

// ---- palette ----------------------------------------------------------------

void ATM8Screen::SetPalette(int first, int end, const uint8_t* rgb) {
    if (rgb == nullptr) return;
    first = std::max(first, 0);
    end = std::min(end, static_cast<int>(kPaletteEntries));
    // The palette device is shared with whoever else sets the palette; the
    // kit's lock (a kernel semaphore) keeps them apart.
    LockDrawing();
    if (LcdcPaletteDevice::acquire() != 0) {
        DebugConsoleWrite("Request for LCDC Palette IO Device resource failed.\n");
        UnlockDrawing();
        return;
    }
    int failed = 0, firstFailed = -1, firstError = 0;
    for (int i = first; i < end; ++i) {
        const uint8_t* c = rgb + 3 * (i - first);
        int e = LcdcPaletteDevice::write(i, paletteWord(c[0], c[1], c[2]));
        if (e != 0) {
            // The LCD keeps the old colour, and so does the copy.
            if (failed++ == 0) {
                firstFailed = i;
                firstError = e;
            }
            continue;
        }
        std::memcpy(paletteCopy + 3 * i, c, 3);
    }
    LcdcPaletteDevice::release();
    UnlockDrawing();
    if (failed > 0) {
        char line[120];
        std::snprintf(line, sizeof line, "ATM8Screen::SetPalette: %d palette entries from %d not written (error %d)\n",
                      failed, firstFailed, firstError);
        DebugConsoleWrite(line);
    }
}

const uint8_t* ATM8Screen::GetPalette(int* count) {
    if (count != nullptr) *count = kPaletteEntries;
    return paletteCopy;
}

void ATM8Screen::ResetPalette() { SetPalette(0, kPaletteEntries, DefaultPalette()); }

// ---- pixels and lines -------------------------------------------------------

void ATM8Screen::PutPixel(int x, int y, PegColorValue color) {
    if (DrawingRect().Contains(x, y)) rowTable[y][x] = color;
}

PegColorValue ATM8Screen::GetPixel(int x, int y) { return DrawingRect().Contains(x, y) ? rowTable[y][x] : 0; }

void ATM8Screen::HorizontalLine(int x1, int x2, int y, PegColorValue color, int width) {
    const PegRect d = DrawingRect();
    if (x1 > x2) std::swap(x1, x2);
    x1 = std::max<int>(x1, d.wLeft);
    x2 = std::min<int>(x2, d.wRight);
    if (x1 > x2) return;
    const int top = std::max<int>(y, d.wTop), bottom = std::min<int>(y + width - 1, d.wBottom);
    for (int row = top; row <= bottom; ++row) std::memset(rowTable[row] + x1, color, static_cast<size_t>(x2 - x1 + 1));
}

void ATM8Screen::VerticalLine(int y1, int y2, int x, PegColorValue color, int width) {
    const PegRect d = DrawingRect();
    if (y1 > y2) std::swap(y1, y2);
    const int left = std::max<int>(x, d.wLeft), right = std::min<int>(x + width - 1, d.wRight);
    if (left > right) return;
    const int top = std::max<int>(y1, d.wTop), bottom = std::min<int>(y2, d.wBottom);
    for (int row = top; row <= bottom; ++row)
        std::memset(rowTable[row] + left, color, static_cast<size_t>(right - left + 1));
}

void ATM8Screen::HorizontalLineXOR(int x1, int x2, int y) {
    const PegRect d = DrawingRect();
    if (x1 > x2) std::swap(x1, x2);
    if (y < d.wTop || y > d.wBottom) return;
    for (int x = x1; x <= x2; x += 2)
        if (x >= d.wLeft && x <= d.wRight) rowTable[y][x] ^= 0x0f;
}

void ATM8Screen::VerticalLineXOR(int y1, int y2, int x) {
    const PegRect d = DrawingRect();
    if (y1 > y2) std::swap(y1, y2);
    if (x < d.wLeft || x > d.wRight) return;
    for (int y = y1; y <= y2; y += 2)
        if (y >= d.wTop && y <= d.wBottom) rowTable[y][x] ^= 0x0f;
}

// Stepped from both end points towards the middle. The far half keeps the
// complement of the near half's error term, so the line comes out exactly as
// one pass from (x1, y1) would draw it, as the kit's other screens do.
void ATM8Screen::LineView(int x1, int y1, int x2, int y2, const PegRect& clip, PegColorValue color, int width) {
    const PegRect c = clip & DrawingRect();
    if (c.IsEmpty() || width < 1) return;
    if (y1 == y2 || x1 == x2) {
        // Straight lines: `width` rows down or columns right, clipped here.
        const bool flat = y1 == y2;
        const int left = std::max<int>(std::min(x1, x2), c.wLeft), top = std::max<int>(std::min(y1, y2), c.wTop);
        const int right = std::min<int>(flat ? std::max(x1, x2) : x1 + width - 1, c.wRight);
        const int bottom = std::min<int>(flat ? y1 + width - 1 : std::max(y1, y2), c.wBottom);
        if (left > right || top > bottom) return;
        if (flat)
            HorizontalLine(left, right, top, color, bottom - top + 1);
        else
            VerticalLine(top, bottom, left, color, right - left + 1);
        return;
    }
    const int half = width / 2;
    const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    const bool steep = dy > dx;
    // Pixels need testing only when the line, with its width across it,
    // reaches out of the clip (end points inside are not enough).
    const PegRect extent = steep ? PegRect(std::min(x1, x2) - half, std::min(y1, y2), std::max(x1, x2) + half,
                                           std::max(y1, y2))
                                 : PegRect(std::min(x1, x2), std::min(y1, y2) - half, std::max(x1, x2),
                                           std::max(y1, y2) + half);
    const bool test = !c.Contains(extent);
    auto spot = [&](int x, int y) {
        for (int k = -half; k <= half; ++k) {
            const int px = steep ? x + k : x, py = steep ? y : y + k;
            if (test)
                plotClipped(px, py, color, c);
            else
                rowTable[py][px] = color;
        }
    };
    const int major = steep ? dy : dx, minor = steep ? dx : dy;
    // Near half: indices 0 .. major / 2 from (x1, y1).
    int ax = x1, ay = y1, errA = major / 2;
    // Far half: indices major .. major / 2 + 1 from (x2, y2).
    int bx = x2, by = y2, errB = major / 2;
    const int nearSteps = major / 2, farSteps = major - major / 2;
    for (int i = 0; i <= nearSteps; ++i) {
        spot(ax, ay);
        if (i < farSteps) spot(bx, by);
        (steep ? ay : ax) += steep ? sy : sx;
        errA -= minor;
        if (errA < 0) {
            errA += major;
            (steep ? ax : ay) += steep ? sx : sy;
        }
        (steep ? by : bx) -= steep ? sy : sx;
        errB += minor;
        if (errB >= major) {
            errB -= major;
            (steep ? bx : by) -= steep ? sx : sy;
        }
    }
}

// ---- bitmaps ----------------------------------------------------------------

void ATM8Screen::BitmapView(PegPoint where, const PegBitmap* bitmap, const PegRect& clip) {
    const PegRect c = clip & DrawingRect();
    if (c.IsEmpty() || bitmap == nullptr || bitmap->pStart == nullptr || bitmap->uBitsPix != 8) return;
    const bool transparent = bitmap->uFlags & BMF_HAS_TRANS;
    const auto tc = static_cast<uint8_t>(bitmap->dTransColor);
    const int w = bitmap->wWidth;
    // Columns of the bitmap inside the clip.
    const int colFirst = std::max(0, c.wLeft - where.x), colLast = std::min(w - 1, c.wRight - where.x);
    const uint8_t* src = bitmap->pStart;
    for (int row = 0; row < bitmap->wHeight; ++row) {
        const int y = where.y + row;
        if (y > c.wBottom) break;
        const bool rowIn = y >= c.wTop;
        if (!(bitmap->uFlags & BMF_RLE)) {
            const uint8_t* line = src + static_cast<size_t>(row) * w;
            if (!rowIn || colFirst > colLast) continue;
            uint8_t* out = rowTable[y];
            if (!transparent) {
                std::memcpy(out + where.x + colFirst, line + colFirst, static_cast<size_t>(colLast - colFirst + 1));
            } else {
                for (int col = colFirst; col <= colLast; ++col)
                    if (line[col] != tc) out[where.x + col] = line[col];
            }
            continue;
        }
        // Run-length coded rows: a control byte with bit 7 set is followed by
        // (control & 0x7f) + 1 literal bytes; otherwise the next byte repeats
        // control + 1 times. Rows above the clip are decoded and dropped.
        int col = 0;
        while (col < w) {
            const uint8_t ctl = *src++;
            const int n = (ctl & 0x7f) + 1;
            if (ctl & 0x80) {
                for (int i = 0; i < n; ++i, ++col) {
                    const uint8_t v = *src++;
                    if (rowIn && col >= colFirst && col <= colLast && !(transparent && v == tc)) rowTable[y][where.x + col] = v;
                }
            } else {
                const uint8_t v = *src++;
                if (!rowIn || (transparent && v == tc)) {
                    col += n;
                    continue;
                }
                const int from = std::max(col, colFirst), to = std::min(col + n - 1, colLast);
                if (from <= to) std::memset(rowTable[y] + where.x + from, v, static_cast<size_t>(to - from + 1));
                col += n;
            }
        }
    }
}

void ATM8Screen::RectMoveView(const PegRect& rect, int dx, int dy) {
    PegCapture capture;
    Capture(&capture, rect);
    if (!capture.mValid) return;
    BitmapView(PegPoint{static_cast<int16_t>(capture.mRect.wLeft + dx), static_cast<int16_t>(capture.mRect.wTop + dy)},
               &capture.mBitmap, DrawingRect());
    delete[] capture.mBitmap.pStart;
}

// ---- text -------------------------------------------------------------------

void ATM8Screen::DrawTextView(PegPoint where, const PEGCHAR* text, const PegColor& color, const PegFont* font,
                              int count, const PegRect& clip) {
    if (text == nullptr || font == nullptr) return;
    const PegRect c = clip & DrawingRect();
    if (c.IsEmpty()) return;
    const bool fill = color.uFlags & CF_FILL;
    int x = where.x;
    for (int i = 0; i < count && text[i] != 0; ++i) {
        const PegFont* f = PegFontTable::Segment(font, text[i]);
        if (f == nullptr) continue;
        const int index = text[i] - f->wFirstChar;
        int width, start;
        if ((f->uType & PEG_FONT_VARIABLE) && f->pOffsets != nullptr) {
            start = f->pOffsets[index];
            width = f->pOffsets[index + 1] - start;
        } else {
            width = f->uFixedWidth;
            start = index * width;
        }
        if (x > c.wRight) break;
        const int colFirst = std::max(0, c.wLeft - x), colLast = std::min(width - 1, c.wRight - x);
        if (colFirst <= colLast) {
            const bool fourBpp = f->uType & PEG_FONT_4BPP;
            const int rowFirst = std::max(0, c.wTop - where.y), rowLast = std::min(f->uHeight - 1, c.wBottom - where.y);
            for (int row = rowFirst; row <= rowLast; ++row) {
                const uint8_t* line = f->pData + static_cast<size_t>(row) * f->wBytesPerLine;
                uint8_t* out = rowTable[where.y + row];
                for (int col = colFirst; col <= colLast; ++col) {
                    const int bit = start + col;
                    if (fourBpp) {
                        // Coverage, high nibble first, drawn in the grey ramp.
                        const int g = (line[bit / 2] >> ((bit & 1) ? 0 : 4)) & 0x0f;
                        if (g == 0) {
                            if (fill) out[x + col] = color.uBackground;
                        } else {
                            out[x + col] = static_cast<uint8_t>(color.uForeground == 0 ? 247 - g : 232 + g);
                        }
                    } else if (line[bit >> 3] & (0x80 >> (bit & 7))) {
                        out[x + col] = color.uForeground;
                    } else if (fill) {
                        out[x + col] = color.uBackground;
                    }
                }
            }
        }
        x += width;
    }
}
