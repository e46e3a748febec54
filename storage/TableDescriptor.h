// One table of a database file: how it is created, its typed columns by
// position, its default rows and indexes, its row limit and the key column
// that writes leave to the engine.
#pragma once

#include <cstdint>
#include <vector>

// ColumnTime is an INTEGER column of seconds since 1970, read and written as
// 64 bits in memory (int64_t), so that times past 2038 keep their value; the
// file's column is INTEGER like any other.
enum ColumnType : int32_t { ColumnInteger = 1, ColumnReal = 2, ColumnText = 3, ColumnTime = 4 };

struct TableDescriptor {
    const char* name = nullptr;
    const char* columnText = nullptr;  // null: not created by createTables
    std::vector<const char*> columnNames;
    std::vector<int32_t> columnTypes;
    std::vector<const char*> defaultRows;
    std::vector<const char*> indexStatements;
    int32_t rowLimit = 0;  // 0: none
    int32_t keyColumn = -1;
    // How a REAL value is printed into SQL; test limits keep six digits,
    // calibration constants need every digit back.
    const char* realFormat = "%g";
};
