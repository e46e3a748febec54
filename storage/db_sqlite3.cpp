/*
 * Carries out the engine-neutral database operations on SQLite. Each operation casts the neutral
 * context and error record, and the query where it needs one, to the SQLite classes, makes its
 * engine call and leaves the outcome in the error record. What lasts between calls lives in the
 * context (handle, open flag, row callback, column names) and in the query (its statement), while
 * the operation objects are shared globals. The usual order is open, create a query, prepare, step
 * with fetch or request, read the columns, then reset to run again or finalize.
 */
#include "storage/db_sqlite3.h"

#include <cstring>

db_sqlite3_column db_column;
db_sqlite3_close db_close;
db_sqlite3_exec db_exec;
db_sqlite3_fetch db_fetch;
db_sqlite3_initialize db_initialize;
db_sqlite3_open db_open;
db_sqlite3_prepare db_prepare;
db_sqlite3_request db_request;
db_sqlite3_reset db_reset;
db_sqlite3_shutdown db_shutdown;
db_sqlite3_status db_status;

namespace {

db_sqlite3_context* asContext(db_context* c) {
    return dynamic_cast<db_sqlite3_context*>(c);
}
db_sqlite3_error* asError(db_error* e) {
    return dynamic_cast<db_sqlite3_error*>(e);
}
// A null holder, an empty one and a query of another engine all come out as null, so callers need
// a single test.
db_sqlite3_query* asQuery(db_abstract_query** holder) {
    return holder == nullptr ? nullptr : dynamic_cast<db_sqlite3_query*>(*holder);
}

// Checks the objects; a foreign one marks the error record (when it is ours).
bool checkObjects(db_context* ctx, db_error* error, db_sqlite3_context** c, db_sqlite3_error** e) {
    *c = asContext(ctx);
    *e = asError(error);
    // The error record is tested first, because a wrong context can only be reported through it.
    // After true both pointers can be used without further tests.
    if (*e == nullptr) return false;
    if (*c == nullptr) {
        (*e)->wrongObject = true;
        return false;
    }
    return true;
}

// ROW and DONE are normal results of a step, so they set the code but no message. The connection's
// own text is preferred; without a handle only the general text for the code can be had.
void record(db_sqlite3_error* e, sqlite3* handle, int rc) {
    e->resultCode = rc;
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
        e->message = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    }
}

// The engine's row callback of exec: keeps the names of the first row when
// asked, hands every row to the caller and never stops the statement.
int trampoline(void* arg, int columns, char** values, char** names) {
    auto* c = static_cast<db_sqlite3_context*>(arg);
    // The empty test limits this to the first row, which works because exec clears the list before
    // it starts. A statement without rows never gets here and leaves the list empty.
    if (c->wantNames && c->columnNames.empty()) {
        for (int i = 0; i < columns; ++i) c->columnNames.emplace_back(names[i] != nullptr ? names[i] : "");
        c->columnCount = columns;
    }
    // The callback's return value is dropped on purpose: a nonzero result from this function would
    // make the engine abort the statement.
    if (c->rowCallback != nullptr) c->rowCallback(c, columns, values, names);
    return 0;
}

}  // namespace

db_sqlite3_context::~db_sqlite3_context() {
    if (isOpen) {
        // The close operation needs an error record to run at all, so a local one is given; its
        // content is lost with it.
        db_sqlite3_error e;
        db_close.run(this, &e);
    }
    clearNames();
}

// The holder and the return value are the same object, made with new and not remembered here, so
// the caller has to delete it.
db_abstract_query* db_sqlite3_context::createQuery(db_abstract_query** holder) {
    auto* q = new db_sqlite3_query(this);
    if (holder != nullptr) *holder = q;
    return q;
}

void db_sqlite3_context::clearNames() {
    columnNames.clear();
    columnCount = 0;
    namesCleared = true;
}

db_sqlite3_query::~db_sqlite3_query() {
    // Skips a statement that finalize() has already released, since releasing it twice is
    // undefined in the engine.
    if (prepared && !finalized && statement != nullptr) sqlite3_finalize(statement);
}

