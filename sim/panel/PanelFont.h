// A 5 x 7 bitmap font for the key labels: digits, capitals, ',', '.', a
// space and four arrows ('\x01' up, '\x02' down, '\x03' left, '\x04' right).
// Lower-case letters draw as capitals. The panel needs no font library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/panel/PanelLayout.h"

namespace sim {

class PanelFont {
public:
    static constexpr int kGlyphW = 5;
    static constexpr int kGlyphH = 7;

    // Seven rows, bit 4 the left column; nullptr when the character has no glyph.
    static const uint8_t* glyph(char c);
    // Width of a text in pixels at a scale (one column between characters).
    static int width(const std::string& text, int scale);
    // The lit pixels of a text with its top left corner at (x, y), as squares of `scale`.
    static std::vector<PanelRect> pixels(const std::string& text, int x, int y, int scale);
};

}  // namespace sim
