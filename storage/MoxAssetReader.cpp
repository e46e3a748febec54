/*
 * Fetches one asset row by handing the database manager an array of pointers to the record's
 * fields, which the select fills in place.
 */
#include "storage/MoxAssetReader.h"

#include "core/ErrorNumbers.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"

MoxAssetReader& MoxAssetReader::getInstance() {
    static MoxAssetReader instance;
    return instance;
}

// Slots follow the table's column order, and readRow casts each pointer unchecked, so neither
// order nor field types may drift.
void MoxAssetReader::bind(AssetRecord& r, void** c) {
    c[0] = &r.AssetIndex;
    c[1] = &r.AssetId;
    c[2] = &r.DateTimeAdded;
    c[3] = &r.Description;
    c[4] = &r.FuseRating;
    c[5] = &r.LoadVARating;
    c[6] = &r.LocationIndex;
    c[7] = &r.SerialNumber;
    c[8] = &r.TestGroupIndex;
    c[9] = &r.RoomId;
    c[10] = &r.RetestFrequency;
}

int MoxAssetReader::readAsset(int32_t assetIndex, bool* found, AssetRecord* out) {
    if (assetIndex <= 0 || found == nullptr || out == nullptr) return err::DbParam;
    *found = false;
    // A select that matches no row leaves the record untouched, so an AssetId from an earlier read
    // would count as found.
    out->AssetId.clear();
    void* c[11];
    bind(*out, c);
    DatabaseQuery q;
    q.kind = 1;
    q.index = assetIndex;
    int r = MoxDatabaseManager::getInstance().selectRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &q, c, true,
                                                         nullptr, nullptr);
    *found = r == 0 && out->AssetId.length() != 0;
    return r;
}
