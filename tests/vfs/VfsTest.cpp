/*
 * Exercises the virtual file system in platform/vfs against a throwaway host directory that stands
 * in for the instrument's root. The fixture points MOX_ROOT at that directory and resets the vfs
 * state before and after each test, because log-in and mounts live in the vfs namespace rather
 * than in an object. Tests normally log in, mount through the fixture's helper, then check both
 * the vfs results with errno and the files that appear on the host. The last test instead takes
 * the boot mounts without a log-in.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/vfs/Vfs.h"

namespace {

namespace fs = std::filesystem;

class VfsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/moxvfs.XXXXXX";
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a string literal.
        root = ::mkdtemp(tmpl);
        for (const char* d : {"data0", "data1", "config", "var/id"}) fs::create_directories(root + "/" + d);
        ::setenv("MOX_ROOT", root.c_str(), 1);
        ::setenv("MOX_FS_ROOT_PASSWORD", "s3cret!!", 1);
        vfs::reset();
    }
    void TearDown() override {
        vfs::reset();
        fs::remove_all(root);
    }
    // Returns -1 both when the options cannot be turned into arguments and when the mount itself
    // fails. Callers read errno afterwards, so releasing the arguments must leave the value set by
    // the mount untouched.
    int mountAs(const char* device, const char* dir, const char* opts, bool update = false) {
        int flags = 0;
        vfs::MountData* data = nullptr;
        if (vfs::buildMountArgs("ffs", device, dir, opts, &flags, &data) != 0) return -1;
        if (update) flags |= vfs::MountUpdate;
        int rc = vfs::mount("ffs", dir, flags, data);
        vfs::releaseMountArgs(data);
        return rc;
    }
    std::string root;
};

TEST_F(VfsTest, MountingNeedsTheRootLogIn) {
    EXPECT_EQ(vfs::login("root", "wrong"), -1);
    EXPECT_EQ(vfs::login("user", "s3cret!!"), -1);
    // The same call succeeds below after the log-in, so EPERM can only come from the missing
    // log-in.
    EXPECT_EQ(mountAs("WLFSDev1:a", "/data0", "rw"), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(vfs::login("root", "s3cret!!"), 0);
    EXPECT_EQ(mountAs("WLFSDev1:a", "/data0", "rw"), 0);
}

TEST_F(VfsTest, PathsOnMountPointsNeedTheirMount) {
    ASSERT_EQ(vfs::login("root", "s3cret!!"), 0);
    // Outside every mount point the root file system answers.
    FILE* f = vfs::fopen("/var/id/application.txt", "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(fs::exists(root + "/var/id/application.txt"));
    // SetUp made data0 on the host, so ENOENT here comes from the missing mount, not from a
    // missing directory.
    EXPECT_EQ(vfs::open("/data0/x.db", O_RDWR | O_CREAT, 0644), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(mountAs("WLFSDev1:a", "/data0", "rw"), 0);
    int fd = vfs::open("/data0/x.db", O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(fs::exists(root + "/data0/x.db"));
    // A path cannot climb out of the instrument.
    EXPECT_EQ(vfs::hostPath("/../../etc/passwd"), "");
    EXPECT_EQ(vfs::hostPath("/data0/../../etc/passwd"), "");
    // No test creates sub, so the ".." has to be resolved in the path text; asking the host would
    // fail.
    EXPECT_EQ(vfs::hostPath("/data0/sub/../x.db"), root + "/data0/x.db");
    ASSERT_EQ(vfs::unmount("/data0", 0), 0);
    // x.db still exists on the host; only the mount that made it reachable is gone.
    EXPECT_EQ(vfs::stat("/data0/x.db", nullptr), -1);
    EXPECT_EQ(vfs::unmount("/data0", 0), -1);
}

TEST_F(VfsTest, ReadOnlyMountsRefuseWritesAndRemountChangesTheMode) {
    ASSERT_EQ(vfs::login("root", "s3cret!!"), 0);
    // Written straight to the host, since the read-only mount could not create it.
    std::ofstream(root + "/config/mox_calibration.db") << "x";
    ASSERT_EQ(mountAs("WLFSDev0:a", "/config", "ro"), 0);
    EXPECT_EQ(mountAs("WLFSDev0:a", "/config", "ro"), -1);
    EXPECT_EQ(errno, EBUSY);
    struct stat st;
    EXPECT_EQ(vfs::stat("/config/mox_calibration.db", &st), 0);
    EXPECT_EQ(vfs::open("/config/mox_calibration.db", O_RDWR), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(vfs::unlink("/config/mox_calibration.db"), -1);
    vfs::MountStatus ms;
    ASSERT_EQ(vfs::statfs("/config/mox_calibration.db", &ms), 0);
    EXPECT_EQ(ms.mountedOn, "/config");
    EXPECT_EQ(ms.mountedFrom, "WLFSDev0:a");
    EXPECT_TRUE(ms.readOnly);
    // Without the update flag this would fail with EBUSY, as the second mount above does.
    ASSERT_EQ(mountAs("WLFSDev0:a", "/config", "rw", true), 0);
    EXPECT_FALSE(vfs::isReadOnly("/config"));
    int fd = vfs::open("/config/mox_calibration.db", O_RDWR);
    EXPECT_GE(fd, 0);
    ::close(fd);
    // An update of a mount point that is not mounted mounts it.
    ASSERT_EQ(mountAs("WLFSDev2:a", "/data1", "ro", true), 0);
    ASSERT_EQ(vfs::statfs("/data1", &ms), 0);
    EXPECT_EQ(ms.mountedFrom, "WLFSDev2:a");
    // Nothing is mounted at or above /var/id, so the root file system answers.
    ASSERT_EQ(vfs::statfs("/var/id", &ms), 0);
    EXPECT_EQ(ms.mountedOn, "/");
}

TEST_F(VfsTest, UnknownDevicesMountPointsAndOptionsAreRefused) {
    ASSERT_EQ(vfs::login("root", "s3cret!!"), 0);
    EXPECT_EQ(mountAs("WLFSDev9:a", "/data0", "rw"), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(mountAs("WLFSDev1:a", "/tmp", "rw"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(mountAs("WLFSDev1:a", "/data0", "xx"), -1);
    EXPECT_EQ(errno, EINVAL);
    int flags;
    vfs::MountData* data;
    ASSERT_EQ(vfs::buildMountArgs("msdos", "UsbKeyDevice:0", "/usbkey", "rw,-9", &flags, &data), 0);
    EXPECT_EQ(vfs::mount("msdos", "/usbkey", flags, data), -1);
    EXPECT_EQ(errno, ENODEV);  // no USB key device served yet
    vfs::releaseMountArgs(data);
}

}  // namespace

// A program that mounts nothing itself (no log-in) sees the flash file
// systems as the boot left them; what a program mounted itself keeps its mode.
TEST_F(VfsTest, TheBootMountsAreTakenOverWithoutALogIn) {
    struct Expect {
        const char* dir;
        const char* device;
        bool readOnly;
    };
    // An ASSERT in a lambda leaves only the lambda, so a failed statfs skips the remaining entries
    // while the test goes on. The trace names the directory concerned.
    auto check = [](std::initializer_list<Expect> expected) {
        for (const Expect& e : expected) {
            SCOPED_TRACE(e.dir);
            vfs::MountStatus ms;
            ASSERT_EQ(vfs::statfs(e.dir, &ms), 0);
            EXPECT_EQ(ms.mountedOn, e.dir);
            EXPECT_EQ(ms.mountedFrom, e.device);
            EXPECT_EQ(ms.readOnly, e.readOnly);
        }
    };
    ASSERT_FALSE(vfs::loggedInAsRoot());
    vfs::useBootMounts();
    check({{"/config", "WLFSDev0:a", true}, {"/data0", "WLFSDev1:a", false}, {"/data1", "WLFSDev2:a", false}});
    int fd = vfs::open("/data0/new.bin", O_RDWR | O_CREAT, 0644);
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
        ::close(fd);
    }
    EXPECT_EQ(vfs::open("/config/new.bin", O_RDWR | O_CREAT, 0644), -1);
    EXPECT_EQ(errno, EROFS);

    vfs::reset();
    ASSERT_EQ(vfs::login("root", "s3cret!!"), 0);
    // The boot mount of /data1 is writable, as checked above, so read-only afterwards proves that
    // the program's own mount was kept while /data0 was filled in.
    ASSERT_EQ(mountAs("WLFSDev2:a", "/data1", "ro"), 0);
    vfs::useBootMounts();
    check({{"/data0", "WLFSDev1:a", false}, {"/data1", "WLFSDev2:a", true}});
}
