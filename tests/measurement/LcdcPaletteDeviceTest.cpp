// The palette holder: one configuration record while anybody uses it.
#include <gtest/gtest.h>

#include <memory>

#include "measurement/LcdcPaletteDevice.h"
#include "tests/measurement/FakeConfigRecord.h"
#include "tests/support/SimTarget.h"

namespace {

using measurementtest::FakeConfigRecord;

TEST(LcdcPaletteDevice, TheRecordLivesFromTheFirstAcquireToTheLastRelease) {
    testsupport::SimTarget target;
    auto record = std::make_shared<FakeConfigRecord>();
    record->registers = {{2, 1}, {42, 0x300}};
    target.server().addDevice("ConfigIODevice", record);

    EXPECT_EQ(LcdcPaletteDevice::write(0, 1), 1);  // nobody holds it yet
    ASSERT_EQ(LcdcPaletteDevice::acquire(), 0);
    const int readsOfOneRecord = record->statusReads();
    ASSERT_EQ(LcdcPaletteDevice::acquire(), 0);
    EXPECT_EQ(record->statusReads(), readsOfOneRecord);  // the second user shares the record
    EXPECT_EQ(LcdcPaletteDevice::useCount(), 2);
    LcdcPaletteDevice::release();
    EXPECT_EQ(LcdcPaletteDevice::write(7, 0x0017), 0);
    LcdcPaletteDevice::release();
    EXPECT_EQ(LcdcPaletteDevice::useCount(), 0);
    EXPECT_EQ(LcdcPaletteDevice::write(8, 1), 1);  // gone with the last user
    LcdcPaletteDevice::release();                  // one too many changes nothing
    EXPECT_EQ(LcdcPaletteDevice::useCount(), 0);
    EXPECT_EQ(record->writes(), (std::vector<std::pair<Value, Value>>{{0x307, 0x0017}}));

    // Acquired anew, the record is read anew.
    ASSERT_EQ(LcdcPaletteDevice::acquire(), 0);
    EXPECT_EQ(record->statusReads(), 2 * readsOfOneRecord);
    record->refusedWrites = {0x300 + 1};
    EXPECT_EQ(LcdcPaletteDevice::write(1, 5), IllegalRegisterNumber);
    LcdcPaletteDevice::release();
}

TEST(LcdcPaletteDevice, WithoutTheRecordAcquireFailsAndCountsNobody) {
    testsupport::SimTarget target;
    EXPECT_EQ(LcdcPaletteDevice::acquire(), 1);
    EXPECT_EQ(LcdcPaletteDevice::useCount(), 0);
    EXPECT_EQ(LcdcPaletteDevice::write(0, 0), 1);
}

}  // namespace
