/*
 * Reads and changes the table of quick-start positions through MoxDatabaseManager. Most methods
 * describe their work in a DatabaseQuery with pointers to record fields, while assign writes its
 * own SQL so that clearing and filling a position go together.
 */
#include "storage/MoxTestGroupPositionTable.h"

#include <cstdio>

#include "core/ErrorNumbers.h"
#include "core/MoxString.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"

int MoxTestGroupPositionTable::deleteAt(int32_t offset) {
    DatabaseQuery q;
    q.kind = 10;
    q.index = offset;
    return MoxDatabaseManager::getInstance().deleteRows(DatabaseAsset, MoxAssetDatabase::TableTestGroupPosition, &q);
}

// Counts first, so that a table too large is refused before any row is read; n then still holds
// the count found.
int MoxTestGroupPositionTable::readAll(TestGroupPositionRecord out[kMaxPositions], int32_t& n) {
    DatabaseQuery count;
    count.kind = 11;
    MoxDatabaseManager& db = MoxDatabaseManager::getInstance();
    int r = db.countRows(DatabaseAsset, MoxAssetDatabase::TableTestGroupPosition, &count, &n, true);
    if (r != 0) return r;
    if (n > kMaxPositions) return err::DbOperation;
    if (n == 0) return 0;
    void* c[3 * kMaxPositions];
    // All 36 rows are bound, not just n, because the select may return up to maxRows if the table
    // has grown since the count. Row 2 uses slots 6 to 8.
    for (int i = 0; i < kMaxPositions; ++i) {
        c[3 * i] = &out[i].Category;
        c[3 * i + 1] = &out[i].Position;
        c[3 * i + 2] = &out[i].TestGroupIndex;
    }
    DatabaseQuery q;
    q.kind = 3;
    q.maxRows = kMaxPositions;
    SelectStatus st;
    r = db.selectRows(DatabaseAsset, MoxAssetDatabase::TableTestGroupPosition, &q, c, true, &st, nullptr);
    // The rows really read replace the earlier count.
    if (r == 0) n = st.rows;
    return r;
}

int MoxTestGroupPositionTable::insert(TestGroupPositionRecord& record) {
    void* c[3] = {&record.Category, &record.Position, &record.TestGroupIndex};
    DatabaseQuery q;
    q.kind = 7;
    return MoxDatabaseManager::getInstance().writeRows(DatabaseAsset, MoxAssetDatabase::TableTestGroupPosition, &q, c);
}

int MoxTestGroupPositionTable::assign(int32_t category, int32_t position, int32_t testGroupIndex) {
    if (category < 1 || category > kCategories || position < 1 || position > kPositionsPerCategory) return err::DbParam;
    // Numbers only: nothing the user typed reaches this text.
    char sql[256];
    // Category 2, position 5 and group 7 give a DELETE for (2, 5) followed by an INSERT of (2, 5,
    // 7). Even with a ten-digit group index the text has 159 characters, so it fits the buffer.
    int used = std::snprintf(sql, sizeof sql, "DELETE FROM TestGroupPosition WHERE Category = %d AND Position = %d;",
                             static_cast<int>(category), static_cast<int>(position));
    if (testGroupIndex > 0)
        used += std::snprintf(sql + used, sizeof sql - static_cast<size_t>(used),
                              "INSERT INTO TestGroupPosition (Category, Position, TestGroupIndex) VALUES (%d, %d, %d);",
                              static_cast<int>(category), static_cast<int>(position), static_cast<int>(testGroupIndex));
    // Both statements go in one call; split in two, a failed insert would leave the position
    // empty.
    return MoxDatabaseManager::getInstance().execSql(MoxString(sql), DatabaseAsset);
}
