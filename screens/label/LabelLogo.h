// The graphic the ZPL label downloads as "Tolvek.GRF": a check mark and a
// mains plug in a rounded frame, 352 x 128 dots, drawn from its shapes on
// first use and sent as ZPL compressed ASCII hex. Changing the shapes in
// LabelLogo.cpp changes the picture and its data together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace label {

constexpr int kLogoWidth = 352;  // dots
constexpr int kLogoHeight = 128;
constexpr int kLogoRowBytes = kLogoWidth / 8;
// The label's print width (^PW): dots right of it are not printed, so the
// picture keeps them white.
constexpr int kLogoPrintedWidth = 332;

// Rows of kLogoRowBytes top to bottom; dot x of a row is bit 7 - x % 8 of
// byte x / 8, 1 = black.
const std::vector<uint8_t>& logoBitmap();

// The logo's graphic data as the label sends it.
const std::string& logoZplData();

// ZPL compressed ASCII hex of a 1-bit picture (`height` rows of `rowBytes`):
// each row as hex digits, two a byte, with runs of one digit written as a
// repeat count (G..Y 1..19, g..z 20..400, added up) before the digit; ","
// ends a row whose remaining digits are 0 (a white row is ","), "!" one
// whose remaining digits are F, and ":" repeats the row above.
std::string zplCompressedHex(const uint8_t* rows, int rowBytes, int height);

}  // namespace label
