/*
 * Saves, loads and compares screen pictures as 8-bit palette PNG files. grabDisplay copies a
 * rectangle of the displayed frame and its palette into an image, which write stores and read
 * loads back. The comparison either writes the picture as the new reference or loads the stored
 * one and checks it pixel by pixel. Pixels are palette indexes, one byte each, in rows without
 * padding.
 */
#include "tests/gui/PngImage.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>

#include "platform/gui/PegMemoryScreen.h"
#include "platform/gui/PegRect.h"

bool PngImage::write(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back to this setjmp, so a failure in any later libpng call
    // also ends in this cleanup. The null test comes first because png_jmpbuf needs a valid png.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // All 256 entries are written, so palette must hold 768 bytes, three per colour.
    png_color colours[256];
    for (int i = 0; i < 256; ++i) {
        colours[i].red = palette[3 * i];
        colours[i].green = palette[3 * i + 1];
        colours[i].blue = palette[3 * i + 2];
    }
    png_set_PLTE(png, info, colours, 256);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(pixels.data() + static_cast<size_t>(y) * width));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only on closing, so a failed fclose counts as a failed
    // write.
    return std::fclose(f) == 0;
}

bool PngImage::read(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // Any other PNG format is refused before the members are touched, so the image keeps its
    // former contents.
    bool ok = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE && png_get_bit_depth(png, info) == 8;
    if (ok) {
        width = static_cast<int>(png_get_image_width(png, info));
        height = static_cast<int>(png_get_image_height(png, info));
        pixels.assign(static_cast<size_t>(width) * height, 0);
        for (int y = 0; y < height; ++y) png_read_row(png, pixels.data() + static_cast<size_t>(y) * width, nullptr);
        png_colorp colours = nullptr;
        int n = 0;
        png_get_PLTE(png, info, &colours, &n);
        // A file may carry fewer than 256 colours; the remaining entries stay zero, so palette has
        // its full size either way.
        palette.assign(256 * 3, 0);
        for (int i = 0; i < n && i < 256; ++i) {
            palette[3 * i] = colours[i].red;
            palette[3 * i + 1] = colours[i].green;
            palette[3 * i + 2] = colours[i].blue;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return ok;
}

// Both edges of rect are included: (0, 0, 319, 239) gives 320 by 240, or 76800 pixels, stored row
// by row.
PngImage grabDisplay(const PegMemoryScreen& screen, const PegRect& rect) {
    PngImage img;
    img.width = rect.Width();
    img.height = rect.Height();
    for (int y = rect.wTop; y <= rect.wBottom; ++y)
        for (int x = rect.wLeft; x <= rect.wRight; ++x) img.pixels.push_back(screen.DisplayedPixel(x, y));
    img.palette.assign(screen.Palette(), screen.Palette() + 256 * 3);
    return img;
}

// Setting the variable to any value, even 0, writes the reference instead of comparing. A failed
// ASSERT leaves only this function, and the calling test runs on. Only the indexes are compared,
// so a changed palette alone goes unnoticed.
void expectMatchesReferenceImage(const PngImage& now, const std::string& path, const std::string& name) {
    if (std::getenv("MOX_GUI_UPDATE_REFS") != nullptr) {
        ASSERT_TRUE(now.write(path)) << path;
        return;
    }
    PngImage ref;
    ASSERT_TRUE(ref.read(path)) << "missing reference " << path;
    // Equal sizes are needed first, because the loop uses one index for both pixel arrays.
    ASSERT_EQ(ref.width, now.width);
    ASSERT_EQ(ref.height, now.height);
    int diff = 0, firstX = -1, firstY = -1;
    // diff counts all differing pixels, while the position is kept only for the first. At width
    // 320, index 1000 is reported as (40, 3).
    for (int i = 0; i < now.width * now.height; ++i)
        if (ref.pixels[i] != now.pixels[i] && diff++ == 0) {
            firstX = i % now.width;
            firstY = i / now.width;
        }
    EXPECT_EQ(diff, 0) << name << ": first difference at (" << firstX << ", " << firstY << ")";
}
