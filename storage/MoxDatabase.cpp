/*
 * Turns table descriptors and numbered query kinds into SQLite statements, and moves values
 * between result columns and caller-owned variables through arrays of void pointers. Selects go
 * through selectRows to selectOne or selectMany, and readRow stores the columns; writes build
 * their text in a SqlBuffer and run it through execUtf8. Queries and writes share the member error
 * and hand its outcome to checkResult, which counts failures, while readTexts keeps a local error.
 * Table 0 is the Schema table, whose default rows give the expected name and version. checkSchema
 * compares that version with the file, and applyUpgrade runs a subclass's scripts.
 */
#include "storage/MoxDatabase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/ErrorNumbers.h"
#include "platform/vfs/Vfs.h"
#include "storage/DatabaseResultTable.h"

namespace {

MoxDatabase::UpgradeStepHook g_upgradeHook = nullptr;

// A prepared statement that is always finalised, whatever path leaves.
class Statement {
public:
    explicit Statement(db_sqlite3_context* ctx) { ctx->createQuery(&q_); }
    ~Statement() { delete q_; }
    db_abstract_query** holder() { return &q_; }

private:
    db_abstract_query* q_ = nullptr;
};

void storeText(MoxString* out, const char* utf8) {
    if (out == nullptr) return;
    if (utf8 == nullptr) {
        out->clear();
        return;
    }
    out->fromUtf8(reinterpret_cast<const unsigned char*>(utf8));
}

}  // namespace

MoxDatabase::MoxDatabase(int32_t id, db_sqlite3_context* context) : id(id), context(context) {}

void MoxDatabase::setUpgradeStepHook(UpgradeStepHook hook) {
    g_upgradeHook = hook;
}

