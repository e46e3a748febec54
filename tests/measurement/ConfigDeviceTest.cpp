// The hardware configuration record as ConfigDevice reads it: from the
// simulated board, and from records of the tests' own with chosen values
// and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "measurement/ConfigDevice.h"
#include "sim/board/Board.h"
#include "tests/measurement/FakeConfigRecord.h"
#include "tests/support/SimTarget.h"

namespace {

using measurementtest::FakeConfigRecord;

// Each test starts with the default record already built but not installed. It makes its changes
// to the record, calls install(), and only then constructs the ConfigDevice, so that the reads
// meet the prepared values and failures.
class ConfigDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override { target.reset(); }
    // A new target with the default record (not yet installed).
    void fresh() {
        // Dropping the old target first keeps two from existing at once. A plain assignment would
        // construct the new one while the old one was still alive.
        target.reset();
        target = std::make_unique<testsupport::SimTarget>();
        record = std::make_shared<FakeConfigRecord>();
        // Texts 1 to 7 read "T1" to "T7", all different, so a text that lands in the wrong field
        // shows up.
        for (Value k = 1; k <= 7; ++k) record->texts[k] = "T" + std::to_string(k);
        // Register 2 is nonzero, which makes the record count as configured, and register 5 is 0,
        // which leaves the extended registers out. Register 42 supplies the extension base, here
        // 0x200.
        record->registers = {{2, 1},    {3, 0x13}, {4, 0x14}, {5, 0},     {6, 0x66},
                             {7, 0x07}, {8, 2},    {9, 0x99}, {42, 0x200}};
        // The extended values differ from the plain registers they can stand in for: 0xE2 against
        // 0x07 for register 7, and 1 against 2 for the family. The result therefore tells which
        // source was used.
        record->extended = {{1, 0xE1}, {2, 0xE2}, {3, 1}};
    }
    // The fixture keeps its own pointer to the record, so a test can still refuse writes or look
    // at the writes made after the device is installed.
    void install() { target->server().addDevice("ConfigIODevice", record); }

    std::unique_ptr<testsupport::SimTarget> target;
    std::shared_ptr<FakeConfigRecord> record;
};

// The rows below fill this by position, so the order of the fields matters. The types carry the
// widths to which the values are expected to be cut.
struct Expected {
    bool configured;
    uint8_t reg3, reg4;
    uint16_t reg5, ext1, reg6;
    uint8_t reg7, family;
    uint16_t reg9;
    uint32_t extensionBase;
};

// The setup changes a fresh default record, so a row states only how it differs from the plain
// one.
struct RecordCase {
    const char* name;
    std::function<void(FakeConfigRecord&)> setup;
    Expected expected;
};

