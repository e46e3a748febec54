/*
 * Paints 8-bit pixels through a table of row pointers, so the same code serves the screen's frame
 * and an off-screen bitmap. BeginDraw takes the kit lock and counts nesting; its bitmap form also
 * swaps the row table, and the matching EndDraw swaps it back. The outermost plain EndDraw hands
 * the invalid area to ShowArea and gives back the locks that the invalidations took. The painters
 * clip to DrawingRect, which follows mBitmap, so mBitmap and the row table have to change
 * together. SetFrame must run before anything is drawn on the screen, as the table is empty until
 * then.
 */
#include "platform/gui/PegRasterScreen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/gui/PegFontTable.h"
#include "platform/kernel/KernelErrors.h"

PegRasterScreen::PegRasterScreen(const PegRect& rect) : PegScreen(rect) {}

PegRasterScreen::~PegRasterScreen() = default;

void PegRasterScreen::SetFrame(uint8_t* base, int pitch) {
    // Painters look rows up by the y coordinate itself, so a table of Height() rows fits a screen
    // whose top is 0.
    SetRows(base, pitch, mRect.Height());
}

void PegRasterScreen::SetRows(uint8_t* base, int pitch, int height) {
    mRows.resize(height);
    for (int y = 0; y < height; ++y) mRows[y] = base + static_cast<size_t>(y) * pitch;
}

// One offset serves both frames, so they need the same pitch and must not overlap (memcpy).
// Nothing is clipped here: `area` has to lie inside the frames.
void PegRasterScreen::CopyArea(uint8_t* to, const uint8_t* from, int pitch, const PegRect& area) {
    if (area.IsEmpty()) return;
    for (int y = area.wTop; y <= area.wBottom; ++y) {
        size_t off = static_cast<size_t>(y) * pitch + area.wLeft;
        std::memcpy(to + off, from + off, static_cast<size_t>(area.Width()));
    }
}

// ---- drawing protocol -----------------------------------------------------

void PegRasterScreen::BeginDraw(PegThing*) {
    // The lock comes before the counter because the counter is shared by the tasks that draw.
    LockDrawing();
    ++mDrawNesting;
}

int PegRasterScreen::BeginDraw(PegThing*, PegBitmap* bitmap) {
    // Only one bitmap can be a target at a time, since mSavedRows has room for one parked table.
    // Run-length data is refused because painting needs every pixel at a fixed place. A refused
    // call has taken no lock and changed nothing.
    if (mBitmap != nullptr || bitmap == nullptr || bitmap->wWidth == 0 || bitmap->wHeight == 0 ||
        bitmap->pStart == nullptr || bitmap->uBitsPix != 8 || (bitmap->uFlags & BMF_RLE))
        return ArgumentError;
    LockDrawing();
    // The swap parks the frame's rows; mRows is then rebuilt over the bitmap, whose pitch equals
    // its width.
    mSavedRows.swap(mRows);
    SetRows(bitmap->pStart, bitmap->wWidth, bitmap->wHeight);
    mBitmap = bitmap;
    // Counting the bitmap as a nesting level keeps a plain BeginDraw/EndDraw pair inside it from
    // reaching 0 and showing the screen.
    ++mDrawNesting;
    return 0;
}

void PegRasterScreen::EndDraw() {
    // An EndDraw without a BeginDraw must stop here, or it would release a lock that this draw
    // never took.
    if (mDrawNesting <= 0) return;
    // The area is shown while the lock is still held, so no other task paints into the frame
    // meanwhile. With two invalidations in one draw the lock is held three times: ReleaseInvalid
    // returns two and the last line returns the third.
    if (--mDrawNesting == 0 && mInvalidCount > 0) {
        PegRect r = mInvalid & mRect;
        if (!r.IsEmpty()) ShowArea(r);
        ReleaseInvalid();
    }
    UnlockDrawing();
}

