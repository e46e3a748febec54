// The scales of the simulated measurement board, in one place.
//
// Every analogue path of the board is a linear sensor in front of the
// multiplexer: the value at the mux output is (physical quantity) x (scale).
// The selected gain (x1, x2, x6, x22) multiplies it, and the converter turns
// 0..5.0 V into 0..4095 counts. AC quantities appear as full-wave-rectified
// sines (peak = sqrt(2) x RMS), DC quantities as constant levels, so the RMS
// the firmware computes is the scaled quantity itself and clipping starts at
// about 3.5 V RMS (AC) or 4.95 V (DC).
//
// A calibration disturbance (`fault adc-gain`) scales a channel's level
// after all of this: its RMS at the converter becomes gain x RMS + offset.
//
// The factory calibration (FactoryCalibration.cpp) is derived from these
// numbers: calibrated value = converter volts x gain constant + offset, with
// gain constant = 1 / (scale x amplifier gain) and offsets of 0.
#pragma once

namespace sim::scales {

// Converter.
constexpr double kAdcFullScaleVolts = 5.0;
constexpr int kAdcMaxCount = 4095;
// Plain (unpaced) block reads run at this conversion rate; the RCD trip-time
// arithmetic of the firmware relies on it.
constexpr double kAdcPlainRateHz = 41500.0;

constexpr double kGain[4] = {1.0, 2.0, 6.0, 22.0};

// Supply and socket voltages.
constexpr double kMainsSenseVPerV = 0.01;        // ch 2 INPL_V, 9 INPN_V, 23 MAINS_VOLTAGE (AC)
constexpr double kTestVoltageVPerV = 0.01;       // ch 22 TEST_VOLTAGE: socket L-N (AC)
constexpr double kLiveSenseVPerV = 1.0 / 600.0;  // ch 1 LIVE_V and ch 8 NEUTRAL_V (AC or DC)
constexpr double kPolCheckVPerV = 1.0 / 500.0;   // ch 11 POL_CHK: RCD output / IEC socket (AC)

// Insulation tester: DC source from DAC channel 3 behind a source resistance;
// the measured current also flows through a 2000 ohm series resistor.
// Level 0 is off; from level 1 the output is 105 V + 3 V per level (135 V at
// 10, 555 V at 150), folding back at 1.9 mA.
constexpr double kInsulationVoltsAtLevel0 = 105.0;
constexpr double kInsulationVoltsPerDacStep = 3.0;
constexpr double kInsulationCurrentLimitAmps = 1.9e-3;
constexpr double kInsulationSourceOhms = 100e3;
constexpr double kInsulationSeriesOhms = 2000.0;
constexpr double kLoTouchVPerA = 2000.0;  // ch 7 LO_TOUCH_I (DC insulation, AC touch)
constexpr double kHiTouchVPerA = 200.0;   // ch 16 HI_TOUCH_I (DC insulation, AC touch)

// Continuity: a 20 V source behind 100 ohm, clamped at 4 V: 200 mA into a
// short, 168 mA into 19 ohm (two calibration loads give two currents).
constexpr double kContinuitySourceVolts = 20.0;
constexpr double kContinuitySourceOhms = 100.0;
constexpr double kContinuityComplianceVolts = 4.0;
constexpr double kContinuityVPerV = 1.0;   // ch 24 CONTY_V (DC)
constexpr double kContinuityVPerA = 10.0;  // ch 25 CONTY_I (DC)

// Bond (earth) tester: Thevenin source per current setting.
// 9 V open circuit: 5.9 V across the 0.5 ohm and 8.7 V across the 9 ohm
// calibration loads.
constexpr double kBondOpenCircuitVolts = 9.0;
constexpr double kBond10AInternalOhms = 0.8;   // relay 1 alone: 10 A into 0.1 ohm
constexpr double kBond25AInternalOhms = 0.26;  // relays 1 and 3: 25 A into 0.1 ohm
constexpr double kBondCurrentVPerA = 0.12;     // ch 12 with pin 12 (BOND_CT_GAIN) high (AC); a dead short clips
// ch 12 with pin 12 low: the load's normal range (AC), up to 3.5 A (a 700 W
// calibration load at 230 V) before it clips.
constexpr double kLoadCurrentVPerA = 0.9;
constexpr double kBondVoltageVPerV = 0.15;  // ch 16 while the bond current flows (AC)
constexpr double kBondTxCheckVolts = 2.2;   // ch 17/18 with relay 20 and the power switch on

// Circuit (L-N, L-E) check source driven by pin 14 (CIRCUIT_LOAD_TEST).
constexpr double kCircuitSourceVolts = 4.6;
constexpr double kCircuitSourceOhms = 40.0;
constexpr double kCircuitCurrentVPerA = 15.0;    // ch 5 CIRCUIT_I
constexpr double kCheckPointClosedVolts = 0.12;  // ch 4 with the relay check loop closed (~100 counts)
// ch 4 single-sample levels of the extension-lead polarity check, in counts.
constexpr int kPolarityShortCounts = 10;
constexpr int kPolarityOpenCounts = 3800;
constexpr int kPolarityNormalCounts = 1500;
constexpr int kPolarityReversedCounts = 2850;

// Flash tester: one transformer, monitored on LIVE_V.
constexpr double kFlashVolts = 1500.0;         // at nominal mains
constexpr double kFlashCurrentVPerA = 1000.0;  // ch 14 FLASH_I (AC)
constexpr double kFlashBreakdownVolts = 2.0;
constexpr double kFlashBreakdownAmps = 3e-3;
// The transformer's current limit as a resistive load between live and earth
// sees it: 2.2 mA into 200 kohm, 7.5 uA into 200 Mohm.
constexpr double kFlashSourceOhms = 470e3;

// Substitute leakage source (bond transformer secondary).
constexpr double kSubstituteVolts = 40.0;  // at nominal mains
constexpr double kSubstituteSourceOhms = 10e3;
constexpr double kSubstituteVPerA = 500.0;  // ch 13 HI_SUBS_I (AC)

// Differential leakage / RCD current transformer on ch 15 LEAK_RCD_I.
constexpr double kLeakageLowRangeVPerA = 1000.0;  // pin 6 (CT_GAIN) low
constexpr double kLeakageHighRangeVPerA = 10.0;   // pin 6 high

// RCD test current: DAC word value (bits 0-7) x this = instantaneous amps.
// A 64-word rectified table of amplitude A gives about A x 0.3 mA RMS.
constexpr double kRcdAmpsPerDacStep = 0.8485e-3;

// The live test socket's supply: a load's resistance when cold is no lower
// than this fraction of its running impedance, so an L-N path below it is a
// fault beside the load; the fuse (16 A) blows at once on a current above
// kFuseBlowAmps, as a short circuit draws.
constexpr double kColdResistanceFraction = 0.1;
constexpr double kFuseBlowAmps = 20.0;

// Others.
constexpr double kBatteryCheckVolts = 3.1;          // ch 3 BATT_CHK (DC)
constexpr double kDacFullScaleVolts = 2.5;          // ch 10 RCD_OFFSET shows DAC channel 1
constexpr double kRelayCheckFittedHighVolts = 3.5;  // ch 20 with pin 14 high, leakage hardware fitted
constexpr double kRelayCheckLowVolts = 0.5;

}  // namespace sim::scales
