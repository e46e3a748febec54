// The factory calibration file (/config/mox_calibration.db): 52 name/value rows.
#pragma once

#include "storage/MoxDatabase.h"

class MoxCalibrationDatabase : public MoxDatabase {
public:
    explicit MoxCalibrationDatabase(db_sqlite3_context* context);
    int32_t checkSchema(double* version) override;
};
