/*
 * Draws a fixed picture from geometric shapes and writes bitmaps as ZPL compressed hex. drawLogo
 * asks black about every printable dot, and black tests the point against the shapes in integer
 * arithmetic. The two logo accessors keep the bitmap and its text in static locals, built on the
 * first call, so their references stay valid afterwards. zplCompressedHex takes its own size and
 * works for other bitmaps too.
 */
#include "screens/label/LabelLogo.h"

#include <algorithm>

namespace label {

namespace {

struct Point {
    int64_t x, y;
};

// Integer geometry, so the picture is the same dot for dot on every build.
int64_t squared(int64_t v) {
    return v * v;
}

// Within `radius` of the segment a-b (a stroke with round ends).
bool inStroke(Point p, Point a, Point b, int64_t radius) {
    const int64_t dx = b.x - a.x, dy = b.y - a.y;
    const int64_t vx = p.x - a.x, vy = p.y - a.y;
    // The dot product places p along the segment without a division: 0 is level with a, length2
    // level with b. Outside that range the nearer end decides, which rounds the ends.
    const int64_t along = vx * dx + vy * dy;
    const int64_t length2 = dx * dx + dy * dy;
    if (along <= 0 || length2 == 0) return squared(vx) + squared(vy) <= squared(radius);
    if (along >= length2) return squared(p.x - b.x) + squared(p.y - b.y) <= squared(radius);
    // Distance to the line, squared, times length2.
    return (squared(vx) + squared(vy)) * length2 - squared(along) <= squared(radius) * length2;
}

struct Box {
    int64_t left, top, right, bottom, radius;
};

// Clamping finds the nearest point of the box shrunk by its radius, and the distance to it rounds
// the corners. std::clamp needs ordered limits, so a box must be at least twice its radius wide
// and high.
bool inBox(Point p, const Box& b) {
    if (p.x < b.left || p.x > b.right || p.y < b.top || p.y > b.bottom) return false;
    const int64_t cx = std::clamp(p.x, b.left + b.radius, b.right - b.radius);
    const int64_t cy = std::clamp(p.y, b.top + b.radius, b.bottom - b.radius);
    return squared(p.x - cx) + squared(p.y - cy) <= squared(b.radius);
}

// The radius shrinks as well, which keeps the corner centres in place: kFrame inset by 7 is 11,
// 11, 320, 116 with radius 15, its first centre still at 26, 26.
Box inset(const Box& b, int64_t by) {
    return Box{b.left + by, b.top + by, b.right - by, b.bottom - by, std::max<int64_t>(0, b.radius - by)};
}

// The picture: a rounded frame; inside it a check mark on the left and, on
// the right, a mains plug with two pins pointing at it and its cord running
// into the frame.
const Box kFrame{4, 4, 327, 123, 22};
constexpr int64_t kFrameLine = 7;
const Point kCheck[3] = {{46, 66}, {86, 100}, {152, 26}};
constexpr int64_t kCheckRadius = 9;
const Box kPlugBody{200, 34, 262, 94, 10};
const Box kPins[2] = {{170, 46, 200, 56, 2}, {170, 72, 200, 82, 2}};
const Point kCord[2] = {{262, 64}, {321, 64}};
constexpr int64_t kCordRadius = 5;

bool black(Point p) {
    if (inBox(p, kFrame) && !inBox(p, inset(kFrame, kFrameLine))) return true;
    if (inStroke(p, kCheck[0], kCheck[1], kCheckRadius) || inStroke(p, kCheck[1], kCheck[2], kCheckRadius)) return true;
    if (inBox(p, kPlugBody) || inBox(p, kPins[0]) || inBox(p, kPins[1])) return true;
    return inStroke(p, kCord[0], kCord[1], kCordRadius);
}

std::vector<uint8_t> drawLogo() {
    std::vector<uint8_t> rows(static_cast<size_t>(kLogoRowBytes) * kLogoHeight, 0);
    for (int y = 0; y < kLogoHeight; ++y)
        for (int x = 0; x < kLogoPrintedWidth; ++x)
            if (black(Point{x, y})) rows[static_cast<size_t>(y) * kLogoRowBytes + x / 8] |= 0x80 >> (x % 8);
    return rows;
}

// Writes the count as letters that add up, largest first: 45 is "hK", 40 and 5. A count of 0
// writes nothing.
void appendCount(std::string& out, int count) {
    while (count >= 400) {
        out += 'z';
        count -= 400;
    }
    if (count >= 20) out += static_cast<char>('g' + count / 20 - 1);
    if (count % 20 != 0) out += static_cast<char>('G' + count % 20 - 1);
}

// One or two digits are written out, as a count would save nothing; seven As become "MA".
void appendRun(std::string& out, char digit, int count) {
    if (count > 2)
        appendCount(out, count);
    else if (count == 2)
        out += digit;
    out += digit;
}

}  // namespace

const std::vector<uint8_t>& logoBitmap() {
    static const std::vector<uint8_t> bitmap = drawLogo();
    return bitmap;
}

const std::string& logoZplData() {
    static const std::string data = zplCompressedHex(logoBitmap().data(), kLogoRowBytes, kLogoHeight);
    return data;
}

std::string zplCompressedHex(const uint8_t* rows, int rowBytes, int height) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    std::string digits;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = rows + static_cast<size_t>(y) * rowBytes;
        const bool white = std::all_of(row, row + rowBytes, [](uint8_t b) { return b == 0; });
        if (white) {
            out += ',';
            continue;
        }
        // White rows are dealt with above, so this form only repeats a row with black dots. The
        // first row has none above it to compare with.
        if (y > 0 && std::equal(row, row + rowBytes, row - rowBytes)) {
            out += ':';
            continue;
        }
        digits.clear();
        for (int i = 0; i < rowBytes; ++i) {
            digits += kHex[row[i] >> 4];
            digits += kHex[row[i] & 0x0F];
        }
        // The row's tail of 0s or Fs is one character.
        size_t end = digits.size();
        char tail = 0;
        // digits cannot be empty here, because a row of no bytes already counted as white. Digits
        // 12300000 shrink to "123,", and a row of Fs alone to "!".
        if (digits.back() == '0' || digits.back() == 'F') {
            tail = digits.back();
            while (end > 0 && digits[end - 1] == tail) --end;
        }
        for (size_t i = 0; i < end;) {
            size_t j = i;
            while (j < end && digits[j] == digits[i]) ++j;
            appendRun(out, digits[i], static_cast<int>(j - i));
            i = j;
        }
        if (tail == '0') out += ',';
        if (tail == 'F') out += '!';
    }
    return out;
}

}  // namespace label
