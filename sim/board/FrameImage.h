// A frame of the display as the board hands it out ("board-frame"): the
// palette and the 320 x 240 palette indices, turned into RGB or a PNG file.
// A viewer that already shows a frame names its digest ("board-frame DIGEST")
// and gets the short "unchanged" message while the display stays the same.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class FrameImage {
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;

    // Builds the message: "MOXFRAME 320 240\n", 768 palette bytes, the pixels.
    static std::string encode(const std::array<uint8_t, 768>& palette, const std::vector<uint8_t>& pixels);
    // The short answer to a viewer whose frame is still the one shown.
    static std::string unchangedMessage();
    static bool isUnchanged(const std::string& message);
    // A digest of palette and pixels (16 hex digits): equal digests, equal frames.
    static std::string digest(const std::array<uint8_t, 768>& palette, const std::vector<uint8_t>& pixels);
    std::string digest() const { return digest(palette, pixels); }
    // 0, or 22 when the message is not a frame.
    int decode(const std::string& message);
    // 320 x 240 x 3 bytes.
    std::vector<uint8_t> rgb() const;
    // 0, or 22 when the file cannot be written.
    int writePng(const std::string& path) const;

    std::array<uint8_t, 768> palette{};
    std::vector<uint8_t> pixels;
};

}  // namespace sim
