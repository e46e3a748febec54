// The user settings file (/data0/configuration/mox_configuration.db).
#pragma once

#include "storage/MoxDatabase.h"

class MoxConfigurationDatabase : public MoxDatabase {
public:
    explicit MoxConfigurationDatabase(db_sqlite3_context* context);
    int32_t checkSchema(double* version) override;
    // The earlier firmware's one-row settings table turned into name/value rows.
    static std::string conversionScript();
};