bool db_sqlite3_query::finalize(db_error* error) {
    auto* e = asError(error);
    if (!prepared) return true;
    // The engine returns the error of the last step here, so false can mean that the statement
    // failed earlier; it is released all the same. A second call finds prepared false and returns
    // true. The error record is optional.
    int rc = sqlite3_finalize(statement);
    statement = nullptr;
    finalized = true;
    prepared = false;
    if (e != nullptr) {
        e->resultCode = rc;
        if (rc != SQLITE_OK) e->message = sqlite3_errstr(rc);
    }
    return rc == SQLITE_OK;
}

int db_sqlite3_column::count(db_context* ctx, db_abstract_query** holder, db_error* error) {
    db_sqlite3_context* c;
    db_sqlite3_error* e;
    if (!checkObjects(ctx, error, &c, &e)) return 0;
    auto* q = asQuery(holder);
    if (q == nullptr) {
        e->wrongObject = true;
        return 0;
    }
    // A statement that returns no data, such as an INSERT, also gives 0; the error record tells
    // this from a wrong object.
    return sqlite3_column_count(q->statement);
}

db_column_info db_sqlite3_column::info(db_context* ctx, db_abstract_query** holder, int index, db_error* error) {
    db_column_info r;
    db_sqlite3_context* c;
    db_sqlite3_error* e;
    if (!checkObjects(ctx, error, &c, &e)) return r;
    auto* q = asQuery(holder);
    if (q == nullptr) {
        e->wrongObject = true;
        return r;
    }
    // On failure the type stays 0, which is none of the engine's types 1 to 5. The name belongs to
    // the statement and must not be used after it is finalised.
    r.type = sqlite3_column_type(q->statement, index);
    r.name = sqlite3_column_name(q->statement, index);
    if (r.name == nullptr) e->noColumnName = true;
    return r;
}

namespace {

// Compares the stored type with the expected one; the value is read anyway.
sqlite3_stmt* typed(db_context* ctx, db_abstract_query** holder, int index, int expected, db_error* error) {
    db_sqlite3_context* c;
    db_sqlite3_error* e;
    if (!checkObjects(ctx, error, &c, &e)) return nullptr;
    auto* q = asQuery(holder);
    if (q == nullptr || q->statement == nullptr) {
        e->wrongObject = true;
        return nullptr;
    }
    // The type is asked before the getter reads the value, because it is undefined once the engine
    // has converted the value. A TEXT '42' read by getInt sets typeMismatch and still delivers 42.
    int t = sqlite3_column_type(q->statement, index);
    // Both flags are set anew on each read, so they describe the last column read and must be
    // looked at before the next one. NULL is not a mismatch; the numeric getters then deliver 0.
    if (t == SQLITE_NULL) {
        e->nullValue = true;
        e->typeMismatch = false;
    } else {
        e->nullValue = false;
        e->typeMismatch = t != expected;
    }
    return q->statement;
}

}  // namespace

bool db_sqlite3_column::getDouble(db_context* ctx, db_abstract_query** holder, int index, double* out,
                                  db_error* error) {
    sqlite3_stmt* s = typed(ctx, holder, index, SQLITE_FLOAT, error);
    if (s == nullptr) return false;
    if (out != nullptr) *out = sqlite3_column_double(s, index);
    return true;
}

bool db_sqlite3_column::getInt(db_context* ctx, db_abstract_query** holder, int index, int32_t* out, db_error* error) {
    sqlite3_stmt* s = typed(ctx, holder, index, SQLITE_INTEGER, error);
    if (s == nullptr) return false;
    // The engine hands over the low 32 bits of a larger value: 4294967301 arrives as 5 with no
    // mismatch flagged. Wider values belong in getInt64.
    if (out != nullptr) *out = sqlite3_column_int(s, index);
    return true;
}

bool db_sqlite3_column::getUnsigned(db_context* ctx, db_abstract_query** holder, int index, uint32_t* out,
                                    db_error* error) {
    sqlite3_stmt* s = typed(ctx, holder, index, SQLITE_INTEGER, error);
    if (s == nullptr) return false;
    // The cast restores the upper half of the range: a stored 3000000000 comes from the engine as
    // -1294967296 and turns back into 3000000000.
    if (out != nullptr) *out = static_cast<uint32_t>(sqlite3_column_int(s, index));
    return true;
}

