// How the hardware classes read their calibration constants by id: through
// a source function, so the constant store can be put behind it.
#pragma once

class CalibrationAccess {
public:
    // 0 and the value, or an error number (23 when the constant is missing).
    using Source = int (*)(int id, double* value);

    static int get(int id, double* value);
    // nullptr: no source, every read gives 23.
    static void setSource(Source source);

    // Constant ids the hardware classes read.
    enum Id {
        LIVE_V_AC_1 = 15,
        NEUTRAL_V_1 = 21,
        TEST_VOLTAGE = 31,
        MAINS_VOLTAGE = 46,
    };
};
