// The driver's life: its states and their console lines, the start that
// waits for the USB monitor's resources, the end, the key's presence, every
// operation without a key or before the start, the key pulled while idle and
// the production test of the port.
#include <fstream>
#include <functional>
#include <sstream>

#include "core/KeypadAccess.h"
#include "core/MoxEvents.h"
#include "core/MoxSystemFunctions.h"
#include "measurement/FUSE.h"
#include "platform/vfs/Vfs.h"
#include "tests/support/CaseName.h"
#include "tests/support/Command.h"
#include "tests/usbkey/UsbKeyFixture.h"

namespace usbkeytest {
namespace {

// Every operation, called as the screens call them.
struct Operation {
    const char* name;
    std::function<int()> run;
};

void PrintTo(const Operation& op, std::ostream* os) {
    *os << op.name;
}

std::vector<Operation> operations() {
    return {
        {"backup", [] { return Driver::getInstance().exportAssetDatabase(MoxString("save1")); }},
        {"copy a file", [] { return Driver::getInstance().copyFileToKey(MoxString(kAssetFile), MoxString("log1")); }},
        {"restore", [] { return Driver::getInstance().restoreAssetDatabase(MoxString("save1")); }},
        {"list",
         [] {
             static char names[Driver::kListBufferSize];
             return Driver::getInstance().listDatabaseFiles(names);
         }},
        {"csv", [] { return Driver::getInstance().exportCsv(MoxString("out1")); }},
        {"production test", [] { return Driver::getInstance().runProductionTest(); }},
    };
}

// The lines in `out` that name the driver, in their order.
std::vector<std::string> driverLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("MoxUsbMassStorageDriver", 0) == 0) lines.push_back(line);
    return lines;
}

using KeyDriverStates = UsbKeyTest;

TEST_F(KeyDriverStates, EachStateIsEnteredWithItsLine) {
    Driver::resetInstance();
    testing::internal::CaptureStdout();
    EXPECT_EQ(driver().currentState(), Driver::IdleState);
    startDriver();
    EXPECT_EQ(driver().currentState(), Driver::Running);
    ASSERT_TRUE(driver().gen(new EvShutdown()));
    EXPECT_TRUE(runUntil([] { return driver().currentState() == Driver::ShutdownState; }));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(driverLines(out),
              (std::vector<std::string>{"MoxUsbMassStorageDriver IdleState", "MoxUsbMassStorageDriver Init",
                                        "MoxUsbMassStorageDriver Running", "MoxUsbMassStorageDriver ShutdownState"}))
        << out;
}

TEST_F(KeyDriverStates, AfterTheEndEveryOperationFailsAndTheKeyIsStillSeen) {
    plug(makeImage(Kind::Fat12));
    startDriver();
    ASSERT_TRUE(driver().gen(new EvShutdown()));
    ASSERT_TRUE(runUntil([] { return driver().currentState() == Driver::ShutdownState; }));
    EXPECT_FALSE(driver().isRunning());
    for (const Operation& op : operations()) EXPECT_EQ(op.run(), Driver::Failure) << op.name;
    // A second start changes nothing: the state is final.
    driver().gen(new EvStart());
    runFor(100);
    EXPECT_EQ(driver().currentState(), Driver::ShutdownState);
    EXPECT_EQ(driver().getKeyPresence(), Driver::Done);
    EXPECT_FALSE(keyMounted());
    pull();
    EXPECT_EQ(driver().getKeyPresence(), Driver::NoKey);
}

TEST_F(KeyDriverStates, BeforeTheStartEveryOperationFails) {
    plug(makeImage(Kind::Fat12));
    EXPECT_EQ(driver().currentState(), Driver::IdleState);
    // The production-test window asks for the key before any start.
    EXPECT_EQ(driver().getKeyPresence(), Driver::Done);
    for (const Operation& op : operations()) EXPECT_EQ(op.run(), Driver::Failure) << op.name;
    EXPECT_FALSE(keyMounted());
    EXPECT_EQ(beeps.load(), 0);
}

class KeyEveryOperation : public UsbKeyTest, public ::testing::WithParamInterface<Operation> {};

