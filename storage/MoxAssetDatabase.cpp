/*
 * Defines the tables of the asset database, upgrades older files to the current schema and runs
 * the statements that span several tables. The count, delete, select and write entry points hand
 * queries of kind 12 to one method per subKind and leave other kinds to MoxDatabase, apart from a
 * limit check on Location writes. The subKind methods compose SQL text in a SqlBuffer and then
 * count, execute it as a batch, or prepare it and fetch rows. Values travel through arrays of
 * untyped pointers, whose order has to match the column order of the table descriptors.
 */
#include "storage/MoxAssetDatabase.h"

#include <sqlite3.h>

#include <cstdlib>
#include <memory>

#include "core/DatabaseQuery.h"
#include "core/ErrorNumbers.h"
#include "platform/vfs/Vfs.h"

namespace {

// The schema of version "1.05", in table-index order.
std::vector<TableDescriptor> assetTables() {
    const int32_t I = ColumnInteger, R = ColumnReal, T = ColumnText, S = ColumnTime;
    // A table's position here is its index in the header's enum, so the two must change together.
    // Column names and types follow the order of the SQL definition, and code further down relies
    // on fixed positions, such as 5 for ClientIndex in Location. The last field is 0 where column
    // 0 is the INTEGER PRIMARY KEY and -1 where the table has no such key.
    std::vector<TableDescriptor> t(12);
    t[0] = {"Schema",
            "Name TEXT, Value TEXT",
            {"Name", "Value"},
            {T, T},
            {"'Database', 'asset'", "'Version', '1.05'"},
            {},
            0,
            -1};
    t[1] = {
        "Asset",
        "AssetIndex INTEGER PRIMARY KEY ASC, AssetId TEXT, DateTimeAdded INTEGER, Description TEXT, FuseRating "
        "INTEGER, LoadVARating INTEGER, LocationIndex INTEGER, SerialNumber TEXT, TestGroupIndex INTEGER, RoomId "
        "TEXT, RetestFrequency INTEGER",
        {"AssetIndex", "AssetId", "DateTimeAdded", "Description", "FuseRating", "LoadVARating", "LocationIndex",
         "SerialNumber", "TestGroupIndex", "RoomId", "RetestFrequency"},
        {I, T, S, T, I, I, I, T, I, T, I},
        {},
        {"CREATE INDEX AssetId_Idx ON Asset (AssetId);", "CREATE INDEX LocationIndex_Idx ON Asset (LocationIndex);"},
        10000,
        0};
    t[2] = {"Client",
            "ClientIndex INTEGER PRIMARY KEY ASC, Address1 TEXT, Address2 TEXT, Address3 TEXT, Address4 TEXT, ClientId "
            "TEXT, Postcode TEXT, PrintDate INTEGER, PrintNextDate INTEGER",
            {"ClientIndex", "Address1", "Address2", "Address3", "Address4", "ClientId", "Postcode", "PrintDate",
             "PrintNextDate"},
            {I, T, T, T, T, T, T, I, I},
            {"'1', ' ', ' ', ' ', ' ', 'default', ' ', '1', '1'"},
            {},
            100,
            0};
    t[3] = {"Company",
            "Name\t\tTEXT, Address1\tTEXT, Address2\tTEXT, Address3\tTEXT, Address4\tTEXT, Postcode\tTEXT, "
            "ContactNo\tTEXT, LabelText\tTEXT  ",
            {"Name", "Address1", "Address2", "Address3", "Address4", "Postcode", "ContactNo", "LabelText"},
            {T, T, T, T, T, T, T, T},
            {},
            {},
            0,
            -1};
    t[4] = {"IndividualTest", "Id INTEGER", {"Id"}, {I}, {}, {}, 0, -1};
    t[5] = {"IndividualTestResult",
            "IndividualTestIndex INTEGER, Measurement TEXT, Number INTEGER, Result INTEGER, Subtype INTEGER, TestLimit "
            "REAL, TestResultIndex INTEGER, VisualFailureCode INTEGER",
            {"IndividualTestIndex", "Measurement", "Number", "Result", "Subtype", "TestLimit", "TestResultIndex",
             "VisualFailureCode"},
            {I, T, I, I, I, R, I, I},
            {},
            {"CREATE INDEX TestResultIndex_Idx ON IndividualTestResult (TestResultIndex);"},
            0,
            -1};
    t[6] = {"IndividualTestSpecification",
            "Duration INTEGER, IndividualTestIndex INTEGER, Repetition INTEGER, Subtype INTEGER, TestGroupIndex "
            "INTEGER, TestLimit REAL",
            {"Duration", "IndividualTestIndex", "Repetition", "Subtype", "TestGroupIndex", "TestLimit"},
            {I, I, I, I, I, R},
            {},
            {},
            0,
            -1};
    // The default location has index 1 and belongs to client 1, the default row of Client; the
    // initial CurrentParameters values point at both.
    t[7] = {"Location",
            "LocationIndex INTEGER PRIMARY KEY ASC, Address1 TEXT, Address2 TEXT, Address3 TEXT, Address4 TEXT, "
            "ClientIndex INTEGER, LocationId TEXT, Postcode TEXT",
            {"LocationIndex", "Address1", "Address2", "Address3", "Address4", "ClientIndex", "LocationId", "Postcode"},
            {I, T, T, T, T, I, T, T},
            {"'1', ' ', ' ', ' ', ' ', '1', 'default', ' '"},
            {},
            0,
            0};
    t[8] = {"TestGroup",
            "TestGroupIndex INTEGER PRIMARY KEY ASC, Class INTEGER, Description TEXT, TestGroupId TEXT, VoltageOutput "
            "INTEGER",
            {"TestGroupIndex", "Class", "Description", "TestGroupId", "VoltageOutput"},
            {I, I, T, T, I},
            {},
            {},
            100,
            0};
    t[9] = {"TestGroupPosition",
            "Category INTEGER, Position INTEGER, TestGroupIndex INTEGER",
            {"Category", "Position", "TestGroupIndex"},
            {I, I, I},
            {},
            {},
            0,
            -1};
    t[10] = {"TestResult",
             "TestResultIndex INTEGER PRIMARY KEY ASC, AssetIndex INTEGER, DateTime INTEGER, OverallResult INTEGER, "
             "RepairCode INTEGER, UserNotes TEXT, UserName TEXT, LicenceNumber TEXT",
             {"TestResultIndex", "AssetIndex", "DateTime", "OverallResult", "RepairCode", "UserNotes", "UserName",
              "LicenceNumber"},
             {I, I, S, I, I, T, T, T},
             {},
             {"CREATE INDEX AssetIndex_Idx ON TestResult (AssetIndex);"},
             10000,
             0};
    // The order of these four value lists matters: inserted into an empty table they get ROWID 1
    // to 4, and the rows are addressed by that number, not by Name. The queries for the current
    // client read ROWID 1.
    t[11] = {"CurrentParameters",
             "Name TEXT, Value TEXT",
             {"Name", "Value"},
             {T, T},
             {"'CurrentClient', '1'", "'CurrentLocation', '1'", "'SerialNumber', ''", "'Model', ''"},
             {},
             0,
             -1};
    return t;
}

// Subtypes 2 and 3 of test 5 become tests 10 and 11, each with subtype 1, in specifications and
// results alike. Changed rows no longer match the filter on index 5, so a second run does not
// alter them again.
const char* kRemap =
    "update IndividualTestSpecification SET IndividualTestIndex=10, Subtype=1 where IndividualTestIndex = 5 AND "
    "Subtype = 2;"
    "update IndividualTestSpecification SET IndividualTestIndex=11, Subtype=1 where IndividualTestIndex = 5 AND "
    "Subtype = 3;"
    "update IndividualTestResult SET IndividualTestIndex=10, Subtype=1 where IndividualTestIndex = 5 AND Subtype = 2;"
    "update IndividualTestResult SET IndividualTestIndex=11, Subtype=1 where IndividualTestIndex = 5 AND Subtype = 3;";

// Delete formats, nested from the innermost row set outwards.
const char* kDelA = "DELETE FROM %s WHERE %s IN (%d);";
// The subqueries can select ROWID because in SQLite an INTEGER PRIMARY KEY column is an alias for
// it. For example, TestResult, AssetIndex, Asset, LocationIndex and 7 delete the results of the
// assets at location 7.
const char* kDelB = "DELETE FROM %s WHERE %s IN (SELECT ROWID FROM %s WHERE %s IN (%d));";
const char* kDelC =
    "DELETE FROM %s WHERE %s IN (SELECT ROWID FROM %s WHERE %s IN (SELECT ROWID FROM %s WHERE %s IN (%d)));";
const char* kDelD =
    "DELETE FROM %s WHERE %s IN (SELECT ROWID FROM %s WHERE %s IN (SELECT ROWID FROM %s WHERE %s IN (SELECT ROWID "
    "FROM %s WHERE %s IN (%d))));";
const char* kDelE = "DELETE FROM %s WHERE ROWID IN (%d);";

// `value` must point to a MoxString and not be null; callers check that first. The result is
// returned by value because the converted bytes belong to the local copy, and a null conversion
// becomes an empty text.
std::string textOf(const void* value) {
    MoxString copy(*static_cast<const MoxString*>(value));
    const char* u = copy.toUtf8();
    return u != nullptr ? u : "";
}

}  // namespace