// When register 2 is 0 or unreadable, every field up to reg9 is expected to be 0, while the
// extension base still comes through as 0x200.
const RecordCase kRecordCases[] = {
    {"plain record", [](FakeConfigRecord&) {}, {true, 0x13, 0x14, 0, 0, 0x66, 7, 2, 0x99, 0x200}},
    {"register 2 reads 0: family 0 although register 8 holds 2",
     [](FakeConfigRecord& r) { r.registers[2] = 0; },
     {false, 0, 0, 0, 0, 0, 0, 0, 0, 0x200}},
    {"register 2 unreadable",
     [](FakeConfigRecord& r) { r.failingRegisters = {2}; },
     {false, 0, 0, 0, 0, 0, 0, 0, 0, 0x200}},
    {"extended registers: readable 7 and 8 win",
     [](FakeConfigRecord& r) { r.registers[5] = 1; },
     {true, 0x13, 0x14, 1, 0xE1, 0x66, 7, 2, 0x99, 0x200}},
    {"extended registers: register 8 unreadable, family from extended 3",
     [](FakeConfigRecord& r) {
         r.registers[5] = 1;
         // Register 8 would have given 2. With it unreadable and register 5 at 1, extended
         // register 3 gives family 1.
         r.failingRegisters = {8};
     },
     {true, 0x13, 0x14, 1, 0xE1, 0x66, 7, 1, 0x99, 0x200}},
    {"extended registers: 7 and 8 unreadable",
     [](FakeConfigRecord& r) {
         r.registers[5] = 1;
         r.failingRegisters = {7, 8};
     },
     {true, 0x13, 0x14, 1, 0xE1, 0x66, 0xE2, 1, 0x99, 0x200}},
    {"extended registers unreadable as well",
     [](FakeConfigRecord& r) {
         r.registers[5] = 1;
         r.failingRegisters = {7, 8};
         // With neither source readable, reg7, the family and ext1 all fall to 0, yet the record
         // still counts as configured.
         r.failingExtended = {1, 2, 3};
     },
     {true, 0x13, 0x14, 1, 0, 0x66, 0, 0, 0x99, 0x200}},
    {"register 8 unreadable without extended registers",
     [](FakeConfigRecord& r) { r.failingRegisters = {8}; },
     {true, 0x13, 0x14, 0, 0, 0x66, 7, 0, 0x99, 0x200}},
    {"16-bit reads kept in each field's width",
     [](FakeConfigRecord& r) {
         // Register 3 goes into 8 bits, so 0x1FF becomes 0xFF, and 0x102 in register 8 becomes
         // family 2. The 16-bit read turns 0x12345 into 0x2345.
         r.registers[3] = 0x1FF;
         r.registers[6] = 0x12345;
         r.registers[8] = 0x102;
         // The extension base field is 32 bits wide, but the read keeps only 16 of them, so
         // 0x10200 arrives as 0x200.
         r.registers[42] = 0x10200;
     },
     {true, 0xFF, 0x14, 0, 0, 0x2345, 7, 2, 0x99, 0x200}},
    {"no extension block",
     [](FakeConfigRecord& r) { r.registers.erase(42); },
     {true, 0x13, 0x14, 0, 0, 0x66, 7, 2, 0x99, 0}},
};

TEST_F(ConfigDeviceTest, ReadsTheRecordsFieldsAndTheFamilyCode) {
    for (const RecordCase& c : kRecordCases) {
        SCOPED_TRACE(c.name);
        // Without a fresh target and record, the changes of one row would carry over into the
        // next.
        fresh();
        c.setup(*record);
        install();
        ConfigDevice dev;
        // A failure here ends the whole loop, whereas the EXPECT checks below let the remaining
        // rows run.
        ASSERT_TRUE(dev.isOk());
        const ConfigDevice::Record& r = dev.getRecord();
        const Expected& e = c.expected;
        EXPECT_EQ(r.configured, e.configured);
        EXPECT_EQ(r.reg3, e.reg3);
        EXPECT_EQ(r.reg4, e.reg4);
        EXPECT_EQ(r.reg5, e.reg5);
        EXPECT_EQ(r.ext1, e.ext1);
        EXPECT_EQ(r.reg6, e.reg6);
        EXPECT_EQ(r.reg7, e.reg7);
        EXPECT_EQ(r.familyCode, e.family);
        // The getter returns the derived family code, not the raw register: in the row where
        // register 2 is 0, register 8 still holds 2 but 0 is expected.
        EXPECT_EQ(dev.getConfigRegister8(), e.family);
        EXPECT_EQ(r.reg9, e.reg9);
        EXPECT_EQ(r.extensionBase, e.extensionBase);
        EXPECT_STREQ(dev.getText(7), "T7");
    }
}

