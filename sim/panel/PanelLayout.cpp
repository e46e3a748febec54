/*
 * Computes the fixed geometry of the front-panel window once, in the constructor, and answers
 * lookups on it afterwards. The display's rectangle comes first, and the soft key column, the
 * control rows and the keyboard are placed from its edges, so the order of the steps matters. The
 * total width and height come out of the same running positions and are what zoomToFit divides by.
 * Lookups by point or by key name scan the one button list in the order it was filled.
 */
#include "sim/panel/PanelLayout.h"

#include <algorithm>

#include "sim/board/FrameImage.h"

namespace sim {

namespace {
constexpr int kMargin = 16;
constexpr int kKey = 56;    // keyboard key width
constexpr int kPitch = 62;  // keyboard key spacing
constexpr int kRow = 40;    // key height
constexpr int kRowPitch = 46;
}  // namespace

PanelLayout::PanelLayout() {
    display_ = {kMargin, kMargin, FrameImage::kWidth * kScale, FrameImage::kHeight * kScale};
    const int right = display_.x + display_.w + kMargin;  // soft key column
    const int softW = 96;
    width_ = right + softW + kMargin;

    // Soft keys beside the display, top to bottom.
    for (int i = 0; i < 5; ++i) {
        std::string n = std::to_string(i + 1);
        add("f" + n, "F" + n, right, display_.y + i * 98, softW, 88);
    }

    // Control keys under the display: two rows, the arrows as an inverted T.
    int y1 = display_.y + display_.h + kMargin;
    int y2 = y1 + kRowPitch + 2;
    add("power", "POWER", kMargin, y1, 88, kRow);
    add("home", "HOME", kMargin + 96, y1, 88, kRow);
    add("esc", "ESC", kMargin + 192, y1, 88, kRow);
    add("quicktest", "QUICK", kMargin, y2, 184, kRow);
    add("up", "\x01", 368, y1, 60, kRow);
    add("left", "\x03", 304, y2, 60, kRow);
    add("down", "\x02", 368, y2, 60, kRow);
    add("right", "\x04", 432, y2, 60, kRow);
    // Enter fills both control rows: y2 + kRow - y1 is 48 + 40 = 88 high, and its width ends it
    // flush with the display's right edge.
    add("enter", "ENTER", 508, y1, display_.x + display_.w - 508, y2 + kRow - y1);
    add("test", "TEST", right, y1, softW, y2 + kRow - y1, true);

    // The keyboard, row by row; a leading wide key then the character keys.
    int y = y2 + kRowPitch + kMargin;
    int x = kMargin;
    for (const char* k : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"}) {
        add(k, k, x, y, kKey, kRow);
        x += kPitch;
    }
    // Ten digits of pitch 62 from 16 leave x at 636; the key takes what remains up to the right
    // margin.
    add("backspace", "BKSP", x, y, width_ - kMargin - x, kRow);

    struct Row {
        const char* key;
        const char* label;
        int width;
        const char* chars;
    };
    const Row rows[] = {
        {"tab", "TAB", 80, "qwertyuiop"},
        {"capslock", "CAPS", 96, "asdfghjkl"},
        {"shift", "SHIFT", 112, "zxcvbnm,."},
    };
    for (const auto& r : rows) {
        y += kRowPitch;
        add(r.key, r.label, kMargin, y, r.width, kRow);
        // The 6 is the gap between character keys (kPitch - kKey), so the rows start at 102, 118
        // and 134 and step like a real keyboard.
        x = kMargin + r.width + 6;
        for (const char* c = r.chars; *c != 0; ++c) {
            std::string key = *c == ',' ? "comma" : *c == '.' ? "period" : std::string(1, *c);
            std::string label(1, static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c));
            add(key, label, x, y, kKey, kRow);
            x += kPitch;
        }
    }
    y += kRowPitch;
    add("alt", "ALT", kMargin, y, 80, kRow);
    add("space", "SPACE", kMargin + 86, y, 360, kRow);
    height_ = y + kRow + kMargin;
}

void PanelLayout::add(const std::string& key, const std::string& label, int x, int y, int w, int h, bool accent) {
    buttons_.push_back({key, label, {x, y, w, h}, accent});
}

double PanelLayout::zoomToFit(int usableW, int usableH) const {
    // Height gives up 32 + 4 pixels, width 4 on either side. With height_ 928 and 500 usable
    // pixels, byHeight is 464 / 928 = 0.5. An area too small, even one that makes a ratio
    // negative, yields kMinZoom, and the window may then not fit.
    const double byHeight = static_cast<double>(usableH - kTitleRoom - kBorderRoom) / height_;
    const double byWidth = static_cast<double>(usableW - 2 * kBorderRoom) / width_;
    return std::clamp(std::min(byHeight, byWidth), kMinZoom, 1.0);
}

const PanelButton* PanelLayout::hit(int x, int y) const {
    // Edges are half open, so a point in the gap between two keys hits nothing. The result points
    // into buttons_ and is good only as long as the layout.
    for (const auto& b : buttons_) {
        if (b.rect.contains(x, y)) return &b;
    }
    return nullptr;
}

const PanelButton* PanelLayout::button(const std::string& key) const {
    for (const auto& b : buttons_) {
        if (b.key == key) return &b;
    }
    return nullptr;
}

}  // namespace sim