bool db_sqlite3_column::getInt64(db_context* ctx, db_abstract_query** holder, int index, int64_t* out,
                                 db_error* error) {
    sqlite3_stmt* s = typed(ctx, holder, index, SQLITE_INTEGER, error);
    if (s == nullptr) return false;
    if (out != nullptr) *out = sqlite3_column_int64(s, index);
    return true;
}

bool db_sqlite3_column::getText(db_context* ctx, db_abstract_query** holder, int index, const char** out,
                                db_error* error) {
    sqlite3_stmt* s = typed(ctx, holder, index, SQLITE_TEXT, error);
    if (s == nullptr) return false;
    // The pointer is the statement's memory; besides the next step, a reset or finalize also ends
    // its life.
    if (out != nullptr) *out = reinterpret_cast<const char*>(sqlite3_column_text(s, index));
    return true;
}

bool db_sqlite3_initialize::run(db_context* ctx, db_error* error) {
    db_sqlite3_context* c;
    db_sqlite3_error* e;
    if (!checkObjects(ctx, error, &c, &e)) return false;
    record(e, nullptr, sqlite3_initialize());
    return e->succeeded();
}

bool db_sqlite3_shutdown::run(db_context* ctx, db_error* error) {
    db_sqlite3_context* c;
    db_sqlite3_error* e;
    if (!checkObjects(ctx, error, &c, &e)) return false;
    // The engine may only be shut down with no connection open. This tests the given context
    // alone, so connections of other contexts must be closed beforehand.
    if (c->isOpen) {
        e->resultCode = SQLITE_MISUSE;
        e->message = "engine shutdown refused: a connection is open";
        return false;
    }
    record(e, nullptr, sqlite3_shutdown());
    return e->succeeded();
}

bool db_sqlite3_open::run(db_context* ctx, const char* fileName, bool readOnly, db_error* error) {
    db_sqlite3_context* c;
    db_sqlite3_error* e;
    if (!checkObjects(ctx, error, &c, &e)) return false;
    // A second open would overwrite the handle and lose the first connection, so it is refused and
    // the existing one stays usable.
    if (c->isOpen) {
        e->alreadyOpen = true;
        return false;
    }
    // The engine needs READONLY or READWRITE; read-only opens never create.
    int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3* h = nullptr;
    int rc = sqlite3_open_v2(fileName != nullptr ? fileName : "", &h, flags, nullptr);
    e->resultCode = rc;
    if (rc != SQLITE_OK) {
        // The engine usually supplies a handle even when opening fails. Its message has to be
        // fetched before the handle is closed, and without the close it would leak.
        e->message = h != nullptr ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
        if (h != nullptr) sqlite3_close_v2(h);
        return false;
    }
    c->handle = h;
    c->isOpen = true;
    return e->succeeded();
}

bool db_sqlite3_close::run(db_context* ctx, db_error* error) {
    db_sqlite3_context* c;
    db_sqlite3_error* e;
    if (!checkObjects(ctx, error, &c, &e)) return false;
    // close_v2 releases the file as soon as the last statement is finalised,
    // so a connection closed with a statement still prepared does not leak.
    int rc = c->handle != nullptr ? sqlite3_close_v2(c->handle) : SQLITE_OK;
    e->resultCode = rc;
    if (rc != SQLITE_OK) e->message = sqlite3_errstr(rc);
    // Cleared whatever the result, so a repeated close finds no handle and counts as SQLITE_OK.
    c->handle = nullptr;
    c->isOpen = false;
    return e->succeeded();
}

bool db_sqlite3_exec::run(db_context* ctx, const char* sql, db_row_callback callback, bool keepNames, db_error* error) {
    db_sqlite3_context* c;
    db_sqlite3_error* e;
    if (!checkObjects(ctx, error, &c, &e)) return false;
    // The engine's callback gets a single argument, so the wishes for this run travel in the
    // context. Old names must go first, or the trampoline would keep them instead of the new ones.
    c->clearNames();
    c->wantNames = keepNames;
    c->rowCallback = callback;
    char* msg = nullptr;
    // Runs all statements in the text in turn and stops at the first error; outside a transaction
    // the earlier ones keep their effect.
    int rc = sqlite3_exec(c->handle, sql != nullptr ? sql : "", trampoline, c, &msg);
    e->resultCode = rc;
    if (rc != SQLITE_OK) e->message = msg != nullptr ? msg : sqlite3_errstr(rc);
    // The engine allocated the text, so its own free must release it; null is allowed.
    sqlite3_free(msg);
    c->rowCallback = nullptr;
    return e->succeeded();
}

