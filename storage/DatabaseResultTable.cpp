/*
 * Keeps a row-major grid of heap-allocated texts in which a null cell means nothing was stored
 * there. Reads resolve the column name to an index by linear search. After clear() the grid is
 * zero by zero, so later reads and writes fail the range checks.
 */
#include "storage/DatabaseResultTable.h"

DatabaseResultTable::DatabaseResultTable(int columns, int rows, const MoxString* names)
    : columns_(columns > 0 ? columns : 0), rows_(rows > 0 ? rows : 0) {
    for (int i = 0; i < columns_; ++i) names_.push_back(names != nullptr ? names[i] : MoxString());
    cells_.assign(static_cast<size_t>(columns_) * rows_, nullptr);
}

DatabaseResultTable::~DatabaseResultTable() {
    clear();
}

void DatabaseResultTable::setCell(int row, int column, const MoxString& text) {
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return;
    // With 3 columns, row 2, column 1 is cell 2 * 3 + 1 = 7.
    MoxString*& cell = cells_[static_cast<size_t>(row) * columns_ + column];
    delete cell;
    cell = new MoxString(text);
}

bool DatabaseResultTable::getCell(int row, const MoxString& columnName, MoxString& out) const {
    if (row < 0 || row >= rows_) return false;
    int c = findColumn(columnName);
    if (c < 0) return false;
    const MoxString* cell = cells_[static_cast<size_t>(row) * columns_ + c];
    // A cell never set gives false and leaves `out` unchanged.
    if (cell == nullptr) return false;
    out = *cell;
    return true;
}

int DatabaseResultTable::findColumn(const MoxString& name) const {
    for (int i = 0; i < columns_; ++i) {
        if (names_[i] == name) return i;
    }
    return -1;
}

void DatabaseResultTable::clear() {
    for (auto* c : cells_) delete c;
    cells_.clear();
    names_.clear();
    columns_ = rows_ = 0;
}