MoxAssetDatabase::MoxAssetDatabase(db_sqlite3_context* context) : MoxDatabase(DatabaseAsset, context) {
    setTables(assetTables());
}

const char* MoxAssetDatabase::multiLeakRemapScript() {
    return kRemap;
}

// A return of 0 says only that the file could be opened. If the table or the MultiLeak row is
// missing, the flag stays false and the result is still 0.
int MoxAssetDatabase::getMultiLeak(bool* flag) {
    if (flag != nullptr) *flag = false;
    const char* path = "/config/mox_identification.db";
    std::string host = vfs::hostPath(path);
    sqlite3* db = nullptr;
    // Read-only: a missing file must not be created under the mount point.
    if (host.empty() || sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed all
        // the same.
        if (db != nullptr) sqlite3_close(db);
        std::printf("%s: ERROR - Couldn't Open file: %s\n", "MoxAssetDatabase::getMultiLeak", path);
        return err::IdentRead;
    }
    char** result = nullptr;
    int rows = 0, cols = 0;
    // The result array starts with the column names, followed by the data rows. With 2 columns,
    // entries 0 and 1 are names and 2 and 3 the first row, so cols + 1 = 3 is its second column.
    // Base 0 lets strtol accept decimal as well as 0x notation.
    if (sqlite3_get_table(db, "SELECT * FROM Identification WHERE Name = 'MultiLeak';", &result, &rows, &cols,
                          nullptr) == SQLITE_OK &&
        rows > 0 && cols >= 2 && result[cols + 1] != nullptr && flag != nullptr) {
        *flag = std::strtol(result[cols + 1], nullptr, 0) != 0;
    }
    sqlite3_free_table(result);
    sqlite3_close(db);
    return 0;
}

