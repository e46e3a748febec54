/*
 * Checks what a test parameter record starts with, what reset() clears and keeps, and which kind
 * code and defaults each kind-specific type sets when constructed.
 */
#include <gtest/gtest.h>

#include "core/TestParameters.h"

TEST(TestParameters, NewRecordsAndReset) {
    TestParameters p;
    EXPECT_EQ(p.getApplianceClass() + p.getSupplyVoltage() + p.getOperationType() + p.getDuration() + p.getKind(), 0);
    EXPECT_FALSE(p.getExtensionLead());
    EXPECT_FALSE(p.getReverseLeakage());
    // Every setting gets a value other than its initial one, so a setting that reset() keeps can
    // be told from one it clears.
    p.setApplianceClass(1);
    p.setSupplyVoltage(3);
    p.setExtensionLead(true);
    p.setOperationType(2);
    p.setReverseLeakage(true);
    p.setDuration(5);
    p.setKind(4);
    p.reset();
    // Operation type and reverse leakage survive reset(); the other five go back to zero or false.
    EXPECT_EQ(p.getOperationType(), 2);
    EXPECT_TRUE(p.getReverseLeakage());
    EXPECT_EQ(p.getApplianceClass() + p.getSupplyVoltage() + p.getDuration() + p.getKind(), 0);
    EXPECT_FALSE(p.getExtensionLead());
}

TEST(TestParameters, KindsSetTheirCodeAndDefault) {
    EXPECT_EQ(BondTestParameters().getKind(), 3);
    EXPECT_EQ(BondTestParameters().getTestCurrent(), 0);
    EXPECT_EQ(InsulationTestParameters().getKind(), 4);
    EXPECT_EQ(OperationTestParameters().getKind(), 5);
    EXPECT_EQ(OperationTestParameters().getOperationType(), 1);
    EXPECT_EQ(PolarityTestParameters().getKind(), 9);
    EXPECT_EQ(FlashTestParameters().getKind(), 10);
    EXPECT_EQ(RcdTestParameters().getKind(), 11);
    EXPECT_EQ(RcdTestParameters().getRcdMode(), 2);
    FlashTestParameters f;
    int code = 2;
    f.setFlashVoltage(code);
    EXPECT_EQ(f.getFlashVoltage(), 2);
}
