// A frame of the display as the board hands it out ("board-frame"): the
// palette and the 320 x 240 palette indices, turned into RGB or a PNG file.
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
