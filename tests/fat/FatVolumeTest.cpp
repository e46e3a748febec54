// The msdos file system through the file-system client, on FAT12, FAT16 and
// FAT32 images made by mkfs.fat and checked with fsck.fat and mtools.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/vfs/FatVolume.h"
#include "tests/fat/FatFixture.h"
#include "tests/support/CaseName.h"
#include "tests/support/Command.h"

namespace fattest {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Each test here runs once per FAT kind and gets its kind from GetParam(). The tests share one
// order of work: make an image, attach it, mount it, use it through vfs, unmount it, and only then
// let the host tools judge the image.
class FatKinds : public FatFixture, public ::testing::WithParamInterface<Kind> {
protected:
    // A file of several clusters and a part, and one larger than 1 MiB where it fits.
    size_t smallSize() const { return GetParam() == Kind::Fat12 ? 5 * 2048 + 700 : 5 * 2048 + 700; }
    // The extra 11 bytes leave the last cluster partly filled: 300 * 1024 + 11 is 307211 bytes on
    // FAT12, and 1536 * 1024 + 11 is 1572875 on the other kinds.
    size_t largeSize() const { return GetParam() == Kind::Fat12 ? 300 * 1024 + 11 : 1536 * 1024 + 11; }

    // Uses EXPECT rather than ASSERT, so the calling test goes on and still compares the file
    // contents after a complaint. Call it only when the volume has nothing left to write: after an
    // unmount or a remount to read-only.
    void expectClean(const std::string& image) {
        std::string out;
        EXPECT_EQ(fsck(image, &out), 0) << out;
        // The text is searched as well as the exit status, so a wrong free count fails the test
        // even if fsck ends with 0.
        EXPECT_EQ(out.find("Free cluster summary wrong"), std::string::npos) << out;
    }
};

// GoogleTest appends this to each test's name, so the result must be unique per kind and hold only
// letters, digits and underscores.
std::string kindCase(const ::testing::TestParamInfo<Kind>& info) {
    return kindName(info.param);
}

TEST_P(FatKinds, WrittenFilesAreCleanAndReadBackByTheTools) {
    std::string image = makeImage(GetParam());
    attach(image);
    ASSERT_EQ(mountKey(), 0);
    const std::string small = pattern(smallSize(), 1), large = pattern(largeSize(), 2);
    // writeFile gives back an error number, 0 for success, and not -1 with errno; other tests
    // compare it with ENOSPC or EINVAL directly.
    ASSERT_EQ(writeFile("/usbkey/small.bin", small, 1000), 0);
    ASSERT_EQ(writeFile("/usbkey/LARGE.DAT", large, 4096), 0);
    // A stream as well: fopen over the volume's file.
    FILE* f = vfs::fopen("/usbkey/stream.txt", "w");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 2000; ++i) std::fprintf(f, "line %d\n", i);
    // The stream may hold its last lines in the stdio buffer until it is closed, so this must come
    // before the unmount, and its result is where a failed last write would show.
    ASSERT_EQ(std::fclose(f), 0);
    struct stat st;
    // The file was made as LARGE.DAT; finding it as large.dat shows that lookup ignores case.
    ASSERT_EQ(vfs::stat("/usbkey/large.dat", &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), large.size());
    EXPECT_TRUE(S_ISREG(st.st_mode));
    std::string back;
    ASSERT_EQ(readFile("/usbkey/Small.Bin", &back, 777), 0);
    // Compared inside EXPECT_TRUE so that a mismatch does not print kilobytes of binary data, as
    // EXPECT_EQ would.
    EXPECT_TRUE(back == small);
    // The tools read the image directly, so all changes have to be on it before they run.
    ASSERT_EQ(unmountKey(), 0);

    expectClean(image);
    std::string bytes;
    ASSERT_TRUE(toolRead(image, "SMALL.BIN", &bytes));
    EXPECT_TRUE(bytes == small) << bytes.size();
    ASSERT_TRUE(toolRead(image, "LARGE.DAT", &bytes));
    EXPECT_TRUE(bytes == large) << bytes.size();
    ASSERT_TRUE(toolRead(image, "STREAM.TXT", &bytes));
    EXPECT_EQ(bytes.substr(0, 14), "line 0\nline 1\n");
    std::string lines;
    for (int i = 0; i < 2000; ++i) lines += "line " + std::to_string(i) + "\n";
    EXPECT_TRUE(bytes == lines);
    // Lower-case names carry the case flags: the tools show them as written.
    std::string list = toolList(image);
    EXPECT_NE(list.find("small.bin"), std::string::npos) << list;
    EXPECT_NE(list.find("LARGE.DAT"), std::string::npos) << list;
}

