#include "core/MoxConfiguration.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/MoxInstance.h"
#include "core/MoxRowStore.h"
#include "platform/gui/PegTextTable.h"

namespace {

// Built once even when two tasks ask first together (the GUI drawing a page
// and the start-up loading the settings): kept at exit, as one made with new.
MoxInstance<MoxConfiguration, false> singleton;

const char* const kNames[MoxConfiguration::RowCount] = {
#define MOX_SETTING(row, name, accessor, kind, def) #name,
#include "core/ConfigurationTable.def"
#undef MOX_SETTING
};

}  // namespace

const char* MoxConfiguration::rowName(int rowId) {
    return rowId >= 1 && rowId <= RowCount ? kNames[rowId - 1] : nullptr;
}

MoxConfiguration& MoxConfiguration::getInstance() {
    return *singleton.get([] { return new MoxConfiguration; });
}

void MoxConfiguration::resetInstance() {
    singleton.reset();
}

MoxConfiguration::MoxConfiguration() {}

int MoxConfiguration::setLanguageSetting(int& value) {
    if (value >= 7) return 1;
    LanguageSetting_ = value;
    if (value < 1) return 1;
    PegTextTable::SetLanguage(value - 1);
    return 0;
}

void MoxConfiguration::parseRow(int rowId) {
    NameValueRow& r = rows[rowId - 1];
    const char* text = r.value.toAscii();
    if (text == nullptr) text = "";
    // Rows 1-6 always take their value (empty gives 0); the others keep
    // their current value when the stored text is empty.
    if (rowId > 6 && text[0] == 0) return;
    long i = std::strtol(text, nullptr, 0);
    double d = std::strtod(text, nullptr);
    switch (rowId) {
#define MOX_SET_Language(accessor)   \
    {                                \
        int v = static_cast<int>(i); \
        setLanguageSetting(v);       \
    }
#define MOX_SET_Int(accessor) accessor##_ = static_cast<int>(i);
#define MOX_SET_Double(accessor) accessor##_ = d;
#define MOX_SETTING(row, name, accessor, kind, def) \
    case row:                                       \
        MOX_SET_##kind(accessor) break;
#include "core/ConfigurationTable.def"
#undef MOX_SETTING
#undef MOX_SET_Language
#undef MOX_SET_Int
#undef MOX_SET_Double
        default:
            break;
    }
    (void)d;
}

void MoxConfiguration::formatRow(int rowId) {
    char text[64] = "0";
    switch (rowId) {
#define MOX_FMT_Language(accessor) std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(accessor##_));
#define MOX_FMT_Int(accessor) std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(accessor##_));
#define MOX_FMT_Double(accessor) std::snprintf(text, sizeof text, "%.15g", accessor##_);
#define MOX_SETTING(row, name, accessor, kind, def) \
    case row:                                       \
        MOX_FMT_##kind(accessor) break;
#include "core/ConfigurationTable.def"
#undef MOX_SETTING
#undef MOX_FMT_Language
#undef MOX_FMT_Int
#undef MOX_FMT_Double
        default:
            break;
    }
    rows[rowId - 1].value = MoxString(text);
}

int MoxConfiguration::load() {
    NameValueRow read[RowCount];
    void* columns[2 * RowCount];
    for (int i = 0; i < RowCount; ++i) {
        columns[2 * i] = &read[i].name;
        columns[2 * i + 1] = &read[i].value;
    }
    DatabaseQuery q;
    q.kind = 3;
    q.maxRows = RowCount;
    SelectStatus status;
    MoxRowStore& db = MoxRowStore::get();
    int32_t r = db.selectRows(DatabaseConfiguration, 1, &q, columns, true, &status, nullptr);
    if (r != 0) return r;
    for (int i = 0; i < status.rows; ++i) rows[i] = read[i];
    for (int id = 1; id <= status.rows; ++id) parseRow(id);
    // A new file has no rows: add the missing ones with the values in force,
    // in row order, so that every later save finds its row.
    if (status.rows < RowCount) {
        for (int id = status.rows + 1; id <= RowCount; ++id) {
            formatRow(id);
            rows[id - 1].name = MoxString(kNames[id - 1]);
            DatabaseQuery insert;
            insert.kind = 7;
            void* cols[2] = {&rows[id - 1].name, &rows[id - 1].value};
            r = db.writeRows(DatabaseConfiguration, 1, &insert, cols);
            if (r != 0) return r;
        }
    }
    return 0;
}

int MoxConfiguration::save(int& rowId) {
    if (rowId < 1 || rowId > RowCount) return 13;
    formatRow(rowId);
    // Only the value is written: the stored name is never touched.
    static const int32_t valueColumn[1] = {1};
    DatabaseQuery q;
    q.kind = 5;
    q.index = rowId;
    q.selectCount = 1;
    q.selectColumns = valueColumn;
    void* cols[2] = {&rows[rowId - 1].name, &rows[rowId - 1].value};
    return MoxRowStore::get().writeRows(DatabaseConfiguration, 1, &q, cols);
}