void PegRasterScreen::EndDraw(PegBitmap* bitmap) {
    // A wrong or repeated bitmap is ignored; otherwise the swap below would put an empty table in
    // place of the frame's rows.
    if (mBitmap == nullptr || bitmap != mBitmap) return;
    mBitmap = nullptr;
    --mDrawNesting;
    mRows.swap(mSavedRows);
    mSavedRows.clear();
    UnlockDrawing();
}

void PegRasterScreen::Capture(PegCapture* capture, const PegRect& rect) {
    if (capture == nullptr) return;
    // Cleared first, so that each early return leaves the capture marked as unusable.
    capture->mValid = false;
    PegRect r = rect;
    if (r.wLeft < 0) r.wLeft = 0;
    if (r.wTop < 0) r.wTop = 0;
    r = r & DrawingRect();
    if (r.IsEmpty()) return;
    const int w = r.Width(), h = r.Height();
    // Keeps the clipped rectangle, not the requested one. Asking for (-5, 10)-(14, 19) on a screen
    // starting at 0 stores (0, 10)-(14, 19), which is 15 x 10 pixels in 150 bytes.
    capture->mRect = r;
    capture->mBitmap.uFlags = 0;  // the capture's owner frees the data
    capture->mBitmap.uBitsPix = 8;
    capture->mBitmap.wWidth = static_cast<uint16_t>(w);
    capture->mBitmap.wHeight = static_cast<uint16_t>(h);
    capture->mBitmap.pStart = new uint8_t[static_cast<size_t>(w) * h];
    // Rows are packed without padding, because BitmapView steps through raw bitmaps by their
    // width.
    for (int y = 0; y < h; ++y)
        std::memcpy(capture->mBitmap.pStart + static_cast<size_t>(y) * w, mRows[r.wTop + y] + r.wLeft,
                    static_cast<size_t>(w));
    capture->mValid = true;
}

// ---- pixels and lines -----------------------------------------------------

void PegRasterScreen::PutPixel(int x, int y, PegColorValue color) {
    if (DrawingRect().Contains(x, y)) mRows[y][x] = color;
}

PegColorValue PegRasterScreen::GetPixel(int x, int y) {
    return DrawingRect().Contains(x, y) ? mRows[y][x] : 0;
}

// The ends may come in either order, and `width` grows downwards from y. From 12 to -3 at y = 5
// with width 2 fills columns 0 to 12 of rows 5 and 6 on a screen starting at 0. A width below 1
// leaves the row loop empty.
void PegRasterScreen::HorizontalLine(int x1, int x2, int y, PegColorValue color, int width) {
    const PegRect d = DrawingRect();
    if (x1 > x2) std::swap(x1, x2);
    x1 = std::max<int>(x1, d.wLeft);
    x2 = std::min<int>(x2, d.wRight);
    if (x1 > x2) return;
    const int top = std::max<int>(y, d.wTop), bottom = std::min<int>(y + width - 1, d.wBottom);
    for (int row = top; row <= bottom; ++row) std::memset(mRows[row] + x1, color, static_cast<size_t>(x2 - x1 + 1));
}

void PegRasterScreen::VerticalLine(int y1, int y2, int x, PegColorValue color, int width) {
    const PegRect d = DrawingRect();
    if (y1 > y2) std::swap(y1, y2);
    const int left = std::max<int>(x, d.wLeft), right = std::min<int>(x + width - 1, d.wRight);
    // Without this return a negative length could reach memset as a huge size_t.
    if (left > right) return;
    const int top = std::max<int>(y1, d.wTop), bottom = std::min<int>(y2, d.wBottom);
    // Painted row by row, since only pixels of the same row are adjacent in memory.
    for (int row = top; row <= bottom; ++row)
        std::memset(mRows[row] + left, color, static_cast<size_t>(right - left + 1));
}

void PegRasterScreen::HorizontalLineXOR(int x1, int x2, int y) {
    DottedXOR(x1, x2, y, true);
}

void PegRasterScreen::VerticalLineXOR(int y1, int y2, int x) {
    DottedXOR(y1, y2, x, false);
}

