/*
 * Writes and reads grey PNG files with libpng's simplified API, returning 0 or 22; each call owns
 * its png_image from zeroing to freeing.
 */
#include "sim/usb/Png.h"

#include <png.h>

#include <cstring>

namespace sim::usb {

int writeGreyPng(const std::string& path, const GreyImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
        return 22;
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_GRAY;
    const int ok = png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr);
    png_image_free(&png);
    return ok != 0 ? 0 : 22;
}

int readGreyPng(const std::string& path, GreyImage& image) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return 22;
    // The format has to be set between begin and finish: begin fills in the picture's size, and
    // both PNG_IMAGE_SIZE and the conversion to grey depend on the format chosen here.
    png.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr) == 0) {
        png_image_free(&png);
        return 22;
    }
    // The caller's image changes only after a complete read.
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels = std::move(pixels);
    png_image_free(&png);
    return 0;
}

}  // namespace sim::usb