TEST_P(FatKinds, FilesPutByTheToolsAreListedAndRead) {
    std::string image = makeImage(GetParam());
    const std::string a = pattern(3000, 3), b = pattern(70000, 4), c = pattern(10, 5);
    // This name does not fit 8.3, so mtools stores a long name plus a short alias: the space is
    // dropped, six characters are kept and a number is added, giving SOMELO~1.DB.
    toolWrite(image, a, "Some long name.db");
    toolWrite(image, b, "ABC.DB");
    toolWrite(image, c, "x.db");
    attach(image);
    // The true argument asks for a read-only mount, so the image the tools made must still pass
    // fsck unchanged at the end.
    ASSERT_EQ(mountKey(true), 0);
    EXPECT_THAT(names("/usbkey"), UnorderedElementsAre("SOMELO~1.DB", "ABC.DB", "x.db"));
    std::string back;
    ASSERT_EQ(readFile("/usbkey/somelo~1.db", &back), 0);
    EXPECT_TRUE(back == a);
    ASSERT_EQ(readFile("/usbkey/abc.db", &back, 4096), 0);
    EXPECT_TRUE(back == b);
    FILE* f = vfs::fopen("/usbkey/X.DB", "rb");
    ASSERT_NE(f, nullptr);
    char buf[64];
    // The buffer is larger than the file, so fread stops at the end of the file and returns 10,
    // not 64.
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), c.size());
    EXPECT_EQ(std::string(buf, c.size()), c);
    EXPECT_EQ(std::fclose(f), 0);
    // The long name is not a name here.
    EXPECT_EQ(vfs::open("/usbkey/Some long name.db", O_RDONLY), -1);
    // errno has to be checked straight after the failing call, before another call can change it.
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(unmountKey(), 0);
    expectClean(image);
}

