/*
 * Exercises three small value types without a fixture: a date and time record that pulls
 * out-of-range fields to the nearest limit, the hex text of an MD5 digest, and the feature flags
 * of six instrument models. The tests build their own objects and share no data, so their order
 * does not matter. The digest and model tests loop over a local table.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/DateTimeRecord.h"
#include "core/MD5.h"

TEST(DateTimeRecord, DefaultAndClampingSetters) {
    DateTimeRecord r;
    EXPECT_EQ(r.getWeekday(), 3);
    EXPECT_EQ(r.getDay(), 1);
    EXPECT_EQ(r.getMonth(), 0);
    EXPECT_EQ(r.getYear(), 1970);
    EXPECT_EQ(r.getHour() + r.getMinute() + r.getSecond() + r.getHundredths(), 0);
    // Days count from 1, so 0 is raised to 1 and 32 is lowered to 31.
    r.setDay(0);
    EXPECT_EQ(r.getDay(), 1);
    r.setDay(32);
    EXPECT_EQ(r.getDay(), 31);
    r.setHour(24);
    EXPECT_EQ(r.getHour(), 23);
    r.setHundredths(250);
    EXPECT_EQ(r.getHundredths(), 99);
    r.setMinute(60);
    EXPECT_EQ(r.getMinute(), 59);
    r.setSecond(61);
    EXPECT_EQ(r.getSecond(), 59);
    r.setMonth(12);
    EXPECT_EQ(r.getMonth(), 12);
    // The constructor clamps like the setters: 40 becomes day 31 and 30 becomes hour 23, while the
    // year 2026 passes unchanged.
    DateTimeRecord full(1, 40, 5, 2026, 30, 10, 20, 5);
    EXPECT_EQ(full.getDay(), 31);
    EXPECT_EQ(full.getHour(), 23);
    EXPECT_EQ(full.getYear(), 2026);
}

TEST(MD5, DigestsOfTheReferenceSuite) {
    struct Case {
        const char* in;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The longer inputs cross MD5's 64-byte block: 62 characters leave no room for the padding and
    // length, and 80 fill more than one block.
    for (const auto& c : cases) EXPECT_EQ(md5Hex(c.in), c.hex) << c.in;
}

#include "core/ModelCapabilities.h"

TEST(ModelCapabilities, FamiliesNumbersAndFeatures) {
    struct Case {
        ModelCapabilities caps;
        int family, number;
        bool bond, flash;
    } cases[] = {
        {Halvet(), 2, 1, false, false}, {Brisol(), 2, 2, true, false}, {Dorvan(), 2, 3, true, true},
        {Quorin(), 3, 4, false, false}, {Mirvet(), 3, 5, true, false}, {Ambrel(), 3, 6, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.caps.getFamily(), c.family);
        EXPECT_EQ(c.caps.getModelNumber(), c.number);
        EXPECT_EQ(c.caps.hasFeature(ModelCapabilities::EarthBond), c.bond) << c.number;
        EXPECT_EQ(c.caps.hasFeature(ModelCapabilities::Flash), c.flash) << c.number;
        for (int f : {2, 3, 4, 5, 6, 15, 16, 17}) EXPECT_TRUE(c.caps.hasFeature(f)) << c.number << " " << f;
        EXPECT_FALSE(c.caps.hasFeature(0));
        EXPECT_FALSE(c.caps.hasFeature(12));
        // Feature 13 follows the family, feature 11 goes with EarthBond.
        EXPECT_EQ(c.caps.hasFeature(13), c.family == 3);
        EXPECT_EQ(c.caps.hasFeature(11), c.bond);
    }
    // A default-built object has no model: even feature 2, which all six models have, is off.
    ModelCapabilities bare;
    EXPECT_EQ(bare.getFamily(), 0);
    EXPECT_EQ(bare.getModelNumber(), 0);
    EXPECT_FALSE(bare.hasFeature(2));
    EXPECT_FALSE(bare.hasFeature(18));
}
