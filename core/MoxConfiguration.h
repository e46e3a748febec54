// The user settings: 30 name/value rows of the configuration database, held
// in memory, loaded once and written back one row at a time.
#pragma once

#include "core/NameValueRow.h"

class MoxConfiguration {
public:
    enum { RowCount = 30 };
    static MoxConfiguration& getInstance();
    // For a fresh instrument root: the next getInstance starts from the defaults.
    static void resetInstance();

    // 0 or the database manager's error number.
    int load();
    // Writes one setting (row id 1..30): 0, 13 for a bad row id, or the
    // database manager's error number.
    int save(int& rowId);

    int getLanguageSetting() const { return LanguageSetting_; }
    // Values below 7 are kept; 1..6 also switch the UI language and give 0.
    int setLanguageSetting(int& value);

#define MOX_SETTING_Language(accessor)
#define MOX_SETTING_Int(accessor) \
    int get##accessor() const {   \
        return accessor##_;       \
    }                             \
    void set##accessor(int v) {   \
        accessor##_ = v;          \
    }
#define MOX_SETTING_Double(accessor) \
    double get##accessor() const {   \
        return accessor##_;          \
    }                                \
    void set##accessor(double v) {   \
        accessor##_ = v;             \
    }
#define MOX_SETTING(row, name, accessor, kind, def) MOX_SETTING_##kind(accessor)
#include "core/ConfigurationTable.def"
#undef MOX_SETTING
#undef MOX_SETTING_Language
#undef MOX_SETTING_Int
#undef MOX_SETTING_Double

    // The row's Name as stored.
    static const char* rowName(int rowId);

private:
    MoxConfiguration();
    void formatRow(int rowId);
    void parseRow(int rowId);

#define MOX_FIELD_Language int
#define MOX_FIELD_Int int
#define MOX_FIELD_Double double
#define MOX_SETTING(row, name, accessor, kind, def) MOX_FIELD_##kind accessor##_ = def;
#include "core/ConfigurationTable.def"
#undef MOX_SETTING
#undef MOX_FIELD_Language
#undef MOX_FIELD_Int
#undef MOX_FIELD_Double

    NameValueRow rows[RowCount];
};
