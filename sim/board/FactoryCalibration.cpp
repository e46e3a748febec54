/*
 * Holds the board's calibration constants as a table built at compile time from the scales in
 * BoardScales.h, and looks them up by id or by name. Because the sensor constants are reciprocals
 * of those scales, changing a scale changes its constant with it. value goes straight to the row
 * by position, while idOf searches the names; the two can be chained to get from a name to its
 * value. The table is constant, so lookups need no set-up and share no changing state.
 */
#include "sim/board/FactoryCalibration.h"

#include "sim/board/BoardScales.h"

namespace sim {

namespace {

using namespace scales;

// Gain constant for a sensor scale read at an amplifier gain code.
constexpr double per(double scale, int gainCode = 0) {
    // The converter sees scale times gain volts per physical unit, so the reciprocal turns volts
    // back into units. A scale of 0.01 V per unit at a gain of 10 gives 0.1 V per unit, and a
    // constant of 10.
    return 1.0 / (scale * kGain[gainCode]);
}

// The insulation levels for 275 V and 550 V, as a calibration finds them
// (56.67 and 148.33); the insulation test writes their whole part (273 V, 549 V).
constexpr double level(double volts) {
    // The two levels quoted above lie 91.66 steps apart for 275 V, so a step is about 3 V and
    // level 0 about 105 V. Whole level 56 therefore gives 105 + 168 = 273 V, and 148 gives 105 +
    // 444 = 549 V.
    return (volts - kInsulationVoltsAtLevel0) / kInsulationVoltsPerDacStep;
}

// Rows must stay in id order without gaps, because value takes row id - 1. A missing row at the
// end would still compile and leave a null name, which idOf must not compare. One sensor can have
// several rows, one for each gain code it is read at: ids 15 and 23 both use kLiveSenseVPerV, at
// codes 0 and 1. The RCD amplitudes keep one ratio: 50 / 15, 100 / 30 and 500 / 150 steps per mA
// are equal.
constexpr std::array<CalibrationConstant, FactoryCalibration::kCount> kTable{{
    {1, "BOND_I_1", per(kBondCurrentVPerA)},
    {2, "BOND_I_1_OFFSET", 0.0},
    {3, "CONTINUITYI_FWD", per(kContinuityVPerA)},
    {4, "CONTINUITYI_FWD_OFFSET", 0.0},
    {5, "CONTINUITYI_REV", per(kContinuityVPerA)},
    {6, "CONTINUITYI_REV_OFFSET", 0.0},
    {7, "CONTINUITYV_FWD", per(kContinuityVPerV)},
    {8, "CONTINUITYV_FWD_OFFSET", 0.0},
    {9, "CONTINUITYV_REV", per(kContinuityVPerV)},
    {10, "CONTINUITYV_REV_OFFSET", 0.0},
    {11, "HI_TOUCH_CURRENT_I_DC_1", per(kHiTouchVPerA)},
    {12, "HI_TOUCH_CURRENT_I_DC_1_OFFSET", 0.0},
    {13, "INS_TEST_275v_DAC_VAL", level(275.0)},
    {14, "INS_TEST_550v_DAC_VAL", level(550.0)},
    {15, "LIVE_V_AC_1", per(kLiveSenseVPerV)},
    {16, "LIVE_V_AC_1_OFFSET", 0.0},
    {17, "LIVE_V_AC_6", per(kPolCheckVPerV, 2)},
    {18, "LIVE_V_AC_6_OFFSET", 0.0},
    {19, "LO_TOUCH_CURRENT_I_DC_1", per(kLoTouchVPerA)},
    {20, "LO_TOUCH_CURRENT_I_DC_1_OFFSET", 0.0},
    {21, "NEUTRAL_V_1", per(kLiveSenseVPerV)},
    {22, "NEUTRAL_V_1_OFFSET", 0.0},
    {23, "LIVE_V_DC_2", per(kLiveSenseVPerV, 1)},
    {24, "LIVE_V_DC_2_OFFSET", 0.0},
    {25, "LO_TOUCH_CURRENT_I_DC_22", per(kLoTouchVPerA, 3)},
    {26, "LO_TOUCH_CURRENT_I_DC_22_OFFSET", 0.0},
    {27, "HI_TOUCH_CURRENT_I_AC_1", per(kHiTouchVPerA)},
    {28, "HI_TOUCH_CURRENT_I_AC_1_OFFSET", 0.0},
    {29, "LO_TOUCH_CURRENT_I_AC_1", per(kLoTouchVPerA)},
    {30, "LO_TOUCH_CURRENT_I_AC_1_OFFSET", 0.0},
    {31, "TEST_VOLTAGE", per(kTestVoltageVPerV)},
    {32, "FLASH_I_CLASS_I_1", per(kFlashCurrentVPerA)},
    {33, "FLASH_I_CLASS_I_1_OFFSET", 0.0},
    {34, "FLASH_I_CLASS_II_1", per(kFlashCurrentVPerA)},
    {35, "FLASH_I_CLASS_II_1_OFFSET", 0.0},
    {36, "LEAK_I_LOW_6", per(kLeakageHighRangeVPerA, 2)},
    {37, "LEAK_I_LOW_6_OFFSET", 0.0},
    {38, "LEAK_I_HIGH_1", per(kLeakageLowRangeVPerA)},
    {39, "LEAK_I_HIGH_1_OFFSET", 0.0},
    {40, "BOND_I_CT_GAIN_1", per(kLoadCurrentVPerA)},
    {41, "BOND_I_CT_GAIN_1_OFFSET", 0.0},
    {42, "SUBS_LEAK_I_1", per(kSubstituteVPerA)},
    {43, "SUBS_LEAK_I_1_OFFSET", 0.0},
    {44, "SUBS_LEAK_I_2", per(kSubstituteVPerA, 1)},
    {45, "SUBS_LEAK_I_2_OFFSET", 0.0},
    {46, "MAINS_VOLTAGE", per(kMainsSenseVPerV)},
    {47, "HI_TOUCH_CURRENT_I_AC_2", per(kBondVoltageVPerV, 1)},
    {48, "HI_TOUCH_CURRENT_I_AC_2_OFFSET", 0.0},
    // DAC levels of the RCD test: offset level and the amplitudes of the
    // half, rated and five-times 30 mA currents (kRcdAmpsPerDacStep).
    {49, "RCD_OFFSET", 5.0},
    {50, "RCD_15MA", 50.0},
    {51, "RCD_30MA", 100.0},
    {52, "RCD_150MA", 500.0},
}};

}  // namespace

const std::array<CalibrationConstant, FactoryCalibration::kCount>& FactoryCalibration::table() {
    return kTable;
}

int FactoryCalibration::value(int id, double* out) {
    // Ids count from 1, so id 7 is row 6. A null out gives the same 23 as an unknown id.
    if (id < 1 || id > kCount || out == nullptr) return 23;
    *out = kTable[static_cast<size_t>(id - 1)].value;
    return 0;
}

int FactoryCalibration::idOf(const std::string& name, int* id) {
    // The match is exact and case-sensitive: INS_TEST_275v_DAC_VAL needs its small v. With a null
    // id the call just tells whether the name exists; on a miss *id is not touched.
    for (const auto& c : kTable) {
        if (name == c.name) {
            if (id != nullptr) *id = c.id;
            return 0;
        }
    }
    return 23;
}

}  // namespace sim
