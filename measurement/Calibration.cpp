/*
 * Keeps the calibration constants in a memory table that load fills from the row store and set
 * writes back one row at a time. Ids and rows are separate: nameOf turns an id into a name,
 * findIndex looks for that name among the loaded rows, and get reads the value there. A caller
 * that wants to write passes the 1-based row from findIndex to set. Before a load the rows are
 * blank, so reads by id fail. Changes in memory raise a program-wide counter, which resetInstance
 * leaves alone.
 */
#include "measurement/Calibration.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/ErrorNumbers.h"
#include "core/MoxRowStore.h"
#include "core/MoxString.h"

namespace {

// nameOf takes entry id - 1, so the .def has to list its entries in id order from 1.
const char* const kNames[Calibration::ConstantCount] = {
#define MOX_CALIBRATION(id, name) #name,
#include "core/CalibrationConstants.def"
#undef MOX_CALIBRATION
};

Calibration* g_instance = nullptr;
std::atomic<unsigned> g_changes{0};

}  // namespace

unsigned Calibration::changes() {
    return g_changes.load();
}

const char* Calibration::nameOf(int id) {
    return id >= 1 && id <= ConstantCount ? kNames[id - 1] : nullptr;
}

Calibration& Calibration::getInstance() {
    if (g_instance == nullptr) g_instance = new Calibration;
    return *g_instance;
}

void Calibration::resetInstance() {
    delete g_instance;
    g_instance = nullptr;
}

Calibration::~Calibration() {
    std::printf("DESTRUCTOR: OH Deah, Calibration Object Destroyed\n");
}

int Calibration::load(bool* created) {
    MoxString names[ConstantCount];
    double values[ConstantCount] = {};
    void* columns[2 * ConstantCount];
    for (int i = 0; i < ConstantCount; ++i) {
        // Addresses alternate name and value, row by row: i = 1 fills entries 2 and 3.
        columns[2 * i] = &names[i];
        columns[2 * i + 1] = &values[i];
    }
    DatabaseQuery q;
    q.kind = 3;
    q.maxRows = ConstantCount;  // never more rows than the store holds
    SelectStatus status;
    int32_t r = MoxRowStore::get().selectRows(DatabaseCalibration, 1, &q, columns, true, &status, nullptr);
    if (created != nullptr) *created = status.created;
    // A failed read leaves the rows and the count as they were.
    if (r != 0) return r;
    for (int i = 0; i < ConstantCount; ++i) {
        rows[i] = Row();
        // Rows past the number read stay blank, and validRow refuses them.
        if (i >= status.rows) continue;
        const char* a = names[i].toAscii();
        std::snprintf(rows[i].name, sizeof rows[i].name, "%s", a != nullptr ? a : "");
        rows[i].value = values[i];
    }
    ++g_changes;
    return 0;
}

int Calibration::findIndex(const int* id, int* row) const {
    if (row != nullptr) *row = 0;
    if (id == nullptr) return err::CalGet;
    const char* name = nameOf(*id);
    if (name == nullptr) return err::CalGet;
    for (int i = 0; i < ConstantCount; ++i) {
        if (std::strcmp(rows[i].name, name) == 0) {
            if (row != nullptr) *row = i + 1;
            return 0;
        }
    }
    return err::CalGet;
}

int Calibration::get(const int* id, double* value) const {
    if (value != nullptr) *value = 0.0;
    int row = 0;
    int r = findIndex(id, &row);
    if (r != 0) return r;
    if (value != nullptr) *value = rows[row - 1].value;
    return 0;
}

bool Calibration::isCalibrated() const {
    for (const Row& r : rows) {
        if (r.name[0] != 0 && r.value != 0.0) return true;
    }
    return false;
}

bool Calibration::validRow(const int* row) const {
    return row != nullptr && *row >= 1 && *row <= ConstantCount && rows[*row - 1].name[0] != 0;
}

namespace {

constexpr int kBadRow = err::CalWrite;
constexpr int kBadValue = err::CalSet;
const int32_t kValueColumn[1] = {1};

// An update of the value column of the row with that name: the row is found
// by its name, not its position, so a table with gaps or re-inserted rows
// never has another constant overwritten.
DatabaseQuery updateByName(const MoxString* name) {
    DatabaseQuery q;
    q.kind = 5;
    q.selectCount = 1;
    q.selectColumns = kValueColumn;
    q.column = 0;
    q.value = name;
    return q;
}

}  // namespace

int Calibration::set(const int* row, double value) {
    if (!validRow(row)) return kBadRow;
    if (!std::isfinite(value)) return kBadValue;
    Row& r = rows[*row - 1];
    r.value = value;
    // Memory and count change before the store is written, so an error from writeRows does not
    // bring the old value back.
    ++g_changes;
    // updateByName keeps the address of this string, so it must live until writeRows returns.
    MoxString name(r.name);
    DatabaseQuery q = updateByName(&name);
    void* columns[2] = {&name, &r.value};
    return MoxRowStore::get().writeRows(DatabaseCalibration, 1, &q, columns);
}
