// Grey PNG files for the simulated devices' pictures (the raster printer's
// labels) and for reading them back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::usb {

struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // row by row, 0 black .. 255 white
    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// 0, or 22 when the image is empty or the file cannot be written.
int writeGreyPng(const std::string& path, const GreyImage& image);
// 0, or 22 when the file is not a PNG that can be read (any colour type is
// turned to grey).
int readGreyPng(const std::string& path, GreyImage& image);

}  // namespace sim::usb
