/*
 * Packs a display frame into one message, unpacks it again and renders it as RGB or PNG. The
 * sender uses encode, or unchangedMessage when the digest a viewer names still fits. The receiver
 * tests isUnchanged and otherwise calls decode, which fills palette and pixels; rgb, writePng and
 * the member digest then work from those two fields.
 */
#include "sim/board/FrameImage.h"

#include <png.h>

#include <cstdio>
#include <cstring>

namespace sim {

namespace {
const char kHeader[] = "MOXFRAME 320 240\n";
const char kUnchanged[] = "MOXFRAME unchanged\n";

// FNV-1a, 64 bits.
uint64_t mix(uint64_t h, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}
}  // namespace

std::string FrameImage::unchangedMessage() {
    return kUnchanged;
}

bool FrameImage::isUnchanged(const std::string& message) {
    return message == kUnchanged;
}

std::string FrameImage::digest(const std::array<uint8_t, 768>& palette, const std::vector<uint8_t>& pixels) {
    // The palette's hash seeds the pixels' hash, so a colour change alone gives a new digest
    // although the indices stay the same.
    uint64_t h = mix(0xcbf29ce484222325ull, palette.data(), palette.size());
    h = mix(h, pixels.data(), pixels.size());
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

// The pixel count is not checked here: decode takes the message only if there are exactly 320 x
// 240 pixels.
std::string FrameImage::encode(const std::array<uint8_t, 768>& palette, const std::vector<uint8_t>& pixels) {
    std::string out(kHeader);
    out.append(reinterpret_cast<const char*>(palette.data()), palette.size());
    out.append(reinterpret_cast<const char*>(pixels.data()), pixels.size());
    return out;
}

int FrameImage::decode(const std::string& m) {
    size_t h = sizeof kHeader - 1;
    // The only size that passes is 17 + 768 + 76800 = 77585 bytes, which keeps the copies below in
    // range. A refused message leaves the frame as it was.
    if (m.size() != h + 768 + kWidth * kHeight || m.compare(0, h, kHeader) != 0) return 22;
    std::memcpy(palette.data(), m.data() + h, 768);
    pixels.assign(m.begin() + static_cast<long>(h + 768), m.end());
    return 0;
}

std::vector<uint8_t> FrameImage::rgb() const {
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 3);
    // Missing pixels stay black and surplus ones are ignored.
    for (size_t i = 0; i < pixels.size() && i * 3 < out.size(); ++i) {
        // Index 5 takes palette bytes 15 to 17; index 255 ends at byte 767, the last one.
        std::memcpy(&out[i * 3], &palette[pixels[i] * 3u], 3);
    }
    return out;
}

int FrameImage::writePng(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 22;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // No error handler is given, so libpng reports an error by jumping back to this setjmp, which
    // then returns non-zero.
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return 22;
    }
    std::vector<uint8_t> data = rgb();
    png_init_io(png, f);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kHeight; ++y) png_write_row(png, &data[static_cast<size_t>(y) * kWidth * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only at fclose, so its result decides too.
    return std::fclose(f) == 0 ? 0 : 22;
}

}  // namespace sim
