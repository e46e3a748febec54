// The USB key's file system on images made by mkfs.fat, mounted at /usbkey
// through the file-system client on a simulated target in virtual time, and
// held against the host's tools: fsck.fat finds each image clean, mtools reads
// back what was written and puts files for the volume to read.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/vfs/ImageBlockDevice.h"
#include "platform/vfs/Vfs.h"
#include "tests/support/KeyImage.h"
#include "tests/support/SimTarget.h"

namespace fattest {

using Kind = testsupport::FatKind;
using testsupport::kindName;
// FAT12 on 1 MiB, FAT16 on 32 MiB, FAT32 on 64 MiB (512-byte sectors).
constexpr Kind kAllKinds[] = {Kind::Fat12, Kind::Fat16, Kind::Fat32};

using testsupport::pattern;

// The fields of an image the tests patch, read with code of their own.
struct Layout {
    uint32_t bytesPerSector = 0, sectorsPerCluster = 0, reserved = 0, fats = 0, fatSectors = 0;
    uint32_t rootEntries = 0, totalSectors = 0, rootCluster = 0, clusters = 0;
    uint64_t rootOffset = 0;  // FAT12/16: the fixed root's byte
    uint64_t dataOffset = 0;
    bool fat32 = false, fat12 = false;
    uint64_t clusterOffset(uint32_t c) const {
        return dataOffset + uint64_t(c - 2) * bytesPerSector * sectorsPerCluster;
    }
    uint64_t fatOffset(uint32_t copy) const { return uint64_t(reserved + copy * fatSectors) * bytesPerSector; }
};

class FatFixture : public ::testing::Test {
public:
    // Through the file-system client: 0 or errno.
    int writeFile(const std::string& path, const std::string& bytes, size_t chunk = 4096, int flags = 0);
    int readFile(const std::string& path, std::string* bytes, size_t chunk = 4096);

    // Reading and patching images, for the tests' own checks.
    static Layout layout(const std::string& image);
    static uint32_t fatEntry(const std::string& image, const Layout& l, uint32_t n);
    static void setFatEntry(const std::string& image, const Layout& l, uint32_t n, uint32_t v);
    // The byte of a short entry in the root directory (8.3 form "NAME    EXT").
    static uint64_t rootEntryOffset(const std::string& image, const Layout& l, const std::string& name83);
    static void patch(const std::string& image, uint64_t offset, const std::string& bytes);
    static void patch16(const std::string& image, uint64_t offset, uint16_t v);
    static void patch32(const std::string& image, uint64_t offset, uint32_t v);
    static std::string readAt(const std::string& image, uint64_t offset, size_t n);

protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh image of that kind in the case's folder.
    std::string makeImage(Kind kind, const std::string& name = "key.img");
    // The image as the key's device ("UsbKeyDevice", mounted as "UsbKeyDevice:0").
    void attach(const std::string& image, bool writable = true);
    // 0, or the errno of the mount.
    int mountKey(bool readOnly = false, const char* device = "UsbKeyDevice:0");
    int remountKey(bool readOnly);
    int unmountKey();

    // fsck.fat -n: its exit status, its output in `out`.
    int fsck(const std::string& image, std::string* out);
    // The bytes of a file of the image (mcopy); false when mcopy fails.
    bool toolRead(const std::string& image, const std::string& name, std::string* bytes);
    void toolWrite(const std::string& image, const std::string& bytes, const std::string& name);
    // mdir -b (bare names, one a line) of a folder of the image.
    std::string toolList(const std::string& image, const std::string& folder = "::/");
    // The names of a directory through the file-system client ("name/" for a directory).
    std::vector<std::string> names(const std::string& path);

    std::unique_ptr<testsupport::SimTarget> target;
    std::string dir;  // the case's folder for images and tool files
    std::shared_ptr<vfs::ImageBlockDevice> device;
};

}  // namespace fattest
