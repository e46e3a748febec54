// Palette-indexed PNG files of screen areas, for the demo picture and the
// reference images of the drawing tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PngImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;   // palette indexes, row by row
    std::vector<uint8_t> palette;  // 256 RGB triplets

    bool write(const std::string& path) const;
    bool read(const std::string& path);
};
