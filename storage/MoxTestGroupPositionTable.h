// The quick-start positions of test groups (table TestGroupPosition): four
// categories of nine numbered positions, one group at most on each.
#pragma once

#include <cstdint>

struct TestGroupPositionRecord {
    int32_t Category = 0;
    int32_t Position = 0;
    int32_t TestGroupIndex = 0;
};

class MoxTestGroupPositionTable {
public:
    static constexpr int kMaxPositions = 36;
    static constexpr int kCategories = 4;
    static constexpr int kPositionsPerCategory = 9;

    // Deletes the row at `offset` in ROWID order.
    static int deleteAt(int32_t offset);
    // Every row in table order; 108 (nothing read) beyond kMaxPositions.
    static int readAll(TestGroupPositionRecord out[kMaxPositions], int32_t& n);
    static int insert(TestGroupPositionRecord& record);
    // Puts the group on a position in one transaction: every row of that
    // category and position goes and, for a group index of 1 or more, the
    // new row comes in; a failure leaves the table as it was. Index 0 or
    // below only clears the position. 102 for a category outside 1..4 or a
    // position outside 1..9, else 0 or the database error.
    static int assign(int32_t category, int32_t position, int32_t testGroupIndex);
};
