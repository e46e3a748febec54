// One database file's object: turns a table index and a DatabaseQuery into
// one SQL statement, runs it on the manager's connection and moves values
// between the statement and the caller's typed variables (int32_t, double,
// MoxString by the descriptor's column type). Used only by
// MoxDatabaseManager, under its lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/DatabaseQuery.h"
#include "core/MoxString.h"
#include "storage/SqlBuffer.h"
#include "storage/TableDescriptor.h"
#include "storage/db_sqlite3.h"

class DatabaseResultTable;

class MoxDatabase {
public:
    MoxDatabase(int32_t id, db_sqlite3_context* context);
    virtual ~MoxDatabase() = default;
    MoxDatabase(const MoxDatabase&) = delete;
    MoxDatabase& operator=(const MoxDatabase&) = delete;

    // 0 when the stored version is current, else 106 (subclasses upgrade).
    virtual int32_t checkSchema(double* version);
    virtual bool vacuum(const char* directory);
    virtual bool countRows(int tableIdx, const DatabaseQuery* query, int32_t* count);
    virtual bool deleteRows(int tableIdx, const DatabaseQuery* query);
    virtual bool createTables();
    virtual bool selectRows(int tableIdx, const DatabaseQuery* query, void** columns, SelectStatus* status,
                            const char* columnList);
    virtual bool writeRows(int tableIdx, const DatabaseQuery* query, void** columns);

    // Runs statements that return no rows.
    bool exec(const MoxString& sql);
    bool execUtf8(const char* sql);
    // The failure report of the last engine step: true on success. The second
    // failure in a row marks the object failed (and `fatal`), so the manager
    // closes the connection and restarts the engine.
    bool checkResult(bool* fatal);
    bool selectInto(int tableIdx, void** columns, int32_t* rowCount, const MoxString& sql, int32_t maxRows = 0);
    bool selectToTable(const MoxString& sql, DatabaseResultTable* table, int32_t* rowCount);
    bool isTableFull(int tableIdx, bool* full);
    // Runs the scripts and then sets the current version, all in one
    // transaction: an upgrade is applied whole or not at all.
    bool applyUpgrade(const std::vector<std::string>& scripts);

    bool isFailed() const { return failed; }
    bool isSchemaChecked() const { return schemaChecked; }
    // Re-arms the schema check and the look at the file (a restored file).
    void resetSchemaCheck() {
        schemaChecked = false;
        condition = FileUnchecked;
        schemaRefused = false;
    }
    // The schema check refused the file (a version this firmware cannot
    // bring up to date): every request is refused until it is re-armed, and
    // the file is kept whole rather than deleted.
    void setSchemaRefused(bool refused) { schemaRefused = refused; }
    bool isSchemaRefused() const { return schemaRefused; }
    // The version text the file's Schema table holds ("" when it has none).
    std::string storedVersion();

    // What the open file is, found at its first use: readable and this
    // database's, damaged (the engine cannot read it whole: truncated,
    // overwritten, or it cannot be opened at all) or foreign (a readable
    // database of something else); or no file at all (a folder stands in
    // its place).
    enum FileCondition { FileUnchecked, FileSound, FileDamaged, FileForeign, FileNotAFile };
    // Whether the file is unfit for any request (damaged, foreign, not a file).
    bool fileUnusable() const {
        return condition == FileDamaged || condition == FileForeign || condition == FileNotAFile;
    }
    // Sets what the manager found before the engine could look (a folder, a
    // file it cannot open); kept until re-armed.
    void setFileCondition(FileCondition c) { condition = c; }
    // Looks the open file over (integrity, then whose it is) and keeps the
    // answer until re-armed; `cause` says what is wrong, in a few words.
    FileCondition inspectFile(std::string* cause);
    FileCondition fileCondition() const { return condition; }
    // The file was there but empty (0 bytes) when opened, and was made anew.
    void setFoundEmpty(bool found) { foundEmpty = found; }
    bool wasFoundEmpty() const { return foundEmpty; }
    // The name the Schema table gives this database ("asset", "user", ...).
    std::string databaseName() const;
    void setTables(std::vector<TableDescriptor> tables) { this->tables = std::move(tables); }
    const std::vector<TableDescriptor>& getTables() const { return tables; }
    int32_t getId() const { return id; }
    const db_sqlite3_error& getError() const { return error; }
    // The expected version text (the second default row of table 0).
    std::string expectedVersion() const;

    // Called between the scripts of an upgrade with the number of scripts
    // run so far (for tests that stop a process half-way).
    typedef void (*UpgradeStepHook)(int scriptsDone);
    static void setUpgradeStepHook(UpgradeStepHook hook);

protected:
    bool hasTables() const { return !tables.empty(); }
    const TableDescriptor* table(int tableIdx) const;
    // Appends a value of the column's type: in a comparison ("%d);" ...,
    // `close` the closing text) or quoted for a write.
    bool appendCompared(SqlBuffer& sql, const TableDescriptor& t, int column, const void* value, const char* close);
    bool appendWritten(SqlBuffer& sql, const TableDescriptor& t, int column, const void* value);
    // Reads the columns of the current row through `columns`, typed by the
    // descriptor (by result column name, else by position). False on a
    // failed column read.
    bool readRow(db_abstract_query** q, const TableDescriptor& t, void** columns, const DatabaseQuery* query,
                 bool* stored);
    // Prepares, fetches one row and reads column 0 as an integer.
    bool countStatement(const char* sql, int32_t* count);
    // Runs a multi-statement batch in one transaction.
    bool execBatch(const std::string& sql);
    // Runs the statements one after another in one transaction: all of them
    // are applied or none (each statement keeps its own length bound).
    bool execBatch(const std::vector<std::string>& statements);
    bool step(bool ok) { return ok ? checkResult(nullptr) : (checkResult(nullptr), false); }
    static void print(const std::string& line);

    bool failed = false;
    uint16_t failureCount = 0;
    int32_t id;
    db_sqlite3_error error;
    bool schemaChecked = false;
    bool schemaRefused = false;
    FileCondition condition = FileUnchecked;
    bool foundEmpty = false;
    db_sqlite3_context* context;
    std::vector<TableDescriptor> tables;

private:
    // Runs a read-only statement and keeps column 0 of its first `limit`
    // rows; false with the engine's words in `failure` when it cannot run.
    // Not counted as a failure of the object: it only looks.
    bool readTexts(const char* sql, std::vector<std::string>* rows, std::string* failure, size_t limit);
    bool selectMany(int tableIdx, const DatabaseQuery* query, void** columns, SelectStatus* status,
                    const char* columnList);
    bool selectOne(int tableIdx, const DatabaseQuery* query, void** columns, SelectStatus* status);
    bool writeColumns(SqlBuffer& sql, SqlBuffer& values, const TableDescriptor& t, const DatabaseQuery* query,
                      void** columns, bool assignments);
};
