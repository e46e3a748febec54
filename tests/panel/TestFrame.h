// A recognisable picture for the display, drawn as a program would: the
// palette through the configuration record, the pixels into the shown frame
// of the video memory. Colour bars, a grey ramp, a border and a caption, so
// a wrong offset, scale or palette shows.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace paneltest {

class TestFrame {
public:
    // 15-bit colour words of the 256 palette entries.
    static std::array<uint32_t, 256> palette();
    // 320 x 240 palette indices.
    static std::vector<uint8_t> pixels();
    // Writes both into the target this process is linked to; 0 or the kernel's error.
    static int write(const std::string& password);
    // After write(): one pixel of the shown frame, one palette entry.
    static void setPixel(int x, int y, uint8_t index);
    static int setPaletteEntry(int index, uint32_t word);
};

}  // namespace paneltest
