// The 52 factory calibration constants (gain/offset pairs) from the
// calibration database, read by id and written back one at a time (manual
// calibration writes each constant as its phase completes). A value that is
// not finite is never taken.
#pragma once

class Calibration {
public:
    enum { ConstantCount = 52 };
    enum Id {
#define MOX_CALIBRATION(id, name) name = id,
#include "core/CalibrationConstants.def"
#undef MOX_CALIBRATION
    };

    static Calibration& getInstance();
    // For a fresh instrument root: the next getInstance starts empty.
    static void resetInstance();

    // Reads all rows; `created` tells whether the file was made by this access.
    int load(bool* created);
    // 0, or 23 for an unknown id or a constant with no row (value 0.0).
    int get(const int* id, double* value) const;
    // The 1-based row of the constant: 0, or 23.
    int findIndex(const int* id, int* row) const;
    // Stores the value of a row (1..52): 21 for a bad row, 24 for a value
    // that is not finite (nothing changes), else the database result.
    int set(const int* row, double value);

    static const char* nameOf(int id);

    // Whether the store holds a calibration at all: some constant other
    // than 0. A file made anew holds all 52 at 0, which measures nothing.
    bool isCalibrated() const;

    // Counts the changes of values in memory (a load, a write). Whoever keeps
    // copies of constants compares it with the count it read them at, and
    // reads them again after a manual calibration.
    static unsigned changes();

private:
    Calibration() = default;
    bool validRow(const int* row) const;
    ~Calibration();

    struct Row {
        // Room for the longest name (31 characters), not just 19.
        char name[40] = {};
        double value = 0.0;
    };
    Row rows[ConstantCount];
};
