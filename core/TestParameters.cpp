/*
 * Sets the starting values of the test records; the base constructor runs first and leaves the
 * kind Plain, then each derived constructor stores its own code.
 */
#include "core/TestParameters.h"

TestParameters::TestParameters() {
    reset();
}

// Also puts the kind back to Plain: a Bond record reset later reports 0, not 3, and keeps its test
// current.
void TestParameters::reset() {
    applianceClass = 0;
    supplyVoltage = 0;
    extensionLead = false;
    duration = 0;
    kind = Plain;
}

BondTestParameters::BondTestParameters() {
    setKind(Bond);
}
InsulationTestParameters::InsulationTestParameters() {
    setKind(Insulation);
}
OperationTestParameters::OperationTestParameters() {
    setOperationType(1);
    setKind(Operation);
}
PolarityTestParameters::PolarityTestParameters() {
    setKind(Polarity);
}
FlashTestParameters::FlashTestParameters() {
    setKind(Flash);
}
RcdTestParameters::RcdTestParameters() {
    setKind(Rcd);
}
