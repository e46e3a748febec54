// A grid of texts filled by an arbitrary SELECT, addressed by row and
// column name.
#pragma once

#include <vector>

#include "core/MoxString.h"

class DatabaseResultTable {
public:
    DatabaseResultTable(int columns, int rows, const MoxString* names);
    ~DatabaseResultTable();
    DatabaseResultTable(const DatabaseResultTable&) = delete;
    DatabaseResultTable& operator=(const DatabaseResultTable&) = delete;

    void setCell(int row, int column, const MoxString& text);
    bool getCell(int row, const MoxString& columnName, MoxString& out) const;
    int findColumn(const MoxString& name) const;
    void clear();
    int getColumnCount() const { return columns_; }
    int getRowCount() const { return rows_; }

private:
    int columns_;
    int rows_;
    std::vector<MoxString> names_;
    std::vector<MoxString*> cells_;
};