TEST_F(ConfigDeviceTest, TextsAreCutToTheirFieldsAndAFailedReadClearsOnlyItsOwn) {
    record->texts[1] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    record->texts[5] = "0123456789012345678901234567890123456789";
    record->failingTexts = {3};
    install();
    ConfigDevice dev;
    EXPECT_STREQ(dev.getText(1), "ABCDEFGHIJKLMNO");                  // 15 characters
    EXPECT_STREQ(dev.getText(5), "0123456789012345678901234567890");  // 31 characters
    EXPECT_STREQ(dev.getText(2), "T2");
    // The whole field is compared, not just its first character, so bytes left behind the
    // terminator would be noticed.
    const char zeros[ConfigDevice::kShortTextSize] = {};
    EXPECT_EQ(std::memcmp(dev.getRecord().text3, zeros, sizeof zeros), 0);
    EXPECT_STREQ(dev.getText(4), "T4");
    EXPECT_STREQ(dev.getText(6), "T6");
    // Text numbers run from 1 to 7; a number on either side of that range gives an empty string.
    EXPECT_STREQ(dev.getText(0), "");
    EXPECT_STREQ(dev.getText(8), "");
}

TEST_F(ConfigDeviceTest, WritesGoToTheExtensionBlock) {
    install();
    ConfigDevice dev;
    EXPECT_EQ(dev.writeRegister(5, 0x7FFF), Success);
    // The key is the absolute address, base 0x200 plus register 6, because that is where the write
    // arrives.
    record->refusedWrites = {0x200 + 6};
    EXPECT_EQ(dev.writeRegister(6, 1), IllegalRegisterNumber);  // the kernel's code comes back
    // Register 5 was written at 0x200 + 5 = 0x205. The refused write leaves no entry.
    EXPECT_EQ(record->writes(), (std::vector<std::pair<Value, Value>>{{0x205, 0x7FFF}}));
}

TEST_F(ConfigDeviceTest, WithoutAnExtensionBlockNothingIsWritten) {
    // With no register 42 the extension base is 0, and writeRegister answers NotSupported without
    // sending anything to the device.
    record->registers.erase(42);
    install();
    ConfigDevice dev;
    EXPECT_EQ(dev.writeRegister(0, 0x7FFF), NotSupported);
    EXPECT_TRUE(record->writes().empty());
}

TEST_F(ConfigDeviceTest, WithoutTheDeviceEverythingIsZero) {
    ConfigDevice dev;  // nothing registered under the name
    EXPECT_FALSE(dev.isOk());
    EXPECT_EQ(dev.getConfigRegister8(), 0);
    EXPECT_EQ(dev.writeRegister(0, 1), NotSupported);
    const ConfigDevice::Record zero{};
    EXPECT_EQ(std::memcmp(&dev.getRecord(), &zero, sizeof zero), 0);
}

TEST_F(ConfigDeviceTest, TheBoardsRecordGivesItsFamilyAndPaletteBlock) {
    for (int family : {1, 2}) {
        SCOPED_TRACE(family);
        fresh();
        sim::BoardOptions options;
        options.family = family;
        auto board = sim::Board::install(target->server(), options);
        {
            // This device lives in its own block, so it is gone before the fault is set and a
            // second one reads the record anew.
            ConfigDevice dev;
            ASSERT_TRUE(dev.isOk());
            EXPECT_EQ(dev.getConfigRegister8(), family);
            EXPECT_TRUE(dev.getRecord().configured);
            EXPECT_STREQ(dev.getText(1), "MOX-BOARD");
            EXPECT_STREQ(dev.getText(5), "SIMULATED MEASUREMENT BOARD");
            EXPECT_EQ(dev.writeRegister(3, 0x001F), Success);
            // The palette holds three bytes per entry, so entry 3 starts at index 3 * 3 = 9. The
            // low five bits of 0x001F are all set, which gives 255 there.
            EXPECT_EQ(board->palette()[9], 255);  // entry 3 now pure red
            EXPECT_EQ(board->palette()[10], 0);
        }
        // The first request fails: the first text is cleared, the rest is read.
        ASSERT_EQ(board->failDevice("ConfigIODevice", 1, Failure), 0);
        ConfigDevice dev;
        EXPECT_STREQ(dev.getText(1), "");
        EXPECT_STREQ(dev.getText(2), "REV C");
        EXPECT_EQ(dev.getConfigRegister8(), family);
        // The board goes before the next round's fresh() destroys the target it was installed on.
        board.reset();
    }
}

}  // namespace