TEST_P(FatKinds, DeletingLeavesNoTraceForTheTools) {
    std::string image = makeImage(GetParam());
    toolWrite(image, pattern(9000, 6), "Some long name.db");
    toolWrite(image, pattern(100, 7), "KEEP.TXT");
    toolWrite(image, "moved", "Another long name.txt");
    attach(image);
    ASSERT_EQ(mountKey(), 0);
    // A rename keeps the file under its new short name only.
    ASSERT_EQ(vfs::rename("/usbkey/anothe~1.txt", "/usbkey/renamed.txt"), 0);
    // Taken after the rename and before the first deletion, so that the difference measured later
    // comes from the deletions alone.
    struct statvfs before;
    ASSERT_EQ(vfs::statvfs("/usbkey", &before), 0);
    ASSERT_EQ(vfs::unlink("/usbkey/SOMELO~1.DB"), 0);
    ASSERT_EQ(writeFile("/usbkey/gone.bin", pattern(20000, 8)), 0);
    ASSERT_EQ(vfs::unlink("/usbkey/gone.bin"), 0);
    EXPECT_EQ(vfs::unlink("/usbkey/gone.bin"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_THAT(names("/usbkey"), ElementsAre("KEEP.TXT", "renamed.txt"));
    struct statvfs after;
    ASSERT_EQ(vfs::statvfs("/usbkey", &after), 0);
    // Only the 9000-byte file counts, as gone.bin is both made and deleted in between. Its size is
    // rounded up to whole clusters: with f_frsize 2048, (9000 + 2047) / 2048 is 5 clusters given
    // back.
    EXPECT_EQ(after.f_bfree, before.f_bfree + (9000 + after.f_frsize - 1) / after.f_frsize);
    ASSERT_EQ(unmountKey(), 0);
    expectClean(image);
    std::string list = toolList(image);
    // A long name lies in directory entries of its own, beside the short one. Both are looked for,
    // because removing just the short entry would leave the long-name entries behind.
    EXPECT_EQ(list.find("Some long"), std::string::npos) << list;
    EXPECT_EQ(list.find("SOMELO"), std::string::npos) << list;
    EXPECT_EQ(list.find("gone"), std::string::npos) << list;
    EXPECT_NE(list.find("KEEP.TXT"), std::string::npos) << list;
    // The rename has to remove the old long-name entries too, or the tools would still find the
    // former name.
    EXPECT_EQ(list.find("Another"), std::string::npos) << list;
    std::string bytes;
    ASSERT_TRUE(toolRead(image, "renamed.txt", &bytes));
    EXPECT_EQ(bytes, "moved");
}

TEST_P(FatKinds, DirectoriesNestGrowAndMove) {
    std::string image = makeImage(GetParam());
    attach(image);
    ASSERT_EQ(mountKey(), 0);
    ASSERT_EQ(vfs::mkdir("/usbkey/sub", 0777), 0);
    ASSERT_EQ(vfs::mkdir("/usbkey/sub/deeper", 0777), 0);
    // Names differing only in case are the same name, so SUB collides with the existing sub.
    EXPECT_EQ(vfs::mkdir("/usbkey/SUB", 0777), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(vfs::mkdir("/usbkey/none/x", 0777), -1);
    EXPECT_EQ(errno, ENOENT);
    // More names than one cluster of the directory holds.
    for (int i = 0; i < 150; ++i) {
        // A short name takes one 32-byte entry, so 150 files need 4800 bytes besides the dot
        // entries, and the directory's cluster chain has to grow while it is in use.
        ASSERT_EQ(writeFile("/usbkey/sub/deeper/f" + std::to_string(i) + ".txt", "file " + std::to_string(i)), 0) << i;
    }
    // The dot entries are not listed, otherwise this would be 152.
    EXPECT_EQ(names("/usbkey/sub/deeper").size(), 150u);
    ASSERT_EQ(writeFile("/usbkey/sub/data.bin", pattern(5000, 9)), 0);
    // names() marks a directory with a trailing slash, which tells it from a file of the same
    // name.
    EXPECT_THAT(names("/usbkey/sub"), UnorderedElementsAre("deeper/", "data.bin"));
    EXPECT_THAT(names("/usbkey"), ElementsAre("sub/"));
    struct stat st;
    ASSERT_EQ(vfs::stat("/usbkey/sub/deeper", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(vfs::open("/usbkey/sub/deeper", O_RDONLY), -1);
    EXPECT_EQ(errno, EISDIR);
    // A file in the middle of a path gives ENOTDIR, unlike a missing directory, which gave ENOENT
    // above.
    EXPECT_EQ(vfs::open("/usbkey/sub/data.bin/x", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOTDIR);
    // Files and directories move between directories.
    ASSERT_EQ(vfs::rename("/usbkey/sub/data.bin", "/usbkey/moved.bin"), 0);
    // Moving a directory also changes its parent, so its \"..\" entry must now refer to the root
    // instead of sub; its own clusters stay where they are.
    ASSERT_EQ(vfs::rename("/usbkey/sub/deeper", "/usbkey/top"), 0);
    // Moving a directory below itself would cut the whole branch off from the root, so it is
    // refused.
    EXPECT_EQ(vfs::rename("/usbkey/top", "/usbkey/top/inside"), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(vfs::rmdir("/usbkey/top"), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    ASSERT_EQ(vfs::unlink("/usbkey/top/f7.txt"), 0);
    // Succeeds only because both of its entries, data.bin and deeper, were moved out above; rmdir
    // refuses a directory that still has names.
    ASSERT_EQ(vfs::rmdir("/usbkey/sub"), 0);
    EXPECT_THAT(names("/usbkey"), UnorderedElementsAre("moved.bin", "top/"));
    std::string back;
    // f149.txt was added last, after the directory had grown, so finding it shows that the whole
    // chain moved and not just the first cluster.
    ASSERT_EQ(readFile("/usbkey/top/f149.txt", &back), 0);
    EXPECT_EQ(back, "file 149");
    ASSERT_EQ(unmountKey(), 0);
    expectClean(image);
    std::string bytes;
    ASSERT_TRUE(toolRead(image, "TOP/F42.TXT", &bytes));
    EXPECT_EQ(bytes, "file 42");
    ASSERT_TRUE(toolRead(image, "MOVED.BIN", &bytes));
    EXPECT_TRUE(bytes == pattern(5000, 9));
    // The search includes the extension, so f70.txt or f17.txt cannot match by accident.
    EXPECT_EQ(toolList(image, "::/TOP").find("f7.txt"), std::string::npos);
}

TEST_P(FatKinds, ReadOnlyMountRefusesWritesAndRemountChangesIt) {
    std::string image = makeImage(GetParam());
    toolWrite(image, "old", "OLD.TXT");
    attach(image);
    ASSERT_EQ(mountKey(true), 0);
    vfs::MountStatus ms;
    // statfs takes any path on the mount and answers for the file system that holds it, so a file
    // works as well as the mount point.
    ASSERT_EQ(vfs::statfs("/usbkey/old.txt", &ms), 0);
    EXPECT_EQ(ms.mountedOn, "/usbkey");
    EXPECT_EQ(ms.mountedFrom, "UsbKeyDevice:0");
    EXPECT_TRUE(ms.readOnly);
    // On a read-only mount the answer is EROFS for creating, opening for writing, making
    // directories and deleting. EACCES is kept for a read-only file on a writable mount.
    EXPECT_EQ(vfs::open("/usbkey/new.txt", O_CREAT | O_WRONLY, 0666), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(vfs::open("/usbkey/old.txt", O_RDWR), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(vfs::fopen("/usbkey/old.txt", "a"), nullptr);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(vfs::mkdir("/usbkey/d", 0777), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(vfs::unlink("/usbkey/old.txt"), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(vfs::access("/usbkey/old.txt", W_OK), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(vfs::access("/usbkey/old.txt", R_OK), 0);
    std::string back;
    ASSERT_EQ(readFile("/usbkey/old.txt", &back), 0);
    EXPECT_EQ(back, "old");
    // A second mount is refused; an update changes the mode.
    EXPECT_EQ(mountKey(false), EBUSY);
    ASSERT_EQ(remountKey(false), 0);
    // The update happens in place: the volume stays mounted and only its mode changes.
    EXPECT_FALSE(vfs::isReadOnly("/usbkey"));
    const std::string data = pattern(40000, 10);
    ASSERT_EQ(writeFile("/usbkey/new.bin", data), 0);
    // Back to read-only: everything is on the image at once.
    ASSERT_EQ(remountKey(true), 0);
    EXPECT_TRUE(vfs::isReadOnly("/usbkey"));
    // The volume is still mounted here, so this holds only if the change to read-only wrote out
    // every pending sector.
    expectClean(image);
    std::string bytes;
    ASSERT_TRUE(toolRead(image, "NEW.BIN", &bytes));
    EXPECT_TRUE(bytes == data);
    // The image changed by another system while read-only: a remount sees it.
    toolWrite(image, "from elsewhere", "ELSE.TXT");
    ASSERT_EQ(remountKey(false), 0);
    // ELSE.TXT was added behind the mounted volume's back. It is found only if the remount gives
    // up the directory and FAT sectors read earlier.
    ASSERT_EQ(readFile("/usbkey/else.txt", &back), 0);
    EXPECT_EQ(back, "from elsewhere");
    ASSERT_EQ(unmountKey(), 0);
    expectClean(image);
}

TEST_P(FatKinds, AFullVolumeRefusesWritesAndStaysClean) {
    std::string image = makeImage(GetParam());
    attach(image);
    ASSERT_EQ(mountKey(), 0);
    struct statvfs sv;
    ASSERT_EQ(vfs::statvfs("/usbkey", &sv), 0);
    // Widened before multiplying, since the free bytes of a large volume may not fit in 32 bits.
    // It is taken before first.bin exists, so later sums subtract that file's clusters.
    const uint64_t room = uint64_t(sv.f_bfree) * sv.f_frsize;
    ASSERT_EQ(writeFile("/usbkey/first.bin", pattern(3000, 11)), 0);
    int fd = vfs::open("/usbkey/fill.bin", O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    // 65636 bytes is no whole number of sectors, so the writes begin and end inside sectors, and
    // the last one normally finds room for just a part of its data.
    const std::string chunk = pattern(65536 + 100, 12);
    uint64_t written = 0;
    int error = 0;
    for (;;) {
        // A write that fits partly returns the shorter count; ENOSPC comes only with the next
        // call, when not one byte can be stored. The total below relies on this.
        ssize_t n = vfs::write(fd, chunk.data(), chunk.size());
        if (n < 0) {
            error = errno;
            break;
        }
        written += static_cast<uint64_t>(n);
        // Also ends the loop if the volume were to accept more than it can hold, which would
        // otherwise go on without end.
        ASSERT_LE(written, room);
    }
    EXPECT_EQ(error, ENOSPC);
    ASSERT_EQ(vfs::close(fd), 0);
    // first.bin takes whole clusters: with f_frsize 2048, its 3000 bytes use 2 clusters, so
    // fill.bin must reach exactly room - 4096. Nothing else may take up space.
    EXPECT_EQ(written, room - (3000 + sv.f_frsize - 1) / sv.f_frsize * sv.f_frsize);
    ASSERT_EQ(vfs::statvfs("/usbkey", &sv), 0);
    EXPECT_EQ(sv.f_bfree, 0u);
    // A new directory needs a cluster for its dot entries, so it cannot be made on a full volume.
    EXPECT_EQ(vfs::mkdir("/usbkey/d", 0777), -1);
    EXPECT_EQ(errno, ENOSPC);
    // The data is refused but the directory entry stays, as the later unlink of more.bin succeeds.
    // An empty file needs no cluster.
    EXPECT_EQ(writeFile("/usbkey/more.bin", "x"), ENOSPC);
    struct stat st;
    ASSERT_EQ(vfs::stat("/usbkey/fill.bin", &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), written);
    ASSERT_EQ(unmountKey(), 0);
    expectClean(image);
    std::string bytes;
    ASSERT_TRUE(toolRead(image, "FILL.BIN", &bytes));
    ASSERT_EQ(bytes.size(), written);
    EXPECT_TRUE(bytes.substr(0, chunk.size()) == chunk);
    // Deleting gives the room back.
    ASSERT_EQ(mountKey(), 0);
    ASSERT_EQ(vfs::unlink("/usbkey/fill.bin"), 0);
    ASSERT_EQ(vfs::unlink("/usbkey/more.bin"), 0);
    ASSERT_EQ(vfs::statvfs("/usbkey", &sv), 0);
    // Only first.bin is left, so the free space must be back to the same figure that fill.bin had
    // used up; a lost cluster would show here.
    EXPECT_EQ(uint64_t(sv.f_bfree) * sv.f_frsize, room - (3000 + sv.f_frsize - 1) / sv.f_frsize * sv.f_frsize);
    ASSERT_EQ(unmountKey(), 0);
    expectClean(image);
}

TEST_P(FatKinds, SeekTruncateAndAppendKeepTheFileWhole) {
    std::string image = makeImage(GetParam());
    attach(image);
    ASSERT_EQ(mountKey(), 0);
    std::string expect = pattern(10000, 13);
    ASSERT_EQ(writeFile("/usbkey/edit.bin", expect), 0);
    int fd = vfs::open("/usbkey/edit.bin", O_RDWR);
    ASSERT_GE(fd, 0);
    // Over the middle, across sectors.
    ASSERT_EQ(vfs::lseek(fd, 1000, SEEK_SET), 1000);
    // The local string expect gets the same edit after each step, so the final comparison covers
    // the whole history of the file.
    ASSERT_EQ(vfs::write(fd, "ABCDEFGHIJ", 10), 10);
    expect.replace(1000, 10, "ABCDEFGHIJ");
    // Past the end: the gap reads as zeros.
    ASSERT_EQ(vfs::lseek(fd, 30000, SEEK_SET), 30000);
    ASSERT_EQ(vfs::write(fd, "tail", 4), 4);
    expect.resize(30000, '\0');
    expect += "tail";
    struct stat st;
    ASSERT_EQ(vfs::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 30004);
    char buf[4];
    // The file is 30004 bytes long, so 8 before the end is 29996. The four bytes read there are
    // the last of the gap, directly before \"tail\".
    ASSERT_EQ(vfs::lseek(fd, -8, SEEK_END), 29996);
    ASSERT_EQ(vfs::read(fd, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
    // Cut back into the middle of a cluster.
    ASSERT_EQ(vfs::ftruncate(fd, 7000), 0);
    // Drops the tail, the gap and the last 3000 bytes of the first contents.
    expect.resize(7000);
    ASSERT_EQ(vfs::fsync(fd), 0);
    ASSERT_EQ(vfs::close(fd), 0);
    EXPECT_EQ(vfs::read(fd, buf, 1), -1);
    EXPECT_EQ(errno, EBADF);
    // The flags are given explicitly without O_CREAT or O_TRUNC, so the file must exist and keep
    // its contents. The 12 characters land at 7000 and make it 7012 bytes long.
    ASSERT_EQ(writeFile("/usbkey/edit.bin", "++appended++", 4096, O_WRONLY | O_APPEND), 0);
    expect += "++appended++";
    // A read-only descriptor cannot write.
    fd = vfs::open("/usbkey/edit.bin", O_RDONLY);
    ASSERT_GE(fd, 0);
    // Writing through a descriptor not open for writing is EBADF, as POSIX has it, and not a
    // permission error.
    EXPECT_EQ(vfs::write(fd, "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
    // Open files cannot be deleted or renamed.
    EXPECT_EQ(vfs::unlink("/usbkey/edit.bin"), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(vfs::rename("/usbkey/edit.bin", "/usbkey/other.bin"), -1);
    EXPECT_EQ(errno, EBUSY);
    ASSERT_EQ(vfs::close(fd), 0);
    // A stream reads back and truncates with "w".
    FILE* f = vfs::fopen("/usbkey/edit.bin", "r+");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, 0, SEEK_END), 0);
    // The stream must see the appended length, 7012, through its seek to the end.
    EXPECT_EQ(std::ftell(f), static_cast<long>(expect.size()));
    ASSERT_EQ(std::fclose(f), 0);
    ASSERT_EQ(unmountKey(), 0);
    expectClean(image);
    std::string bytes;
    ASSERT_TRUE(toolRead(image, "EDIT.BIN", &bytes));
    EXPECT_TRUE(bytes == expect) << bytes.size() << " " << expect.size();
}

// Runs every FatKinds test for each entry of kAllKinds, with kindCase supplying the last part of
// the test name.
INSTANTIATE_TEST_SUITE_P(Fat, FatKinds, ::testing::ValuesIn(kAllKinds), kindCase);

// ---- one kind is enough for what follows ------------------------------------

class FatVolume : public FatFixture {};

TEST_F(FatVolume, NamesAreShortNames) {
    std::string image = makeImage(Kind::Fat16);
    attach(image);
    ASSERT_EQ(mountKey(), 0);
    // The base has 11 characters where 8 are allowed; in the next line the extension has 4 where 3
    // are allowed. Characters or dots that a short name cannot hold give EINVAL instead.
    EXPECT_EQ(writeFile("/usbkey/toolongname.db", "x"), ENAMETOOLONG);
    EXPECT_EQ(writeFile("/usbkey/name.long", "x"), ENAMETOOLONG);
    EXPECT_EQ(writeFile("/usbkey/a b.txt", "x"), EINVAL);
    EXPECT_EQ(writeFile("/usbkey/a+b.txt", "x"), EINVAL);
    EXPECT_EQ(writeFile("/usbkey/.hidden", "x"), EINVAL);
    EXPECT_EQ(writeFile("/usbkey/two.dots.db", "x"), EINVAL);
    // Without O_CREAT an overlong name is simply one that cannot exist, so the error is ENOENT and
    // not ENAMETOOLONG.
    EXPECT_EQ(vfs::open("/usbkey/toolongname.db", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(writeFile("/usbkey/lower.db", "1"), 0);
    ASSERT_EQ(writeFile("/usbkey/UPPER.DB", "2"), 0);
    ASSERT_EQ(writeFile("/usbkey/Mixed.db", "3"), 0);
    ASSERT_EQ(writeFile("/usbkey/noext", "4"), 0);
    ASSERT_EQ(writeFile("/usbkey/a_$~(1).x-y", "5"), 0);
    // The case flags cover the base and the extension as wholes. \"Mixed\" has both cases, so its
    // base falls back to capitals, while \"db\" keeps its lower case: MIXED.db.
    EXPECT_THAT(names("/usbkey"), ElementsAre("lower.db", "UPPER.DB", "MIXED.db", "noext", "a_$~(1).x-y"));
    // One file whatever the case: O_EXCL sees it.
    EXPECT_EQ(vfs::open("/usbkey/LOWER.DB", O_CREAT | O_EXCL | O_WRONLY, 0666), -1);
    EXPECT_EQ(errno, EEXIST);
    // A rename that only changes the case keeps the file.
    ASSERT_EQ(vfs::rename("/usbkey/UPPER.DB", "/usbkey/upper.db"), 0);
    ASSERT_EQ(vfs::rename("/usbkey/lower.db", "/usbkey/mixed.db"), 0);  // replaces it
    // The renamed file keeps the place of its source, first in the directory, and the entry it
    // replaced is gone.
    EXPECT_THAT(names("/usbkey"), ElementsAre("mixed.db", "upper.db", "noext", "a_$~(1).x-y"));
    std::string back;
    ASSERT_EQ(readFile("/usbkey/MIXED.DB", &back), 0);
    // \"1\" is what lower.db held; \"3\" would mean that the old target had survived the rename.
    EXPECT_EQ(back, "1");
    ASSERT_EQ(unmountKey(), 0);
    std::string out;
    EXPECT_EQ(fsck(image, &out), 0) << out;
}

TEST_F(FatVolume, TheReadOnlyAttributeIsTheWriteBits) {
    std::string image = makeImage(Kind::Fat16);
    attach(image);
    ASSERT_EQ(mountKey(), 0);
    ASSERT_EQ(writeFile("/usbkey/keep.txt", "keep"), 0);
    // FAT has no permission bits, just one read-only attribute, so taking away the write bits sets
    // it.
    ASSERT_EQ(vfs::chmod("/usbkey/keep.txt", 0444), 0);
    struct stat st;
    ASSERT_EQ(vfs::stat("/usbkey/keep.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(vfs::open("/usbkey/keep.txt", O_WRONLY), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(vfs::access("/usbkey/keep.txt", W_OK), -1);
    EXPECT_EQ(errno, EACCES);
    std::vector<vfs::DirEntry> list;
    ASSERT_EQ(vfs::readDirectory("/usbkey", &list), 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].readOnly);
    EXPECT_EQ(list[0].size, 4);
    ASSERT_EQ(unmountKey(), 0);
    std::string out;
    testsupport::runCommand("mattrib -i '" + image + "' ::KEEP.TXT", &out);
    EXPECT_NE(out.find("R"), std::string::npos) << out;
    // Mounted afresh, so the attribute cleared next is the one read back from the image.
    ASSERT_EQ(mountKey(), 0);
    ASSERT_EQ(vfs::chmod("/usbkey/keep.txt", 0644), 0);
    ASSERT_EQ(writeFile("/usbkey/keep.txt", "changed"), 0);
    ASSERT_EQ(unmountKey(), 0);
    EXPECT_EQ(fsck(image, &out), 0) << out;
}

TEST_F(FatVolume, TimeStampsAreTheTargetsCalendar) {
    std::string image = makeImage(Kind::Fat16);
    attach(image);
    ASSERT_EQ(mountKey(), 0);
    ASSERT_EQ(writeFile("/usbkey/when.txt", "now"), 0);
    struct stat st;
    ASSERT_EQ(vfs::stat("/usbkey/when.txt", &st), 0);
    // Virtual time starts the calendar at 2026-01-01 00:00; FAT keeps even seconds.
    EXPECT_GE(st.st_mtime, 1767225600);
    // Allows a minute of virtual time for the mount and the write before the stamp is taken.
    EXPECT_LT(st.st_mtime, 1767225600 + 60);
    ASSERT_EQ(unmountKey(), 0);
    std::string out;
    // mdir decodes the stamp from the directory entry itself, so an error made alike in writing
    // and reading it back through vfs would still show.
    testsupport::runCommand("mdir -i '" + image + "' ::WHEN.TXT", &out);
    EXPECT_NE(out.find("2026-01-01"), std::string::npos) << out;
}

TEST_F(FatVolume, APartitionedKeyMountsItsFirstPartition) {
    // A partition table with one FAT16 partition from block 2048, as keys are sold.
    std::string image = dir + "/parted.img";
    std::string out;
    ASSERT_EQ(testsupport::runCommand("truncate -s 33M '" + image + "'", &out), 0) << out;
    // The offset is in 512-byte sectors and the size in 1 KiB blocks: 2048 sectors are 1 MiB and
    // 32768 blocks are 32 MiB, which together fill the 33 MiB image.
    ASSERT_EQ(testsupport::runCommand("mkfs.fat -F 16 --offset 2048 '" + image + "' 32768", &out), 0) << out;
    out.clear();
    std::string entry(16, '\0');
    entry[4] = 0x06;
    uint32_t start = 2048, length = 65536;
    for (int i = 0; i < 4; ++i) {
        // Start and length are stored low byte first, at bytes 8 and 12 of the entry. 2048 becomes
        // 00 08 00 00, and 65536 becomes 00 00 01 00.
        entry[8 + i] = static_cast<char>(start >> (8 * i));
        entry[12 + i] = static_cast<char>(length >> (8 * i));
    }
    // The first of the table's four entries begins at byte 446, and the boot signature takes the
    // last two bytes of the sector.
    patch(image, 446, entry);
    patch(image, 510, "\x55\xAA");
    attach(image);
    // A well-formed unit number that has no device behind it is ENXIO; a name that cannot be
    // resolved, as in the next test, is ENODEV.
    EXPECT_EQ(mountKey(false, "UsbKeyDevice:1"), ENXIO);
    ASSERT_EQ(mountKey(), 0);
    ASSERT_EQ(writeFile("/usbkey/part.txt", "in the partition"), 0);
    ASSERT_EQ(unmountKey(), 0);
    // \"@@1M\" makes mtools start at byte 1 MiB, which is sector 2048, where the partition begins.
    ASSERT_EQ(testsupport::runCommand("MTOOLS_SKIP_CHECK=1 mtype -i '" + image + "@@1M' ::PART.TXT", &out), 0) << out;
    EXPECT_EQ(out, "in the partition");
}

TEST_F(FatVolume, MountPointsDevicesAndOtherCallsAreChecked) {
    std::string image = makeImage(Kind::Fat12);
    // No device of that name: neither an image nor an IODevice of the target.
    EXPECT_EQ(mountKey(), ENODEV);
    EXPECT_EQ(mountKey(false, "UsbKeyDevice:x"), ENODEV);
    vfs::MountStatus ms;
    // Answered before the directory /usbkey has even been made: with no key mounted, the path
    // belongs to the root file system.
    ASSERT_EQ(vfs::statfs("/usbkey", &ms), 0);
    EXPECT_EQ(ms.mountedOn, "/");
    // Unmounted, the mount point is a directory of the root file system.
    ASSERT_EQ(vfs::mkdir("/usbkey", 01777), 0);
    struct stat st;
    EXPECT_EQ(vfs::stat("/usbkey", &st), 0);
    attach(image);
    ASSERT_EQ(mountKey(), 0);
    ASSERT_EQ(vfs::statfs("/usbkey", &ms), 0);
    EXPECT_EQ(ms.mountedOn, "/usbkey");
    EXPECT_FALSE(ms.readOnly);
    EXPECT_EQ(vfs::mkdir("/usbkey", 01777), -1);
    EXPECT_EQ(errno, EEXIST);
    ASSERT_EQ(vfs::stat("/usbkey", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // A file on the volume has no path of its own on the host, so callers must be ready for an
    // empty string; opendir is refused likewise.
    EXPECT_EQ(vfs::hostPath("/usbkey/x.db"), "");
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(vfs::opendir("/usbkey"), nullptr);
    EXPECT_EQ(errno, ENOTSUP);
    ASSERT_EQ(writeFile("/usbkey/x.db", "x"), 0);
    // /var has not been made yet, so EXDEV must win over the missing directory.
    EXPECT_EQ(vfs::rename("/usbkey/x.db", "/var/x.db"), -1);
    EXPECT_EQ(errno, EXDEV);
    // Host descriptors pass through the same calls.
    ASSERT_EQ(vfs::mkdir("/var", 0755), 0);
    int fd = vfs::open("/var/host.txt", O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    // Descriptors of the volume's files are numbered from FatDescriptorBase up, so a host
    // descriptor has to stay below it for calls to reach the right side.
    EXPECT_LT(fd, vfs::FatDescriptorBase);
    EXPECT_EQ(vfs::write(fd, "host", 4), 4);
    EXPECT_EQ(vfs::lseek(fd, 0, SEEK_SET), 0);
    char buf[8];
    EXPECT_EQ(vfs::read(fd, buf, sizeof buf), 4);
    EXPECT_EQ(vfs::close(fd), 0);
    std::vector<vfs::DirEntry> list;
    ASSERT_EQ(vfs::readDirectory("/var", &list), 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "host.txt");
    EXPECT_EQ(list[0].size, 4);
    // A file open when the key is unmounted fails from then on.
    fd = vfs::open("/usbkey/x.db", O_RDONLY);
    ASSERT_GE(fd, 0);
    // An open file does not hold up the unmount. Its descriptor stays valid for close alone, which
    // must still succeed so that it can be released.
    ASSERT_EQ(unmountKey(), 0);
    EXPECT_EQ(vfs::read(fd, buf, 1), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(vfs::close(fd), 0);
    // The path now leads into the root file system's own empty /usbkey directory, hence ENOENT and
    // not EIO.
    EXPECT_EQ(vfs::stat("/usbkey/x.db", &st), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(unmountKey(), EINVAL);
}

TEST_F(FatVolume, ASmallCacheWritesBackInOrder) {
    // The engine itself, with a cache much smaller than the FAT: dirty
    // sectors leave it all the time.
    std::string image = makeImage(Kind::Fat32);
    std::shared_ptr<vfs::FatVolume> v;
    vfs::FatVolume::Options options;
    options.cacheBytes = 0;  // the least it keeps
    ASSERT_EQ(vfs::FatVolume::mount(vfs::ImageBlockDevice::open(image), options, &v), 0);
    EXPECT_EQ(v->type(), vfs::FatType::Fat32);
    // The engine takes paths relative to the volume's root, without the mount point or a leading
    // slash.
    ASSERT_EQ(v->mkdir("dir"), 0);
    for (int i = 0; i < 60; ++i) {
        std::shared_ptr<vfs::FatFile> f;
        ASSERT_EQ(v->open("dir/f" + std::to_string(i), O_CREAT | O_WRONLY, 0666, &f), 0);
        // Small writes, each into the cache, clusters one after another.
        const std::string data = pattern(1500 + 97 * i, 60 + i);
        // Sizes run from 1500 bytes, exactly five writes, to 1500 + 97 * 59 = 7223, which is 24
        // full writes and one of 23 bytes.
        for (size_t at = 0; at < data.size(); at += 300) {
            size_t n = std::min<size_t>(300, data.size() - at);
            ASSERT_EQ(v->write(*f, data.data() + at, n), static_cast<ssize_t>(n));
        }
        ASSERT_EQ(v->close(*f), 0);
        // At i = 3, 6, ... 57 the file before is deleted, so f2, f5, ... f56 go while others are
        // still being written, and their clusters become free for reuse.
        if (i % 3 == 0 && i > 0) {
            ASSERT_EQ(v->unlink("dir/f" + std::to_string(i - 1)), 0);
        }
    }
    std::shared_ptr<vfs::FatFile> big;
    ASSERT_EQ(v->open("big", O_CREAT | O_RDWR, 0666, &big), 0);
    const std::string data = pattern(3 << 20, 70);
    ASSERT_EQ(v->write(*big, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // 12345 is 57 bytes into sector 24, and 1000 bytes from there reach into sector 26, so the
    // read covers two partial sectors and a whole one.
    ASSERT_EQ(v->seek(*big, 12345, SEEK_SET), 12345);
    std::string back(1000, '\0');
    ASSERT_EQ(v->read(*big, &back[0], back.size()), 1000);
    EXPECT_TRUE(back == data.substr(12345, 1000));
    ASSERT_EQ(v->close(*big), 0);
    ASSERT_EQ(v->unmount(), 0);
    std::string out;
    EXPECT_EQ(fsck(image, &out), 0) << out;
    std::string bytes;
    ASSERT_TRUE(toolRead(image, "BIG", &bytes));
    EXPECT_TRUE(bytes == data);
    // These five survive the deletions; f59 does so only because the loop ends before i = 60 could
    // remove it.
    for (int i : {0, 1, 57, 58, 59}) {
        ASSERT_TRUE(toolRead(image, "DIR/F" + std::to_string(i), &bytes));
        EXPECT_TRUE(bytes == pattern(1500 + 97 * i, 60 + i)) << i;
    }
    const std::string list = toolList(image, "::/DIR");
    // The slash and the line end make the match exact, so that only a file named f56 counts.
    EXPECT_EQ(list.find("/f56\n"), std::string::npos) << list;
    EXPECT_NE(list.find("/f57\n"), std::string::npos) << list;
}

TEST_F(FatVolume, TasksWriteTheirFilesAtTheSameTime) {
    std::string image = makeImage(Kind::Fat32);
    attach(image);
    ASSERT_EQ(mountKey(), 0);
    constexpr int kWriters = 4;
    std::vector<std::thread> writers;
    // Starts at -1, so a writer that never stored its result fails the check. Each thread touches
    // only its own element and the vector never grows, so no lock is needed.
    std::vector<int> results(kWriters, -1);
    for (int i = 0; i < kWriters; ++i) {
        // i is captured by value because the loop changes it; results is captured by reference and
        // must outlive the threads, which the joins below ensure.
        writers.emplace_back([this, i, &results] {
            results[i] = writeFile("/usbkey/w" + std::to_string(i) + ".bin", pattern(300000, 20 + i), 1000 + 512 * i);
        });
    }
    for (auto& t : writers) t.join();
    for (int i = 0; i < kWriters; ++i) EXPECT_EQ(results[i], 0) << i;
    ASSERT_EQ(unmountKey(), 0);
    std::string out;
    // Clusters handed to two writers at once would show here as shared chains, and in the contents
    // compared below.
    EXPECT_EQ(fsck(image, &out), 0) << out;
    for (int i = 0; i < kWriters; ++i) {
        std::string bytes;
        ASSERT_TRUE(toolRead(image, "W" + std::to_string(i) + ".BIN", &bytes));
        EXPECT_TRUE(bytes == pattern(300000, 20 + i)) << i;
    }
}

}  // namespace
}  // namespace fattest
