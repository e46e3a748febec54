// The SQLite implementation of the access layer. The context, query and error
// objects are owned by the caller; the operation objects are stateless and
// live for the program (db_open, db_close, ... below).
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "storage/db_abstract.h"

// The engine's code and the layer's own refusals are kept apart: with wrongObject set and
// resultCode 0, isOk() still gives true while succeeded() gives false.
class db_sqlite3_error : public db_error {
public:
    // SQLITE_ROW and SQLITE_DONE are what a step returns when it has a row or has finished, so
    // neither counts as an error. The flags are not looked at here.
    bool isOk() const override {
        return resultCode == SQLITE_OK || resultCode == SQLITE_ROW || resultCode == SQLITE_DONE;
    }
    // True when the last step succeeded: no refusal flag set and the code is ok.
    bool succeeded() const { return !alreadyOpen && !wrongObject && !noColumnName && isOk(); }
    // Leaves message and resultCode as they were: after a failed call succeeded() stays false
    // until an ok code is stored as well.
    void clearFlags() { done = alreadyOpen = wrongObject = noColumnName = nullValue = typeMismatch = false; }

    bool done = false;
    bool alreadyOpen = false;
    bool wrongObject = false;
    bool noColumnName = false;
    // Not part of succeeded(), nor are done and typeMismatch: a caller that cares about a NULL has
    // to test this flag itself.
    bool nullValue = false;
    bool typeMismatch = false;
    std::string message;
    // Zero is SQLITE_OK, so a fresh error object reports success before an operation has run.
    int32_t resultCode = 0;
};

class db_sqlite3_context : public db_context {
public:
    db_sqlite3_context() = default;
    ~db_sqlite3_context() override;
    // handle is a raw pointer, so a copy would leave two contexts holding the same connection.
    db_sqlite3_context(const db_sqlite3_context&) = delete;
    db_sqlite3_context& operator=(const db_sqlite3_context&) = delete;

    db_abstract_query* createQuery(db_abstract_query** holder) override;
    void clearNames();

    bool wantNames = false;
    int32_t columnCount = 0;
    bool namesCleared = false;
    std::vector<std::string> columnNames;
    db_row_callback rowCallback = nullptr;
    sqlite3* handle = nullptr;
    bool isOpen = false;
};

class db_sqlite3_query : public db_abstract_query {
public:
    // The context pointer is stored unchecked; the context has to outlive the query's use of it.
    explicit db_sqlite3_query(db_sqlite3_context* owner) : context(owner) {}
    ~db_sqlite3_query() override;
    db_sqlite3_query(const db_sqlite3_query&) = delete;
    db_sqlite3_query& operator=(const db_sqlite3_query&) = delete;

    bool finalize(db_error* error) override;
    // Changes both flags together, so a query prepared again after finalizing no longer reads as
    // finalized. A new query has both false.
    void markPrepared() override {
        prepared = true;
        finalized = false;
    }
    // This hook changes nothing: flags, statement and tail keep the values they had when it was
    // called.
    void afterReset() override {}

    bool finalized = false;
    bool prepared = false;
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    db_sqlite3_context* context;
};

class db_sqlite3_column : public db_abstract_column {
public:
    int count(db_context* ctx, db_abstract_query** holder, db_error* error) override;
    db_column_info info(db_context* ctx, db_abstract_query** holder, int index, db_error* error) override;
    // The value goes out through a pointer and the bool is separate, so a stored 0 can be told
    // from a read that failed.
    bool getDouble(db_context* ctx, db_abstract_query** holder, int index, double* out, db_error* error) override;
    bool getInt(db_context* ctx, db_abstract_query** holder, int index, int32_t* out, db_error* error) override;
    bool getUnsigned(db_context* ctx, db_abstract_query** holder, int index, uint32_t* out, db_error* error) override;
    bool getInt64(db_context* ctx, db_abstract_query** holder, int index, int64_t* out, db_error* error) override;
    bool getText(db_context* ctx, db_abstract_query** holder, int index, const char** out, db_error* error) override;
};

class db_sqlite3_initialize : public db_abstract_initialize {
public:
    bool run(db_context* ctx, db_error* error) override;
};
class db_sqlite3_shutdown : public db_abstract_shutdown {
public:
    // Refuses (SQLITE_MISUSE) while the given context is open: the engine
    // must never be shut down under an open connection.
    bool run(db_context* ctx, db_error* error) override;
};
class db_sqlite3_open : public db_abstract_open {
public:
    bool run(db_context* ctx, const char* fileName, bool readOnly, db_error* error) override;
};
class db_sqlite3_close : public db_abstract_close {
public:
    bool run(db_context* ctx, db_error* error) override;
};
class db_sqlite3_exec : public db_abstract_exec {
public:
    bool run(db_context* ctx, const char* sql, db_row_callback callback, bool keepNames, db_error* error) override;
};
class db_sqlite3_prepare : public db_abstract_prepare {
public:
    bool run(db_context* ctx, db_abstract_query** holder, const char* sql, db_error* error) override;
};
class db_sqlite3_fetch : public db_abstract_fetch {
public:
    bool run(db_context* ctx, db_abstract_query** holder, db_error* error) override;
};
class db_sqlite3_request : public db_abstract_request {
public:
    bool run(db_context* ctx, db_abstract_query** holder, db_error* error) override;
};
class db_sqlite3_reset : public db_abstract_reset {
public:
    bool run(db_context* ctx, db_abstract_query** holder, db_error* error) override;
};
class db_sqlite3_status : public db_abstract_status {
public:
    bool run(db_context* ctx, db_error* error) override;
};

// The program's operation objects.
extern db_sqlite3_column db_column;
// The operation classes add no fields of their own: connection, statement and result travel in the
// arguments, so one object can serve several contexts. These lines only declare; each object needs
// one definition in the program.
extern db_sqlite3_close db_close;
extern db_sqlite3_exec db_exec;
extern db_sqlite3_fetch db_fetch;
extern db_sqlite3_initialize db_initialize;
extern db_sqlite3_open db_open;
extern db_sqlite3_prepare db_prepare;
extern db_sqlite3_request db_request;
extern db_sqlite3_reset db_reset;
extern db_sqlite3_shutdown db_shutdown;
extern db_sqlite3_status db_status;
