// Reads one asset row by its index.
#pragma once

#include <cstdint>

#include "core/MoxString.h"

// Field types must fit the column types the table descriptor gives, because bind passes them on as
// bare pointers.
struct AssetRecord {
    int32_t AssetIndex = 0;
    MoxString AssetId;
    int64_t DateTimeAdded = 0;  // seconds since 1970
    MoxString Description;
    int32_t FuseRating = 0;
    int32_t LoadVARating = 0;
    int32_t LocationIndex = 0;
    MoxString SerialNumber;
    int32_t TestGroupIndex = 0;
    MoxString RoomId;
    int32_t RetestFrequency = 0;
};

class MoxAssetReader {
public:
    static MoxAssetReader& getInstance();
    // Returns 0 with found false when the select succeeds but AssetId comes back empty.
    int readAsset(int32_t assetIndex, bool* found, AssetRecord* out);
    static void bind(AssetRecord& r, void** c);

private:
    MoxAssetReader() = default;
};
