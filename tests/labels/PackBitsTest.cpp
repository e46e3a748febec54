// The PackBits encoder of the raster lines: its runs, and every line it packs
// unpacks to itself with the simulated printer's decoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "screens/label/PackBitsEncoder.h"
#include "sim/usb/PackBits.h"
#include "tests/support/CaseName.h"

namespace {

// Packs into a buffer larger than the bound and filled with 0xEE, so the byte just after the
// returned length must still hold the fill. The result is cut to that length, which lets callers
// compare it whole.
std::vector<uint8_t> pack(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(label::packBitsBound(in.size()) + 8, 0xEE);
    const size_t n = label::packBits(in.data(), in.size(), out.data());
    EXPECT_LE(n, label::packBitsBound(in.size()));
    EXPECT_EQ(out[n], 0xEE) << "written past the packed length";
    out.resize(n);
    return out;
}

struct PackCase {
    std::string name;
    std::vector<uint8_t> line;
    std::vector<uint8_t> packed;
};

class PackBitsRuns : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackBitsRuns, PacksAndUnpacks) {
    const PackCase& c = GetParam();
    EXPECT_EQ(pack(c.line), c.packed);
    // Decodes the expected bytes of the table, not the output of pack(), so a wrong packed column
    // fails here even if the encoder agrees with it.
    const auto back = sim::usb::unpackBits(c.packed.data(), c.packed.size(), c.line.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.line);
}

std::vector<uint8_t> repeat(uint8_t b, size_t n) {
    return std::vector<uint8_t>(n, b);
}

// Counts up from 1, so neighbours always differ and the line holds no repeat to pack.
// counting(130) ends in 129, 130, the two bytes left after a cut at 128.
std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(i + 1));
    return v;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A header byte, read as signed n, means n + 1 literal bytes when it is zero or more, and 1 - n
// copies of the next byte when negative. So 0x0F leads 16 literals, 0xF1 is -15 and gives 16
// copies, and 0x81 is -127 and gives 128.
INSTANTIATE_TEST_SUITE_P(
    Label, PackBitsRuns,
    ::testing::Values(
        PackCase{"all zero", repeat(0x00, 16), {0xF1, 0x00}}, PackCase{"all equal", repeat(0x5A, 16), {0xF1, 0x5A}},
        PackCase{"all black", repeat(0xFF, 16), {0xF1, 0xFF}},
        PackCase{"all different", counting(16), concat({0x0F}, counting(16))},
        PackCase{"one byte", {0x42}, {0x00, 0x42}}, PackCase{"two equal", {0x42, 0x42}, {0xFF, 0x42}},
        PackCase{"literal, repeat, literal",
                 {0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x03, 0x04, 0x05, 0x06, 0x06, 0x06, 0x07, 0x08, 0x00, 0x09},
                 {0x01, 0x01, 0x02, 0xFD, 0x00, 0x02, 0x03, 0x04, 0x05, 0xFE, 0x06, 0x03, 0x07, 0x08, 0x00, 0x09}},
        PackCase{"repeat at both ends",
                 {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3C, 0x7E, 0x7E, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x00},
                 {0xFA, 0x00, 0x00, 0x3C, 0xFF, 0x7E, 0x00, 0x3C, 0xFC, 0x00}},
        PackCase{"pairs",
                 {0x01, 0x01, 0x02, 0x02, 0x03, 0x03, 0x04, 0x04},
                 {0xFF, 0x01, 0xFF, 0x02, 0xFF, 0x03, 0xFF, 0x04}},
        PackCase{"long repeat is cut at 128", repeat(0x11, 130), {0x81, 0x11, 0xFF, 0x11}},
        PackCase{"long literal is cut at 128", counting(130), concat(concat({0x7F}, counting(128)), {0x01, 129, 130})}),
    testsupport::CaseName());

TEST(PackBits, RandomLinesUnpackToThemselves) {
    // The fixed seed gives the same lines on every run, so a reported round can be reproduced.
    std::mt19937 random(24);
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> line(16);
        // Few distinct values, so that runs of every length come up.
        const int spread = 1 + round % 4;
        // With spread 1 every byte is 0xFF, one run over the whole line. With spread 4 about a
        // quarter are 0xFF and the rest take a second draw from 0 to 3.
        for (auto& b : line) b = static_cast<uint8_t>(random() % spread == 0 ? 0xFF : random() % spread);
        const std::vector<uint8_t> packed = pack(line);
        const auto back = sim::usb::unpackBits(packed.data(), packed.size(), line.size());
        ASSERT_TRUE(back.has_value()) << round;
        ASSERT_EQ(*back, line) << round;
        // No two equal neighbours are left inside a literal run.
        for (size_t i = 0; i < packed.size();) {
            const int8_t n = static_cast<int8_t>(packed[i]);
            if (n >= 0) {
                // The literals sit at i + 1 to i + 1 + n, giving n neighbouring pairs; a single
                // literal has none.
                for (int k = 0; k + 1 <= n; ++k) ASSERT_NE(packed[i + 1 + k], packed[i + 2 + k]) << round;
                // Steps over the header and its n + 1 literals to the next header.
                i += 2 + n;
            } else {
                i += 2;
            }
        }
    }
}

}  // namespace
