// The raster lines' PackBits: the runs it unpacks, what it refuses, and the
// packer round trip.
#include <gtest/gtest.h>

#include <random>

#include "sim/usb/PackBits.h"
#include "tests/support/CaseName.h"

namespace {

using sim::usb::packBits;
using sim::usb::unpackBits;

// Checks the unpacker against a table of packed lines and the packer by a round trip. Each table
// row holds the packed bytes, the line length the caller expects, and either the unpacked line or
// nothing where the input must be refused. A line counts only if its runs fill the expected length
// exactly and use up the input.
struct UnpackCase {
    std::string name;
    std::vector<uint8_t> packed;
    size_t expected;
    std::optional<std::vector<uint8_t>> out;  // none: refused
};

class PackBitsUnpack : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(PackBitsUnpack, GivesTheLineOrRefusesIt) {
    const UnpackCase& c = GetParam();
    // A copy of just the packed bytes, so that a read past them is caught by the sanitizers.
    std::vector<uint8_t> packed = c.packed;
    // An empty input is passed as a null pointer with size 0, so unpackBits must not read through
    // the pointer in that case.
    auto out = unpackBits(packed.empty() ? nullptr : packed.data(), packed.size(), c.expected);
    // Has to be fatal: past this point both optionals hold a value or neither does, so testing out
    // alone is enough before both are dereferenced.
    ASSERT_EQ(out.has_value(), c.out.has_value());
    if (out) {
        EXPECT_EQ(*out, *c.out);
    }
}

std::vector<uint8_t> repeat(size_t n, uint8_t b) {
    return std::vector<uint8_t>(n, b);
}

// A first byte up to 0x7f is followed by that many plus one literal bytes, so 0x02 takes 3. From
// 0x81 up, the next byte is repeated 257 less that value: 0xf1 = 241 gives 16, and 0xf0 gives 17,
// one too many for a line of 16. 0x80 stands alone and gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Usb, PackBitsUnpack,
    ::testing::Values(UnpackCase{"all zero line", {0xf1, 0x00}, 16, repeat(16, 0)},
                      UnpackCase{"all black line", {0xf1, 0xff}, 16, repeat(16, 0xff)},
                      UnpackCase{"literal run", {0x02, 1, 2, 3}, 3, std::vector<uint8_t>{1, 2, 3}},
                      UnpackCase{"repeat then literal",
                                 {0xfd, 0xaa, 0x01, 0x10, 0x20},
                                 6,
                                 std::vector<uint8_t>{0xaa, 0xaa, 0xaa, 0xaa, 0x10, 0x20}},
                      UnpackCase{"longest literal",
                                 [] {
                                     std::vector<uint8_t> v{0x7f};
                                     for (int i = 0; i < 128; ++i) v.push_back(static_cast<uint8_t>(i));
                                     return v;
                                 }(),
                                 128,
                                 [] {
                                     std::vector<uint8_t> v;
                                     for (int i = 0; i < 128; ++i) v.push_back(static_cast<uint8_t>(i));
                                     return v;
                                 }()},
                      UnpackCase{"longest repeat", {0x81, 0x55}, 128, repeat(128, 0x55)},
                      UnpackCase{"no-op bytes skipped", {0x80, 0xf1, 0x07, 0x80}, 16, repeat(16, 7)},
                      UnpackCase{"nothing for nothing", {}, 0, std::vector<uint8_t>{}},
                      UnpackCase{"repeat past the line", {0xf0, 0x00}, 16, std::nullopt},
                      UnpackCase{"literal past the line",
                                 {0x10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                                 16,
                                 std::nullopt},
                      UnpackCase{"literal past the data", {0x05, 0xaa}, 6, std::nullopt},
                      UnpackCase{"repeat without its byte", {0xfe}, 3, std::nullopt},
                      UnpackCase{"line too short", {0xfe, 0x01}, 16, std::nullopt},
                      UnpackCase{"runs after a full line", {0xf1, 0x00, 0x00, 0x01}, 16, std::nullopt}),
    testsupport::CaseName());

TEST(PackBits, PackedLinesUnpackToThemselves) {
    // The fixed seed gives the same data on each run, so a reported round can be repeated.
    std::mt19937 random(23);
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 299, so the empty line is covered, and so are lines longer than
        // the 128 bytes one run can hold.
        const size_t length = round % 300;
        std::vector<uint8_t> data(length);
        // Few values, so that runs of every length come up.
        for (auto& b : data) b = static_cast<uint8_t>(random() % (round % 3 == 0 ? 2 : 5));
        const auto packed = packBits(data.data(), data.size());
        auto back = unpackBits(packed.data(), packed.size(), length);
        ASSERT_TRUE(back.has_value()) << "round " << round;
        EXPECT_EQ(*back, data) << "round " << round;
    }
    const std::vector<uint8_t> zeros(16, 0);
    // The round trip would also accept a packer that never shortens anything. This pins the
    // compact form: 257 - 16 = 241 = 0xf1.
    EXPECT_EQ(packBits(zeros.data(), zeros.size()), (std::vector<uint8_t>{0xf1, 0x00}));
}

}  // namespace
