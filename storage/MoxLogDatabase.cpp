/*
 * Describes the event-log tables to the base class, giving each of the two logs a first row
 * stamped with the time of construction. The schema check is the base's own, done until it
 * succeeds once; there is no upgrade path.
 */
#include "storage/MoxLogDatabase.h"

#include <cstdio>

#include "core/ErrorNumbers.h"
#include "storage/StorageClock.h"

MoxLogDatabase::MoxLogDatabase(db_sqlite3_context* context) : MoxDatabase(DatabaseEventLog, context) {
    char row[128];
    const long long now = storageNow();
    std::snprintf(row, sizeof row, "%s%lld%s", "'1', '', '", now, "', 'Starting System Log',  ''");
    // Kept in a member because the buffer is reused for the next row and ends with the
    // constructor. The five values match the five log columns, from LogIdx 1 to empty Parameters.
    systemRow_ = row;
    std::snprintf(row, sizeof row, "%s%lld%s", "'1', '', '", now, "', 'Starting General Log', ''");
    generalRow_ = row;
    const int32_t I = ColumnInteger, T = ColumnText, S = ColumnTime;
    const char* logColumns =
        "LogIdx INTEGER PRIMARY KEY ASC,ErrorID INTEGER,DateTime INTEGER,Message TEXT,Parameters TEXT";
    std::vector<TableDescriptor> t(4);
    t[0] = {"Schema",
            "Name TEXT, Value TEXT",
            {"Name", "Value"},
            {T, T},
            {"'Database', 'eventLog'", "'Version', '1.0'"},
            {},
            0,
            -1};
    t[1] = {"Counter", "Name TEXT UNIQUE, Value INTEGER", {"Name", "Value"}, {T, T}, {}, {}, 0, -1};
    t[2] = {"SystemLog",
            logColumns,
            {"LogIdx", "ErrorID", "DateTime", "Message", "Parameters"},
            {I, I, S, T, T},
            {systemRow_.c_str()},
            {},
            0,
            -1};
    t[3] = {"GeneralLog",
            logColumns,
            {"LogIdx", "ErrorID", "DateTime", "Message", "Parameters"},
            {I, I, S, T, T},
            {generalRow_.c_str()},
            {},
            0,
            -1};
    setTables(std::move(t));
}

// Any error of the base becomes IdentDbSchema and is not remembered, so the next call checks
// again.
int32_t MoxLogDatabase::checkSchema(double* version) {
    if (schemaChecked) return 0;
    int32_t r = MoxDatabase::checkSchema(version);
    if (r != 0) return err::IdentDbSchema;
    schemaChecked = true;
    return 0;
}
