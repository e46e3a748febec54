// The key's volume on the IODevice "UsbKeyDevice" as the USB monitor serves
// it: here a user-mode device served by a task of the test over an image
// file, in virtual time.
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/kernel/Kernel.h"
#include "tests/fat/FatFixture.h"
#include "tests/support/Command.h"
#include "tests/support/ServedKey.h"

namespace fattest {
namespace {

class FatIODevice : public FatFixture {
protected:
    void SetUp() override {
        FatFixture::SetUp();
        key = std::make_unique<testsupport::ServedKey>(target->password());
        ASSERT_TRUE(key->ok());
    }
    void TearDown() override {
        vfs::reset();
        key.reset();
        FatFixture::TearDown();
    }
    void plug(const std::string& image) { ASSERT_TRUE(key->plug(image)); }

    std::unique_ptr<testsupport::ServedKey> key;
};

TEST_F(FatIODevice, TheKeyIsWrittenAndReadThroughTheDevice) {
    std::string image = makeImage(Kind::Fat16);
    toolWrite(image, pattern(20000, 40), "FROMPC.DB");
    plug(image);
    ASSERT_EQ(mountKey(), 0);
    const std::string data = pattern(200000, 41);
    ASSERT_EQ(writeFile("/usbkey/backup.db", data, 4096), 0);
    std::string back;
    ASSERT_EQ(readFile("/usbkey/FROMPC.DB", &back), 0);
    EXPECT_TRUE(back == pattern(20000, 40));
    vfs::sync();
    ASSERT_EQ(unmountKey(), 0);
    // A request carries one page of the client at most.
    EXPECT_GT(key->blockRequests.load(), 0);
    EXPECT_LE(key->mostBytes.load(), 4096u);
    std::string out;
    EXPECT_EQ(fsck(image, &out), 0) << out;
    std::string bytes;
    ASSERT_TRUE(toolRead(image, "BACKUP.DB", &bytes));
    EXPECT_TRUE(bytes == data);
}

TEST_F(FatIODevice, WithoutAKeyThereIsNoMedium) {
    EXPECT_EQ(mountKey(), ENOMEDIUM);
    vfs::MountStatus ms;
    ASSERT_EQ(vfs::statfs("/usbkey", &ms), 0);
    EXPECT_EQ(ms.mountedOn, "/");
    plug(makeImage(Kind::Fat12));
    EXPECT_EQ(mountKey(), 0);
}

TEST_F(FatIODevice, ABusyKeyIsAskedAgain) {
    std::string image = makeImage(Kind::Fat32);
    plug(image);
    // The key is still being set up when the mount comes.
    key->busyNext = 5;
    ASSERT_EQ(mountKey(), 0);
    EXPECT_EQ(key->busyAnswers.load(), 5);
    ASSERT_EQ(writeFile("/usbkey/a.txt", "after the wait"), 0);
    // A key that stays busy fails the call.
    key->busyNext = 1000;
    std::string back;
    EXPECT_EQ(writeFile("/usbkey/b.txt", pattern(5000, 42)), EIO);
    key->busyNext = 0;
    // Its volume is read again on the next remount.
    ASSERT_EQ(remountKey(false), 0);
    ASSERT_EQ(readFile("/usbkey/a.txt", &back), 0);
    EXPECT_EQ(back, "after the wait");
    ASSERT_EQ(unmountKey(), 0);
    std::string out;
    EXPECT_EQ(fsck(image, &out), 0) << out;
}

TEST_F(FatIODevice, APulledKeyFailsAndAnotherKeyIsMountedAfresh) {
    std::string first = makeImage(Kind::Fat16, "first.img");
    toolWrite(first, "first key", "FIRST.TXT");
    plug(first);
    ASSERT_EQ(mountKey(), 0);
    int fd = vfs::open("/usbkey/big.bin", O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    const std::string chunk = pattern(8192, 43);
    ASSERT_EQ(vfs::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    // Pulled in the middle of the file.
    key->pull();
    EXPECT_EQ(vfs::write(fd, chunk.data(), chunk.size()), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(vfs::close(fd), -1);
    EXPECT_EQ(errno, EIO);
    std::string back;
    EXPECT_EQ(readFile("/usbkey/first.txt", &back), EIO);
    // Another key in its place: the remount finds it and nothing of the first
    // key's volume is written to it.
    std::string second = makeImage(Kind::Fat32, "second.img");
    toolWrite(second, "second key", "SECOND.TXT");
    const std::string before = readAt(second, 0, 1 << 20);
    plug(second);
    ASSERT_EQ(remountKey(false), 0);
    EXPECT_EQ(names("/usbkey"), std::vector<std::string>{"SECOND.TXT"});
    ASSERT_EQ(readFile("/usbkey/second.txt", &back), 0);
    EXPECT_EQ(back, "second key");
    ASSERT_EQ(remountKey(true), 0);
    ASSERT_EQ(unmountKey(), 0);
    EXPECT_TRUE(readAt(second, 0, 1 << 20) == before);
    std::string out;
    EXPECT_EQ(fsck(second, &out), 0) << out;
}

// Another key in the device without a failed request in between: what the
// first key's volume holds unwritten is never written to it.
enum class Change { Announced, SeenAtTheWriteBack, AtARead };
void PrintTo(Change c, std::ostream* os) {
    *os << (c == Change::Announced ? "Announced" : c == Change::SeenAtTheWriteBack ? "SeenAtTheWriteBack" : "AtARead");
}

class FatKeyChange : public FatIODevice, public ::testing::WithParamInterface<Change> {};

TEST_P(FatKeyChange, WritesNothingToTheOtherKey) {
    std::string first = makeImage(Kind::Fat16, "first.img");
    toolWrite(first, "first key", "FIRST.TXT");
    std::string second = makeImage(Kind::Fat16, "second.img");
    toolWrite(second, pattern(100000, 45), "OWNER.BIN");
    {
        // Keys of their own have volume serial numbers of their own.
        std::fstream f(second, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(39);
        f.write("\x21\x43\x65\x07", 4);
    }
    const std::string before = testsupport::readAll(second);
    plug(first);
    ASSERT_EQ(mountKey(), 0);
    // A small file: its data, its cluster in the FAT and its entry wait in the cache.
    int fd = vfs::open("/usbkey/new.txt", O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(vfs::write(fd, "cached", 6), 6);
    if (GetParam() == Change::AtARead) {
        // The key is changed just before a read, which the other key answers.
        ASSERT_TRUE(key->swapAtBlockRequest(1, second));
        std::string back;
        readFile("/usbkey/first.txt", &back);
        EXPECT_NE(key->swappedAtRequest(), 0);
    } else {
        key->pull();
        plug(second);
        if (GetParam() == Change::Announced) {
            EXPECT_EQ(vfs::mediumChanged("/usbkey"), 0);
        }
    }
    EXPECT_EQ(vfs::close(fd), -1);
    EXPECT_EQ(errno, EIO);
    vfs::sync();
    remountKey(true);
    unmountKey();
    EXPECT_TRUE(testsupport::readAll(second) == before);
    // The other key, mounted afresh, is its owner's as it was.
    ASSERT_EQ(mountKey(), 0);
    EXPECT_EQ(names("/usbkey"), std::vector<std::string>{"OWNER.BIN"});
    ASSERT_EQ(unmountKey(), 0);
}

INSTANTIATE_TEST_SUITE_P(Fat, FatKeyChange,
                         ::testing::Values(Change::Announced, Change::SeenAtTheWriteBack, Change::AtARead),
                         [](const ::testing::TestParamInfo<Change>& info) {
                             std::ostringstream os;
                             PrintTo(info.param, &os);
                             return os.str();
                         });

TEST_F(FatIODevice, AKeyPulledAndPutBackIsReadAgain) {
    std::string image = makeImage(Kind::Fat12);
    toolWrite(image, "kept", "KEPT.TXT");
    plug(image);
    ASSERT_EQ(mountKey(), 0);
    int fd = vfs::open("/usbkey/lost.bin", O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    const std::string chunk = pattern(8192, 44);
    ASSERT_EQ(vfs::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    key->pull();
    EXPECT_EQ(vfs::write(fd, chunk.data(), chunk.size()), -1);
    plug(image);
    // The same key again: read afresh, and the file open before knows nothing of it.
    ASSERT_EQ(remountKey(false), 0);
    EXPECT_EQ(vfs::write(fd, chunk.data(), chunk.size()), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(vfs::close(fd), -1);
    EXPECT_EQ(names("/usbkey"), std::vector<std::string>{"KEPT.TXT"});
    ASSERT_EQ(writeFile("/usbkey/lost.bin", chunk), 0);
    ASSERT_EQ(unmountKey(), 0);
    std::string out;
    EXPECT_EQ(fsck(image, &out), 0) << out;
    std::string bytes;
    ASSERT_TRUE(toolRead(image, "LOST.BIN", &bytes));
    EXPECT_TRUE(bytes == chunk);
}

TEST_F(FatIODevice, AKeyThatDoesNotAnswerFailsTheCall) {
    std::string image = makeImage(Kind::Fat16);
    toolWrite(image, pattern(3000, 45), "SLOW.BIN");
    plug(image);
    ASSERT_EQ(mountKey(), 0);
    // No completion within ten seconds: the call fails rather than wait on.
    key->slowNext = 1;
    std::string back;
    EXPECT_EQ(readFile("/usbkey/slow.bin", &back), EIO);
    // The late completion is not taken for a later request's.
    ASSERT_EQ(remountKey(false), 0);
    ASSERT_EQ(readFile("/usbkey/slow.bin", &back), 0);
    EXPECT_TRUE(back == pattern(3000, 45));
    ASSERT_EQ(writeFile("/usbkey/after.bin", pattern(9000, 46)), 0);
    ASSERT_EQ(unmountKey(), 0);
    std::string out;
    EXPECT_EQ(fsck(image, &out), 0) << out;
    ASSERT_TRUE(toolRead(image, "AFTER.BIN", &back));
    EXPECT_TRUE(back == pattern(9000, 46));
}

TEST_F(FatIODevice, ACompletionTheRecordDoesNotConfirmIsAnError) {
    std::string image = makeImage(Kind::Fat12);
    toolWrite(image, "data", "DATA.TXT");
    plug(image);
    ASSERT_EQ(mountKey(), 0);
    key->wrongRecord = true;
    std::string back;
    EXPECT_EQ(readFile("/usbkey/data.txt", &back), EIO);
}

// Two tasks of the test writing a file each.
struct Writers {
    FatFixture* fixture = nullptr;
    Semaphore done = NullObject;
    std::atomic<int> failures{0};
};
Writers* writers = nullptr;

template <int I>
void writerTask() {
    if (writers->fixture->writeFile("/usbkey/t" + std::to_string(I) + ".bin", pattern(60000, 50 + I), 3000) != 0) {
        ++writers->failures;
    }
    ReleaseSemaphore(writers->done);
}

TEST_F(FatIODevice, TasksWaitForTheVolumeInTheKernel) {
    // While one task waits for a busy key (a sleep: time must run on), the
    // other waits for the volume: in the kernel, or virtual time would stop.
    std::string image = makeImage(Kind::Fat16);
    plug(image);
    ASSERT_EQ(mountKey(), 0);
    key->busyEvery = 7;
    Writers w;
    w.fixture = this;
    writers = &w;
    ASSERT_EQ(CreateSemaphore(0, &w.done), Success);
    Task tasks[2];
    ASSERT_EQ(CreateANSICTask("Writer0", writerTask<0>, 100, 65536, &tasks[0]), Success);
    ASSERT_EQ(CreateANSICTask("Writer1", writerTask<1>, 100, 65536, &tasks[1]), Success);
    for (Task t : tasks) ASSERT_EQ(RunTask(t), Success);
    ASSERT_EQ(WaitForSemaphore(w.done), Success);
    ASSERT_EQ(WaitForSemaphore(w.done), Success);
    writers = nullptr;
    EXPECT_EQ(w.failures.load(), 0);
    EXPECT_GT(key->busyAnswers.load(), 0);
    key->busyEvery = 0;
    ASSERT_EQ(unmountKey(), 0);
    std::string out;
    EXPECT_EQ(fsck(image, &out), 0) << out;
    for (int i = 0; i < 2; ++i) {
        std::string bytes;
        ASSERT_TRUE(toolRead(image, "T" + std::to_string(i) + ".BIN", &bytes));
        EXPECT_TRUE(bytes == pattern(60000, 50 + i)) << i;
    }
}

}  // namespace
}  // namespace fattest
