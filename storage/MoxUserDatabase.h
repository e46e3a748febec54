// The user file (/data0/configuration/user.db): users and the current user.
#pragma once

#include <string>

#include "storage/MoxDatabase.h"

class MoxUserDatabase : public MoxDatabase {
public:
    enum { TableSchema = 0, TableUser = 1, TableCurrentUser = 2 };
    explicit MoxUserDatabase(db_sqlite3_context* context);
    int32_t checkSchema(double* version) override;

private:
    std::string defaultUser_;
};
