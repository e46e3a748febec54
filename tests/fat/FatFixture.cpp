/*
 * Gives a test a FAT image, mounts it at /usbkey through the vfs client, and reads or changes the
 * image's raw bytes beside it. SetUp() makes the target, the image folder and the login that the
 * rest relies on; a test then makes an image, attaches it and mounts it. Client calls come back as
 * 0 or an errno. The raw helpers keep no state: each opens the image by path, and layout()
 * supplies the geometry that the FAT and directory helpers compute with.
 */
#include "tests/fat/FatFixture.h"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/support/Command.h"

namespace fattest {

namespace {

// One constant feeds both the environment and the login, so the two cannot differ.
constexpr const char* kPassword = "fat-root!";

// Reads a little-endian number of up to 4 bytes, highest byte first: 00 02 gives 0x0200, or 512.
// The cast prevents sign extension.
uint32_t le(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
}

}  // namespace

// The image folder lies under the target's root, so the target comes first. A failed login is
// fatal here, and GoogleTest then skips the test's body.
void FatFixture::SetUp() {
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    ::setenv("MOX_FS_ROOT_PASSWORD", kPassword, 1);
    target = std::make_unique<testsupport::SimTarget>();
    vfs::reset();
    dir = target->root() + "/images";
    std::filesystem::create_directories(dir);
    ASSERT_EQ(vfs::login("root", kPassword), 0);
}

// The client is reset first, while the device and the target it may still use exist.
void FatFixture::TearDown() {
    vfs::reset();
    device.reset();
    target.reset();
}

std::string FatFixture::makeImage(Kind kind, const std::string& name) {
    return testsupport::makeKeyImage(kind, dir, name);
}

// The fixture shares ownership of the device with its caller's tests, which can ask it afterwards
// what was requested. A failed open ends only this method, before anything is registered.
void FatFixture::attach(const std::string& image, bool writable) {
    device = vfs::ImageBlockDevice::open(image, writable);
    ASSERT_NE(device, nullptr) << image;
    vfs::registerBlockDevice("UsbKeyDevice", device);
}

int FatFixture::mountKey(bool readOnly, const char* deviceName) {
    int flags = 0;
    vfs::MountData* data = nullptr;
    if (vfs::buildMountArgs("msdos", deviceName, "/usbkey", readOnly ? "ro,-9" : "rw,-9", &flags, &data) != 0) {
        return errno;
    }
    int rc = vfs::mount("msdos", "/usbkey", flags, data);
    // Saved at once, since releasing the arguments may change errno.
    int e = errno;
    vfs::releaseMountArgs(data);
    return rc == 0 ? 0 : e;
}

// Takes the device name from the mount itself, so it works whatever name mountKey() was given.
int FatFixture::remountKey(bool readOnly) {
    vfs::MountStatus st;
    if (vfs::statfs("/usbkey", &st) != 0) return errno;
    int flags = 0;
    vfs::MountData* data = nullptr;
    if (vfs::buildMountArgs("msdos", st.mountedFrom.c_str(), "/usbkey", readOnly ? "ro,-9" : "rw,-9", &flags, &data) !=
        0) {
        return errno;
    }
    // MountUpdate changes the existing mount instead of adding one; going read-only needs its own
    // flag besides the "ro" option.
    flags |= vfs::MountUpdate | (readOnly ? vfs::MountUpdateReadOnly : 0);
    int rc = vfs::mount("msdos", "/usbkey", flags, data);
    int e = errno;
    vfs::releaseMountArgs(data);
    return rc == 0 ? 0 : e;
}

int FatFixture::unmountKey() {
    return vfs::unmount("/usbkey", 0) == 0 ? 0 : errno;
}

int FatFixture::fsck(const std::string& image, std::string* out) {
    return testsupport::fsckImage(image, out);
}

// A failure is recorded but does not stop the test, so callers check the result before using the
// bytes.
bool FatFixture::toolRead(const std::string& image, const std::string& name, std::string* bytes) {
    std::string error;
    if (testsupport::imageRead(dir, image, name, bytes, &error)) return true;
    ADD_FAILURE() << error;
    return false;
}

void FatFixture::toolWrite(const std::string& image, const std::string& bytes, const std::string& name) {
    testsupport::imageWrite(dir, image, bytes, name);
}

std::string FatFixture::toolList(const std::string& image, const std::string& folder) {
    return testsupport::imageList(image, folder);
}

// Writes in pieces of at most chunk bytes: 5000 bytes with 4096 go as 4096 and 904. Empty content
// only creates or truncates the file. Flags of 0 mean the default set.
int FatFixture::writeFile(const std::string& path, const std::string& bytes, size_t chunk, int flags) {
    int fd = vfs::open(path.c_str(), flags != 0 ? flags : O_CREAT | O_TRUNC | O_WRONLY, 0666);
    if (fd < 0) return errno;
    // Shows that the path led to the FAT volume and not to another file system.
    EXPECT_GE(fd, vfs::FatDescriptorBase);
    for (size_t at = 0; at < bytes.size();) {
        size_t n = std::min(chunk, bytes.size() - at);
        ssize_t w = vfs::write(fd, bytes.data() + at, n);
        if (w < 0) {
            int e = errno;
            vfs::close(fd);
            return e;
        }
        // Advances by what was taken, so a short write is continued from where it stopped.
        at += static_cast<size_t>(w);
    }
    // Cached data may fail to reach the device only at the close, so its error counts as the
    // write's.
    return vfs::close(fd) == 0 ? 0 : errno;
}

// A failed open leaves the caller's bytes as they were; a failed read leaves what came before it.
int FatFixture::readFile(const std::string& path, std::string* bytes, size_t chunk) {
    int fd = vfs::open(path.c_str(), O_RDONLY);
    if (fd < 0) return errno;
    bytes->clear();
    std::vector<char> buf(chunk);
    for (;;) {
        ssize_t n = vfs::read(fd, buf.data(), buf.size());
        if (n < 0) {
            int e = errno;
            vfs::close(fd);
            return e;
        }
        if (n == 0) break;
        bytes->append(buf.data(), static_cast<size_t>(n));
    }
    return vfs::close(fd) == 0 ? 0 : errno;
}

std::vector<std::string> FatFixture::names(const std::string& path) {
    std::vector<vfs::DirEntry> entries;
    std::vector<std::string> list;
    if (vfs::readDirectory(path.c_str(), &entries) != 0) {
        ADD_FAILURE() << path << ": " << std::strerror(errno);
        return list;
    }
    for (auto& e : entries) list.push_back(e.name + (e.directory ? "/" : ""));
    return list;
}

// The result has n bytes in any case: what lies past the end of the file stays zero.
std::string FatFixture::readAt(const std::string& image, uint64_t offset, size_t n) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string s(n, 0);
    in.read(&s[0], static_cast<std::streamsize>(n));
    return s;
}

