// A bulk-only USB key on the monitor, used as the main application uses it:
// the registers, status kinds and answers of "UsbKeyDevice", the releases of
// "UsbKeySemaphore", block reads and writes, and the transport underneath.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tests/support/CaseName.h"
#include "tests/usb_monitor/MonitorFixture.h"

namespace montest {
namespace {

// Drives a simulated USB key through the monitor's device calls and compares the results with the
// image behind it. A table holds the cases that need one call each, and the tests after it run
// longer sequences, such as write, read back and pull. After a plug, a test waits for readiness
// before it expects blocks, or for the semaphore alone when it wants to act during the start-up
// checks. Transfers are judged from up to three sides: what the device call returns, what the
// image file holds, and which command wrappers and IN transfers the plugged key recorded, read
// inside onTarget.
constexpr uint32_t kBlock = 512;

// ---- Registers, status kinds and answers ---------------------------------------------------

enum class Op {
    ReadRegister,
    WriteRegister,
    ReadStatus,
    WriteStatus,
    ReadBlock,
    ReadBlockStarting,  // while the key's medium is being checked
    ReadExtended,
    WriteBuffers,
};

struct AnswerCase {
    std::string name;
    bool key;  // a key of 2000 blocks is plugged and ready
    Op op;
    // Its meaning follows op: 9 is a register for ReadRegister, 2 is a status kind for ReadStatus,
    // and 128 * kBlock is a length in bytes for ReadBlock. WriteBuffers does not use it.
    Value number;  // register, status kind, or the bytes of a block request
    Error answer;
    // Signed and wider than a register, so that -1 can stand beside every possible register value,
    // 0 included.
    int64_t value;  // what a register read gives (-1: not looked at)
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in
// failures. It has to stay in the namespace of AnswerCase, or the parameter is printed some other
// way.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceAnswers : public MonitorTest, public ::testing::WithParamInterface<AnswerCase> {};

// Runs one row: brings the key to the state the row asks for, makes the single call, and checks
// the answer. Rows without a key skip the plugging and call the device as it is.
TEST_P(DeviceAnswers, AsTheTableSays) {
    const AnswerCase& c = GetParam();
    if (c.key) {
        plugKey(makeImage("key.img", 2000));
        if (c.op == Op::ReadBlockStarting) {
            // The semaphore comes when the endpoints are held, before the checks.
            const Time limit = TimeFromMilliseconds(2000);
            ASSERT_EQ(TimedWaitForSemaphore(keySemaphore, &limit), Success);
        } else {
            // Waiting for readiness here keeps the start-up checks from turning an expected answer
            // into TooManyOutstandingRequests.
            ASSERT_TRUE(waitReady()) << logText();
        }
    }
    switch (c.op) {
        case Op::ReadRegister: {
            // Starts from a value that no row expects, so a read that answers Success without
            // storing anything fails the comparison below.
            Value value = 0xdeadbeef;
            EXPECT_EQ(readRegister(c.number, &value), c.answer);
            if (c.value >= 0) {
                EXPECT_EQ(value, static_cast<Value>(c.value));
            }
            break;
        }
        case Op::WriteRegister:
            EXPECT_EQ(writeRegister(c.number, 1), c.answer);
            break;
        case Op::ReadStatus: {
            char bytes[16] = {};
            EXPECT_EQ(readStatus(c.number, bytes, sizeof bytes), c.answer);
            if (c.answer == Success && c.number == 0) {
                // Seven bytes cover the six letters and the zero that ends the name.
                EXPECT_EQ(std::memcmp(bytes, "UsbKey", 7), 0);
            }
            // The key is ready by now, so its start-up commands have already run. The zeros show
            // that those commands leave no record and that only block requests do.
            if (c.answer == Success && c.number == 2) {
                const char zeros[16] = {};
                EXPECT_EQ(std::memcmp(bytes, zeros, 16), 0) << "no transaction yet";
            }
            break;
        }
        case Op::WriteStatus: {
            const uint32_t word = 0;
            EXPECT_EQ(WriteIODeviceStatus(device, c.number, &word, sizeof word), c.answer);
            break;
        }
        case Op::ReadExtended: {
            Value value = 0;
            EXPECT_EQ(ReadIODeviceExtendedRegister(device, c.number, 0, &value), c.answer);
            break;
        }
        case Op::WriteBuffers: {
            uint32_t word = 7;
            Buffer b{DataBuffer | LastBuffer, reinterpret_cast<Address>(&word), sizeof word, 0};
            EXPECT_EQ(WriteBuffersToIODevice(device, &b, 1), c.answer);
            break;
        }
        case Op::ReadBlockStarting:
        case Op::ReadBlock: {
            // Starts at block 3, so that the first block in the record can be told from a zero
            // field. The longest accepted request, 128 blocks, ends at block 130, well inside the
            // 2000 of the image.
            BlockResult r = readBlocks(3, c.number, c.op == Op::ReadBlockStarting);
            EXPECT_EQ(r.completion, c.answer) << ErrorString(r.completion);
            if (c.answer == Success) {
                // For one block the record is {1, 0, 512, 3}: the length in bytes comes third and
                // the first block fourth.
                EXPECT_EQ(r.record, (std::array<uint32_t, 4>{1, 0, c.number, 3}));
            } else {
                EXPECT_EQ(r.record, (std::array<uint32_t, 4>{})) << "a refused request leaves no record";
            }
            break;
        }
    }
}

// The geometry rows belong together: 2000 is 16 * 125, so register 15 gives 16 and register 17
// gives 125. The limit of a request is 128 blocks, or 65536 bytes; 129 blocks, 0 bytes and part of
// a block are all refused. Register 16 can be read, yet writing it answers IllegalRegisterNumber,
// not WriteFailed as for the other readable registers. Without a key the size and count fall to 0,
// while register 21 stays 128.
const AnswerCase kAnswerCases[] = {
    {"register 9 is the block size", true, Op::ReadRegister, 9, Success, 512},
    {"register 10 is the block count", true, Op::ReadRegister, 10, Success, 2000},
    {"register 15 is the largest power of two up to 32 dividing the count", true, Op::ReadRegister, 15, Success, 16},
    {"register 16 is 1 with a key", true, Op::ReadRegister, 16, Success, 1},
    {"register 17 is the count divided by that", true, Op::ReadRegister, 17, Success, 125},
    {"register 21 is the most blocks of a request", true, Op::ReadRegister, 21, Success, 128},
    {"register 49 with nothing to abort", true, Op::ReadRegister, 49, Success, -1},
    {"register 8 is unknown", true, Op::ReadRegister, 8, IllegalRegisterNumber, -1},
    {"register 50 is unknown", true, Op::ReadRegister, 50, IllegalRegisterNumber, -1},
    {"writing register 9", true, Op::WriteRegister, 9, WriteFailed, -1},
    {"writing register 10", true, Op::WriteRegister, 10, WriteFailed, -1},
    {"writing register 15", true, Op::WriteRegister, 15, WriteFailed, -1},
    {"writing register 17", true, Op::WriteRegister, 17, WriteFailed, -1},
    {"writing register 21", true, Op::WriteRegister, 21, WriteFailed, -1},
    {"writing register 49", true, Op::WriteRegister, 49, WriteFailed, -1},
    {"writing register 16", true, Op::WriteRegister, 16, IllegalRegisterNumber, -1},
    {"writing register 3", true, Op::WriteRegister, 3, IllegalRegisterNumber, -1},
    {"status 0 is the type name", true, Op::ReadStatus, 0, Success, -1},
    {"status 2 before any transaction", true, Op::ReadStatus, 2, Success, -1},
    {"status 1 is unknown", true, Op::ReadStatus, 1, IllegalStatusBuffer, -1},
    {"status 3 is unknown", true, Op::ReadStatus, 3, IllegalStatusBuffer, -1},
    {"writing status 2", true, Op::WriteStatus, 2, IllegalStatusBuffer, -1},
    {"writing status 0", true, Op::WriteStatus, 0, IllegalStatusBuffer, -1},
    {"a request of 128 blocks", true, Op::ReadBlock, 128 * kBlock, Success, -1},
    {"a request of 129 blocks", true, Op::ReadBlock, 129 * kBlock, Failure, -1},
    {"a request of one block", true, Op::ReadBlock, kBlock, Success, -1},
    {"a request of part of a block", true, Op::ReadBlock, 100, Failure, -1},
    {"a request of a block and a half", true, Op::ReadBlock, kBlock + kBlock / 2, Failure, -1},
    {"a request of 0 bytes", true, Op::ReadBlock, 0, Failure, -1},
    {"a request while the medium is checked", true, Op::ReadBlockStarting, kBlock, TooManyOutstandingRequests, -1},
    {"an extended register", true, Op::ReadExtended, 9, OperationNotImplemented, -1},
    {"buffers written", true, Op::WriteBuffers, 0, OperationNotImplemented, -1},
    {"no key: register 9 is 0", false, Op::ReadRegister, 9, Success, 0},
    {"no key: register 10 is 0", false, Op::ReadRegister, 10, Success, 0},
    {"no key: register 16 is 0", false, Op::ReadRegister, 16, Success, 0},
    {"no key: register 21", false, Op::ReadRegister, 21, Success, 128},
    {"no key: status 0", false, Op::ReadStatus, 0, Success, -1},
    {"no key: a block request answers 1", false, Op::ReadBlock, kBlock, Failure, -1},
    {"no key: a request of 0 bytes answers 1", false, Op::ReadBlock, 0, Failure, -1},
};

// Each row becomes a test of its own with a new fixture object, so no row sees a key or a record
// left by another.
INSTANTIATE_TEST_SUITE_P(UsbKey, DeviceAnswers, ::testing::ValuesIn(kAnswerCases), testsupport::CaseName());

// ---- Blocks through the device --------------------------------------------------------------

TEST_F(MonitorTest, BlocksAreReadAndWrittenThroughTheDevice) {
    // 256 blocks are numbered 0 to 255, which makes 255 the last one that can be read below.
    const std::string image = makeImage("key.img", 256);
    auto key = plugKey(image);
    ASSERT_TRUE(waitReady()) << logText();
    EXPECT_EQ(countLog("Sector Size Setup*"), 1);

    BlockResult r = readBlocks(10, 8 * kBlock);
    ASSERT_EQ(r.completion, Success) << logText();
    EXPECT_EQ(r.data, imageBytes(image, 10 * kBlock, 8 * kBlock));
    EXPECT_EQ(r.record, (std::array<uint32_t, 4>{1, 0, 8 * kBlock, 10}));
    // The record is handed out once.
    std::array<uint32_t, 4> again{};
    ASSERT_EQ(readStatus(2, again.data(), 16), Success);
    EXPECT_EQ(again, (std::array<uint32_t, 4>{}));

    const std::vector<uint8_t> bytes = pattern(8 * kBlock, 99);
    BlockResult w = writeBlocks(20, bytes);
    ASSERT_EQ(w.completion, Success) << logText();
    // The first word is no running count of requests: it is 1 for the read and 2 for the write,
    // and the refused read further down, the fifth request, gives 13.
    EXPECT_EQ(w.record, (std::array<uint32_t, 4>{2, 0, 8 * kBlock, 20}));
    // Looks at the image file directly, so the write is proved without relying on the device's own
    // read path. The next line then reads the same blocks back through the device.
    EXPECT_EQ(imageBytes(image, 20 * kBlock, 8 * kBlock), bytes);
    EXPECT_EQ(readBlocks(20, 8 * kBlock).data, bytes);

    // The last block, and a block past the end that the key refuses.
    EXPECT_EQ(readBlocks(255, kBlock).completion, Success);
    // Two whole blocks are within the limits of a request, so this one gets as far as the key.
    // Block 256 does not exist, and the failure leaves a record, unlike the requests refused in
    // the table.
    BlockResult past = readBlocks(255, 2 * kBlock);
    EXPECT_EQ(past.completion, Failure);
    EXPECT_EQ(past.record, (std::array<uint32_t, 4>{13, 2, 2 * kBlock, 255}));
    EXPECT_EQ(readBlocks(0, kBlock).completion, Success) << "the key goes on after a refused command";
}

TEST_F(MonitorTest, TheMostBlocksGoAsOneCommandInChunksOfAPage) {
    const std::string image = makeImage("key.img", 300);
    auto key = plugKey(image);
    ASSERT_TRUE(waitReady()) << logText();
    // The start-up commands have already added wrappers and IN transfers to the key's lists. Their
    // sizes are noted first, so that only what the read adds is counted.
    size_t cbws = 0, ins = 0;
    onTarget([&] {
        cbws = key->cbws.size();
        ins = key->inLengths.size();
    });
    BlockResult r = readBlocks(100, 128 * kBlock);
    ASSERT_EQ(r.completion, Success);
    EXPECT_EQ(r.data, imageBytes(image, 100 * kBlock, 128 * kBlock));
    std::vector<size_t> inLengths;
    std::array<uint8_t, 31> cbw{};
    size_t cbwsNow = 0;
    onTarget([&] {
        cbwsNow = key->cbws.size();
        cbw = key->cbws.back();
        // Skips the transfers seen before the read and keeps the new ones.
        inLengths.assign(key->inLengths.begin() + static_cast<std::ptrdiff_t>(ins), key->inLengths.end());
    });
    EXPECT_EQ(cbwsNow, cbws + 1) << "one READ(10)";
    // 128 blocks of 512 bytes are 65536 bytes, which makes 16 transfers of 4096. The 13 bytes of
    // the status wrapper follow as a transfer of their own.
    std::vector<size_t> expected(16, 4096);
    expected.push_back(13);
    EXPECT_EQ(inLengths, expected) << "16 chunks of 4096 bytes and the status wrapper";
    // READ(10) of block 100, 128 blocks, 65536 bytes in.
    EXPECT_EQ(cbw[15], 0x28);
    EXPECT_EQ(cbw[12], 0x80);
    EXPECT_EQ(cbw[14], 10);
    // The wrapper holds its transfer length at bytes 8 to 11 with the low byte first: 65536 is
    // 0x00010000, hence 0, 0, 1, 0.
    EXPECT_EQ((std::vector<uint8_t>(cbw.begin() + 8, cbw.begin() + 12)), (std::vector<uint8_t>{0, 0, 1, 0}));
    // The command block starts at byte 15 and, unlike the wrapper around it, has its numbers high
    // byte first. Block 100 is therefore 0, 0, 0, 100 at bytes 17 to 20, and the count of 128 is
    // 0, 128 at bytes 22 and 23.
    EXPECT_EQ((std::vector<uint8_t>(cbw.begin() + 17, cbw.begin() + 21)), (std::vector<uint8_t>{0, 0, 0, 100}));
    EXPECT_EQ(cbw[22], 0);
    EXPECT_EQ(cbw[23], 128);

    const std::vector<uint8_t> bytes = pattern(128 * kBlock, 5);
    // Blocks 150 to 277 fit in the image of 300.
    ASSERT_EQ(writeBlocks(150, bytes).completion, Success);
    EXPECT_EQ(imageBytes(image, 150 * kBlock, bytes.size()), bytes);
}

// Tags start at 1 and go up by one with each command, whether it succeeds or not: the failed TEST
// UNIT READY uses tag 1 and the REQUEST SENSE after it tag 2.
TEST_F(MonitorTest, EveryWrapperTakesTheNextTag) {
    // A medium with unit attention pending: TEST UNIT READY fails once, the
    // sense says UNIT ATTENTION, and it is asked again.
    std::string error;
    auto inner = sim::usb::UsbKey::open(makeImage("key.img", 64), false, error);
    ASSERT_NE(inner, nullptr) << error;
    auto key = std::make_shared<SpyKey>(inner);
    // Has to be set before the plug, because the start-up checks begin on their own afterwards.
    // That is why the key is built by hand here.
    key->unitAttention = true;
    ASSERT_GT(usb->plug(key, &error), 0) << error;
    ASSERT_TRUE(waitReady()) << logText();
    ASSERT_EQ(readBlocks(0, kBlock).completion, Success);
    std::vector<uint8_t> opcodes;
    std::vector<uint32_t> tags;
    onTarget([&] {
        for (const auto& cbw : key->cbws) {
            opcodes.push_back(cbw[15]);
            uint32_t tag;
            // The tag lies in a plain byte array, so it is copied out instead of being read
            // through a cast pointer.
            std::memcpy(&tag, &cbw[4], 4);
            tags.push_back(tag);
        }
    });
    // TEST UNIT READY, REQUEST SENSE, TEST UNIT READY, READ CAPACITY, REQUEST SENSE, READ(10).
    EXPECT_EQ(opcodes, (std::vector<uint8_t>{0x00, 0x03, 0x00, 0x25, 0x03, 0x28}));
    EXPECT_EQ(tags, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(MonitorTest, ARequestDuringTheStartUpChecksIsAskedAgainLater) {
    auto key = plugKey(makeImage("key.img", 64));
    // The semaphore comes when both endpoints are held, before the medium is checked.
    const Time limit = TimeFromMilliseconds(2000);
    // Waiting for readiness here would miss the moment under test: everything up to the refused
    // read has to happen while the checks still run.
    ASSERT_EQ(TimedWaitForSemaphore(keySemaphore, &limit), Success);
    // Starts at 1, so the 0 expected below must come from the register.
    Value size = 1;
    EXPECT_EQ(readRegister(9, &size), Success);
    EXPECT_EQ(size, 0u) << "not ready yet";
    EXPECT_EQ(readBlocks(0, kBlock, true).completion, TooManyOutstandingRequests);
    ASSERT_TRUE(waitReady());
    EXPECT_EQ(readBlocks(0, kBlock).completion, Success);
}

// One cycle adds three releases, one for the plug and two for the pull. The count goes 1, 3 in the
// first cycle and 4, 6 in the second, which also shows that a key plugged again is served like the
// first time.
TEST_F(MonitorTest, TheSemaphoreIsReleasedOnceByAPlugAndTwiceByAPull) {
    const std::string image = makeImage("key.img", 64);
    for (Value cycle = 0; cycle < 2; ++cycle) {
        int port = 0;
        plugKey(image, {}, &port);
        ASSERT_TRUE(waitReady()) << logText();
        EXPECT_EQ(semaphoreCount(), 3 * cycle + 1);
        Value ready = 0;
        EXPECT_EQ(readRegister(16, &ready), Success);
        EXPECT_EQ(ready, 1u);
        ASSERT_EQ(usb->unplug(port), 0);
        // The releases of a pull may come after unplug has returned, so the count is polled
        // instead of read once.
        ASSERT_TRUE(runUntil([&] { return semaphoreCount() == 3 * cycle + 3; }, 1000)) << semaphoreCount();
        EXPECT_EQ(readRegister(9, &ready), Success);
        EXPECT_EQ(ready, 0u);
        EXPECT_EQ(readRegister(16, &ready), Success);
        EXPECT_EQ(ready, 0u);
        EXPECT_EQ(readBlocks(0, kBlock).completion, Failure) << "no key";
    }
    // Two cycles give four lines of each kind, so each plug and each pull logs two.
    EXPECT_EQ(countLog("Connected"), 4);
    EXPECT_EQ(countLog("Disconnected"), 4);
}

// The images differ in size, 64 and 128 blocks, so the block count tells which key answers. The
// test ends with the second key still plugged and not served.
TEST_F(MonitorTest, ASecondKeyWaitsUntilTheFirstIsPulledAndPluggedAgain) {
    const std::string first = makeImage("first.img", 64), second = makeImage("second.img", 128);
    int firstPort = 0;
    plugKey(first, {}, &firstPort);
    ASSERT_TRUE(waitReady());
    plugKey(second);
    // There is no event to wait for when a key is left alone, so the test gives the monitor some
    // time and then checks that nothing changed.
    SleepMilliseconds(50);
    Value count = 0;
    EXPECT_EQ(readRegister(10, &count), Success);
    EXPECT_EQ(count, 64u) << "the first key is served";
    EXPECT_EQ(readBlocks(0, kBlock).data, imageBytes(first, 0, kBlock));
    ASSERT_EQ(usb->unplug(firstPort), 0);
    SleepMilliseconds(50);
    // count still holds 64 from the read above, so a 0 here was really stored by the device.
    EXPECT_EQ(readRegister(9, &count), Success);
    EXPECT_EQ(count, 0u) << "the second key's endpoints were offered once, while the first held the driver";
}

// Shows the cap on register 15: 1000000 is 64 * 15625, so 64 would divide it too, but the value
// stops at 32 and register 17 becomes 1000000 / 32 = 31250.
TEST_F(MonitorTest, TheGeometryOfABigKey) {
    // A sparse image of 1 000 000 blocks.
    const std::string image = dir + "/big.img";
    {
        FILE* f = std::fopen(image.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    // Extends the empty file to 512000000 bytes without writing any of them.
    ASSERT_EQ(::truncate(image.c_str(), 1000000LL * kBlock), 0);
    plugKey(image);
    ASSERT_TRUE(waitReady()) << logText();
    Value count = 0, a = 0, b = 0;
    EXPECT_EQ(readRegister(10, &count), Success);
    EXPECT_EQ(readRegister(15, &a), Success);
    EXPECT_EQ(readRegister(17, &b), Success);
    EXPECT_EQ(count, 1000000u);
    EXPECT_EQ(a, 32u);
    EXPECT_EQ(b, 31250u);
}

}  // namespace
}  // namespace montest

namespace montest {
namespace {

// Checks that block requests and key presses do not disturb each other: neither data nor key
// events may be lost.
TEST_F(MonitorTest, AKeyAndAKeyboardAreServedTogether) {
    const std::string image = makeImage("key.img", 512);
    plugKey(image);
    auto keyboard = plugKeyboard();
    ASSERT_TRUE(waitReady()) << logText();
    auto reports = sim::usb::reportsForText("usb key");
    ASSERT_TRUE(reports.has_value());
    // Queued before the first read, so that key events can arrive while blocks are being
    // transferred.
    queueReports(keyboard, *reports);
    // Four requests of the largest size, from blocks 0, 128, 256 and 384, cover the whole image.
    for (uint64_t first = 0; first < 512; first += 128) {
        BlockResult r = readBlocks(first, 128 * kBlock);
        ASSERT_EQ(r.completion, Success) << logText();
        EXPECT_EQ(r.data, imageBytes(image, first * kBlock, 128 * kBlock));
    }
    EXPECT_EQ(words(14).size(), 14u) << "every press and release of the 7 characters";
    // After the 14 expected words nothing more may come, which rules out repeated key events.
    EXPECT_FALSE(nextWord(100).has_value());
}

}  // namespace
}  // namespace montest
