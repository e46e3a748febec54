/*
 * Lays out the user file's three tables (Schema, User, CurrentUser) with their first rows, and
 * brings a file of the earlier schema up to date. The constructor hands the descriptors to the
 * base class through setTables. checkSchema runs the base class's check first and turns to the
 * upgrade only when that check fails.
 */
#include "storage/MoxUserDatabase.h"

#include "core/ErrorNumbers.h"
#include "core/MoxIdentification.h"

MoxUserDatabase::MoxUserDatabase(db_sqlite3_context* context) : MoxDatabase(DatabaseUser, context) {
    // The default user's settings follow the fitted relay and twin socket.
    MoxIdentification& id = MoxIdentification::getInstance();
    // 2 marks the relay and 4 the twin socket: both give 2 | 4 = 6, the twin socket alone 4,
    // neither 0.
    int settings = (id.getRelayDefault() ? 2 : 0) | (id.getTwinSocket() ? 4 : 0);
    defaultUser_ = "'1', 'default', '', '2', '3', '" + std::to_string(settings) + "', '', '', '', ''";
    const int32_t I = ColumnInteger, T = ColumnText, S = ColumnTime;
    std::vector<TableDescriptor> t(3);
    t[0] = {
        "Schema", "Name TEXT, Value TEXT", {"Name", "Value"}, {T, T}, {"'Database', 'user'", "'Version', '1.1'"}, {}, 0,
        -1};
    t[1] = {"User",
            "UserIdx INTEGER PRIMARY KEY ASC,Name TEXT,PinHash TEXT,Type INTEGER,Permissions INTEGER,Settings "
            "INTEGER,MiscA TEXT,MiscB TEXT,DateTime INTEGER,LicenceNumber TEXT",
            {"UserIdx", "Name", "PinHash", "Type", "Permissions", "Settings", "MiscA", "MiscB", "DateTime",
             "LicenceNumber"},
            {I, T, T, I, I, I, T, T, S, T},
            {defaultUser_.c_str()},
            {},
            0,
            -1};
    t[2] = {"CurrentUser",
            "UserIdx INTEGER,DateTime INTEGER,LastUserIdx INTEGER",
            {"UserIdx", "DateTime", "LastUserIdx"},
            {I, S, I},
            {"'1', '', '1'"},
            {},
            0,
            -1};
    setTables(std::move(t));
}

int32_t MoxUserDatabase::checkSchema(double* version) {
    if (schemaChecked) return 0;
    double v = 0.0;
    int32_t r = MoxDatabase::checkSchema(&v);
    if (version != nullptr) *version = v;
    if (r == 0) {
        schemaChecked = true;
        return 0;
    }
    // Version 1.0 gives 0.0 here and is upgraded by adding LicenceNumber; 1.1 gives 0.1, so its
    // failed check is reported and no ALTER runs on a table that already has the column.
    if (!(v - 1.0 < 0.00001) ||
        !applyUpgrade({"ALTER TABLE User ADD COLUMN LicenceNumber TEXT;UPDATE User SET LicenceNumber='';"})) {
        return err::IdentDbSchema;
    }
    schemaChecked = true;
    return 0;
}