// Once a check or upgrade has succeeded, later calls return 0 at once and leave `*version`
// untouched. When an upgrade runs, `*version` still receives the version found before it.
int32_t MoxAssetDatabase::checkSchema(double* version) {
    if (schemaChecked) return 0;
    double v = 0.0;
    int32_t r = MoxDatabase::checkSchema(&v);
    if (version != nullptr) *version = v;
    if (r == 0) {
        schemaChecked = true;
        return 0;
    }
    bool multiLeak = false;
    getMultiLeak(&multiLeak);
    // The remap is added only when the flag was read as true; if the identification file cannot be
    // opened, the flag stays false and the old indexes are kept.
    std::string v103 = "ALTER TABLE TestResult ADD COLUMN UserName TEXT;";
    if (multiLeak) v103 += kRemap;
    // Each entry pairs a version with the script that leads on from it, and the scripts run from
    // the matching entry to the end. A file at 1.03 therefore gets v103 and then the entries for
    // 1.039 and 1.04. Entries must stay in ascending order, and a new schema version needs an
    // entry for the version before it.
    const std::vector<std::pair<double, std::string>> chain = {
        {0.01, "ALTER TABLE Asset ADD COLUMN RoomId TEXT;"},
        {1.0, "ALTER TABLE Asset ADD COLUMN RetestFrequency INTEGER;"},
        {1.01,
         "ALTER TABLE IndividualTestResult ADD COLUMN VisualFailureCode INTEGER;ALTER TABLE TestResult ADD COLUMN "
         "RepairCode INTEGER;ALTER TABLE TestResult ADD COLUMN UserNotes TEXT;CREATE TABLE Company (Name TEXT, "
         "Address1 TEXT, Address2 TEXT, Address3 TEXT, Address4 TEXT, Postcode TEXT, ContactNo TEXT, LabelText "
         "TEXT);INSERT INTO Company VALUES ('default', '', '', '', '', '', '', '');INSERT INTO CurrentParameters "
         "VALUES('SerialNumber','');"},
        {1.02,
         "INSERT INTO CurrentParameters VALUES('Model','');CREATE INDEX ClientIndex_Idx ON Client(ClientIndex "
         "ASC);CREATE INDEX LocationClient_Idx ON Location(ClientIndex ASC);"},
        {1.03, v103},
        {1.039, ""},
        {1.04,
         "ALTER TABLE Client ADD COLUMN PrintDate INTEGER;ALTER TABLE Client ADD COLUMN PrintNextDate INTEGER;UPDATE "
         "Client SET PrintDate=1;UPDATE Client SET PrintNextDate=1;ALTER TABLE TestResult ADD COLUMN LicenceNumber "
         "TEXT;UPDATE TestResult SET LicenceNumber='';"},
    };
    // `chain.size()` stands for no match. Versions are doubles, hence the comparison within 1e-6;
    // the closest entries, 1.039 and 1.04, lie 0.001 apart, so at most one can match. A version
    // left at 0.0 matches none and ends in AssetDbSchema.
    size_t start = chain.size();
    for (size_t i = 0; i < chain.size(); ++i) {
        if (v > chain[i].first - 1e-6 && v < chain[i].first + 1e-6) start = i;
    }
    if (start == chain.size()) return err::AssetDbSchema;
    std::vector<std::string> scripts;
    for (size_t i = start; i < chain.size(); ++i) scripts.push_back(chain[i].second);
    // A failed upgrade leaves the file as it was and is tried again at the
    // next request rather than running on an old schema.
    if (!applyUpgrade(scripts)) return err::AssetDbSchema;
    schemaChecked = true;
    return 0;
}

