// The locations of the clients: add, read, find, update, delete and the
// sorted list of one client, with a cache of the last client listed.
#pragma once

#include <cstdint>

#include "core/MoxString.h"

struct LocationRecord {
    MoxString Address1, Address2, Address3, Address4;
    int32_t ClientIndex = 0;
    MoxString LocationId;
    int32_t LocationIndex = 0;
    MoxString Postcode;
};

// Only what a list shows, which spares the array of 2000 entries the address texts.
struct LocationListEntry {
    MoxString LocationId;
    int32_t LocationIndex = 0;
};

class MoxLocationTable {
public:
    // Both the size of list_ and the number at which addLocation refuses a client's next location.
    static constexpr int kMaxLocations = 2000;

    static MoxLocationTable& getInstance();
    static void resetInstance();
    int addLocation(LocationRecord& record);
    int deleteLocation(int32_t locationIndex);
    int readLocation(int32_t locationIndex, LocationRecord* out, bool mountFlag);
    int findLocation(int32_t clientIndex, const MoxString& locationId, LocationRecord* out);
    int updateLocation(LocationRecord* record);
    int listLocations(int32_t clientIndex, LocationListEntry** entries, int32_t& count, bool sortInSql, bool useCache);
    int countLocations(int32_t clientIndex, int32_t& count);
    unsigned countAllLocations();
    // Needed after any change to the table that bypasses this class; otherwise the old list and
    // count are served.
    void invalidateCount();

private:
    MoxLocationTable();
    ~MoxLocationTable() { delete[] list_; }
    static void bind(LocationRecord& r, void** c);

    // Valid only together with a cachedCount_ of 0 or more; both are -1 when nothing is cached.
    int32_t cachedClient_ = -1;
    int32_t cachedCount_ = -1;
    // Owned here, allocated once with kMaxLocations entries.
    LocationListEntry* list_;
};