// Every second pixel from `from` to `to` along the row or column `at`, inverted.
void PegRasterScreen::DottedXOR(int from, int to, int at, bool horizontal) {
    const PegRect d = DrawingRect();
    if (from > to) std::swap(from, to);
    const int first = horizontal ? d.wLeft : d.wTop, last = horizontal ? d.wRight : d.wBottom;
    if (horizontal ? (at < d.wTop || at > d.wBottom) : (at < d.wLeft || at > d.wRight)) return;
    // Pixels outside are skipped rather than the start moved, so clipping does not shift the dots:
    // from -1 to 6 visits -1, 1, 3, 5 and inverts the last three. Repeating the call with the same
    // ends restores the pixels.
    for (int i = from; i <= to; i += 2)
        if (i >= first && i <= last) (horizontal ? mRows[at][i] : mRows[i][at]) ^= 0x0f;
}

// Stepped from both end points towards the middle. The far half keeps the
// complement of the near half's error term, so the line comes out exactly as
// one Bresenham pass from (x1, y1) would draw it.
void PegRasterScreen::LineView(int x1, int y1, int x2, int y2, const PegRect& clip, PegColorValue color, int width) {
    const PegRect c = clip & DrawingRect();
    if (c.IsEmpty() || width < 1) return;
    // A single point passes both tests and is treated as flat: one column, `width` rows down.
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
    // The stroke covers 2 * half + 1 pixels across the line, so widths 1, 2 and 3 give 1, 3 and 3.
    const int half = width / 2;
    const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    // The longer axis advances by one each step, which leaves no gaps; the stroke is spread along
    // the other axis.
    const bool steep = dy > dx;
    // Pixels need testing only when the line, with its width across it,
    // reaches out of the clip (end points inside are not enough).
    const PegRect extent =
        steep ? PegRect(std::min(x1, x2) - half, std::min(y1, y2), std::max(x1, x2) + half, std::max(y1, y2))
              : PegRect(std::min(x1, x2), std::min(y1, y2) - half, std::max(x1, x2), std::max(y1, y2) + half);
    const bool test = !c.Contains(extent);
    auto spot = [&](int x, int y) {
        for (int k = -half; k <= half; ++k) {
            const int px = steep ? x + k : x, py = steep ? y : y + k;
            if (test)
                Plot(px, py, color, c);
            else
                mRows[py][px] = color;
        }
    };
    const int major = steep ? dy : dx, minor = steep ? dx : dy;
    // Near half: indices 0 .. major / 2 from (x1, y1).
    int ax = x1, ay = y1, errA = major / 2;
    // Far half: indices major .. major / 2 + 1 from (x2, y2).
    int bx = x2, by = y2, errB = major / 2;
    // The line has major + 1 pixels. With major = 4 the near half draws indices 0, 1, 2 and the
    // far half 4, 3; the test on farSteps keeps it from drawing index 2 again.
    const int nearSteps = major / 2, farSteps = major - major / 2;
    // For (0, 0) to (5, 2) the near half draws (0, 0), (1, 0), (2, 1) and the far half (5, 2), (4,
    // 2), (3, 1).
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

// ---- bitmaps --------------------------------------------------------------

void PegRasterScreen::BitmapView(PegPoint where, const PegBitmap* bitmap, const PegRect& clip) {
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
        // Rows below the clip need no decoding, as nothing after them is visible.
        if (y > c.wBottom) break;
        const bool rowIn = y >= c.wTop;
        if (!(bitmap->uFlags & BMF_RLE)) {
            const uint8_t* line = src + static_cast<size_t>(row) * w;
            if (!rowIn || colFirst > colLast) continue;
            uint8_t* out = mRows[y];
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
        // Each row starts again at column 0, so a run has to end with its row. For a width of 8
        // the bytes 0x82 a b c 0x04 v give three literals and then v five times.
        while (col < w) {
            const uint8_t ctl = *src++;
            const int n = (ctl & 0x7f) + 1;
            if (ctl & 0x80) {
                for (int i = 0; i < n; ++i, ++col) {
                    const uint8_t v = *src++;
                    if (rowIn && col >= colFirst && col <= colLast && !(transparent && v == tc))
                        mRows[y][where.x + col] = v;
                }
            } else {
                const uint8_t v = *src++;
                // A run that is not drawn must still advance the column, or the rest of the row
                // would be misplaced.
                if (!rowIn || (transparent && v == tc)) {
                    col += n;
                    continue;
                }
                const int from = std::max(col, colFirst), to = std::min(col + n - 1, colLast);
                if (from <= to) std::memset(mRows[y] + where.x + from, v, static_cast<size_t>(to - from + 1));
                col += n;
            }
        }
    }
}

void PegRasterScreen::RectMoveView(const PegRect& rect, int dx, int dy) {
    // Going through a copy lets source and destination overlap. Pixels of the source that the move
    // does not cover stay as they were.
    PegCapture capture;
    Capture(&capture, rect);
    if (!capture.mValid) return;
    // The offset is added to the clipped origin that Capture stored, so pixels move by exactly dx,
    // dy even when part of `rect` was cut off.
    BitmapView(PegPoint{static_cast<int16_t>(capture.mRect.wLeft + dx), static_cast<int16_t>(capture.mRect.wTop + dy)},
               &capture.mBitmap, DrawingRect());
    delete[] capture.mBitmap.pStart;
}

// ---- text -----------------------------------------------------------------

void PegRasterScreen::DrawTextView(PegPoint where, const PEGCHAR* text, const PegColor& color, const PegFont* font,
                                   int count, const PegRect& clip) {
    if (text == nullptr || font == nullptr) return;
    const PegRect c = clip & DrawingRect();
    if (c.IsEmpty()) return;
    const bool fill = color.uFlags & CF_FILL;
    int x = where.x;
    // Stops at `count` characters or at the terminator, whichever comes first.
    for (int i = 0; i < count && text[i] != 0; ++i) {
        const PegFont* f = PegFontTable::Segment(font, text[i]);
        // A character without a font segment is left out and takes up no width.
        if (f == nullptr) continue;
        int start, width;
        PegFontTable::GlyphColumns(f, text[i], &start, &width);
        if (x > c.wRight) break;
        // Glyph columns inside the clip: a glyph 8 wide at x = -3 with the clip starting at 0
        // draws columns 3 to 7.
        const int colFirst = std::max(0, c.wLeft - x), colLast = std::min(width - 1, c.wRight - x);
        if (colFirst <= colLast) {
            const bool fourBpp = f->uType & PEG_FONT_4BPP;
            const int rowFirst = std::max(0, c.wTop - where.y), rowLast = std::min(f->uHeight - 1, c.wBottom - where.y);
            for (int row = rowFirst; row <= rowLast; ++row) {
                const uint8_t* line = f->pData + static_cast<size_t>(row) * f->wBytesPerLine;
                uint8_t* out = mRows[where.y + row];
                for (int col = colFirst; col <= colLast; ++col) {
                    // Glyphs lie side by side in one bit strip per row. With one bit per pixel,
                    // column 10 is byte 1, mask 0x20; with four bits, column 5 is the low nibble
                    // of byte 2.
                    const int bit = start + col;
                    if (fourBpp) {
                        // Coverage, high nibble first, drawn in the grey ramp.
                        const int g = (line[bit / 2] >> ((bit & 1) ? 0 : 4)) & 0x0f;
                        if (g == 0) {
                            if (fill) out[x + col] = color.uBackground;
                        } else {
                            // Coverage 15 gives entry 232 for foreground 0 and 247 for any other
                            // foreground, the two ends of the default palette's grey ramp.
                            // Foregrounds other than 0 thus all come out in the same greys.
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
        // Advances for glyphs left of the clip too, so that later ones keep their place.
        x += width;
    }
}