bool MoxAssetDatabase::countRows(int tableIdx, const DatabaseQuery* q, int32_t* count) {
    // For kind 12 the statement is chosen by subKind alone and tableIdx is ignored. An unlisted
    // subKind fails without writing to `count`.
    if (q == nullptr || q->kind != 12) return MoxDatabase::countRows(tableIdx, q, count);
    switch (q->subKind) {
        case 7:
            return countAssetIdAtCurrentClient(q, count);
        case 8:
            return countLocationIdAtCurrentClient(q, count);
        case 13:
            return countClientAssets(q, count);
        case 14:
            return countClientResults(q, count);
        case 16:
            return countCurrentClientLocations(q, count);
        default:
            return false;
    }
}

bool MoxAssetDatabase::deleteRows(int tableIdx, const DatabaseQuery* q) {
    // The cascading deletes exist only under kind 12; a delete of another kind goes to MoxDatabase
    // and does not use the nested formats above.
    if (q == nullptr || q->kind != 12) return MoxDatabase::deleteRows(tableIdx, q);
    switch (q->subKind) {
        case 1:
            return deleteAsset(q);
        case 2:
            return deleteTestGroup(q);
        case 3:
            return deleteLocation(q);
        case 4:
            return deleteClient(q);
        default:
            return false;
    }
}

bool MoxAssetDatabase::selectRows(int tableIdx, const DatabaseQuery* q, void** columns, SelectStatus* status,
                                  const char* columnList) {
    if (q == nullptr || q->kind != 12) return MoxDatabase::selectRows(tableIdx, q, columns, status, columnList);
    // The handlers below pass `columns` on without testing it, and the page select indexes into it
    // directly, so null is turned away here.
    if (columns == nullptr) return false;
    switch (q->subKind) {
        case 9:
            return selectClientAssetPage(q, columns, status);
        case 10:
            return selectAssetById(q, columns, status);
        case 11:
            return selectLocationById(q, columns, status);
        case 12:
            return selectNewestAsset(q, columns, status);
        case 15:
            return selectLatestResult(q, columns, status);
        default:
            return false;
    }
}

bool MoxAssetDatabase::writeRows(int tableIdx, const DatabaseQuery* q, void** columns) {
    if (q == nullptr) return false;
    if (q->kind == 12) {
        if (q->subKind == 5) return writeTestResult(q, columns);
        if (q->subKind == 6) return writeTestGroup(q, columns);
        return false;
    }
    // A kind 7 write to Location is refused both when the client is at its limit and when the
    // count could not be made. Writes of other kinds are not counted.
    if (q->kind == 7 && tableIdx == TableLocation) {
        bool reached = true;
        if (!locationLimitReached(columns, &reached) || reached) return false;
    }
    return MoxDatabase::writeRows(tableIdx, q, columns);
}

bool MoxAssetDatabase::locationLimitReached(void** columns, bool* reached) {
    *reached = true;
    // Slot 5 of a Location row is ClientIndex. Without it there is no client to count for, and
    // `*reached` has already been set to true, so the caller refuses the write.
    if (columns == nullptr || columns[5] == nullptr) return false;
    SqlBuffer sql;
    sql.add("SELECT COUNT (*) FROM %s WHERE %s IN (%d);", "Location", "ClientIndex",
            *static_cast<const int32_t*>(columns[5]));
    // The count is taken before the new row is added: with 1999 locations stored one more is
    // accepted, with 2000 it is refused.
    int32_t n = 0;
    if (!countStatement(sql.c_str(), &n)) return false;
    *reached = n >= kLocationsPerClient;
    return true;
}

