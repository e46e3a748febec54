// Stand-ins for the label formats (screens/label/LabelFormats.h) while their
// implementation is not in the tree: the controller's tests need a job to
// send, not the label itself. A ZPL job holds the asset id, the pass or fail
// headline and the dates between ^XA and ^XZ; a raster job is one black
// line. Controller.cmake adds this file only when screens/label/ has no
// sources of its own.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "screens/label/LabelFormats.h"

namespace label {

namespace {

bool format(int64_t seconds, char (&out)[11]) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) {
        out[0] = 0;
        return false;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    std::snprintf(out, sizeof out, "%.10s", text);
    return true;
}

int put(const std::string& text, uint8_t* buffer, size_t capacity) {
    if (text.size() >= capacity) return -1;
    std::memcpy(buffer, text.data(), text.size());
    return static_cast<int>(text.size());
}

}  // namespace

int retestMonths(int32_t retestFrequency) {
    static const int kSecond[] = {1, 3,  4,  6,  12, 24, 48, 3,  4,  6,  12, 24, 48, 4,
                                  6, 12, 24, 48, 6,  12, 24, 48, 12, 24, 48, 24, 48, 48};
    if (retestFrequency < 0) return 0;
    if (retestFrequency < 201) return retestFrequency;
    if (retestFrequency <= 228) return kSecond[retestFrequency - 201];
    return 0;
}

bool testDate(int32_t dateTime, char (&out)[11]) {
    out[0] = 0;
    return dateTime != -1 && format(dateTime, out);
}

bool nextTestDueDate(int32_t dateTime, int32_t retestFrequency, char (&out)[11]) {
    out[0] = 0;
    if (dateTime == -1) return false;
    const std::time_t t = dateTime;
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) return false;
    tm.tm_mon += retestMonths(retestFrequency);
    return format(static_cast<int64_t>(timegm(&tm)), out);
}

int buildZplLabel(const LabelData& data, uint8_t* buffer, size_t capacity) {
    char tested[11], due[11];
    testDate(data.dateTime, tested);
    nextTestDueDate(data.dateTime, data.retestFrequency, due);
    MoxString assetId = data.assetId;
    const std::string headline = data.overallResult == 1 ? "TESTED TO AS/NZS 3760" : "DO NOT USE THIS EQUIPMENT";
    return put(
        std::string("^XA^FD") + assetId.toAscii() + "^FS^FD" + headline + "^FS^FD" + tested + "^FS^FD" + due + "^FS^XZ",
        buffer, capacity);
}

int buildRasterLabel(PegThing& drawer, PegBitmap*& canvas, const LabelData& data, bool secondCopy, uint8_t* buffer,
                     size_t capacity, int* lastLine) {
    (void)drawer;
    (void)canvas;
    (void)data;
    (void)secondCopy;
    static const uint8_t kJob[] = {0x1B, 0x40, 0x1B, 0x69, 0x4D, 0x44, 0x1B, 0x69, 0x64, 0x0A, 0x00, 0x1B,
                                   0x69, 0x52, 0x01, 0x4D, 0x02, 0x47, 0x02, 0x00, 0xF1, 0xFF, 0x1A};
    if (lastLine != nullptr) *lastLine = 0;
    if (sizeof kJob >= capacity) return -1;
    std::memcpy(buffer, kJob, sizeof kJob);
    return static_cast<int>(sizeof kJob);
}

}  // namespace label