void FatFixture::patch(const std::string& image, uint64_t offset, const std::string& bytes) {
    // Opened for reading as well, because output alone would truncate the image.
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void FatFixture::patch16(const std::string& image, uint64_t offset, uint16_t v) {
    // Low byte first, as FAT stores numbers: 256 becomes 00 01.
    patch(image, offset, std::string{static_cast<char>(v), static_cast<char>(v >> 8)});
}

void FatFixture::patch32(const std::string& image, uint64_t offset, uint32_t v) {
    patch(image, offset,
          std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                      static_cast<char>(v >> 24)});
}

// Needs an undamaged boot sector, as it divides by the sector and cluster sizes.
Layout FatFixture::layout(const std::string& image) {
    std::string b = readAt(image, 0, 512);
    Layout l;
    l.bytesPerSector = le(b, 11, 2);
    l.sectorsPerCluster = static_cast<uint8_t>(b[13]);
    l.reserved = le(b, 14, 2);
    l.fats = static_cast<uint8_t>(b[16]);
    l.rootEntries = le(b, 17, 2);
    l.totalSectors = le(b, 19, 2) != 0 ? le(b, 19, 2) : le(b, 32, 4);
    // FAT32 leaves the 16-bit FAT size at 0, which tells it from the others.
    l.fat32 = le(b, 22, 2) == 0;
    l.fatSectors = l.fat32 ? le(b, 36, 4) : le(b, 22, 2);
    l.rootCluster = l.fat32 ? le(b, 44, 4) : 0;
    // Rounded up to whole sectors: 512 entries take 32 sectors of 512 bytes. FAT32 has 0 entries
    // and so 0 sectors, which puts its data right after the FATs.
    uint32_t rootSectors = (l.rootEntries * 32 + l.bytesPerSector - 1) / l.bytesPerSector;
    l.rootOffset = uint64_t(l.reserved + l.fats * l.fatSectors) * l.bytesPerSector;
    l.dataOffset = l.rootOffset + uint64_t(rootSectors) * l.bytesPerSector;
    l.clusters = (l.totalSectors - static_cast<uint32_t>(l.dataOffset / l.bytesPerSector)) / l.sectorsPerCluster;
    // By the FAT rules the cluster count alone separates FAT12 from FAT16.
    l.fat12 = !l.fat32 && l.clusters < 4085;
    return l;
}