// ROWID 1 of CurrentParameters holds the current client as text; SQLite converts it for the
// comparison because ClientIndex is an INTEGER column, so '3' matches 3. The id is compared as an
// exact text, and %q doubles single quotes, turning A'1 into A''1 inside the literal.
bool MoxAssetDatabase::countAssetIdAtCurrentClient(const DatabaseQuery* q, int32_t* count) {
    if (count != nullptr) *count = 0;
    if (!hasTables() || count == nullptr || q->value == nullptr) return false;
    SqlBuffer sql;
    sql.add(
        "SELECT COUNT(*) FROM %s WHERE %s IN (SELECT %s FROM %s WHERE %s = (SELECT %s FROM %s WHERE ROWID = %d)) "
        "AND %s = '%q';",
        "Asset", "LocationIndex", "LocationIndex", "Location", "ClientIndex", "Value", "CurrentParameters", 1,
        "AssetId", textOf(q->value).c_str());
    // The id has no fixed length, so the statement may not fit the buffer; a cut-off statement is
    // not run.
    return !sql.overflowed() && countStatement(sql.c_str(), count);
}

// Location carries ClientIndex itself, so this needs no lookup through a second table as the asset
// count does.
bool MoxAssetDatabase::countLocationIdAtCurrentClient(const DatabaseQuery* q, int32_t* count) {
    if (count != nullptr) *count = 0;
    if (!hasTables() || count == nullptr || q->value == nullptr) return false;
    SqlBuffer sql;
    sql.add("SELECT COUNT(*) FROM %s WHERE %s = (SELECT %s FROM %s WHERE ROWID = %d) AND %s = '%q';", "Location",
            "ClientIndex", "Value", "CurrentParameters", 1, "LocationId", textOf(q->value).c_str());
    return !sql.overflowed() && countStatement(sql.c_str(), count);
}

// Here `q->value` points to an int32_t client index, not to a MoxString as in the two counts
// above. The join leaves out assets whose LocationIndex has no Location row.
bool MoxAssetDatabase::countClientAssets(const DatabaseQuery* q, int32_t* count) {
    if (count != nullptr) *count = 0;
    if (!hasTables() || count == nullptr || q->value == nullptr) return false;
    SqlBuffer sql;
    sql.add("SELECT COUNT(*) FROM Asset a, Location l WHERE a.LocationIndex == l.LocationIndex AND l.ClientIndex == %d",
            *static_cast<const int32_t*>(q->value));
    return countStatement(sql.c_str(), count);
}

// Results have no client column, so each is traced through its asset to the location and from
// there to the client. A result whose asset or location row is gone is not counted.
bool MoxAssetDatabase::countClientResults(const DatabaseQuery* q, int32_t* count) {
    if (count != nullptr) *count = 0;
    if (!hasTables() || count == nullptr || q->value == nullptr) return false;
    SqlBuffer sql;
    sql.add(
        "SELECT COUNT(*) FROM TestResult t, Asset a, Location l WHERE t.AssetIndex == a.AssetIndex AND "
        "a.LocationIndex == l.LocationIndex AND l.ClientIndex == %d;",
        *static_cast<const int32_t*>(q->value));
    return countStatement(sql.c_str(), count);
}

bool MoxAssetDatabase::countCurrentClientLocations(const DatabaseQuery* q, int32_t* count) {
    // The client comes from CurrentParameters, not from the query, but `q->value` must still be
    // non-null for the call to succeed.
    if (count != nullptr) *count = 0;
    if (!hasTables() || count == nullptr || q->value == nullptr) return false;
    SqlBuffer sql;
    sql.add("SELECT COUNT(*) FROM %s WHERE %s = (SELECT %s FROM %s WHERE ROWID = %d);", "Location", "ClientIndex",
            "Value", "CurrentParameters", 1);
    return countStatement(sql.c_str(), count);
}

bool MoxAssetDatabase::deleteAsset(const DatabaseQuery* q) {
    if (!hasTables()) return false;
    int n = q->index;
    SqlBuffer sql;
    // Rows are deleted from the deepest table upwards, because each subquery finds its rows
    // through parents that must still exist. For asset 7, the individual results are found through
    // the TestResult rows with AssetIndex 7; were those deleted first, the subquery would be empty
    // and the individual results would stay behind.
    sql.add(kDelB, "IndividualTestResult", "TestResultIndex", "TestResult", "AssetIndex", n);
    sql.add(kDelA, "TestResult", "AssetIndex", n);
    sql.add(kDelE, "Asset", n);
    return !sql.overflowed() && execBatch(sql.str());
}

