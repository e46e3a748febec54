/*
 * Describes the two tables of the calibration file, fills a new one with a zero for each listed
 * constant, and converts a file that still has the older single-table layout. The constructor only
 * registers the descriptors; checkSchema then compares versions through the base class and
 * upgrades when needed.
 */
#include "storage/MoxCalibrationDatabase.h"

#include "core/ErrorNumbers.h"

namespace {

// An entry named Gain would become 'Gain', 0.0, the value list of one INSERT in createTables.
const char* const kDefaultRows[] = {
#define MOX_CALIBRATION(id, name) "'" #name "', 0.0",
#include "core/CalibrationConstants.def"
#undef MOX_CALIBRATION
};

}  // namespace

MoxCalibrationDatabase::MoxCalibrationDatabase(db_sqlite3_context* context)
    : MoxDatabase(DatabaseCalibration, context) {
    const int32_t T = ColumnText, R = ColumnReal;
    std::vector<TableDescriptor> t(2);
    // Schema must stay table 0 with Version as its second row, where expectedVersion looks for it.
    t[0] = {"Schema",
            "Name TEXT, Value TEXT",
            {"Name", "Value"},
            {T, T},
            {"'Database', 'calibration'", "'Version', '1.0'"},
            {},
            0,
            -1};
    t[1] = {"Calibration",
            "Name TEXT, Value REAL",
            {"Name", "Value"},
            {T, R},
            std::vector<const char*>(std::begin(kDefaultRows), std::end(kDefaultRows)),
            {},
            0,
            -1};
    // Constants are written back with every digit they have.
    t[1].realFormat = "%!.17g";
    setTables(std::move(t));
}

int32_t MoxCalibrationDatabase::checkSchema(double* version) {
    if (schemaChecked) return 0;
    double v = 0.0;
    int32_t r = MoxDatabase::checkSchema(&v);
    if (version != nullptr) *version = v;
    if (r == 0) {
        schemaChecked = true;
        return 0;
    }
    // Only 0.0, which stands for no readable version, leads to the conversion; other versions are
    // refused.
    if (v != 0.0) return err::CalDbSchema;
    if (!applyUpgrade({"CREATE TABLE Calibration (Name TEXT, Value TEXT);INSERT INTO Calibration SELECT "
                       "SignalName,ConstantValue FROM CalibrationConstantsTable;DROP TABLE "
                       "CalibrationConstantsTable;CREATE TABLE Schema (Name TEXT, Value TEXT);INSERT INTO Schema "
                       "(Name, Value) VALUES ('Database', 'calibration');INSERT INTO Schema (Name, Value) VALUES "
                       "('Version', '1.0');"})) {
        return err::CalDbSchema;
    }
    schemaChecked = true;
    return 0;
}
