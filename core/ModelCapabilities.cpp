#include "core/ModelCapabilities.h"

namespace {

// One row per model, in model-number order: family, then the 18 features.
constexpr unsigned char table[6][1 + ModelCapabilities::FeatureCount] = {
    //   0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17
    {2, 0, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1},  // Halvet
    {2, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1},  // Brisol
    {2, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1},  // Dorvan
    {3, 0, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1},  // Quorin
    {3, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1},  // Mirvet
    {3, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1},  // Ambrel
};

}  // namespace

void ModelCapabilities::fill(int number) {
    const unsigned char* row = table[number - 1];
    family = row[0];
    modelNumber = number;
    for (int i = 0; i < FeatureCount; ++i) features[i] = row[1 + i];
}