bool MoxAssetDatabase::deleteLocation(const DatabaseQuery* q) {
    if (!hasTables()) return false;
    int n = q->index;
    SqlBuffer sql;
    // The same bottom-up order, one level deeper: individual results are reached through results
    // and assets, results through assets, and only then do the assets and the location go.
    sql.add(kDelC, "IndividualTestResult", "TestResultIndex", "TestResult", "AssetIndex", "Asset", "LocationIndex", n);
    sql.add(kDelB, "TestResult", "AssetIndex", "Asset", "LocationIndex", n);
    sql.add(kDelA, "Asset", "LocationIndex", n);
    sql.add(kDelA, "Location", "LocationIndex", n);
    return !sql.overflowed() && execBatch(sql.str());
}

bool MoxAssetDatabase::deleteClient(const DatabaseQuery* q) {
    if (!hasTables()) return false;
    int n = q->index;
    SqlBuffer sql;
    // Four levels here, from client through location, asset and result to the individual result. A
    // new table that refers to one of these needs its own statement, placed before the parent's.
    sql.add(kDelD, "IndividualTestResult", "TestResultIndex", "TestResult", "AssetIndex", "Asset", "LocationIndex",
            "Location", "ClientIndex", n);
    sql.add(kDelC, "TestResult", "AssetIndex", "Asset", "LocationIndex", "Location", "ClientIndex", n);
    sql.add(kDelB, "Asset", "LocationIndex", "Location", "ClientIndex", n);
    sql.add(kDelA, "Location", "ClientIndex", n);
    sql.add(kDelA, "Client", "ClientIndex", n);
    return !sql.overflowed() && execBatch(sql.str());
}

// True means either that the group was deleted or that an asset still refers to it and nothing was
// done, so a caller cannot tell the two apart by the result.
bool MoxAssetDatabase::deleteTestGroup(const DatabaseQuery* q) {
    if (!hasTables()) return false;
    int n = q->index;
    SqlBuffer look;
    look.add("SELECT * FROM %s WHERE %s IN (%d)", "Asset", "TestGroupIndex", n);
    {
        db_abstract_query* query = nullptr;
        context->createQuery(&query);
        bool prepared = db_prepare.run(context, &query, look.c_str(), &error);
        // checkResult comes first in the condition so that it runs even when preparing failed.
        bool ok = checkResult(nullptr) && prepared;
        bool row = ok && db_fetch.run(context, &query, &error);
        // A fetch returns false both at the end of the rows and on an error; this second check
        // tells them apart. Without it, a failed lookup would look like an unused group and the
        // delete would go ahead.
        ok = ok && checkResult(nullptr);
        delete query;
        if (!ok) return false;
        if (row) return true;  // an asset uses it: nothing is deleted
    }
    SqlBuffer sql;
    sql.add(kDelA, "IndividualTestSpecification", "TestGroupIndex", n);
    sql.add(kDelA, "TestGroupPosition", "TestGroupIndex", n);
    sql.add(kDelA, "TestGroup", "TestGroupIndex", n);
    return execBatch(sql.str());
}

// Reads at most the first row of the statement. True with `status->rows` 0 means that nothing was
// found, while false means a failure, so callers have to look at both.
bool MoxAssetDatabase::selectSingle(const char* sql, int tableIdx, void** columns, SelectStatus* status) {
    if (status != nullptr) status->rows = 0;
    const TableDescriptor* t = table(tableIdx);
    if (t == nullptr) return false;
    db_abstract_query* query = nullptr;
    context->createQuery(&query);
    // Frees the query on each return path below.
    std::unique_ptr<db_abstract_query> guard(query);
    if (!step(db_prepare.run(context, &query, sql, &error))) return false;
    bool row = db_fetch.run(context, &query, &error);
    if (!checkResult(nullptr)) return false;
    bool stored = false;
    if (row) {
        DatabaseQuery all;
        if (!readRow(&query, *t, columns, &all, &stored)) return false;
    }
    // The count follows what readRow reports as stored, not merely that a row was fetched.
    if (status != nullptr) status->rows = stored ? 1 : 0;
    return true;
}

// `q->value` is the asset id as text and `q->index` the client to search in, which need not be the
// current client. If several assets match, only the first row fetched is returned.
bool MoxAssetDatabase::selectAssetById(const DatabaseQuery* q, void** columns, SelectStatus* status) {
    if (!hasTables() || q->value == nullptr) return false;
    SqlBuffer sql;
    sql.add("SELECT * FROM %s WHERE %s = '%q' AND %s IN (SELECT %s FROM %s WHERE %s = %d);", "Asset", "AssetId",
            textOf(q->value).c_str(), "LocationIndex", "LocationIndex", "Location", "ClientIndex", q->index);
    return !sql.overflowed() && selectSingle(sql.c_str(), TableAsset, columns, status);
}

