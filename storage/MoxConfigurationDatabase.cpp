/*
 * Describes the settings file and brings older files up to version 1.1. The constructor registers
 * the Schema and Configuration tables, and checkSchema picks the scripts that lie between the
 * stored version and the current one, then lets applyUpgrade run them in one transaction.
 */
#include "storage/MoxConfigurationDatabase.h"

#include "core/ErrorNumbers.h"

MoxConfigurationDatabase::MoxConfigurationDatabase(db_sqlite3_context* context)
    : MoxDatabase(DatabaseConfiguration, context) {
    const int32_t T = ColumnText;
    std::vector<TableDescriptor> t(2);
    t[0] = {"Schema",
            "Name TEXT, Value TEXT",
            {"Name", "Value"},
            {T, T},
            {"'Database', 'configuration'", "'Version', '1.1'"},
            {},
            0,
            -1};
    t[1] = {"Configuration", "Name TEXT, Value TEXT", {"Name", "Value"}, {T, T}, {}, {}, 0, -1};
    setTables(std::move(t));
}

std::string MoxConfigurationDatabase::conversionScript() {
    std::string s = "CREATE TABLE Configuration (Name TEXT, Value TEXT);";
// Only rows up to 29 are carried over from the old table. A setting named Volume in row 5 would
// give VALUES ('Volume', (SELECT Volume FROM SystemConfigurationTable)), so its old column becomes
// one row; DateTimeSet starts again at '0'.
#define MOX_SETTING(row, name, accessor, kind, def)                                            \
    if (row <= 29) {                                                                           \
        if (std::string(#name) == "DateTimeSet")                                               \
            s += "INSERT INTO Configuration (Name, Value) VALUES ('DateTimeSet', '0');";       \
        else                                                                                   \
            s += "INSERT INTO Configuration (Name, Value) VALUES ('" #name "', (SELECT " #name \
                 " FROM SystemConfigurationTable));";                                          \
    }
#include "core/ConfigurationTable.def"
#undef MOX_SETTING
    // The old table is dropped only after the inserts have read it. The version is 1.0 since the
    // ExtLeadNull row comes with the next script.
    s += "DROP TABLE SystemConfigurationTable;CREATE TABLE Schema (Name TEXT, Value TEXT);INSERT INTO Schema (Name, "
         "Value) VALUES ('Database', 'configuration');INSERT INTO Schema (Name, Value) VALUES ('Version', '1.0');";
    return s;
}

int32_t MoxConfigurationDatabase::checkSchema(double* version) {
    if (schemaChecked) return 0;
    double v = 0.0;
    int32_t r = MoxDatabase::checkSchema(&v);
    if (version != nullptr) *version = v;
    if (r == 0) {
        schemaChecked = true;
        return 0;
    }
    const std::string last = "INSERT INTO Configuration (Name, Value) VALUES ('ExtLeadNull', '0.0');";
    std::vector<std::string> scripts;
    // A file without a version needs both steps, a 1.0 file only the new row, and applyUpgrade
    // then stamps 1.1.
    if (v == 0.0)
        scripts = {conversionScript(), last};
    else if (v == 1.0)
        scripts = {last};
    else
        return err::ConfigDbSchema;
    if (!applyUpgrade(scripts)) return err::ConfigDbSchema;
    schemaChecked = true;
    return 0;
}