void MoxDatabase::print(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const TableDescriptor* MoxDatabase::table(int tableIdx) const {
    if (tableIdx < 0 || tableIdx >= static_cast<int>(tables.size())) return nullptr;
    return &tables[tableIdx];
}

// Counts failures in a row, since one success sets the count back to 0. Failure, success, failure
// stays below the limit, while two failures together set failed and, if asked, fatal. After a
// single failure the error flags are cleared so that work can go on.
bool MoxDatabase::checkResult(bool* fatal) {
    if (fatal != nullptr) *fatal = false;
    if (error.succeeded()) {
        failureCount = 0;
        failed = false;
        return true;
    }
    print("ERROR:DATABASE FAILURE OCCURRED:" + error.message);
    ++failureCount;
    if (failureCount >= 2) {
        // The engine is restarted by the manager, which first closes the
        // connection: shutting down under an open connection is not allowed.
        failureCount = 0;
        failed = true;
        if (fatal != nullptr) *fatal = true;
        return false;
    }
    error.clearFlags();
    failed = false;
    return false;
}

// The text may hold several statements separated by semicolons, as the table and upgrade scripts
// do.
bool MoxDatabase::execUtf8(const char* sql) {
    if (!hasTables()) {
        print("Can not run sql: database not opened");
        return false;
    }
    db_exec.run(context, sql, nullptr, false, &error);
    return checkResult(nullptr);
}

bool MoxDatabase::exec(const MoxString& sql) {
    MoxString copy(sql);
    const char* text = copy.toUtf8();
    std::string s = text != nullptr ? text : "";
    return execUtf8(s.c_str());
}

// Runs the script inside one transaction, so either all of it lands or none. When BEGIN itself
// fails there is nothing to roll back.
bool MoxDatabase::execBatch(const std::string& sql) {
    if (!execUtf8("BEGIN TRANSACTION;")) return false;
    if (execUtf8(sql.c_str()) && execUtf8("COMMIT TRANSACTION;")) return true;
    // The rollback overwrites error, so the cause is saved and put back. It also bypasses
    // checkResult, so a successful rollback does not reset the failure count.
    db_sqlite3_error keep = error;
    db_exec.run(context, "ROLLBACK TRANSACTION;", nullptr, false, &error);
    error = keep;
    return false;
}

// Works like the single-string form but sends the statements one at a time and stops at the first
// that fails.
bool MoxDatabase::execBatch(const std::vector<std::string>& statements) {
    if (!execUtf8("BEGIN TRANSACTION;")) return false;
    bool ok = true;
    for (const std::string& sql : statements) {
        if (!execUtf8(sql.c_str())) {
            ok = false;
            break;
        }
    }
    if (ok && execUtf8("COMMIT TRANSACTION;")) return true;
    db_sqlite3_error keep = error;
    db_exec.run(context, "ROLLBACK TRANSACTION;", nullptr, false, &error);
    error = keep;
    return false;
}

// Appends a value for an IN list and then the closing text. Numbers go in bare and text is quoted,
// with %q doubling inner quotes: 7 stays 7 and it's becomes 'it''s'. The value must point to the
// C++ type of the column: int32_t, int64_t, double or MoxString. On false the caller drops the
// statement.
bool MoxDatabase::appendCompared(SqlBuffer& sql, const TableDescriptor& t, int column, const void* value,
                                 const char* close) {
    if (column < 0 || column >= static_cast<int>(t.columnTypes.size()) || value == nullptr) return false;
    switch (t.columnTypes[column]) {
        case ColumnInteger:
            return sql.add("%d", *static_cast<const int32_t*>(value)) && sql.addRaw(close);
        case ColumnTime:
            return sql.add("%lld", static_cast<long long>(*static_cast<const int64_t*>(value))) && sql.addRaw(close);
        case ColumnReal:
            return sql.add(t.realFormat, *static_cast<const double*>(value)) && sql.addRaw(close);
        case ColumnText: {
            MoxString copy(*static_cast<const MoxString*>(value));
            const char* u = copy.toUtf8();
            return sql.add("'%q'", u != nullptr ? u : "") && sql.addRaw(close);
        }
        default:
            return false;
    }
}

// Quotes numbers too, so 42 is written as '42'; SQLite's column affinity turns it back into a
// number when the column is declared numeric. Pointer types and refusals are those of
// appendCompared.
bool MoxDatabase::appendWritten(SqlBuffer& sql, const TableDescriptor& t, int column, const void* value) {
    if (column < 0 || column >= static_cast<int>(t.columnTypes.size()) || value == nullptr) return false;
    switch (t.columnTypes[column]) {
        case ColumnInteger:
            return sql.add("'%d'", *static_cast<const int32_t*>(value));
        case ColumnTime:
            return sql.add("'%lld'", static_cast<long long>(*static_cast<const int64_t*>(value)));
        case ColumnReal: {
            std::string f = std::string("'") + t.realFormat + "'";
            return sql.add(f.c_str(), *static_cast<const double*>(value));
        }
        case ColumnText: {
            MoxString copy(*static_cast<const MoxString*>(value));
            const char* u = copy.toUtf8();
            return sql.add("'%q'", u != nullptr ? u : "");
        }
        default:
            return false;
    }
}

// Copies one fetched row to the caller's variables. The result column and the entry of columns
// share one position, so selecting only position 3 reads column 3 into columns[3], and the array
// still needs its full width.
bool MoxDatabase::readRow(db_abstract_query** q, const TableDescriptor& t, void** columns, const DatabaseQuery* query,
                          bool* stored) {
    int n = db_column.count(context, q, &error);
    if (!checkResult(nullptr)) {
        print("ERROR: db_column failed ");
        return false;
    }
    std::vector<int> positions;
    if (query != nullptr && query->selectCount > 0 && query->selectColumns != nullptr) {
        for (int i = 0; i < query->selectCount; ++i) positions.push_back(query->selectColumns[i]);
    } else {
        for (int i = 0; i < n; ++i) positions.push_back(i);
    }
    for (int pos : positions) {
        if (pos < 0 || pos >= n) continue;
        db_column_info info = db_column.info(context, q, pos, &error);
        if (!checkResult(nullptr)) {
            print("ERROR: db_col_pair failed ");
            return false;
        }
        // The descriptor's type of the column read: by its name when the
        // statement names columns, else by position.
        int type = 0;
        for (size_t c = 0; c < t.columnNames.size() && info.name != nullptr; ++c) {
            if (std::strcmp(t.columnNames[c], info.name) == 0) {
                type = t.columnTypes[c];
                break;
            }
        }
        // A column whose name is in no descriptor entry, such as an expression, takes the type
        // declared at its position. Beyond the descriptor the type stays 0 and the switch refuses
        // the row.
        if (type == 0 && pos < static_cast<int>(t.columnTypes.size())) type = t.columnTypes[pos];
        void* target = columns[pos];
        // A null entry means the caller does not want this column; the test comes before the
        // switch, so an unknown type is no error here.
        if (target == nullptr) continue;
        switch (type) {
            case ColumnInteger:
                if (!db_column.getInt(context, q, pos, static_cast<int32_t*>(target), &error) ||
                    !checkResult(nullptr)) {
                    print("ERROR: db_column SQLITE_INTEGER failed ");
                    return false;
                }
                break;
            case ColumnTime:
                if (!db_column.getInt64(context, q, pos, static_cast<int64_t*>(target), &error) ||
                    !checkResult(nullptr)) {
                    print("ERROR: db_column SQLITE_INTEGER failed ");
                    return false;
                }
                break;
            case ColumnReal:
                if (!db_column.getDouble(context, q, pos, static_cast<double*>(target), &error) ||
                    !checkResult(nullptr)) {
                    print("ERROR: db_column SQLITE_FLOAT failed ");
                    return false;
                }
                break;
            case ColumnText: {
                const char* text = nullptr;
                if (!db_column.getText(context, q, pos, &text, &error) || !checkResult(nullptr)) {
                    print("ERROR: db_column SQLITE_TEXT failed ");
                    return false;
                }
                storeText(static_cast<MoxString*>(target), error.nullValue ? "" : text);
                break;
            }
            default:
                return false;
        }
        if (stored != nullptr) *stored = true;
    }
    return true;
}

// Kind 1 finds the row by ROWID or, when value is given, by a column compared with that value;
// kind 2 takes a zero-based position in ROWID order. Finding no row is a success with status rows
// at 0 and the caller's variables unchanged.
bool MoxDatabase::selectOne(int tableIdx, const DatabaseQuery* query, void** columns, SelectStatus* status) {
    const TableDescriptor* t = table(tableIdx);
    if (t == nullptr) return false;
    SqlBuffer sql;
    if (query->kind == 1) {
        if (query->value == nullptr) {
            sql.add("SELECT * FROM %s WHERE ROWID IN (%d);", t->name, query->index);
        } else {
            if (query->column < 0 || query->column >= static_cast<int>(t->columnNames.size())) return false;
            sql.add("SELECT * FROM %s WHERE %s IN (", t->name, t->columnNames[query->column]);
            if (!appendCompared(sql, *t, query->column, query->value, ");")) return false;
        }
    } else {
        if (query->value != nullptr) return false;
        // With ROWIDs 2, 5 and 9, index 1 picks ROWID 5, so gaps left by deleted rows do not
        // matter.
        sql.add("SELECT * FROM %s ORDER BY ROWID ASC LIMIT 1 OFFSET %d;", t->name, query->index);
    }
    if (sql.overflowed()) return false;
    Statement st(context);
    if (!step(db_prepare.run(context, st.holder(), sql.c_str(), &error))) {
        print(std::string("ERROR: db_prepare failed on ") + sql.c_str());
        return false;
    }
    bool row = db_fetch.run(context, st.holder(), &error);
    if (!checkResult(nullptr)) {
        print("ERROR: db_fetch failed ");
        return false;
    }
    bool stored = false;
    if (row && !readRow(st.holder(), *t, columns, query, &stored)) return false;
    // The row counts only if a column was stored, so a row whose targets are all null reports 0.
    if (status != nullptr) status->rows = stored ? 1 : 0;
    return true;
}

// Fills many rows through one flat pointer array, with as many pointers per row as the result has
// columns. With 11 columns the third row starts at columns[22]. The caller must supply pointers
// for the whole limit or set maxRows.
bool MoxDatabase::selectMany(int tableIdx, const DatabaseQuery* query, void** columns, SelectStatus* status,
                             const char* columnList) {
    const TableDescriptor* t = table(tableIdx);
    if (t == nullptr) return false;
    SqlBuffer sql;
    if (columnList != nullptr)
        sql.add("SELECT %s FROM %s", columnList, t->name);
    else
        sql.add("SELECT * FROM %s", t->name);
    if (query->value != nullptr) {
        if (query->column < 0 || query->column >= static_cast<int>(t->columnNames.size())) return false;
        sql.add(" WHERE %s IN (", t->columnNames[query->column]);
        if (!appendCompared(sql, *t, query->column, query->value, ")")) return false;
    }
    if (query->kind == 4) {
        if (query->orderColumn < 0 || query->orderColumn >= static_cast<int>(t->columnNames.size())) return false;
        sql.add(" ORDER BY %s", t->columnNames[query->orderColumn]);
        sql.add(" COLLATE NOCASE");
    }
    // Without a column list the rows come in pages of 100, and index 200 starts at the 201st row.
    // With a column list there is one run of up to 2000 and index is not used.
    int32_t limit = columnList != nullptr ? 2000 : 100;
    if (columnList != nullptr)
        sql.add(" LIMIT 2000");
    else
        sql.add(" LIMIT %d OFFSET %d", 100, query->index);
    if (sql.overflowed()) return false;
    // Never more rows than the caller has room for.
    if (query->maxRows > 0 && query->maxRows < limit) limit = query->maxRows;

    if (status != nullptr) status->rows = 0;
    Statement st(context);
    if (!step(db_prepare.run(context, st.holder(), sql.c_str(), &error))) {
        print(std::string("ERROR: db_prepare failed on ") + sql.c_str());
        return false;
    }
    int32_t rows = 0;
    void** group = columns;
    bool ok = true;
    // The limit is tested before the fetch, because group may already point past the caller's
    // array once the last row is filled.
    while (rows < limit) {
        bool row = db_fetch.run(context, st.holder(), &error);
        if (!checkResult(nullptr)) {
            print("ERROR: db_fetch failed ");
            ok = false;
            break;
        }
        if (!row) break;
        int n = db_column.count(context, st.holder(), &error);
        // The group of pointers of this row, as many as the row has columns.
        std::vector<void*> slots(static_cast<size_t>(n), nullptr);
        for (int i = 0; i < n; ++i) slots[i] = group[i];
        DatabaseQuery all;
        if (!readRow(st.holder(), *t, slots.data(), &all, nullptr)) {
            ok = false;
            break;
        }
        group += n;
        ++rows;
    }
    if (status != nullptr) status->rows = rows;
    return ok;
}

bool MoxDatabase::selectRows(int tableIdx, const DatabaseQuery* query, void** columns, SelectStatus* status,
                             const char* columnList) {
    if (!hasTables() || query == nullptr || columns == nullptr) return false;
    switch (query->kind) {
        case 1:
        case 2:
            return selectOne(tableIdx, query, columns, status);
        case 3:
        case 4:
            return selectMany(tableIdx, query, columns, status, columnList);
        default:
            return false;
    }
}

// Builds the column part of a write. With assignments, sql receives Name = 'a', Value = 'b';
// without, sql receives Name, Value and values receives 'a', 'b'. As in readRow, columns is
// indexed by table position even when only some columns are selected.
bool MoxDatabase::writeColumns(SqlBuffer& sql, SqlBuffer& values, const TableDescriptor& t, const DatabaseQuery* query,
                               void** columns, bool assignments) {
    std::vector<int> positions;
    if (query->selectCount > 0 && query->selectColumns != nullptr) {
        for (int i = 0; i < query->selectCount; ++i) positions.push_back(query->selectColumns[i]);
    } else {
        for (size_t i = 0; i < t.columnNames.size(); ++i) positions.push_back(static_cast<int>(i));
    }
    bool first = true;
    for (int pos : positions) {
        // An out-of-range position ends the list, unlike in readRow, which skips it.
        if (pos < 0 || pos >= static_cast<int>(t.columnNames.size())) break;
        if (pos == t.keyColumn) continue;
        if (columns[pos] == nullptr) return false;
        if (assignments) {
            if (!first) sql.addRaw(", ");
            sql.add("%s = ", t.columnNames[pos]);
            if (!appendWritten(sql, t, pos, columns[pos])) return false;
        } else {
            if (!first) {
                sql.addRaw(", ");
                values.addRaw(", ");
            }
            sql.add("%s", t.columnNames[pos]);
            if (!appendWritten(values, t, pos, columns[pos])) return false;
        }
        first = false;
    }
    // False also when no column was taken, as SET or a column list with nothing in it is not valid
    // SQL.
    return !first && !sql.overflowed() && !values.overflowed();
}

// Kind 5 updates by ROWID or column value, kind 6 updates the row at a position, and kind 7
// inserts. Table 0 is refused, so Schema rows cannot be changed this way. True means that the
// statement ran, not that a row matched.
bool MoxDatabase::writeRows(int tableIdx, const DatabaseQuery* query, void** columns) {
    if (!hasTables() || query == nullptr || columns == nullptr || tableIdx == 0) return false;
    const TableDescriptor* t = table(tableIdx);
    if (t == nullptr) return false;
    SqlBuffer sql;
    SqlBuffer values;
    switch (query->kind) {
        case 5:
            sql.add("UPDATE OR REPLACE %s SET ", t->name);
            if (!writeColumns(sql, values, *t, query, columns, true)) return false;
            if (query->value == nullptr) {
                // No space is needed before WHERE, because appendWritten ends each value with a
                // quote.
                sql.add("WHERE ROWID IN (%d);", query->index);
            } else {
                if (query->column < 0 || query->column >= static_cast<int>(t->columnNames.size())) return false;
                sql.add("WHERE %s IN (", t->columnNames[query->column]);
                if (!appendCompared(sql, *t, query->column, query->value, ");")) return false;
            }
            break;
        case 6:
            if (query->value != nullptr) return false;
            sql.add("UPDATE OR REPLACE %s SET ", t->name);
            if (!writeColumns(sql, values, *t, query, columns, true)) return false;
            sql.add("WHERE ROWID IN (SELECT ROWID FROM %s ORDER BY ROWID ASC LIMIT 1 OFFSET %d);", t->name,
                    query->index);
            break;
        case 7:
            if (query->value != nullptr) return false;
            sql.add("INSERT OR REPLACE INTO %s (", t->name);
            if (!writeColumns(sql, values, *t, query, columns, false)) return false;
            sql.addRaw(") VALUES (");
            // Added raw, because a percent sign inside a stored text would be taken for a format
            // by add.
            sql.addRaw(values.str());
            sql.addRaw(");");
            break;
        default:
            return false;
    }
    if (sql.overflowed()) {
        print("ERROR: statement too long for " + std::string(t->name));
        return false;
    }
    return execUtf8(sql.c_str());
}

// Kind 8 empties the table, kind 9 deletes by ROWID or column value, and kind 10 deletes the row
// at a position, so later rows move up by one position. Table 0 is refused here too.
bool MoxDatabase::deleteRows(int tableIdx, const DatabaseQuery* query) {
    if (!hasTables() || query == nullptr || tableIdx == 0) return false;
    const TableDescriptor* t = table(tableIdx);
    if (t == nullptr) return false;
    SqlBuffer sql;
    switch (query->kind) {
        case 8:
            sql.add("DELETE FROM %s;", t->name);
            break;
        case 9:
            if (query->value == nullptr) {
                sql.add("DELETE FROM %s WHERE ROWID IN (%d);", t->name, query->index);
            } else {
                if (query->column < 0 || query->column >= static_cast<int>(t->columnNames.size())) return false;
                sql.add("DELETE FROM %s WHERE %s IN (", t->name, t->columnNames[query->column]);
                if (!appendCompared(sql, *t, query->column, query->value, ");")) return false;
            }
            break;
        case 10:
            if (query->value != nullptr) return false;
            sql.add("DELETE FROM %s WHERE ROWID IN (SELECT ROWID FROM %s ORDER BY ROWID ASC LIMIT 1 OFFSET %d);",
                    t->name, t->name, query->index);
            break;
        default:
            return false;
    }
    if (sql.overflowed()) return false;
    return execUtf8(sql.c_str());
}

// Expects a statement whose first row carries the number in its first column, as COUNT(*) does. A
// failure leaves count at 0, so only the return value tells it from an empty table.
bool MoxDatabase::countStatement(const char* sql, int32_t* count) {
    if (count != nullptr) *count = 0;
    Statement st(context);
    if (!step(db_prepare.run(context, st.holder(), sql, &error))) {
        print(std::string("ERROR: db_prepare failed on ") + sql);
        return false;
    }
    bool row = db_fetch.run(context, st.holder(), &error);
    if (!checkResult(nullptr) || !row) return false;
    int32_t n = 0;
    if (!db_column.getInt(context, st.holder(), 0, &n, &error) || !checkResult(nullptr)) return false;
    if (count != nullptr) *count = n;
    return true;
}

bool MoxDatabase::countRows(int tableIdx, const DatabaseQuery* query, int32_t* count) {
    if (count != nullptr) *count = 0;
    if (!hasTables() || query == nullptr || count == nullptr || query->kind != 11) return false;
    const TableDescriptor* t = table(tableIdx);
    if (t == nullptr) return false;
    SqlBuffer sql;
    sql.add("SELECT COUNT(*) FROM %s", t->name);
    if (query->value != nullptr) {
        if (query->column < 0 || query->column >= static_cast<int>(t->columnNames.size())) return false;
        sql.add(" WHERE %s IN (", t->columnNames[query->column]);
        if (!appendCompared(sql, *t, query->column, query->value, ")")) return false;
    }
    if (sql.overflowed()) return false;
    return countStatement(sql.c_str(), count);
}

// The return value tells whether the question could be answered, and full carries the answer. A
// limit of 500 gives false at 499 rows and true at 500; a limit of 0 means no limit. An index
// without a descriptor answers not full.
bool MoxDatabase::isTableFull(int tableIdx, bool* full) {
    if (full == nullptr) return false;
    *full = false;
    // Asking about the Schema table is taken as asking about the first data table.
    if (tableIdx == 0) tableIdx = 1;
    const TableDescriptor* t = table(tableIdx);
    if (t == nullptr || t->name == nullptr) return true;
    SqlBuffer sql;
    sql.add("SELECT COUNT(*) FROM %s", t->name);
    int32_t n = 0;
    if (!countStatement(sql.c_str(), &n)) return false;
    *full = t->rowLimit != 0 && static_cast<uint32_t>(n) >= static_cast<uint32_t>(t->rowLimit);
    return true;
}

// Joins the CREATE TABLE, index and default row statements of the descriptors into one script.
// Each table comes before its own indexes and rows, which need it to exist.
bool MoxDatabase::createTables() {
    if (!hasTables()) return false;
    std::string sql;
    for (const auto& t : tables) {
        if (t.name == nullptr || t.columnText == nullptr) continue;
        char* s = sqlite3_mprintf("CREATE TABLE %s (%s);", t.name, t.columnText);
        sql += s;
        // sqlite3_mprintf hands over memory from SQLite's allocator, so it goes back through
        // sqlite3_free once copied.
        sqlite3_free(s);
        for (const char* idx : t.indexStatements) sql += idx;
        for (const char* row : t.defaultRows) {
            // A default row is already SQL, for example 'Version', '1.0', and goes in with %s
            // unescaped. A quote inside a text must therefore be doubled in the descriptor.
            s = sqlite3_mprintf("INSERT INTO %s VALUES (%s);", t.name, row);
            sql += s;
            sqlite3_free(s);
        }
    }
    if (sql.empty()) return true;
    // One transaction: a file is either created whole or left empty.
    return execBatch(sql);
}

// VACUUM cannot run inside a transaction, so this goes through execUtf8 and not execBatch.
bool MoxDatabase::vacuum(const char* directory) {
    if (directory == nullptr) return false;
    // The engine's temporary copy goes to the partition's own folder.
    std::string host = vfs::hostPath(directory, true);
    if (host.empty()) return false;
    SqlBuffer sql;
    // The folder is emptied again after the run, as SQLite keeps this setting for the whole
    // process.
    sql.add("PRAGMA temp_store_directory = '%q';VACUUM;PRAGMA temp_store_directory = '';", host.c_str());
    if (sql.overflowed()) return false;
    return execUtf8(sql.c_str());
}

// Runs the caller's own SQL and fills a flat pointer array in groups, as selectMany does. The
// table index serves only to find column types. With maxRows at 0 or below there is no limit, so
// the array must have pointers for each row the statement can give.
bool MoxDatabase::selectInto(int tableIdx, void** columns, int32_t* rowCount, const MoxString& sql, int32_t maxRows) {
    if (rowCount != nullptr) *rowCount = 0;
    const TableDescriptor* t = table(tableIdx);
    if (t == nullptr || columns == nullptr) return false;
    MoxString copy(sql);
    std::string text = copy.toUtf8() != nullptr ? copy.toUtf8() : "";
    Statement st(context);
    if (!step(db_prepare.run(context, st.holder(), text.c_str(), &error))) {
        print("ERROR: db_prepare failed on " + text);
        return false;
    }
    void** group = columns;
    int32_t rows = 0;
    while (maxRows <= 0 || rows < maxRows) {
        bool row = db_fetch.run(context, st.holder(), &error);
        if (!checkResult(nullptr)) {
            print("ERROR: db_fetch failed ");
            return false;
        }
        if (!row) break;
        int n = db_column.count(context, st.holder(), &error);
        std::vector<void*> slots(group, group + n);
        DatabaseQuery all;
        if (!readRow(st.holder(), *t, slots.data(), &all, nullptr)) return false;
        group += n;
        ++rows;
        if (rowCount != nullptr) *rowCount = rows;
    }
    return true;
}

// Reads a statement into a grid of text cells, with no descriptor and thus no column types.
// rowCount is written only at the end, so after a failure it is 0 although result may already hold
// some rows.
bool MoxDatabase::selectToTable(const MoxString& sql, DatabaseResultTable* result, int32_t* rowCount) {
    if (rowCount != nullptr) *rowCount = 0;
    if (result == nullptr) return false;
    MoxString copy(sql);
    std::string text = copy.toUtf8() != nullptr ? copy.toUtf8() : "";
    auto report = [&](const char* where) {
        print(std::string("Error in Sqlite: ") + where + "; SqliteError='" + error.message + "'");
        print("; sql='" + text + "'");
    };
    Statement st(context);
    if (!step(db_prepare.run(context, st.holder(), text.c_str(), &error))) {
        report("db_prepare()");
        return false;
    }
    int n = db_column.count(context, st.holder(), &error);
    if (!checkResult(nullptr)) {
        report("db_column()");
        return false;
    }
    int32_t rows = 0;
    for (;;) {
        bool row = db_fetch.run(context, st.holder(), &error);
        if (!checkResult(nullptr)) {
            report("db_fetch()");
            return false;
        }
        if (!row) break;
        for (int c = 0; c < n; ++c) {
            const char* v = nullptr;
            db_column.getText(context, st.holder(), c, &v, &error);
            if (!checkResult(nullptr)) {
                report("db_column()");
                return false;
            }
            MoxString cell;
            storeText(&cell, v);
            result->setCell(rows, c, cell);
        }
        ++rows;
    }
    if (rowCount != nullptr) *rowCount = rows;
    return true;
}

// Takes the version from the second default row of table 0. From 'Version', '1.1' the scan reads
// Version, then the comma and space, then 1.1. The width 63 leaves one byte of each buffer for the
// end mark.
std::string MoxDatabase::expectedVersion() const {
    if (tables.empty() || tables[0].defaultRows.size() < 2) return "";
    char name[64] = {0}, sep[64] = {0}, version[64] = {0};
    std::sscanf(tables[0].defaultRows[1], "'%63[^']'%63[^']'%63[^']", name, sep, version);
    return version;
}

std::string MoxDatabase::databaseName() const {
    if (tables.empty() || tables[0].defaultRows.empty()) return "";
    char name[64] = {0}, sep[64] = {0}, value[64] = {0};
    std::sscanf(tables[0].defaultRows[0], "'%63[^']'%63[^']'%63[^']", name, sep, value);
    return value;
}

// Goes through readTexts, so a file without a Schema table yields an empty string and no counted
// failure.
std::string MoxDatabase::storedVersion() {
    if (!hasTables() || tables[0].columnNames.size() < 2) return "";
    SqlBuffer sql;
    sql.add("SELECT %s FROM %s WHERE %s IN ('%q');", tables[0].columnNames[1], tables[0].name, tables[0].columnNames[0],
            "Version");
    std::vector<std::string> rows;
    std::string failure;
    if (!readTexts(sql.c_str(), &rows, &failure, 1) || rows.empty()) return "";
    return rows[0];
}

// Collects the first column of up to limit rows with its own error object, so probing a doubtful
// file changes neither error nor failureCount. New texts are added behind those already in rows;
// rows and failure must not be null.
bool MoxDatabase::readTexts(const char* sql, std::vector<std::string>* rows, std::string* failure, size_t limit) {
    Statement st(context);
    db_sqlite3_error e;
    if (!db_prepare.run(context, st.holder(), sql, &e) || !e.succeeded()) {
        *failure = e.message.empty() ? std::string("the engine refused to read it") : e.message;
        return false;
    }
    while (rows->size() < limit) {
        bool row = db_fetch.run(context, st.holder(), &e);
        if (!row) {
            if (e.done) break;
            *failure = e.message.empty() ? std::string("the engine could not read it") : e.message;
            return false;
        }
        const char* text = nullptr;
        db_column.getText(context, st.holder(), 0, &text, &e);
        rows->push_back(text != nullptr ? text : "");
    }
    return true;
}

// Looks for damage first and for the owner second, since the table names can only be read from a
// file that is intact. The answer is kept in condition, and later calls return it without writing
// cause.
MoxDatabase::FileCondition MoxDatabase::inspectFile(std::string* cause) {
    if (condition != FileUnchecked) return condition;
    std::string failure;
    // The whole file first: a truncated or overwritten file is told apart
    // from one that merely has another version.
    std::vector<std::string> check;
    if (!readTexts("PRAGMA quick_check;", &check, &failure, 4)) {
        if (cause != nullptr) *cause = "damaged: " + failure;
        return condition = FileDamaged;
    }
    if (check.empty() || check[0] != "ok") {
        if (cause != nullptr) *cause = "damaged: " + (check.empty() ? std::string("no integrity answer") : check[0]);
        return condition = FileDamaged;
    }
    std::vector<std::string> names;
    if (!readTexts("SELECT name FROM sqlite_master WHERE type='table';", &names, &failure, 1000)) {
        if (cause != nullptr) *cause = "damaged: " + failure;
        return condition = FileDamaged;
    }
    // Whose file it is: the Schema table names its database; a file of the
    // earlier firmware has none but holds its one table.
    static const char* const kEarlierTables[] = {"SystemConfigurationTable", "CalibrationConstantsTable",
                                                 "InstrumentIdentificationTable"};
    // A file without tables counts as known, so a new empty file passes.
    bool known = names.empty();
    bool hasSchema = false;
    for (const auto& n : names) {
        for (const auto& t : tables) {
            if (t.name != nullptr && n == t.name) known = true;
        }
        for (const char* t : kEarlierTables) {
            if (n == t) known = true;
        }
        if (!tables.empty() && tables[0].name != nullptr && n == tables[0].name) hasSchema = true;
    }
    // Databases share the table name Schema, so a match on it proves little; the Database row
    // decides. A calibration file opened as configuration is caught here. A Schema table without
    // that row is let through.
    if (hasSchema) {
        std::vector<std::string> owner;
        SqlBuffer sql;
        sql.add("SELECT %s FROM %s WHERE %s IN ('Database');", tables[0].columnNames[1], tables[0].name,
                tables[0].columnNames[0]);
        if (!readTexts(sql.c_str(), &owner, &failure, 1)) {
            if (cause != nullptr) *cause = "damaged: " + failure;
            return condition = FileDamaged;
        }
        std::string expected = databaseName();
        if (!owner.empty() && owner[0] != expected) {
            if (cause != nullptr)
                *cause = "wrong schema: it holds the '" + owner[0] + "' database, not '" + expected + "'";
            return condition = FileForeign;
        }
    }
    if (!known) {
        if (cause != nullptr) *cause = "wrong schema: none of its tables (" + names[0] + ", ...) belongs to it";
        return condition = FileForeign;
    }
    return condition = FileSound;
}

// Returns 0 when the stored version text equals the expected one, 106 when it differs, and
// err::DbSchema when none can be read. The subclasses choose their upgrade steps by the number in
// version. The comparison is on text, so 1.10 and 1.1 are different versions.
int32_t MoxDatabase::checkSchema(double* version) {
    if (version != nullptr) *version = 0.0;
    if (!hasTables() || tables[0].columnNames.size() < 2) return err::DbSchema;
    std::string expected = expectedVersion();
    const TableDescriptor& s = tables[0];
    SqlBuffer sql;
    sql.add("SELECT %s FROM %s WHERE %s IN ('%q');", s.columnNames[1], s.name, s.columnNames[0], "Version");
    Statement st(context);
    // A file of earlier firmware has no Schema table: that is version 0.0,
    // not an engine failure worth counting.
    db_prepare.run(context, st.holder(), sql.c_str(), &error);
    if (!error.succeeded()) {
        error.clearFlags();
        error.resultCode = 0;
        return err::DbSchema;
    }
    bool row = db_fetch.run(context, st.holder(), &error);
    if (!checkResult(nullptr) || !row) return err::DbSchema;
    const char* text = nullptr;
    if (!db_column.getText(context, st.holder(), 0, &text, &error) || !checkResult(nullptr) || text == nullptr) {
        return err::DbSchema;
    }
    std::string stored = text;
    if (version != nullptr) {
        *version = std::strtod(stored.c_str(), nullptr);
        // strtod stops at the space and would give 1.03, the same as the plain version, so this
        // text gets a number of its own.
        if (stored == "1.03 - HS01") *version = 1.039;
    }
    return stored == expected ? 0 : 106;
}

// Runs the scripts and the version change in one transaction, so a failing script leaves the file
// at its old version. Scripts must not open or commit a transaction themselves. More than 20 are
// refused before anything runs.
bool MoxDatabase::applyUpgrade(const std::vector<std::string>& scripts) {
    if (!hasTables()) return false;
    std::string expected = expectedVersion();
    if (scripts.size() > 20) return false;
    if (!execUtf8("BEGIN IMMEDIATE TRANSACTION;")) return false;
    bool ok = true;
    int done = 0;
    for (const auto& s : scripts) {
        if (!s.empty() && !execUtf8(s.c_str())) {
            ok = false;
            break;
        }
        // An empty script counts as a step too. The hook runs inside the open transaction, before
        // the result is committed.
        ++done;
        if (g_upgradeHook != nullptr) g_upgradeHook(done);
    }
    if (ok) {
        SqlBuffer sql;
        // Stamps the expected version whatever the scripts wrote: a configuration file converted
        // as 1.0 ends at 1.1. Schema must exist by then, so a conversion from the old layout has
        // to create it.
        sql.add("UPDATE OR REPLACE %s SET %s = '%q' WHERE %s IN ('%q');", tables[0].name, tables[0].columnNames[1],
                expected.c_str(), tables[0].columnNames[0], "Version");
        ok = execUtf8(sql.c_str()) && execUtf8("COMMIT TRANSACTION;");
    }
    if (!ok) {
        db_sqlite3_error keep = error;
        db_exec.run(context, "ROLLBACK TRANSACTION;", nullptr, false, &error);
        error = keep;
    }
    return ok;
}
