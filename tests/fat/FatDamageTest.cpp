// Damaged volumes, made by patching good images: each is refused with an
// error, never a hang and never a read outside the device.
#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "tests/fat/FatFixture.h"
#include "tests/support/CaseName.h"
#include "tests/support/Command.h"

namespace fattest {
namespace {

// What a patch may use of the good image.
struct Good {
    // Held by value: a patch must use these offsets as they were in the good image, since it may
    // destroy the very fields they came from.
    std::string image;
    Layout l;
    uint64_t dataEntry = 0;  // DATA.BIN's entry in the root
    uint32_t dataCluster = 0;
    uint32_t dataClusters = 0;
    uint64_t subEntry = 0;  // SUB's entry in the root
    uint32_t subCluster = 0;
};

// Where the damage shows.
enum class Shows { AtMount, ReadingTheFile, ListingTheDirectory, ListingTheRoot };

// One way to damage a volume, with the first call that has to notice it and the errno that call
// must give. The patch changes the image file before the device is opened on it.
struct Damage {
    const char* what;
    Shows shows;
    int error;
    std::function<void(FatFixture&, const Good&)> patch;
    // fat16 stands for FAT12 as well: cases() consults fat32 for FAT32 and this flag for the other
    // two.
    bool fat32 = true, fat16 = true;  // the kinds it applies to
};

// A damage paired with one kind of volume; the test's parameter.
struct Case {
    std::string name;
    Kind kind;
    Damage damage;
};

// GoogleTest finds this by argument lookup and prints the name; without it a failed case would
// show the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Marks the free slots of a directory's cluster deleted, so that a walk of it
// goes on to the next cluster.
void fillWithDeleted(const std::string& image, const Layout& l, uint32_t cluster) {
    // A directory slot is 32 bytes: a cluster of one 512-byte sector has 16.
    uint32_t slots = l.bytesPerSector * l.sectorsPerCluster / 32;
    for (uint32_t i = 0; i < slots; ++i) {
        uint64_t at = l.clusterOffset(cluster) + i * 32;
        // A first byte of 0 ends a directory, so a walk would stop there and never follow the
        // chain into its loop. 0xE5 marks a deleted slot, which is passed over. Slots in use keep
        // their entries.
        if (FatFixture::readAt(image, at, 1)[0] == 0) FatFixture::patch(image, at, "\xE5");
    }
}

// The mark for an unusable cluster in each width of FAT entry; it lies above the valid cluster
// numbers and below the end-of-chain marks.
uint32_t badCluster(const Layout& l) {
    return l.fat32 ? 0x0FFFFFF7 : l.fat12 ? 0xFF7 : 0xFFF7;
}

class FatDamage : public FatFixture, public ::testing::WithParamInterface<Case> {};

// Offsets below 64 are fields of the boot sector, the same ones layout() reads. In a directory
// entry, the first cluster's low half is at 26 and its high half at 20 (FAT32 only), and the size
// is at 28.
const std::vector<Damage>& damages() {
    using F = FatDamage;
    static const std::vector<Damage> table = {
        {"not a boot sector", Shows::AtMount, EINVAL,
         [](FatFixture&, const Good& g) { F::patch(g.image, 0, std::string(3, '\0')); }},
        {"256 bytes a sector", Shows::AtMount, EINVAL,
         [](FatFixture&, const Good& g) { F::patch16(g.image, 11, 256); }},
        {"3000 bytes a sector", Shows::AtMount, EINVAL,
         [](FatFixture&, const Good& g) { F::patch16(g.image, 11, 3000); }},
        {"8192 bytes a sector", Shows::AtMount, EINVAL,
         [](FatFixture&, const Good& g) { F::patch16(g.image, 11, 8192); }},
        {"no sectors a cluster", Shows::AtMount, EINVAL,
         [](FatFixture&, const Good& g) { F::patch(g.image, 13, std::string(1, '\0')); }},
        {"3 sectors a cluster", Shows::AtMount, EINVAL,
         [](FatFixture&, const Good& g) { F::patch(g.image, 13, "\x03"); }},
        {"no reserved sectors", Shows::AtMount, EINVAL, [](FatFixture&, const Good& g) { F::patch16(g.image, 14, 0); }},
        {"no FAT", Shows::AtMount, EINVAL,
         [](FatFixture&, const Good& g) { F::patch(g.image, 16, std::string(1, '\0')); }},
        {"FAT size 0", Shows::AtMount, EINVAL,
         [](FatFixture&, const Good& g) {
             // FAT32 keeps its FAT size in 32 bits at 36 and already has 0 in the 16-bit field at
             // 22, so the kinds need different patches.
             if (g.l.fat32)
                 F::patch32(g.image, 36, 0);
             else
                 F::patch16(g.image, 22, 0);
         }},
        {"more clusters than the FAT holds", Shows::AtMount, EINVAL,
         [](FatFixture&, const Good& g) {
             // One 512-byte sector of FAT holds 128 entries of FAT32, 256 of FAT16 or 341 whole
             // ones of FAT12.
             if (g.l.fat32)
                 F::patch32(g.image, 36, 1);
             else
                 F::patch16(g.image, 22, 1);
         }},
        {"volume larger than the device", Shows::AtMount, EINVAL,
         [](FatFixture&, const Good& g) {
             // The 16-bit count at 19 is used when it is not 0, else the 32-bit one at 32. A 1 MiB
             // volume has 2048 sectors and gets 2056 at 19; one of 32 MiB has 65536, too many for
             // 16 bits, so the field at 32 is patched.
             if (g.l.totalSectors < 65536 && !g.l.fat32)
                 F::patch16(g.image, 19, static_cast<uint16_t>(g.l.totalSectors + 8));
             else
                 F::patch32(g.image, 32, g.l.totalSectors + 8);
         }},
        {"truncated image", Shows::AtMount, EINVAL,
         [](FatFixture&, const Good& g) {
             // The boot sector stays intact and still promises the full size; only the device is
             // now half as long.
             std::filesystem::resize_file(g.image, std::filesystem::file_size(g.image) / 2);
         }},
        {"no root directory entries", Shows::AtMount, EINVAL,
         [](FatFixture&, const Good& g) { F::patch16(g.image, 17, 0); }, false, true},
        {"root cluster outside the volume", Shows::AtMount, EINVAL,
         [](FatFixture&, const Good& g) { F::patch32(g.image, 44, g.l.clusters + 10); }, true, false},
        {"cluster chain loop", Shows::ReadingTheFile, EIO,
         [](FatFixture&, const Good& g) { F::setFatEntry(g.image, g.l, g.dataCluster + 2, g.dataCluster); }},
        {"chain leaves the volume", Shows::ReadingTheFile, EIO,
         [](FatFixture&, const Good& g) { F::setFatEntry(g.image, g.l, g.dataCluster + 1, g.l.clusters + 10); }},
        {"free cluster in the chain", Shows::ReadingTheFile, EIO,
         [](FatFixture&, const Good& g) { F::setFatEntry(g.image, g.l, g.dataCluster + 1, 0); }},
        {"bad cluster in the chain", Shows::ReadingTheFile, EIO,
         [](FatFixture&, const Good& g) { F::setFatEntry(g.image, g.l, g.dataCluster + 1, badCluster(g.l)); }},
        {"entry starts outside the volume", Shows::ReadingTheFile, EIO,
         [](FatFixture&, const Good& g) {
             // 0x0100 in the high half makes the cluster number at least 16777216, far beyond a 64
             // MiB volume. The other kinds have no high half, so their low half gets a number just
             // past the end.
             if (g.l.fat32)
                 F::patch16(g.image, g.dataEntry + 20, 0x0100);
             else
                 F::patch16(g.image, g.dataEntry + 26, static_cast<uint16_t>(g.l.clusters + 10));
         }},
        {"entry starts at a reserved cluster", Shows::ReadingTheFile, EIO,
         [](FatFixture&, const Good& g) { F::patch16(g.image, g.dataEntry + 26, 1); }},
        {"size larger than its chain", Shows::ReadingTheFile, EIO,
         [](FatFixture&, const Good& g) {
             // The chain has 5 clusters and the size now claims 6, so the reader runs out of chain
             // before it runs out of size.
             F::patch32(g.image, g.dataEntry + 28, (g.dataClusters + 1) * g.l.bytesPerSector * g.l.sectorsPerCluster);
         }},
        {"size without a chain", Shows::ReadingTheFile, EIO,
         [](FatFixture&, const Good& g) {
             // Both halves are cleared so that the start is cluster 0, the mark of an empty file,
             // while the size still says there is data.
             F::patch16(g.image, g.dataEntry + 26, 0);
             F::patch16(g.image, g.dataEntry + 20, 0);
         }},
        {"directory outside the volume", Shows::ListingTheDirectory, EIO,
         [](FatFixture&, const Good& g) {
             // Clusters are numbered from 2, so the last valid one is clusters + 1 and this is the
             // first number past the end.
             if (g.l.fat32)
                 F::patch16(g.image, g.subEntry + 20, 0x0200);
             else
                 F::patch16(g.image, g.subEntry + 26, static_cast<uint16_t>(g.l.clusters + 2));
         }},
        {"directory chain loop", Shows::ListingTheDirectory, EIO,
         [](FatFixture&, const Good& g) {
             // The cluster follows itself. Only a walk that finds no end mark in it reaches the
             // link, hence the filling.
             F::setFatEntry(g.image, g.l, g.subCluster, g.subCluster);
             fillWithDeleted(g.image, g.l, g.subCluster);
         }},
        {"root chain loop", Shows::ListingTheRoot, EIO,
         [](FatFixture&, const Good& g) {
             // Only FAT32 keeps its root in a cluster chain. On the other kinds rootCluster is 0,
             // which clusterOffset() cannot take, so the row is limited to FAT32.
             F::setFatEntry(g.image, g.l, g.l.rootCluster, g.l.rootCluster);
             fillWithDeleted(g.image, g.l, g.l.rootCluster);
         },
         true, false},
    };
    return table;
}

std::vector<Case> cases() {
    std::vector<Case> list;
    for (Kind kind : kAllKinds) {
        for (const auto& d : damages()) {
            // A fixed root exists only on FAT12/16 and a root cluster only on FAT32; damage to
            // what a kind lacks is left out.
            if (kind == Kind::Fat32 ? !d.fat32 : !d.fat16) continue;
            list.push_back(Case{kindName(kind) + " " + d.what, kind, d});
        }
    }
    return list;
}

// Builds a good image, notes where its parts lie, proves it clean, patches it and only then opens
// it as the device. The order matters: the offsets must come from the undamaged image.
TEST_P(FatDamage, IsRefusedCleanly) {
    const Case& c = GetParam();
    Good g;
    g.image = makeImage(c.kind);
    g.l = layout(g.image);
    const uint32_t cb = g.l.bytesPerSector * g.l.sectorsPerCluster;
    g.dataClusters = 5;
    // 100 bytes short of five clusters still takes five: with 2048-byte clusters, 10140 bytes
    // round up to 10240. Written first on the fresh image, the file can get consecutive clusters.
    toolWrite(g.image, pattern(5 * cb - 100, 30), "DATA.BIN");
    std::string out;
    ASSERT_EQ(testsupport::runCommand("mmd -i '" + g.image + "' ::SUB", &out), 0) << out;
    toolWrite(g.image, "inner", "SUB/INNER.TXT");
    g.dataEntry = rootEntryOffset(g.image, g.l, "DATA    BIN");
    g.subEntry = rootEntryOffset(g.image, g.l, "SUB        ");
    // The casts to uint8_t keep bytes from 0x80 up from being sign-extended. Bytes 20 and 21 count
    // only on FAT32, where they are the upper 16 bits.
    auto cluster = [&](uint64_t entry) {
        std::string e = readAt(g.image, entry, 32);
        uint32_t lo = static_cast<uint8_t>(e[26]) | static_cast<uint8_t>(e[27]) << 8;
        uint32_t hi = static_cast<uint8_t>(e[20]) | static_cast<uint8_t>(e[21]) << 8;
        return lo | (g.l.fat32 ? hi << 16 : 0);
    };
    g.dataCluster = cluster(g.dataEntry);
    g.subCluster = cluster(g.subEntry);
    // The file's chain runs on: the patches rely on it.
    for (uint32_t i = 0; i + 1 < g.dataClusters; ++i) {
        // Five clusters have four links; the fifth entry is the end mark and is not compared.
        ASSERT_EQ(fatEntry(g.image, g.l, g.dataCluster + i), g.dataCluster + i + 1);
    }
    // Shows that the image was sound up to here, so a later error comes from the patch alone.
    ASSERT_EQ(fsck(g.image, &out), 0) << out;
    c.damage.patch(*this, g);

    attach(g.image);
    int mounted = mountKey();
    if (c.damage.shows == Shows::AtMount) {
        EXPECT_EQ(mounted, c.damage.error);
    } else {
        // Damage in a file or directory must not keep the volume from mounting.
        ASSERT_EQ(mounted, 0);
        std::string bytes;
        std::vector<vfs::DirEntry> list;
        int error = 0;
        switch (c.damage.shows) {
            case Shows::ReadingTheFile:
                error = readFile("/usbkey/data.bin", &bytes);
                break;
            case Shows::ListingTheDirectory:
                error = vfs::readDirectory("/usbkey/sub", &list) == 0 ? 0 : errno;
                // If the listing gives no error, looking up a file through the same directory has
                // to give it.
                if (error == 0) error = readFile("/usbkey/sub/inner.txt", &bytes);
                break;
            // Only ListingTheRoot is left here, as AtMount was dealt with above.
            default:
                error = vfs::readDirectory("/usbkey", &list) == 0 ? 0 : errno;
                break;
        }
        EXPECT_EQ(error, c.damage.error);
        // The rest of the volume still answers.
        if (c.damage.shows == Shows::ReadingTheFile) {
            // A broken DATA.BIN leaves SUB and its file intact, so they must read as before.
            EXPECT_EQ(readFile("/usbkey/sub/inner.txt", &bytes), 0);
            EXPECT_EQ(bytes, "inner");
        }
        EXPECT_EQ(unmountKey(), 0);
    }
    // Checked for refused mounts too: a bad field must be caught before it becomes a request
    // beyond the device's end.
    EXPECT_EQ(device->outOfRange(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Fat, FatDamage, ::testing::ValuesIn(cases()), testsupport::CaseName());

}  // namespace
}  // namespace fattest
