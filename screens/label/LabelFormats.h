// The two test-label formats the label printer controller sends: the ZPL
// label of the ZPL printer and the P-touch raster label (drawn into an
// off-screen bitmap, turned into 128-dot lines along the tape, each line
// PackBits-compressed), with the test and next-test-due dates they print.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/MoxString.h"

class PegThing;
struct PegBitmap;

namespace label {

// Everything a label prints, read by the controller from the company record,
// the asset, its location's client and the asset's latest test result.
struct LabelData {
    MoxString companyName;
    MoxString labelText;  // the company's label text
    MoxString assetId;
    int32_t retestFrequency = 0;  // months below 201, retest-interval codes 201..228
    int32_t printDate = 0;        // the client's flags: print the test date / the next-test-due date
    int32_t printNextDate = 0;
    int64_t dateTime = -1;      // of the test, seconds since 1970; -1: none
    int32_t overallResult = 0;  // 1 pass
    MoxString userName;
    MoxString licenceNumber;
};

constexpr size_t kOutputCapacity = 0x3000;  // the controller's output buffer

// "%02d/%02d/%04d" (day, month, year) of the test; false (and "") for -1.
bool testDate(int64_t dateTime, char (&out)[11]);
// The test date plus the retest months, normalised; false (and "") for -1.
bool nextTestDueDate(int64_t dateTime, int32_t retestFrequency, char (&out)[11]);
// The months a retest frequency (or retest-interval code) adds.
int retestMonths(int32_t retestFrequency);

// Builds the ZPL label into `buffer` (capacity kOutputCapacity); its length,
// or -1 when it would not fit below kOutputCapacity (nothing to send).
int buildZplLabel(const LabelData& data, uint8_t* buffer, size_t capacity);

// Draws the raster label into `canvas` (made, or made again when its size is
// not 800 x 128, through `drawer`'s screen; kept by the caller between
// prints) and builds the raster command stream into `buffer`; its length, or
// -1 when it would not fit (nothing to send) or memory ran out. `lastLine`
// (optional) gets the last raster line with a dot.
int buildRasterLabel(PegThing& drawer, PegBitmap*& canvas, const LabelData& data, bool secondCopy, uint8_t* buffer,
                     size_t capacity, int* lastLine = nullptr);

}  // namespace label
