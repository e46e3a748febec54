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

class PegMemoryScreen;
struct PegRect;

// `rect` of what `screen` shows, with its palette.
PngImage grabDisplay(const PegMemoryScreen& screen, const PegRect& rect);
// Expects `now` to equal the reviewed picture at `path`, pixel for pixel
// (MOX_GUI_UPDATE_REFS=1 writes `now` there instead); `name` goes into the
// failure message with the first difference.
void expectMatchesReferenceImage(const PngImage& now, const std::string& path, const std::string& name);
