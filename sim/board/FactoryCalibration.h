// The factory calibration of the simulated board: the 52 constants that turn
// converter volts into physical values on this board (see BoardScales.h).
// Provisioning writes them into the calibration database as name/value rows.
#pragma once

#include <array>
#include <string>

namespace sim {

struct CalibrationConstant {
    int id;            // 1..52
    const char* name;  // the database row's Name
    double value;
};

class FactoryCalibration {
public:
    static constexpr int kCount = 52;
    // Every constant in id order.
    static const std::array<CalibrationConstant, kCount>& table();
    // 0 and the value, or 23 for an unknown id.
    static int value(int id, double* out);
    // 0 and the id, or 23 for an unknown name.
    static int idOf(const std::string& name, int* id);
};

}  // namespace sim
