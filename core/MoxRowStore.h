// Where the settings, the identity and the calibration constants keep their
// name/value rows: the database manager of storage/, installed by the
// program at start-up (MoxHooks). Reading and writing go through here so
// that the base and the hardware layer need not know the storage.
//
// Until a store is installed every request is refused with 103 (database
// initialisation failure): nothing is read or written.
#pragma once

#include <cstdint>

#include "core/DatabaseQuery.h"

class MoxRowStore {
public:
    // The same requests as the database manager's, with its results.
    virtual int32_t selectRows(int32_t id, int tableIdx, DatabaseQuery* query, void** columns, bool mountFlag,
                               SelectStatus* status, const char* columnList) = 0;
    virtual int32_t writeRows(int32_t id, int tableIdx, DatabaseQuery* query, void** columns) = 0;
    // `count` updates (kinds 5 and 6, each a writeRows with its own query and
    // columns) in one transaction: all are made or none. A store that cannot
    // do that refuses them all with 103.
    virtual int32_t writeRowsTogether(int32_t id, int tableIdx, int count, DatabaseQuery* queries,
                                      void** const* columns);

    // The store in use now. Asked for on every request, so a store that is
    // rebuilt (a fresh instrument root) is always the current one.
    typedef MoxRowStore& (*Source)();
    static void install(Source source);
    // The installed store, or the one that refuses everything.
    static MoxRowStore& get();

protected:
    ~MoxRowStore() = default;
};