bool MoxAssetDatabase::selectLocationById(const DatabaseQuery* q, void** columns, SelectStatus* status) {
    if (!hasTables() || q->value == nullptr) return false;
    SqlBuffer sql;
    sql.add("SELECT * FROM %s WHERE %s = '%q' AND %s = %d;", "Location", "LocationId", textOf(q->value).c_str(),
            "ClientIndex", q->index);
    return !sql.overflowed() && selectSingle(sql.c_str(), TableLocation, columns, status);
}

// Newest means the highest AssetIndex at location `q->index`; DateTimeAdded is not consulted. With
// no asset there, MAX gives NULL, which matches nothing, so the call succeeds with 0 rows.
bool MoxAssetDatabase::selectNewestAsset(const DatabaseQuery* q, void** columns, SelectStatus* status) {
    if (!hasTables()) return false;
    SqlBuffer sql;
    sql.add("SELECT * FROM %s WHERE %s IN (SELECT MAX(%s) FROM %s WHERE %s IN (%d));", "Asset", "AssetIndex",
            "AssetIndex", "Asset", "LocationIndex", q->index);
    return selectSingle(sql.c_str(), TableAsset, columns, status);
}

// As with the newest asset, the highest TestResultIndex decides and not the DateTime column. An
// asset without results gives success with 0 rows.
bool MoxAssetDatabase::selectLatestResult(const DatabaseQuery* q, void** columns, SelectStatus* status) {
    if (!hasTables()) return false;
    SqlBuffer sql;
    sql.add("SELECT * FROM %s WHERE %s IN (SELECT MAX(%s) FROM %s WHERE %s IN (%d));", "TestResult", "TestResultIndex",
            "TestResultIndex", "TestResult", "AssetIndex", q->index);
    return selectSingle(sql.c_str(), TableTestResult, columns, status);
}

// `q->index` is the number of rows to skip and `q->value` points to the client index. Pages are
// ordered by AssetId, so adding or deleting assets between two calls can shift rows from one page
// to another.
bool MoxAssetDatabase::selectClientAssetPage(const DatabaseQuery* q, void** columns, SelectStatus* status) {
    if (status != nullptr) status->rows = 0;
    if (!hasTables() || q->value == nullptr) return false;
    SqlBuffer sql;
    sql.add(
        "SELECT AssetIndex, AssetId FROM Asset a, Location l WHERE a.LocationIndex == l.LocationIndex AND "
        "l.ClientIndex == %d ORDER BY AssetId LIMIT %d OFFSET %d",
        *static_cast<const int32_t*>(q->value), kAssetPage, q->index);
    // maxRows can only shrink the page: 50 gives at most 50 rows, while 0 or 5000 gives
    // kAssetPage, 2000.
    int32_t limit = q->maxRows > 0 && q->maxRows < kAssetPage ? q->maxRows : kAssetPage;
    db_abstract_query* query = nullptr;
    context->createQuery(&query);
    std::unique_ptr<db_abstract_query> guard(query);
    if (!step(db_prepare.run(context, &query, sql.c_str(), &error))) return false;
    int32_t rows = 0;
    const TableDescriptor& t = tables[TableAsset];
    while (rows < limit) {
        bool row = db_fetch.run(context, &query, &error);
        // An error midway returns false with `status->rows` still 0, although earlier slots may
        // already be filled.
        if (!checkResult(nullptr)) return false;
        if (!row) break;
        // Each row takes two consecutive slots, so row 3 uses columns[6] and columns[7], and the
        // caller must supply twice as many slots as the row limit. AssetIndex and AssetId are also
        // the first two columns of the Asset descriptor, which is why it can serve here.
        void* pair[2] = {columns[2 * rows], columns[2 * rows + 1]};
        DatabaseQuery all;
        if (!readRow(&query, t, pair, &all, nullptr)) return false;
        ++rows;
    }
    if (status != nullptr) status->rows = rows;
    return true;
}

