/*
 * Walks from the stored client number to the stored location number and picks the set-up option at
 * the first step that does not hold. forcedSetupOption() reads single numbers through readNumber()
 * and asks count() whether there is anything left to choose from. A failed read ends in 0 at every
 * step, so an option is forced only on rows that were really read.
 */
#include "screens/VelmorCurrentSelection.h"

#include <cstdint>
#include <cstdlib>

#include "core/DatabaseQuery.h"
#include "core/MoxString.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"

namespace {

constexpr bool kReadMount = false;
constexpr int kQuerySelectRow = 1;
constexpr int kQueryCount = 11;
constexpr int kClientIndexColumn = 0;
constexpr int kValueColumn = 1;
constexpr int kLocationClientColumn = 5;
constexpr int kCurrentClientRow = 1;
constexpr int kCurrentLocationRow = 2;

constexpr int kAddClient = 1;
constexpr int kAddLocation = 2;
constexpr int kChooseClient = 3;
constexpr int kChooseLocation = 4;

MoxDatabaseManager& db() {
    return MoxDatabaseManager::getInstance();
}

// One number column of the row with ROWID `row`: 1 read into `out`, 0 no
// such row, -1 not readable. CurrentParameters holds its numbers as text
// (an empty text reads 0).
int readNumber(int table, int32_t row, int column, int32_t* out) {
    const int32_t columns[1] = {column};
    MoxString text;
    int32_t number = 0;
    // The targets go by column number, so only the slot of the wanted column is filled and
    // `column` has to stay below 8.
    void* c[8] = {};
    const bool isText = table == MoxAssetDatabase::TableCurrentParameters;
    c[column] = isText ? static_cast<void*>(&text) : static_cast<void*>(&number);
    DatabaseQuery q;
    q.kind = kQuerySelectRow;
    q.index = row;
    q.selectCount = 1;
    q.selectColumns = columns;
    SelectStatus found;
    if (db().selectRows(DatabaseAsset, table, &q, c, kReadMount, &found, nullptr) != 0) return -1;
    // `out` is written only when 1 is returned; with 0 or -1 it keeps the caller's value.
    if (found.rows == 0) return 0;
    if (isText) {
        const char* a = text.toAscii();
        const long n = a != nullptr ? std::strtol(a, nullptr, 10) : 0;
        // Text without a number, or with one outside 1..0x7fffffff, reads as 0: "12" gives 12,
        // "-3" gives 0.
        number = n >= 1 && n <= 0x7fffffff ? static_cast<int32_t>(n) : 0;
    }
    *out = number;
    return 1;
}

// Rows of `table` whose `column` equals `value` (all rows with none);
// false when they cannot be counted.
bool count(int table, int column, const int32_t* value, int32_t* n) {
    DatabaseQuery q;
    q.kind = kQueryCount;
    q.column = column;
    q.value = value;
    return db().countRows(DatabaseAsset, table, &q, n, kReadMount) == 0;
}

}  // namespace

int VelmorCurrentSelection::forcedSetupOption() {
    using T = MoxAssetDatabase;
    int32_t client = 0;
    if (readNumber(T::TableCurrentParameters, kCurrentClientRow, kValueColumn, &client) != 1 || client < 1) return 0;
    // Only the existence of the row matters here; the index read is not used further.
    int32_t clientIndex = 0;
    const int clientFound = readNumber(T::TableClient, client, kClientIndexColumn, &clientIndex);
    if (clientFound < 0) return 0;
    if (clientFound == 0) {
        int32_t clients = 0;
        if (!count(T::TableClient, 0, nullptr, &clients)) return 0;
        return clients == 0 ? kAddClient : kChooseClient;
    }
    int32_t location = 0;
    if (readNumber(T::TableCurrentParameters, kCurrentLocationRow, kValueColumn, &location) != 1) return 0;
    // A location number of 0 does not end the check as a client number of 0 does: it goes straight
    // to the count below.
    if (location >= 1) {
        int32_t owner = 0;
        const int locationFound = readNumber(T::TableLocation, location, kLocationClientColumn, &owner);
        if (locationFound < 0) return 0;
        // With client 2 current and location 5 owned by client 3, this falls through, and the
        // count covers client 2's locations only.
        if (locationFound == 1 && owner == client) return 0;
    }
    int32_t locations = 0;
    if (!count(T::TableLocation, kLocationClientColumn, &client, &locations)) return 0;
    return locations == 0 ? kAddLocation : kChooseLocation;
}