TEST_P(KeyEveryOperation, WithoutAKeyGivesTwoAndMountsNothing) {
    startDriver();
    EXPECT_EQ(driver().getKeyPresence(), Driver::NoKey);
    EXPECT_EQ(GetParam().run(), Driver::NoKey);
    EXPECT_FALSE(keyMounted());
    // A key that was mounted and has gone, unnoticed so far: unmounted.
    plug(makeImage(Kind::Fat16));
    char names[Driver::kListBufferSize];
    ASSERT_EQ(driver().listDatabaseFiles(names), Driver::NoDatabaseFile);
    ASSERT_TRUE(keyReadOnly());
    key->pull();  // and an operation at once, whether the key change was seen yet or not
    EXPECT_EQ(GetParam().run(), Driver::NoKey);
    EXPECT_TRUE(keyUnmountedSoon());
    EXPECT_EQ(beeps.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(UsbKey, KeyEveryOperation, ::testing::ValuesIn(operations()), testsupport::CaseName());

TEST_F(KeyDriverStates, AKeyPulledWhileIdleIsUnmountedByTheKeyChange) {
    const std::string image = makeImage(Kind::Fat32);
    plug(image);
    startDriver();
    char names[Driver::kListBufferSize];
    ASSERT_EQ(driver().listDatabaseFiles(names), Driver::NoDatabaseFile);
    ASSERT_TRUE(keyReadOnly());
    key->pull();
    EXPECT_TRUE(keyUnmountedSoon());
    // A key plugged in is not mounted until an operation needs it.
    plug(image);
    runFor(200);
    EXPECT_FALSE(keyMounted());
    EXPECT_EQ(driver().exportAssetDatabase(MoxString("again")), Driver::Done);
    EXPECT_TRUE(keyReadOnly());
    EXPECT_EQ(driver().currentState(), Driver::Running);
}

// A test in progress has switched key input and fuse monitoring off; the key
// pulled meanwhile, idle or in the middle of an operation, is unmounted and
// leaves both off.
TEST_F(KeyDriverStates, AKeyPulledDuringATestLeavesKeyInputAndFuseMonitoringOff) {
    const std::string image = makeImage(Kind::Fat12);
    plug(image);
    startDriver();
    char names[Driver::kListBufferSize];
    ASSERT_EQ(driver().listDatabaseFiles(names), Driver::NoDatabaseFile);
    MoxSystemFunctions& functions = MoxSystemFunctions::get();
    functions.enableKeys(false);
    functions.enableFuseMonitoring(false);
    ASSERT_FALSE(KeypadAccess::keysEnabled());
    ASSERT_FALSE(FUSE::isEnabled());
    key->pull();
    EXPECT_TRUE(keyUnmountedSoon());
    EXPECT_FALSE(KeypadAccess::keysEnabled()) << "idle";
    EXPECT_FALSE(FUSE::isEnabled()) << "idle";
    // Pulled in the middle of an operation: the operation's end unmounts it.
    functions.enableKeys(false);
    functions.enableFuseMonitoring(false);
    plug(image);
    key->pullAtBlockRequest(3);
    EXPECT_EQ(driver().exportAssetDatabase(MoxString("during")), Driver::Failure);
    EXPECT_TRUE(keyUnmountedSoon());
    EXPECT_FALSE(KeypadAccess::keysEnabled()) << "operation";
    EXPECT_FALSE(FUSE::isEnabled()) << "operation";
    functions.enableKeys(true);
    functions.enableFuseMonitoring(true);
}

// The user pulls the key during a CSV export and plugs another: the export
// fails, and nothing of the first key's volume is written to the other one.
TEST_F(KeyDriverStates, AnotherKeyPluggedDuringAnOperationGetsNothingWritten) {
    const std::string first = makeImage(Kind::Fat16, "first.img");
    const std::string second = makeImage(Kind::Fat16, "second.img");
    toolWrite(second, pattern(100000, 61), "OWNER.BIN");
    {
        // Keys of their own have volume serial numbers of their own.
        std::fstream f(second, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(39);
        f.write("\x21\x43\x65\x07", 4);
    }
    const std::string before = testsupport::readAll(second);
    plug(first);
    startDriver();
    Driver::setCsvWriter([&](int fd, bool) {
        const std::string line = "\"a line of the export\",1,2,3\r\n";
        for (int i = 0; i < 20; ++i)
            if (vfs::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 4;
        key->pull();
        runFor(300);
        key->plug(second);
        runFor(300);
        for (int i = 0; i < 20; ++i) vfs::write(fd, line.data(), line.size());
        return 1;
    });
    EXPECT_EQ(driver().exportCsv(MoxString("swapped")), Driver::Failure);
    EXPECT_EQ(beeps.load(), 0);
    EXPECT_TRUE(testsupport::readAll(second) == before);
    // The next operation reads the other key afresh.
    EXPECT_EQ(driver().runProductionTest(), Driver::Done);
    EXPECT_EQ(toolList(second), "::/OWNER.BIN\n");
    std::string out;
    EXPECT_EQ(fsck(second, &out), 0) << out;
    Driver::setCsvWriter(nullptr);
}

// ---- the start waits for the USB monitor ------------------------------------------

class KeyLateMonitor : public UsbKeyTest {
protected:
    bool servesKey() override { return false; }
};

TEST_F(KeyLateMonitor, TheStartWaitsForTheKeysResources) {
    ASSERT_TRUE(driver().gen(new EvStart()));
    runFor(3500);
    EXPECT_EQ(driver().currentState(), Driver::Init);
    EXPECT_EQ(driver().getKeyPresence(), Driver::Failure);
    key = std::make_unique<testsupport::ServedKey>(target->password());
    ASSERT_TRUE(key->ok());
    ASSERT_TRUE(runUntil([] { return driver().isRunning(); }, 3000));
    plug(makeImage(Kind::Fat12));
    EXPECT_EQ(driver().exportAssetDatabase(MoxString("late")), Driver::Done);
}

TEST_F(KeyLateMonitor, WithoutThemTheDriverEnds) {
    ASSERT_TRUE(driver().gen(new EvStart()));
    ASSERT_TRUE(runUntil([] { return driver().currentState() == Driver::ShutdownState; }, 20000));
    EXPECT_EQ(driver().exportAssetDatabase(MoxString("none")), Driver::Failure);
    EXPECT_EQ(driver().getKeyPresence(), Driver::Failure);
}

// ---- the production test of the port -------------------------------------------------

using KeyProductionTest = UsbKeyTest;

TEST_F(KeyProductionTest, WritesReadsBackAndRemovesItsFile) {
    const std::string image = makeImage(Kind::Fat12);
    toolWrite(image, "kept", "KEEP.TXT");
    plug(image);
    startDriver();
    EXPECT_EQ(driver().runProductionTest(), Driver::Done);
    EXPECT_EQ(beeps.load(), 1);
    EXPECT_TRUE(keyReadOnly());
    EXPECT_EQ(toolList(image), "::/KEEP.TXT\n");
    std::string out;
    EXPECT_EQ(fsck(image, &out), 0) << out;
    // And again on a key that is left read-only now.
    EXPECT_EQ(driver().runProductionTest(), Driver::Done);
    EXPECT_EQ(toolList(image), "::/KEEP.TXT\n");
}

// A key that loses bits: the text read back from the key is not the text written.
TEST_F(KeyProductionTest, AKeyThatSpoilsWhatItStoresFails) {
    const std::string image = makeImage(Kind::Fat12);
    plug(image);
    startDriver();
    key->spoilWritesContaining("production test");
    EXPECT_EQ(driver().runProductionTest(), Driver::Failure);
    EXPECT_EQ(beeps.load(), 0);
    key->spoilWritesContaining("");
    EXPECT_EQ(toolList(image), "");
}

TEST_F(KeyProductionTest, AWriteProtectedKeyFails) {
    const std::string image = makeImage(Kind::Fat16);
    const std::string before = testsupport::readAll(image);
    plug(image, false);
    startDriver();
    EXPECT_EQ(driver().runProductionTest(), Driver::Failure);
    EXPECT_EQ(beeps.load(), 0);
    EXPECT_TRUE(testsupport::readAll(image) == before);
    EXPECT_EQ(toolList(image), "");
}

TEST_F(KeyProductionTest, AFullKeyFailsAndKeepsNoFile) {
    const std::string image = makeImage(Kind::Fat12);
    // Every free cluster taken (mdir tells how many bytes are free).
    std::string listing;
    testsupport::runCommand("mdir -i '" + image + "' ::/", &listing);
    const size_t at = listing.find(" bytes free");
    ASSERT_NE(at, std::string::npos) << listing;
    size_t start = listing.rfind('\n', at) + 1;
    std::string number;
    for (size_t i = start; i < at; ++i)
        if (listing[i] >= '0' && listing[i] <= '9') number += listing[i];
    toolWrite(image, pattern(std::stoul(number), 3), "FULL.BIN");
    plug(image);
    startDriver();
    EXPECT_EQ(driver().runProductionTest(), Driver::Failure);
    EXPECT_EQ(toolList(image), "::/FULL.BIN\n");
    std::string out;
    EXPECT_EQ(fsck(image, &out), 0) << out;
}

}  // namespace
}  // namespace usbkeytest