bool db_sqlite3_prepare::run(db_context* ctx, db_abstract_query** holder, const char* sql, db_error* error) {
    db_sqlite3_context* c;
    db_sqlite3_error* e;
    if (!checkObjects(ctx, error, &c, &e)) return false;
    auto* q = asQuery(holder);
    if (q == nullptr) {
        e->wrongObject = true;
        return false;
    }
    e->done = false;
    const char* text = sql != nullptr ? sql : "";
    // The length counts the terminating zero: "SELECT 1" passes 9. Only the first statement is
    // compiled, and tail points behind it into the caller's text. The statement pointer is
    // overwritten, so a query in use must be finalised first.
    int rc = sqlite3_prepare_v2(c->handle, text, static_cast<int>(std::strlen(text)) + 1, &q->statement, &q->tail);
    record(e, c->handle, rc);
    if (rc == SQLITE_OK && q->statement != nullptr) q->markPrepared();
    // Blank text or a lone comment compiles to SQLITE_OK without a statement.
    if (rc == SQLITE_OK && q->statement == nullptr) {
        // An empty statement: nothing to step.
        e->resultCode = SQLITE_MISUSE;
        e->message = "empty statement";
        return false;
    }
    return e->succeeded();
}

bool db_sqlite3_fetch::run(db_context* ctx, db_abstract_query** holder, db_error* error) {
    db_sqlite3_context* c;
    db_sqlite3_error* e;
    if (!checkObjects(ctx, error, &c, &e)) return false;
    auto* q = asQuery(holder);
    if (q == nullptr || q->statement == nullptr) {
        if (e != nullptr) e->wrongObject = true;
        return false;
    }
    // True means a row is ready for the column reader. False is either the end of the rows, with
    // done set, or an error, with its code and message recorded.
    int rc = sqlite3_step(q->statement);
    record(e, c->handle, rc);
    if (rc == SQLITE_ROW) {
        e->done = false;
        return true;
    }
    if (rc == SQLITE_DONE) e->done = true;
    return false;
}

bool db_sqlite3_request::run(db_context* ctx, db_abstract_query** holder, db_error* error) {
    db_sqlite3_context* c;
    db_sqlite3_error* e;
    if (!checkObjects(ctx, error, &c, &e)) return false;
    auto* q = asQuery(holder);
    if (q == nullptr || q->statement == nullptr) {
        e->wrongObject = true;
        return false;
    }
    e->done = false;
    int rc = sqlite3_step(q->statement);
    // For statements that return no rows, one step does all the work. Its DONE is stored as
    // SQLITE_OK; a statement that does deliver a row leaves SQLITE_ROW instead.
    record(e, c->handle, rc == SQLITE_DONE ? SQLITE_OK : rc);
    return e->succeeded();
}

bool db_sqlite3_reset::run(db_context* ctx, db_abstract_query** holder, db_error* error) {
    db_sqlite3_context* c;
    db_sqlite3_error* e;
    if (!checkObjects(ctx, error, &c, &e)) return false;
    e->clearFlags();
    auto* q = asQuery(holder);
    if (q == nullptr || q->statement == nullptr) {
        e->wrongObject = true;
        return false;
    }
    // The engine repeats the error of the last step here, so false after a failed step need not
    // mean a new failure.
    int rc = sqlite3_reset(q->statement);
    record(e, c->handle, rc);
    if (rc == SQLITE_OK) q->afterReset();
    return e->succeeded();
}

bool db_sqlite3_status::run(db_context* ctx, db_error* error) {
    db_sqlite3_context* c;
    db_sqlite3_error* e;
    if (!checkObjects(ctx, error, &c, &e)) return false;
    // The refusal of a second open is carried over the clearing, so a status query does not hide
    // it. Code and message then come from the connection, or read as success when there is none.
    bool open = e->alreadyOpen;
    e->clearFlags();
    e->alreadyOpen = open;
    e->resultCode = c->handle != nullptr ? sqlite3_errcode(c->handle) : SQLITE_OK;
    e->message = c->handle != nullptr ? sqlite3_errmsg(c->handle) : "";
    return e->succeeded();
}