uint32_t FatFixture::fatEntry(const std::string& image, const Layout& l, uint32_t n) {
    if (l.fat12) {
        // Two 12-bit entries share three bytes: entries 2 and 3 lie in bytes 3 to 5. Entry 3 is
        // read at byte 4 and is the upper 12 bits; entry 2 is read at byte 3 and is the lower 12.
        std::string b = readAt(image, l.fatOffset(0) + n + n / 2, 2);
        uint32_t v = le(b, 0, 2);
        return n & 1 ? v >> 4 : v & 0xFFF;
    }
    // The top 4 bits of a FAT32 entry are reserved and not part of the cluster number.
    if (l.fat32) return le(readAt(image, l.fatOffset(0) + n * 4, 4), 0, 4) & 0x0FFFFFFF;
    return le(readAt(image, l.fatOffset(0) + n * 2, 2), 0, 2);
}

void FatFixture::setFatEntry(const std::string& image, const Layout& l, uint32_t n, uint32_t v) {
    // Every copy is changed, so the damage is the same whichever FAT is read.
    for (uint32_t copy = 0; copy < l.fats; ++copy) {
        if (l.fat12) {
            uint64_t at = l.fatOffset(copy) + n + n / 2;
            uint32_t old = le(readAt(image, at, 2), 0, 2);
            // Keeps the neighbour's 4 bits: entry 3 set to 0xFF7 over 0x0045 gives 0xFF75.
            uint32_t now = n & 1 ? (old & 0x000F) | (v << 4) : (old & 0xF000) | (v & 0xFFF);
            patch16(image, at, static_cast<uint16_t>(now));
        } else if (l.fat32) {
            patch32(image, l.fatOffset(copy) + n * 4, v);
        } else {
            patch16(image, l.fatOffset(copy) + n * 2, static_cast<uint16_t>(v));
        }
    }
}

uint64_t FatFixture::rootEntryOffset(const std::string& image, const Layout& l, const std::string& name83) {
    uint64_t start = l.fat32 ? l.clusterOffset(l.rootCluster) : l.rootOffset;
    // On FAT32 only the root's first cluster is searched, enough for the few entries of a test.
    uint32_t entries = l.fat32 ? l.bytesPerSector * l.sectorsPerCluster / 32 : l.rootEntries;
    for (uint32_t i = 0; i < entries; ++i) {
        if (readAt(image, start + i * 32, 11) == name83) return start + i * 32;
    }
    ADD_FAILURE() << "no entry " << name83;
    // Also the boot sector's offset, so it is no usable entry; the recorded failure tells the two
    // apart.
    return 0;
}

}  // namespace fattest
