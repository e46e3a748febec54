/*
 * Turns operations on locations into DatabaseQuery descriptions for MoxDatabaseManager, passing
 * each row as an array of pointers to the fields of a record. bind fixes the order of those
 * pointers. listLocations fills the shared array list_ and gives out pointers into it, while
 * cachedClient_ and cachedCount_ say whose list it holds. Adding, updating and deleting forget
 * that cache, so the next listing reads the table again.
 */
#include "storage/MoxLocationTable.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/ErrorNumbers.h"
#include "storage/DatabaseResultTable.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"

namespace {
MoxDatabaseManager& db() {
    return MoxDatabaseManager::getInstance();
}
}  // namespace

namespace {
MoxLocationTable* g_locations = nullptr;
}

MoxLocationTable& MoxLocationTable::getInstance() {
    if (g_locations == nullptr) g_locations = new MoxLocationTable;
    return *g_locations;
}

// Frees the list as well: entry pointers from listLocations and references from getInstance must
// not be used afterwards. The next getInstance starts with an empty cache.
void MoxLocationTable::resetInstance() {
    delete g_locations;
    g_locations = nullptr;
}

MoxLocationTable::MoxLocationTable() : list_(new LocationListEntry[kMaxLocations]) {}

// The slots follow the column numbers the queries use, not the order of the struct: 5 is
// ClientIndex and 6 is LocationId. The pointers are good only as long as the record lives.
void MoxLocationTable::bind(LocationRecord& r, void** c) {
    c[0] = &r.LocationIndex;
    c[1] = &r.Address1;
    c[2] = &r.Address2;
    c[3] = &r.Address3;
    c[4] = &r.Address4;
    c[5] = &r.ClientIndex;
    c[6] = &r.LocationId;
    c[7] = &r.Postcode;
}

void MoxLocationTable::invalidateCount() {
    cachedClient_ = -1;
    cachedCount_ = -1;
}

// Answers from the cache when the client was the last one listed; that number is the length of the
// list, at most kMaxLocations. A count from the database is not cached, because list_ would not
// match it.
int MoxLocationTable::countLocations(int32_t clientIndex, int32_t& count) {
    if (clientIndex == cachedClient_ && cachedCount_ >= 0) {
        count = cachedCount_;
        return 0;
    }
    DatabaseQuery q;
    q.kind = 11;
    q.column = 5;
    q.value = &clientIndex;
    return db().countRows(DatabaseAsset, MoxAssetDatabase::TableLocation, &q, &count, true);
}

int MoxLocationTable::addLocation(LocationRecord& record) {
    int32_t n = 0;
    countLocations(record.ClientIndex, n);
    // This query is given the LocationId alone, without the client.
    DatabaseQuery dup;
    dup.kind = 12;
    dup.subKind = 8;
    dup.value = &record.LocationId;
    int32_t d = 0;
    int r = db().countRows(DatabaseAsset, MoxAssetDatabase::TableLocation, &dup, &d, true);
    if (r != 0) return r;
    // A full client is reported before a duplicate. With 2000 locations the next one is refused,
    // since list_ has no room to show it.
    if (n >= kMaxLocations) return err::LocationsFull;
    if (d > 0) return err::Duplicate;
    void* c[8];
    bind(record, c);
    DatabaseQuery q;
    q.kind = 7;
    r = db().writeRows(DatabaseAsset, MoxAssetDatabase::TableLocation, &q, c);
    // Done even when the write failed; the price is only one more read.
    invalidateCount();
    return r;
}

int MoxLocationTable::deleteLocation(int32_t locationIndex) {
    if (locationIndex < 1) return err::DbParam;
    DatabaseQuery q;
    q.kind = 12;
    q.subKind = 3;
    q.index = locationIndex;
    int r = db().deleteRows(DatabaseAsset, MoxAssetDatabase::TableLocation, &q);
    invalidateCount();
    return r;
}

int MoxLocationTable::readLocation(int32_t locationIndex, LocationRecord* out, bool mountFlag) {
    if (locationIndex < 1 || out == nullptr) return err::DbParam;
    void* c[8];
    bind(*out, c);
    DatabaseQuery q;
    q.kind = 1;
    q.index = locationIndex;
    return db().selectRows(DatabaseAsset, MoxAssetDatabase::TableLocation, &q, c, mountFlag, nullptr, nullptr);
}

