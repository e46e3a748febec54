// The instrument identity file (/config/mox_identification.db): 13
// name/value rows in a fixed order, written by the factory and the service shell.
#pragma once

#include "storage/MoxDatabase.h"

class MoxIdentificationDatabase : public MoxDatabase {
public:
    explicit MoxIdentificationDatabase(db_sqlite3_context* context);
    int32_t checkSchema(double* version) override;

    // Read with connections of their own: 0, or 16.
    static int getSchuko(bool* flag);
    static int getLanguage(int32_t* language);
};
