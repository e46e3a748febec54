// The mounter on the key's FAT volume: a read-only key made writable again
// after its medium changed under a file still open on it.
#include <fcntl.h>

#include <fstream>

#include "core/ErrorNumbers.h"
#include "platform/vfs/Vfs.h"
#include "storage/MoxFileSystemMounter.h"
#include "tests/usbkey/UsbKeyFixture.h"

namespace usbkeytest {
namespace {

constexpr const char* kKeyDevice = "UsbKeyDevice:0";
constexpr const char* kKeyMount = "/usbkey";

using KeyRemount = UsbKeyTest;

// Another key in the port while a file of the first one is open: the volume
// cannot be read afresh under that file, so the read-write remount is refused
// as busy. The key is still read-only, and the mounter must say the mount
// failed rather than report a writable key.
TEST_F(KeyRemount, ABusyRemountAfterTheMediumChangedIsAFailure) {
    const std::string first = makeImage(Kind::Fat16, "first.img");
    const std::string second = makeImage(Kind::Fat16, "second.img");
    toolWrite(first, "held open", "OPEN.TXT");
    {
        // Keys of their own have volume serial numbers of their own.
        std::fstream f(second, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(39);
        f.write("\x21\x43\x65\x07", 4);
    }
    plug(first);
    MoxFileSystemMounter& mounter = MoxFileSystemMounter::getInstance();
    ASSERT_EQ(mounter.MountReadOnlyFileSystem(kKeyDevice, kKeyMount, "msdos", "-9", false), 0);
    ASSERT_TRUE(keyReadOnly());
    const int fd = vfs::open("/usbkey/open.txt", O_RDONLY);
    ASSERT_GE(fd, 0);
    // The other key is in the port before the remount's first look at the medium.
    ASSERT_TRUE(key->swapAtBlockRequest(1, second));

    EXPECT_EQ(mounter.MountReadWriteFileSystem(kKeyDevice, kKeyMount, "msdos", "-9", true), err::MountFs);
    EXPECT_GT(key->swappedAtRequest(), 0);
    EXPECT_TRUE(keyReadOnly());

    // With the file closed the same remount reads the other key and makes it writable.
    EXPECT_EQ(vfs::close(fd), 0);
    EXPECT_EQ(mounter.MountReadWriteFileSystem(kKeyDevice, kKeyMount, "msdos", "-9", true), 0);
    EXPECT_TRUE(keyMounted());
    EXPECT_FALSE(keyReadOnly());
    EXPECT_EQ(mounter.UnmountFileSystem(kKeyMount), 0);
}

}  // namespace
}  // namespace usbkeytest
