// The engine-neutral interfaces of the database access layer: the error
// record, the connection context, the prepared query, the column reader and
// one stateless operation per engine call. The database classes call the
// engine only through these; nothing here prints.
#pragma once

#include <cstdint>

class db_abstract_query;

class db_error {
public:
    virtual ~db_error() = default;
    virtual bool isOk() const = 0;
};

class db_context {
public:
    virtual ~db_context() = default;
    // Makes a query bound to this context; stores it in `holder` when given.
    virtual db_abstract_query* createQuery(db_abstract_query** holder) = 0;
};

class db_abstract_query {
public:
    virtual ~db_abstract_query() = default;
    virtual bool finalize(db_error* error) = 0;
    virtual void markPrepared() = 0;
    virtual void afterReset() = 0;
};

struct db_column_info {
    int type = 0;  // 1 INTEGER, 2 REAL, 3 TEXT, 4 BLOB, 5 NULL
    const char* name = nullptr;
};

class db_abstract_column {
public:
    virtual ~db_abstract_column() = default;
    virtual int count(db_context* ctx, db_abstract_query** holder, db_error* error) = 0;
    virtual db_column_info info(db_context* ctx, db_abstract_query** holder, int index, db_error* error) = 0;
    virtual bool getDouble(db_context* ctx, db_abstract_query** holder, int index, double* out, db_error* error) = 0;
    virtual bool getInt(db_context* ctx, db_abstract_query** holder, int index, int32_t* out, db_error* error) = 0;
    virtual bool getUnsigned(db_context* ctx, db_abstract_query** holder, int index, uint32_t* out,
                             db_error* error) = 0;
    virtual bool getInt64(db_context* ctx, db_abstract_query** holder, int index, int64_t* out, db_error* error) = 0;
    // UTF-8, or null for NULL; valid until the next step of the query.
    virtual bool getText(db_context* ctx, db_abstract_query** holder, int index, const char** out, db_error* error) = 0;
};

typedef int (*db_row_callback)(db_context* ctx, int columns, char** values, char** names);

class db_abstract_initialize {
public:
    virtual ~db_abstract_initialize() = default;
    virtual bool run(db_context* ctx, db_error* error) = 0;
};
class db_abstract_shutdown {
public:
    virtual ~db_abstract_shutdown() = default;
    virtual bool run(db_context* ctx, db_error* error) = 0;
};
class db_abstract_open {
public:
    virtual ~db_abstract_open() = default;
    virtual bool run(db_context* ctx, const char* fileName, bool readOnly, db_error* error) = 0;
};
class db_abstract_close {
public:
    virtual ~db_abstract_close() = default;
    virtual bool run(db_context* ctx, db_error* error) = 0;
};
class db_abstract_exec {
public:
    virtual ~db_abstract_exec() = default;
    virtual bool run(db_context* ctx, const char* sql, db_row_callback callback, bool keepNames, db_error* error) = 0;
};
class db_abstract_prepare {
public:
    virtual ~db_abstract_prepare() = default;
    virtual bool run(db_context* ctx, db_abstract_query** holder, const char* sql, db_error* error) = 0;
};
class db_abstract_fetch {
public:
    virtual ~db_abstract_fetch() = default;
    virtual bool run(db_context* ctx, db_abstract_query** holder, db_error* error) = 0;
};
class db_abstract_request {
public:
    virtual ~db_abstract_request() = default;
    virtual bool run(db_context* ctx, db_abstract_query** holder, db_error* error) = 0;
};
class db_abstract_reset {
public:
    virtual ~db_abstract_reset() = default;
    virtual bool run(db_context* ctx, db_abstract_query** holder, db_error* error) = 0;
};
class db_abstract_status {
public:
    virtual ~db_abstract_status() = default;
    virtual bool run(db_context* ctx, db_error* error) = 0;
};
