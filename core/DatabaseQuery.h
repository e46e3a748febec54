// What a caller asks of a table: the query kind and its words, and the
// status a select reports back.
#pragma once

#include <cstdint>

enum DatabaseId : int32_t {
    DatabaseNone = 0,
    DatabaseAsset = 1,
    DatabaseConfiguration = 2,
    DatabaseCalibration = 3,
    DatabaseIdentification = 4,
    DatabaseUser = 5,
    DatabaseEventLog = 6,
    DatabaseCount = 7,
};

struct DatabaseQuery {
    int32_t kind = 0;     // 1..12
    int32_t subKind = 0;  // sub-kind of kind 12; 6 exempts an insert from the row limit
    int32_t column = 0;   // column compared with `value`
    int32_t selectCount = 0;
    const void* value = nullptr;  // int32_t, double or MoxString by the column's type
    const int32_t* selectColumns = nullptr;
    int32_t index = 0;  // a ROWID or a row offset
    int32_t orderColumn = 0;
    // Rows the caller's pointer array has room for (kinds 3 and 4); 0 leaves
    // the kind's own limit.
    int32_t maxRows = 0;
};

struct SelectStatus {
    bool created = false;
    int32_t rows = 0;  // found flag (kinds 1, 2) or rows read (kinds 3, 4)
};
