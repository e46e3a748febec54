// The key's faults: each is recovered by reset recovery and a retry, or the
// request fails cleanly with its failure record and a reply; a key pulled or
// a transfer aborted in the middle still answers the request.
#include <cstring>

#include "platform/vfs/IODeviceBlockDevice.h"
#include "tests/support/CaseName.h"
#include "tests/usb_monitor/MonitorFixture.h"

namespace montest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace keyfaulttest {
namespace {

constexpr uint32_t kBlock = 512;
constexpr uint64_t kFirst = 40;
constexpr uint32_t kBytes = 8 * kBlock;

// What the spy changes in the status wrappers from the request on.
struct Rewrite {
    int status = -1;  // this status in `statusCount` wrappers (-1: the key's own)
    int staleTags = 0;
    int residues = 0;  // a residue of 512
    int statusCount = 1;
    int zeroResidues = 0;  // a residue of 0 whatever was moved
};

struct FaultCase {
    std::string name;
    bool write;
    std::vector<std::vector<std::string>> faults;  // the key's commands, given just before the request
    Rewrite rewrite;                               // of the status wrappers
    Error answer;
    int resets;      // reset recoveries the request cost
    bool usable;     // the key serves the next request (otherwise it offers no block size)
    bool exhausted;  // "Retries Exhausted" said
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyFaults : public MonitorTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(KeyFaults, AreRecoveredOrFailCleanly) {
    const FaultCase& c = GetParam();
    const std::string image = makeImage("key.img", 256);
    auto key = plugKey(image);
    ASSERT_TRUE(waitReady()) << logText();
    ASSERT_EQ(readBlocks(0, kBlock).completion, Success);  // past the start-up checks
    int resetsBefore = 0;
    onTarget([&] {
        for (const auto& words : c.faults) {
            std::string answer;
            EXPECT_EQ(key->key().command(words, answer), 0) << answer;
        }
        if (c.rewrite.status >= 0) {
            key->cswStatus = c.rewrite.status;
            key->cswStatusCount = c.rewrite.statusCount;
        }
        key->staleTags = c.rewrite.staleTags;
        key->residues = c.rewrite.residues;
        key->zeroResidues = c.rewrite.zeroResidues;
        resetsBefore = key->resets;
    });
    const std::vector<uint8_t> before = imageBytes(image, kFirst * kBlock, kBytes);
    const std::vector<uint8_t> bytes = pattern(kBytes, 3);
    BlockResult r = c.write ? writeBlocks(kFirst, bytes) : readBlocks(kFirst, kBytes);
    EXPECT_EQ(r.completion, c.answer) << ErrorString(r.completion) << "\n" << logText();
    const uint32_t done = c.write ? 2 : 1, failed = c.write ? 14 : 13;
    if (c.answer == Success) {
        EXPECT_EQ(r.record, (std::array<uint32_t, 4>{done, 0, kBytes, kFirst}));
        if (c.write) {
            EXPECT_EQ(imageBytes(image, kFirst * kBlock, kBytes), bytes);
        } else {
            EXPECT_EQ(r.data, before) << "the data read is the key's, never stale bytes";
        }
    } else {
        EXPECT_EQ(r.record, (std::array<uint32_t, 4>{failed, 2, kBytes, kFirst}));
    }
    int resets = 0;
    onTarget([&] { resets = key->resets - resetsBefore; });
    EXPECT_EQ(resets, c.resets);
    EXPECT_EQ(countLog("Retries Exhausted"), c.exhausted ? 1 : 0) << logText();

    onTarget([&] {
        std::string answer;
        key->key().command({"media-error", "clear"}, answer);
    });
    BlockResult next = readBlocks(100, kBlock);
    if (c.usable) {
        EXPECT_EQ(next.completion, Success) << logText();
        EXPECT_EQ(next.data, imageBytes(image, 100 * kBlock, kBlock));
    } else {
        EXPECT_EQ(next.completion, Failure);
    }
    if (!c.usable) {
        // Not ready, or given up: no medium offered until the key is plugged again.
        Value size = 1;
        EXPECT_EQ(readRegister(9, &size), Success);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(readRegister(16, &size), Success);
        EXPECT_EQ(size, 0u);
    }
}

const FaultCase kFaultCases[] = {
    {"a stall on the data in", false, {{"stall", "in", "1"}}, {}, Success, 1, true, false},
    {"a stall on the bulk out", true, {{"stall", "out", "1"}}, {}, Success, 1, true, false},
    {"a wrapper with a bad signature", false, {{"bad-csw", "1"}}, {}, Success, 1, true, false},
    {"a wrapper with an older tag", false, {}, {-1, 1}, Success, 1, true, false},
    // Only the two low bits of the status count: 4 is good, nothing is retried.
    {"a wrapper with status 4", false, {}, {4}, Success, 0, true, false},
    {"a phase error", true, {}, {2}, Success, 1, true, false},
    {"a wrapper that says data was not moved", false, {}, {-1, 0, 1}, Success, 1, true, false},
    {"a failed command whose sense allows a retry", false, {}, {1}, Success, 0, true, false},
    {"half the data sent", false, {{"short-read", "1"}}, {}, Success, 1, true, false},
    {"half the data sent every time", false, {{"short-read", "5"}}, {}, Failure, 5, true, false},
    // Only the transfer's length tells: the status says every byte was moved.
    {"half the data sent with a status that says all",
     false,
     {{"short-read", "1"}},
     {-1, 0, 0, 1, 1},
     Success,
     1,
     true,
     false},
    // The key ends the data stage of a failing command with a stall: five attempts.
    {"a media error on read", false, {{"media-error", "read", "42"}}, {}, Failure, 5, true, false},
    {"a media error on write", true, {{"media-error", "write", "47"}}, {}, Failure, 5, true, false},
    {"not ready after a failed transfer",
     false,
     {{"stall", "in", "1"}, {"not-ready", "1"}},
     {},
     Failure,
     1,
     false,
     false},
    // Every TEST UNIT READY after the recovery fails (and the senses between them).
    {"a readiness check after a recovery that never passes",
     false,
     {{"stall", "in", "1"}},
     {1, 0, 0, 9},
     Failure,
     1,
     false,
     true},
    // Every TEST UNIT READY after the recovery answered with a status that is
    // neither good nor a phase error: five attempts, then the key is given up.
    {"a readiness check that keeps answering status 3",
     false,
     {{"stall", "in", "1"}},
     {3, 0, 0, 1000},
     Failure,
     1,
     false,
     true},
    {"a readiness check that keeps answering status 5",
     false,
     {{"stall", "in", "1"}},
     {5, 0, 0, 1000},
     Failure,
     1,
     false,
     true},
    {"a readiness check that keeps answering status 255",
     false,
     {{"stall", "in", "1"}},
     {255, 0, 0, 1000},
     Failure,
     1,
     false,
     true},
    {"bad wrappers that do not end", false, {{"bad-csw", "1000"}}, {}, Failure, 1, false, false},
    {"a stall that does not end", false, {{"stall", "in", "1000"}}, {}, Failure, 3, false, true},
};

INSTANTIATE_TEST_SUITE_P(UsbKey, KeyFaults, ::testing::ValuesIn(kFaultCases), testsupport::CaseName());

TEST_F(MonitorTest, AKeyNotReadyWhenPluggedIsNotUsed) {
    plugKey(makeImage("key.img", 64), {{"not-ready", "1"}});
    const Time limit = TimeFromMilliseconds(1000);
    ASSERT_EQ(TimedWaitForSemaphore(keySemaphore, &limit), Success);
    SleepMilliseconds(200);
    Value size = 1;
    EXPECT_EQ(readRegister(9, &size), Success);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(countLog("Sector Size Setup*"), 0);
    EXPECT_EQ(readBlocks(0, kBlock).completion, Failure);
}

// ---- A request in the middle of which the key goes ----------------------------------------------

struct PullCase {
    std::string name;
    bool write;
    int atData;  // pulled at this data transfer of the request
};

void PrintTo(const PullCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyPulled : public MonitorTest, public ::testing::WithParamInterface<PullCase> {};

TEST_P(KeyPulled, TheRequestIsAnsweredAndTheNextKeyWorks) {
    const PullCase& c = GetParam();
    const std::string image = makeImage("key.img", 512);
    int port = 0;
    auto key = plugKey(image, {}, &port);
    ASSERT_TRUE(waitReady()) << logText();
    ASSERT_EQ(readBlocks(0, kBlock).completion, Success);
    onTarget([&] {
        key->dataTransfers = 0;
        key->unplugAtData = c.atData;
    });
    const uint32_t bytes = 128 * kBlock;
    BlockResult r = c.write ? writeBlocks(200, pattern(bytes, 8)) : readBlocks(200, bytes);
    EXPECT_EQ(r.completion, Failure) << logText();
    EXPECT_EQ(r.record, (std::array<uint32_t, 4>{c.write ? 14u : 13u, 2, bytes, 200}));
    ASSERT_TRUE(runUntil([&] { return semaphoreCount() == 3; }, 1000)) << "one release by the plug, two by the pull";
    EXPECT_EQ(readBlocks(0, kBlock).completion, Failure) << "no key";

    plugKey(image);
    ASSERT_TRUE(waitReady()) << logText();
    BlockResult again = readBlocks(200, bytes);
    EXPECT_EQ(again.completion, Success);
    EXPECT_EQ(again.data, imageBytes(image, 200 * kBlock, bytes));
    EXPECT_EQ(semaphoreCount(), 4u);
}

const PullCase kPullCases[] = {
    {"pulled in the middle of a read", false, 5},
    {"pulled in the middle of a write", true, 9},
    {"pulled at the first chunk of a read", false, 1},
};

INSTANTIATE_TEST_SUITE_P(UsbKey, KeyPulled, ::testing::ValuesIn(kPullCases), testsupport::CaseName());

TEST_F(MonitorTest, Register49AbortsTheRunningTransferAndItIsAnswered) {
    const std::string image = makeImage("key.img", 512);
    auto key = plugKey(image);
    ASSERT_TRUE(waitReady()) << logText();
    ASSERT_EQ(readBlocks(0, kBlock).completion, Success);
    const uint32_t bytes = 128 * kBlock;
    onTarget([&] { key->dataTransfers = 0; });
    ASSERT_EQ(startRead(300, bytes), Success);
    // In the middle of the data stage.
    ASSERT_TRUE(runUntil(
        [&] {
            int n = 0;
            onTarget([&] { n = key->dataTransfers; });
            return n >= 2;
        },
        100));
    Value unused = 0;
    EXPECT_EQ(readRegister(49, &unused), Success);
    BlockResult r = finish(bytes, true);
    EXPECT_EQ(r.completion, Failure);
    EXPECT_EQ(r.record, (std::array<uint32_t, 4>{13, 2, bytes, 300}));
    int transfers = 0;
    onTarget([&] { transfers = key->dataTransfers; });
    EXPECT_LT(transfers, 16) << "the read did not run to its end";
    // Reset recovery, and the key goes on.
    BlockResult next = readBlocks(300, bytes);
    EXPECT_EQ(next.completion, Success) << logText();
    EXPECT_EQ(next.data, imageBytes(image, 300 * kBlock, bytes));
    int resets = 0;
    onTarget([&] { resets = key->resets; });
    EXPECT_EQ(resets, 1);
}

// ---- A transfer that does not end ----------------------------------------------------------------

// The key holds a status wrapper (as a key that hangs) while a request waits
// in one of the driver's steps.
struct StuckCase {
    std::string name;
    std::vector<std::vector<std::string>> faults;  // the key's commands, given just before the request
    int status;                                    // the status of the request's first wrapper (-1: the key's own)
    bool unitAttention;                            // the next TEST UNIT READY fails with UNIT ATTENTION
    int heldAfter;                                 // the opcode whose status wrapper is held
};

void PrintTo(const StuckCase& c, std::ostream* os) {
    *os << c.name;
}

class StuckTransfer : public MonitorTest, public ::testing::WithParamInterface<StuckCase> {
protected:
    std::shared_ptr<SpyKey> plugReadyKey() {
        image = makeImage("key.img", 512);
        auto key = plugKey(image);
        EXPECT_TRUE(waitReady()) << logText();
        EXPECT_EQ(readBlocks(0, kBlock).completion, Success);
        return key;
    }
    void hold(SpyKey& key) {
        const StuckCase& c = GetParam();
        onTarget([&] {
            for (const auto& words : c.faults) {
                std::string answer;
                EXPECT_EQ(key.key().command(words, answer), 0) << answer;
            }
            if (c.status >= 0) {
                key.cswStatus = c.status;
                key.cswStatusCount = 1;
            }
            key.unitAttention = c.unitAttention;
            key.holdStatusOf = c.heldAfter;
        });
    }
    bool holding(SpyKey& key) {
        bool held = false;
        onTarget([&] { held = key.holding; });
        return held;
    }
    // Lets the held wrapper go: the key recovers and serves a request again.
    void releaseAndReadAgain(SpyKey& key) {
        onTarget([&] { key.release(); });
        BlockResult next = readBlocks(300, 4 * kBlock);
        EXPECT_EQ(next.completion, Success) << logText();
        EXPECT_EQ(next.data, imageBytes(image, 300 * kBlock, 4 * kBlock));
        EXPECT_NE(taskState("UsbMonitor"), "halted") << logText();
    }

    std::string image;
};

TEST_P(StuckTransfer, Register49FailsTheRequestInAnyStep) {
    auto key = plugReadyKey();
    hold(*key);
    ASSERT_EQ(startRead(100, kBytes), Success);
    ASSERT_TRUE(runUntil([&] { return holding(*key); }, 2000)) << logText();
    Value unused = 0;
    ASSERT_EQ(readRegister(49, &unused), Success) << target->server().deadlockReport();
    BlockResult r = finish(kBytes, true);
    EXPECT_EQ(r.completion, Failure);
    EXPECT_EQ(r.record, (std::array<uint32_t, 4>{13, 2, kBytes, 100}));
    // The key is still held: the device answers, a request is refused as busy.
    Value size = 0;
    EXPECT_EQ(readRegister(9, &size), Success);
    EXPECT_EQ(readBlocks(100, kBlock, true).completion, TooManyOutstandingRequests);
    releaseAndReadAgain(*key);
}

// The main application's client gives a request up after ten seconds: the
// request ends in failure and the device goes on answering.
TEST_P(StuckTransfer, TheClientEndsItWithAFailureAndTheDeviceAnswers) {
    auto key = plugReadyKey();
    Error e = Success;
    auto client = vfs::IODeviceBlockDevice::open("UsbKeyDevice", &e);
    ASSERT_NE(client, nullptr) << ErrorString(e);
    hold(*key);
    std::vector<uint8_t> data(kBytes);
    EXPECT_EQ(client->read(100, 8, data.data()), Failure) << target->server().deadlockReport();
    EXPECT_TRUE(holding(*key));
    Value size = 0;
    EXPECT_EQ(readRegister(9, &size), Success) << target->server().deadlockReport();
    EXPECT_EQ(size, kBlock);
    onTarget([&] { key->release(); });
    // The failed request's completion was taken: the next one is the client's own.
    ASSERT_TRUE(waitReady());
    EXPECT_EQ(client->read(300, 8, data.data()), Success) << logText();
    EXPECT_EQ(data, imageBytes(image, 300 * kBlock, kBytes));
    EXPECT_NE(taskState("UsbMonitor"), "halted") << logText();
}

const StuckCase kStuckCases[] = {
    {"the status of the READ", {}, -1, false, 0x28},
    {"the TEST UNIT READY after a recovery", {{"stall", "in", "1"}}, -1, false, 0x00},
    {"the sense in the readiness check after a recovery", {{"stall", "in", "1"}}, -1, true, 0x03},
    {"the sense after a failed READ", {}, 1, false, 0x03},
};

INSTANTIATE_TEST_SUITE_P(UsbKey, StuckTransfer, ::testing::ValuesIn(kStuckCases), testsupport::CaseName());

}  // namespace
}  // namespace keyfaulttest
}  // namespace montest
