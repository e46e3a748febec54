// Points and rectangles of 16-bit screen coordinates; rectangles include both corners.
#pragma once

#include <algorithm>
#include <cstdint>

// Holds pixel positions and rectangles whose right and bottom edges belong to them, with the
// arithmetic that clipping rests on. Edges are computed as int and narrowed to 16 bits in Set, so
// they must stay within -32768 to 32767.
struct PegPoint {
    int16_t x = 0;
    int16_t y = 0;
};

struct PegRect {
    int16_t wLeft = 0;
    int16_t wTop = 0;
    // The default edges 0 and -1 make an empty rectangle of width 0, a neutral start for
    // collecting a union with |.
    int16_t wRight = -1;
    int16_t wBottom = -1;

    PegRect() = default;
    PegRect(int left, int top, int right, int bottom) { Set(left, top, right, bottom); }

    void Set(int left, int top, int right, int bottom) {
        wLeft = static_cast<int16_t>(left);
        wTop = static_cast<int16_t>(top);
        wRight = static_cast<int16_t>(right);
        wBottom = static_cast<int16_t>(bottom);
    }
    int Width() const { return wRight - wLeft + 1; }
    int Height() const { return wBottom - wTop + 1; }
    bool IsEmpty() const { return wRight < wLeft || wBottom < wTop; }
    bool Contains(int x, int y) const { return x >= wLeft && x <= wRight && y >= wTop && y <= wBottom; }
    // Compares edges only; an empty `r` gets no special treatment.
    bool Contains(const PegRect& r) const {
        return r.wLeft >= wLeft && r.wRight <= wRight && r.wTop >= wTop && r.wBottom <= wBottom;
    }
    bool Overlap(const PegRect& r) const {
        return !IsEmpty() && !r.IsEmpty() && r.wLeft <= wRight && r.wRight >= wLeft && r.wTop <= wBottom &&
               r.wBottom >= wTop;
    }
    // Intersection (empty when they do not overlap).
    PegRect operator&(const PegRect& r) const {
        // (0, 0)-(9, 9) with (20, 0)-(29, 9) gives left 20 and right 9, which IsEmpty reports.
        return PegRect(std::max(wLeft, r.wLeft), std::max(wTop, r.wTop), std::min(wRight, r.wRight),
                       std::min(wBottom, r.wBottom));
    }
    // Smallest rectangle holding both (an empty one adds nothing).
    PegRect operator|(const PegRect& r) const {
        if (IsEmpty()) return r;
        if (r.IsEmpty()) return *this;
        return PegRect(std::min(wLeft, r.wLeft), std::min(wTop, r.wTop), std::max(wRight, r.wRight),
                       std::max(wBottom, r.wBottom));
    }
    void Shift(int dx, int dy) { Set(wLeft + dx, wTop + dy, wRight + dx, wBottom + dy); }
    PegRect Shifted(int dx, int dy) const {
        PegRect r = *this;
        r.Shift(dx, dy);
        return r;
    }
    // A rectangle at most 2 * d wide or high comes out empty; a negative d enlarges it.
    PegRect Inset(int d) const { return PegRect(wLeft + d, wTop + d, wRight - d, wBottom - d); }
    bool operator==(const PegRect& r) const {
        return wLeft == r.wLeft && wTop == r.wTop && wRight == r.wRight && wBottom == r.wBottom;
    }
    bool operator!=(const PegRect& r) const { return !(*this == r); }
};
