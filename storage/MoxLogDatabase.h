// The event-log file (/data0/configuration/eventlog.db): usage counters and
// the system and general logs.
#pragma once

#include <string>

#include "storage/MoxDatabase.h"

class MoxLogDatabase : public MoxDatabase {
public:
    enum { TableSchema = 0, TableCounter = 1, TableSystemLog = 2, TableGeneralLog = 3 };
    explicit MoxLogDatabase(db_sqlite3_context* context);
    int32_t checkSchema(double* version) override;

private:
    std::string systemRow_;
    std::string generalRow_;
};
