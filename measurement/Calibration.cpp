#include "measurement/Calibration.h"

#include <cstdio>
#include <cstring>

#include "core/MoxRowStore.h"
#include "core/MoxString.h"

namespace {

const char* const kNames[Calibration::ConstantCount] = {
#define MOX_CALIBRATION(id, name) #name,
#include "core/CalibrationConstants.def"
#undef MOX_CALIBRATION
};

Calibration* g_instance = nullptr;

}  // namespace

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
        columns[2 * i] = &names[i];
        columns[2 * i + 1] = &values[i];
    }
    DatabaseQuery q;
    q.kind = 3;
    q.maxRows = ConstantCount;  // never more rows than the store holds
    SelectStatus status;
    int32_t r = MoxRowStore::get().selectRows(DatabaseCalibration, 1, &q, columns, true, &status, nullptr);
    if (created != nullptr) *created = status.created;
    if (r != 0) return r;
    for (int i = 0; i < ConstantCount; ++i) {
        rows[i] = Row();
        if (i >= status.rows) continue;
        const char* a = names[i].toAscii();
        std::snprintf(rows[i].name, sizeof rows[i].name, "%s", a != nullptr ? a : "");
        rows[i].value = values[i];
    }
    return 0;
}

int Calibration::findIndex(const int* id, int* row) const {
    if (row != nullptr) *row = 0;
    if (id == nullptr) return 23;
    const char* name = nameOf(*id);
    if (name == nullptr) return 23;
    for (int i = 0; i < ConstantCount; ++i) {
        if (std::strcmp(rows[i].name, name) == 0) {
            if (row != nullptr) *row = i + 1;
            return 0;
        }
    }
    return 23;
}

int Calibration::get(const int* id, double* value) const {
    if (value != nullptr) *value = 0.0;
    int row = 0;
    int r = findIndex(id, &row);
    if (r != 0) return r;
    if (value != nullptr) *value = rows[row - 1].value;
    return 0;
}

int Calibration::set(const int* row, double value) {
    if (row == nullptr || *row < 1 || *row > ConstantCount) return 21;
    Row& r = rows[*row - 1];
    if (r.name[0] == 0) return 21;
    r.value = value;
    // The row is found by its name, not its position: a table with gaps or
    // re-inserted rows must not have another constant overwritten.
    MoxString name(r.name);
    static const int32_t valueColumn[1] = {1};
    DatabaseQuery q;
    q.kind = 5;
    q.selectCount = 1;
    q.selectColumns = valueColumn;
    q.column = 0;
    q.value = &name;
    void* columns[2] = {&name, &r.value};
    return MoxRowStore::get().writeRows(DatabaseCalibration, 1, &q, columns);
}