// Looks for the id within one client, so both a client index above 0 and a non-empty id are
// required.
int MoxLocationTable::findLocation(int32_t clientIndex, const MoxString& locationId, LocationRecord* out) {
    if (clientIndex <= 0 || locationId.length() == 0 || out == nullptr) return err::DbParam;
    void* c[8];
    bind(*out, c);
    DatabaseQuery q;
    q.kind = 12;
    q.subKind = 11;
    q.value = &locationId;
    q.index = clientIndex;
    return db().selectRows(DatabaseAsset, MoxAssetDatabase::TableLocation, &q, c, true, nullptr, nullptr);
}

// The row is chosen by the LocationIndex inside the record itself, so the record must come from an
// earlier read or listing.
int MoxLocationTable::updateLocation(LocationRecord* record) {
    if (record == nullptr) return err::DbParam;
    void* c[8];
    bind(*record, c);
    DatabaseQuery q;
    q.kind = 5;
    q.index = record->LocationIndex;
    int r = db().writeRows(DatabaseAsset, MoxAssetDatabase::TableLocation, &q, c);
    invalidateCount();
    return r;
}

// The entries point into list_ and change with the next listing that is not served from the cache,
// so copy what must last. The caller's array needs room for kMaxLocations pointers. A null array
// is accepted only when the cache answers, to get the count alone. On failure count is 0.
int MoxLocationTable::listLocations(int32_t clientIndex, LocationListEntry** entries, int32_t& count, bool sortInSql,
                                    bool useCache) {
    count = 0;
    if (useCache && clientIndex == cachedClient_ && cachedCount_ >= 0) {
        count = cachedCount_;
        for (int i = 0; i < count && entries != nullptr; ++i) entries[i] = &list_[i];
        return 0;
    }
    if (clientIndex <= 0 || entries == nullptr) return err::DbParam;
    // The cache is for one client: forget it until the new list is complete.
    invalidateCount();
    int32_t n = 0;
    DatabaseQuery cq;
    cq.kind = 11;
    cq.column = 5;
    cq.value = &clientIndex;
    int r = db().countRows(DatabaseAsset, MoxAssetDatabase::TableLocation, &cq, &n, true);
    if (r != 0) return r;
    // The first kMaxLocations of a client that has more (a restored
    // database): the count never says more than the list holds.
    if (n == 0) return 0;
    // Two pointers per entry, in the order of the column list passed to selectRows: entry 3 uses
    // slots 6 and 7.
    std::vector<void*> c(2 * kMaxLocations);
    for (int i = 0; i < kMaxLocations; ++i) {
        c[2 * i] = &list_[i].LocationIndex;
        c[2 * i + 1] = &list_[i].LocationId;
    }
    DatabaseQuery q;
    q.kind = sortInSql ? 4 : 3;
    q.orderColumn = 6;
    q.column = 5;
    q.value = &clientIndex;
    q.maxRows = kMaxLocations;
    SelectStatus st;
    r = db().selectRows(DatabaseAsset, MoxAssetDatabase::TableLocation, &q, c.data(), true, &st,
                        "LocationIndex, LocationId");
    if (r != 0) return r;
    // Taken from the rows read and not from n, which can exceed the limit: with n = 2300 at most
    // 2000 rows arrive.
    count = st.rows;
    if (!sortInSql) {
        std::stable_sort(list_, list_ + count, [](const LocationListEntry& a, const LocationListEntry& b) {
            return a.LocationId < b.LocationId;
        });
    }
    for (int i = 0; i < count; ++i) entries[i] = &list_[i];
    // Set last, so that a failed read leaves no half-filled list marked as valid.
    cachedClient_ = clientIndex;
    cachedCount_ = count;
    return 0;
}

// Counts over all clients, past the cache. A failed query also gives 0, so 0 does not prove an
// empty table.
unsigned MoxLocationTable::countAllLocations() {
    MoxString names[1] = {MoxString("total")};
    DatabaseResultTable table(1, 1, names);
    if (db().selectSqlToTable(MoxString("SELECT COUNT(*) as total FROM Location"), &table, DatabaseAsset, true) != 0) {
        return 0;
    }
    MoxString cell;
    if (!table.getCell(0, MoxString("total"), cell)) return 0;
    const char* a = cell.toAscii();
    return a != nullptr ? static_cast<unsigned>(std::strtoul(a, nullptr, 10)) : 0;
}