// Collects names in `sql` and values in a second buffer, so that one pass over the columns builds
// both lists. `head` must end with the opening parenthesis, and -1 switches off skipColumn or
// linkColumn. On failure `sql` may hold half a statement, so the caller must discard it.
bool MoxAssetDatabase::appendInsert(SqlBuffer& sql, const char* head, const TableDescriptor& t, void** row,
                                    int skipColumn, int linkColumn, const char* linkValue) {
    SqlBuffer values;
    sql.add(head, t.name);
    bool first = true;
    for (size_t c = 0; c < t.columnNames.size(); ++c) {
        int col = static_cast<int>(c);
        if (col == skipColumn) continue;
        if (!first) {
            sql.addRaw(", ");
            values.addRaw(", ");
        }
        first = false;
        sql.addRaw(t.columnNames[c]);
        if (col == linkColumn) {
            // The link is a subquery that SQLite has to evaluate; in quotes it would be stored as
            // text. The row's own pointer for this column is not looked at and may be null.
            values.addRaw(linkValue);
        } else {
            // Every column that is neither skipped nor linked needs a value; one null pointer
            // rejects the row.
            if (row[c] == nullptr || !appendWritten(values, t, col, row[c])) return false;
        }
    }
    sql.addRaw(") VALUES (");
    sql.addRaw(values.str());
    sql.addRaw(");");
    return !sql.overflowed() && !values.overflowed();
}

// `columns` holds the 5 slots of the group, then 6 slots per specification, ended by a null first
// slot: the first specification is columns[5] to columns[10], the next starts at columns[11].
// Index 0 in the query means a new group.
bool MoxAssetDatabase::writeTestGroup(const DatabaseQuery* q, void** columns) {
    if (!hasTables() || columns == nullptr) return false;
    const TableDescriptor& group = tables[TableTestGroup];
    const TableDescriptor& testSpec = tables[TableIndividualTestSpecification];
    bool isNew = q->index == 0;
    SqlBuffer sql;
    // The specification table has no unique key, so INSERT OR REPLACE would only add rows to it.
    // The old ones are deleted first, which also removes tests that are no longer in the group.
    if (!isNew) sql.add(kDelA, "IndividualTestSpecification", "TestGroupIndex", q->index);
    // For an existing group a null first slot leaves the TestGroup row as it is and only replaces
    // its specifications. For a new group the key column is skipped, so SQLite assigns the index.
    if (columns[0] != nullptr || isNew) {
        void** g = columns;
        if (g[1] != nullptr &&
            !appendInsert(sql, "INSERT OR REPLACE INTO %s (", group, g, isNew ? group.keyColumn : -1, -1, nullptr)) {
            return false;
        }
    }
    void** row = columns + group.columnNames.size();
    // Evaluated when each specification is inserted, after the new group's row, so the highest
    // ROWID is that group. It fills column 4, TestGroupIndex; for an existing group the rows bring
    // that value themselves.
    std::string link = "(SELECT MAX (ROWID) FROM TestGroup)";
    while (row[0] != nullptr) {
        if (!appendInsert(sql, "INSERT OR REPLACE INTO %s (", testSpec, row, -1, isNew ? 4 : -1, link.c_str())) {
            return false;
        }
        row += testSpec.columnNames.size();
    }
    // Nothing to write counts as a failure.
    if (sql.overflowed() || sql.empty()) return false;
    return execBatch(sql.str());
}

bool MoxAssetDatabase::writeTestResult(const DatabaseQuery*, void** columns) {
    if (!hasTables() || columns == nullptr) return false;
    const TableDescriptor& result = tables[TableTestResult];
    const TableDescriptor& individual = tables[TableIndividualTestResult];
    // Slot 1 is AssetIndex. Slot 0, the result's own key, may be null because that column is
    // skipped and SQLite assigns it.
    if (columns[1] == nullptr) return false;
    // One statement per row, all in one transaction: a run of 20 results does
    // not fit one statement, and a run is stored whole or not at all. Each
    // individual row is linked to the TestResult row inserted just before it.
    std::vector<std::string> statements;
    SqlBuffer sql;
    if (!appendInsert(sql, "INSERT INTO %s (", result, columns, result.keyColumn, -1, nullptr)) return false;
    statements.push_back(sql.str());
    // TestResult and IndividualTestResult both have 8 columns, hence the 8 here and in the step
    // below; a column added to either table changes this layout. The first individual row is
    // columns[8] to columns[15], and after two rows the null end mark is expected in columns[24].
    void** row = columns + 8;
    const char* link = "(SELECT MAX (ROWID) FROM TestResult)";
    while (row[0] != nullptr) {
        SqlBuffer one;
        // Column 6 is TestResultIndex, which the caller cannot know yet. Individual rows do not
        // change the highest ROWID in TestResult, so the whole run links to the same result.
        if (!appendInsert(one, "INSERT INTO %s (", individual, row, -1, 6, link)) return false;
        statements.push_back(one.str());
        row += 8;
    }
    return execBatch(statements);
}
