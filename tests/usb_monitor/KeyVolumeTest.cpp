// The key's FAT volume through the monitor, as the main application uses it:
// mounted at /usbkey over "UsbKeyDevice:0", a file written and the volume
// unmounted; the host's tools find the image clean and read the file back.
#include <fcntl.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "platform/vfs/Vfs.h"
#include "tests/support/CaseName.h"
#include "tests/support/Command.h"
#include "tests/support/KeyImage.h"
#include "tests/usb_monitor/MonitorFixture.h"

namespace montest {
namespace {

// Checks a FAT image in both directions: a file that mcopy puts in it is read through the vfs, and
// a file written through the vfs is read back by mtype. The order matters: the host's tools fill
// the image before the key is plugged, and look at it again only after the unmount. The fixture
// resets the vfs around each test and logs in as root before the mount.
constexpr const char* kRootPassword = "monitor-root!";

struct VolumeCase {
    std::string name;
    uint64_t blocks;
    std::string mkfsArgs;
};

void PrintTo(const VolumeCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyVolume : public MonitorTest, public ::testing::WithParamInterface<VolumeCase> {
protected:
    void SetUp() override {
        ::setenv("MOX_FS_ROOT_PASSWORD", kRootPassword, 1);
        MonitorTest::SetUp();
        vfs::reset();
        ASSERT_EQ(vfs::login("root", kRootPassword), 0);
    }
    void TearDown() override {
        vfs::reset();
        MonitorTest::TearDown();
    }

    // Gives 0 or the errno of the step that failed. The mount's errno is saved first, as releasing
    // the arguments could change it; they are released whether or not the mount succeeded.
    int mountKey() {
        int flags = 0;
        vfs::MountData* data = nullptr;
        if (vfs::buildMountArgs("msdos", "UsbKeyDevice:0", "/usbkey", "rw,-9", &flags, &data) != 0) return errno;
        const int rc = vfs::mount("msdos", "/usbkey", flags, data);
        const int e = errno;
        vfs::releaseMountArgs(data);
        return rc == 0 ? 0 : e;
    }

    static std::string tool(const std::string& command) {
        std::string out;
        EXPECT_EQ(testsupport::runCommand(command, &out), 0) << command << "\n" << out;
        return out;
    }
};

// A line is 50 bytes plus the digits of its number, so 40 lines make 2070 bytes and 600 make
// 31690.
std::string text(size_t lines) {
    std::ostringstream s;
    for (size_t i = 0; i < lines; ++i) s << "line " << i << " of the file written through the USB monitor\n";
    return s.str();
}

TEST_P(KeyVolume, AFileWrittenOnTheKeyIsReadByTheHostTools) {
    const VolumeCase& c = GetParam();
    const std::string image = makeFatImage("key.img", c.blocks, c.mkfsArgs);
    const std::string fromPc = text(40);
    {
        // The temporary stream closes at the end of this statement, so the file is complete when
        // mcopy reads it.
        std::ofstream(dir + "/frompc.txt") << fromPc;
        tool("mcopy -i '" + image + "' '" + dir + "/frompc.txt' ::FROMPC.TXT");
    }
    plugKey(image);
    ASSERT_TRUE(waitReady()) << logText();
    ASSERT_EQ(mountKey(), 0) << logText();

    // A file put there by the host's tools.
    int fd = vfs::open("/usbkey/FROMPC.TXT", O_RDONLY);
    ASSERT_GE(fd, 0);
    // Ten bytes more than the file holds, so a read past its proper end shows in the count.
    std::string back(fromPc.size() + 10, '\0');
    const ssize_t n = vfs::read(fd, back.data(), back.size());
    EXPECT_EQ(vfs::close(fd), 0);
    ASSERT_EQ(n, static_cast<ssize_t>(fromPc.size()));
    back.resize(static_cast<size_t>(n));
    EXPECT_EQ(back, fromPc);

    // A file of several clusters, written in pieces.
    const std::string written = text(600);
    fd = vfs::open("/usbkey/hello.txt", O_CREAT | O_TRUNC | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    // 3000 is no multiple of 512, so pieces start and end inside sectors: ten full ones, then 1690
    // bytes.
    for (size_t at = 0; at < written.size(); at += 3000) {
        const size_t piece = std::min<size_t>(3000, written.size() - at);
        ASSERT_EQ(vfs::write(fd, written.data() + at, piece), static_cast<ssize_t>(piece));
    }
    EXPECT_EQ(vfs::close(fd), 0);
    std::vector<vfs::DirEntry> entries;
    ASSERT_EQ(vfs::readDirectory("/usbkey", &entries), 0);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"FROMPC.TXT", "hello.txt"}));
    ASSERT_EQ(vfs::unmount("/usbkey", 0), 0);

    std::string out;
    EXPECT_EQ(testsupport::fsckImage(image, &out), 0) << out;
    EXPECT_EQ(tool("mtype -i '" + image + "' ::HELLO.TXT"), written);
}

// Blocks are 512 bytes: 2048 make 1 MiB. With -s 4 a cluster is 2048 bytes, so the 31690 written
// take 16 clusters.
const VolumeCase kVolumeCases[] = {
    {"FAT12 on 1 MiB", 2048, "-F 12"},
    {"FAT16 on 16 MiB", 32768, "-F 16 -s 4"},
};

INSTANTIATE_TEST_SUITE_P(UsbKey, KeyVolume, ::testing::ValuesIn(kVolumeCases), testsupport::CaseName());

}  // namespace
}  // namespace montest
