/*
 * Reads and writes FAT12, FAT16 and FAT32 volumes on a block device, looking names up by their 8.3
 * form. A call on files or directories takes the volume's lock through Call, resolves its path by
 * walking directory slots and works on the state in Impl. The FAT, the directories and partly
 * touched data sectors go through one sector cache; whole sectors of file data go straight to the
 * device. Changes wait in the cache for a flush, and removing, replacing or shrinking flushes the
 * directory change before clusters are freed. A device error marks the volume broken until a
 * remount.
 */
#include "platform/vfs/FatVolume.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <unordered_map>

namespace vfs {

namespace {

constexpr uint8_t AttrReadOnly = 0x01;
constexpr uint8_t AttrVolume = 0x08;
constexpr uint8_t AttrDirectory = 0x10;
constexpr uint8_t AttrArchive = 0x20;
// The read-only, hidden, system and volume bits together. The volume bit is among them, so a
// long-name part must be told apart before an entry is taken for a volume label.
constexpr uint8_t AttrLongName = 0x0F;
constexpr uint8_t LowerBase = 0x08;  // case flags of a short entry
constexpr uint8_t LowerExt = 0x10;
// First name byte of a deleted slot. A real name that starts with this byte is stored with 0x05
// instead; shortName and displayName translate it in either direction.
constexpr uint8_t DeletedMark = 0xE5;
constexpr uint8_t LastLongPart = 0x40;
// The size field of an entry has 32 bits, so write clips its count here and truncate refuses more.
constexpr uint32_t MaxFileSize = 0xFFFFFFFFu;
// Slots, not files: at 32 bytes each, a directory grows to 2 MiB at most before addEntry answers
// -ENOSPC.
constexpr uint32_t MaxDirectoryEntries = 65536;
constexpr uint32_t MaxLongParts = 20;          // 255 characters, 13 a part
constexpr int64_t FirstFatTime = 315532800;    // 1980-01-01 00:00
constexpr uint32_t MaxRunBytes = 1024 * 1024;  // file data moved in one go at most
constexpr uint32_t FsInfoLeadSignature = 0x41615252;
constexpr uint32_t FsInfoStructSignature = 0x61417272;
constexpr uint32_t FsInfoTrailSignature = 0xAA550000;
// What FSInfo holds when the free count or the next free cluster is not known.
constexpr uint32_t Unknown = 0xFFFFFFFFu;

// Fields of a directory entry.
enum : size_t {
    // Byte offsets in the 32-byte slot. The fields are little-endian and are read and written with
    // get16, get32, put16 and put32 whatever the host's byte order.
    DirName = 0,
    DirAttr = 11,
    DirCase = 12,
    DirCreateTenth = 13,
    DirCreateTime = 14,
    DirCreateDate = 16,
    DirAccessDate = 18,
    DirClusterHigh = 20,
    DirWriteTime = 22,
    DirWriteDate = 24,
    DirClusterLow = 26,
    DirSize = 28,
    DirEntrySize = 32,
};

// Puts the value together byte by byte, so p needs no alignment: the bytes 00 02 give 512.
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
// Keeps the low 16 bits of v and drops the rest; put32 relies on that when it passes the whole
// value for the low half.
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// v & (v - 1) clears the lowest bit set, so only a power of two leaves 0. Zero would pass that
// test too and is refused by itself.
bool powerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// The top two attribute bits are masked off, so a stray bit there does not turn a long-name part
// into a file.
bool isLongName(const uint8_t* e) {
    return (e[DirAttr] & 0x3F) == AttrLongName;
}

// Characters of a short name: letters, digits and the punctuation 8.3 names
// allow. Bytes of a code page (0x80 and above) are matched when looking up,
// never written.
bool shortNameChar(uint8_t c, bool lookup) {
    if (c >= 0x80) return lookup;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminator of its string, so a zero byte would count as allowed
    // without the first test. A space or a dot is not in the list and is refused.
    return c != 0 && std::strchr("$%'-_@~`!(){}^#&", c) != nullptr;
}

// The 11-byte form of a name and its case flags: 0, -ENAMETOOLONG, or -EINVAL
// for a name 8.3 cannot hold.
int shortName(const std::string& name, uint8_t out[11], uint8_t* caseFlags, bool lookup) {
    if (name.empty()) return -EINVAL;
    // 12 is 8 characters, the dot and 3 more.
    if (name.size() > 12) return -ENAMETOOLONG;
    // The last dot splits the name, so "a.b.c" gives the base "a.b", whose own dot then fails
    // shortNameChar with -EINVAL.
    size_t dot = name.rfind('.');
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    // This also refuses "." and "..", so paths cannot step through those entries: the lookups turn
    // the refusal into -ENOENT.
    if (base.empty() || (dot != std::string::npos && ext.empty())) return -EINVAL;
    if (base.size() > 8 || ext.size() > 3) return -ENAMETOOLONG;
    std::memset(out, ' ', 11);
    // Case is kept per part, and only when the part has no upper-case letter. "Readme.txt" is
    // stored as "README  TXT" with LowerExt alone, because its base is mixed, and is shown again
    // as "README.txt".
    bool lower[2] = {false, false}, upper[2] = {false, false};
    const std::string* parts[2] = {&base, &ext};
    for (int part = 0; part < 2; ++part) {
        uint8_t* to = out + (part == 0 ? 0 : 8);
        for (size_t i = 0; i < parts[part]->size(); ++i) {
            auto c = static_cast<uint8_t>((*parts[part])[i]);
            if (!shortNameChar(c, lookup)) return -EINVAL;
            if (c >= 'a' && c <= 'z') {
                lower[part] = true;
                c = static_cast<uint8_t>(c - 'a' + 'A');
            } else if (c >= 'A' && c <= 'Z') {
                upper[part] = true;
            }
            to[i] = c;
        }
    }
    // Without this the entry would read as deleted. It happens in lookups only, since bytes from
    // 0x80 on are refused when a name is to be written.
    if (out[0] == DeletedMark) out[0] = 0x05;
    if (caseFlags != nullptr) {
        *caseFlags =
            static_cast<uint8_t>((lower[0] && !upper[0] ? LowerBase : 0) | (lower[1] && !upper[1] ? LowerExt : 0));
    }
    return 0;
}

// A short name as shown, with its case flags.
std::string displayName(const uint8_t* e) {
    std::string base, ext;
    // Undoes the 0x05 that stands for a leading 0xE5. The padding spaces are taken off after this,
    // and an empty extension drops the dot as well.
    for (int i = 0; i < 8; ++i) base += static_cast<char>(i == 0 && e[0] == 0x05 ? DeletedMark : e[i]);
    for (int i = 8; i < 11; ++i) ext += static_cast<char>(e[i]);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    auto lowered = [](std::string s) {
        for (char& c : s) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return s;
    };
    if (e[DirCase] & LowerBase) base = lowered(base);
    if (e[DirCase] & LowerExt) ext = lowered(ext);
    return ext.empty() ? base : base + "." + ext;
}

// Rotates the sum right by one bit and adds the next byte, over the 11 stored bytes. "AB" begins
// with 0x41, which rotates to 0xA0, and adding 0x42 gives 0xE2. Byte 13 of a long-name part holds
// this sum and ties the part to its short entry; removeEntry checks it.
uint8_t longNameChecksum(const uint8_t* name) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

// Packs a UTC time into the two 16-bit fields. 2000-01-01 12:30:45 gives the date 20 << 9 | 1 << 5
// | 1 = 0x2821 and the time 12 << 11 | 30 << 5 | 22 = 0x63D6. Seconds are kept in steps of two, so
// 45 reads back as 44.
void fatStamp(int64_t t, uint16_t* date, uint16_t* time) {
    if (t < FirstFatTime) t = FirstFatTime;
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    gmtime_r(&tt, &tm);
    int year = tm.tm_year + 1900;
    // The year has 7 bits, so 1980 + 127 is the last one. Later times become the last moment the
    // fields can hold, 23:59:58 on 31 December 2107.
    if (year > 2107) {
        *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        *time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

time_t fromStamp(uint16_t date, uint16_t time) {
    // A date of 0 means that none was recorded and gives 0, the start of 1970. A month or day of 0
    // in a date that is otherwise set counts as 1, so timegm gets a real day.
    if (date == 0) return 0;
    struct tm tm {};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = std::max(1, (date >> 5) & 15) - 1;
    tm.tm_mday = std::max(1, date & 31);
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time & 31) * 2;
    return timegm(&tm);
}

// Where a directory entry is: its sector on the volume and its byte in it.
struct Loc {
    uint32_t sector = 0;
    uint32_t offset = 0;
    // Identifies an entry in the map of nodes and serves as its inode number. An offset is below
    // 4096, so it fits under the shifted sector: sector 19, offset 64 gives 19 * 65536 + 64 =
    // 1245248.
    uint64_t key() const { return static_cast<uint64_t>(sector) << 16 | offset; }
    bool operator==(const Loc& o) const { return sector == o.sector && offset == o.offset; }
};

// A directory: its first cluster, or 0 for the fixed root of FAT12 and FAT16.
struct Dir {
    uint32_t cluster = 0;
};

// A directory entry found by name, with the long-name entries before it.
struct Found {
    // A snapshot taken by find: raw is a copy and does not follow later changes of the slot, while
    // loc stays the way to reach the slot itself.
    Loc loc;
    uint8_t raw[DirEntrySize] = {};
    // Collected by position alone. Whether they really belong to the entry is checked in
    // removeEntry, by checksum and order.
    std::vector<Loc> longParts;  // in the order they lie
    Dir parent;
};

// The state of a file that is open.
struct Node {
    // Handles on the same entry share one Node, so a size changed through one is seen by the
    // others. The entry's location is its identity, which is why an open file can be neither
    // renamed nor unlinked.
    Loc loc;
    // 0 while the file has no cluster. The first write that needs one allocates it.
    uint32_t first = 0;
    uint32_t size = 0;
    int opens = 0;
    // A FatFile's cursor counts only for the generation it was taken in. clusterAt changes it too,
    // when an empty file gets its first cluster.
    uint32_t generation = 0;  // changes when the chain is cut
};

// What the boot sector says, checked.
struct Geometry {
    FatType type = FatType::Fat12;
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t reserved = 0;
    uint32_t fats = 0;
    uint32_t fatSectors = 0;
    uint32_t rootEntries = 0;
    uint32_t rootStart = 0;
    uint32_t rootSectors = 0;
    uint32_t dataStart = 0;
    uint32_t totalSectors = 0;
    uint32_t clusters = 0;
    // Set on FAT32 only; the other types keep their root in rootSectors sectors from rootStart on.
    uint32_t rootCluster = 0;
    // 0 when there is none to use; flush and load then leave FSInfo alone.
    uint32_t fsInfo = 0;
    // The copy of the FAT that is read and cached. With mirroring, changes go to the other copy as
    // well; without it, to this one only.
    uint32_t activeFat = 0;
    bool mirrored = true;
    // Added in deviceIo alone. The other sector numbers of the volume count from its own boot
    // sector.
    uint64_t partitionStart = 0;  // in device blocks
    uint32_t blocksPerSector = 1;
    // Kept to recognise the medium: checkMedium compares it before a write-back, and remount
    // compares it to tell whether the same volume is still there.
    std::vector<uint8_t> boot;  // the boot sector's first block
};

bool fatPartitionType(uint8_t t) {
    return t == 0x01 || t == 0x04 || t == 0x06 || t == 0x0B || t == 0x0C || t == 0x0E;
}

// Checks a boot sector (its first block `b`) against FAT's ranges and the
// `blocks` of device it must fit in: 0 or -EINVAL.
int parseBoot(const std::vector<uint8_t>& b, uint32_t blockSize, uint64_t blocks, Geometry* g) {
    // A refusal anywhere in this function also tells readBoot to look for a partition table in the
    // same block.
    if (!((b[0] == 0xEB && b[2] == 0x90) || b[0] == 0xE9)) return -EINVAL;
    g->bytesPerSector = get16(&b[11]);
    if (g->bytesPerSector < 512 || g->bytesPerSector > 4096 || !powerOfTwo(g->bytesPerSector)) return -EINVAL;
    if (g->bytesPerSector < blockSize) return -EINVAL;  // a sector is one or more whole blocks
    // With 4096-byte sectors on a device of 512-byte blocks this is 8, and sector numbers are
    // scaled by it in deviceIo.
    g->blocksPerSector = g->bytesPerSector / blockSize;
    g->sectorsPerCluster = b[13];
    // powerOfTwo refuses 0 as well, so the divisions by the cluster size below and later cannot
    // divide by zero.
    if (!powerOfTwo(g->sectorsPerCluster) || g->sectorsPerCluster * g->bytesPerSector > 65536) return -EINVAL;
    g->reserved = get16(&b[14]);
    g->fats = b[16];
    g->rootEntries = get16(&b[17]);
    uint32_t total16 = get16(&b[19]);
    uint32_t fat16 = get16(&b[22]);
    uint32_t total32 = get32(&b[32]);
    // The 16-bit count wins when it is set; 0 there means that the count is in the 32-bit field.
    g->totalSectors = total16 != 0 ? total16 : total32;
    if (g->reserved == 0 || g->fats == 0 || g->fats > 2 || g->totalSectors == 0) return -EINVAL;
    // A 16-bit FAT size of 0 marks the FAT32 layout, in which the bytes from 36 on have another
    // meaning. That is why it is decided before they are read.
    bool fat32 = fat16 == 0;
    if (fat32) {
        g->fatSectors = get32(&b[36]);
        uint32_t extFlags = get16(&b[40]);
        g->rootCluster = get32(&b[44]);
        g->fsInfo = get16(&b[48]);
        if (g->rootEntries != 0) return -EINVAL;
        // Bit 0x80 switches mirroring off, and only then do the low four bits name the copy in
        // use.
        g->mirrored = (extFlags & 0x80) == 0;
        g->activeFat = g->mirrored ? 0 : extFlags & 0x0F;
        if (g->activeFat >= g->fats) return -EINVAL;
        // FSInfo only speeds things up, so a sector number outside the reserved area drops it
        // instead of refusing the volume.
        if (g->fsInfo == 0 || g->fsInfo >= g->reserved) g->fsInfo = 0;
    } else {
        g->fatSectors = fat16;
        if (g->rootEntries == 0) return -EINVAL;
    }
    if (g->fatSectors == 0) return -EINVAL;
    // Rounded up to whole sectors: 224 entries of 32 bytes are 7168 bytes, 14 sectors of 512.
    // FAT32 has 0 entries here and so gets 0 sectors.
    g->rootSectors = (g->rootEntries * DirEntrySize + g->bytesPerSector - 1) / g->bytesPerSector;
    // Counted in 64 bits because the FAT size comes from the medium and could overflow 32. Once
    // dataStart is known to lie below totalSectors, both values fit 32 bits again.
    uint64_t fatEnd = g->reserved + static_cast<uint64_t>(g->fats) * g->fatSectors;
    uint64_t dataStart = fatEnd + g->rootSectors;
    if (dataStart >= g->totalSectors) return -EINVAL;
    g->rootStart = static_cast<uint32_t>(fatEnd);
    g->dataStart = static_cast<uint32_t>(dataStart);
    // A rest smaller than a cluster at the end is not used. A floppy of 2880 sectors with 1
    // reserved sector, 2 FATs of 9 and 14 root sectors has its data at 33, which leaves 2847
    // clusters of one sector: FAT12.
    g->clusters = (g->totalSectors - g->dataStart) / g->sectorsPerCluster;
    if (g->clusters == 0) return -EINVAL;
    uint32_t bits;
    if (fat32) {
        g->type = FatType::Fat32;
        bits = 32;
        // The highest cluster number is clusters + 1, at most 0x0FFFFFF5, and so stays below the
        // values that mark a bad cluster or the end of a chain.
        if (g->clusters > 0x0FFFFFF4) return -EINVAL;
        if (g->rootCluster < 2 || g->rootCluster > g->clusters + 1) return -EINVAL;
    } else if (g->clusters < 4085) {
        g->type = FatType::Fat12;
        bits = 12;
    } else if (g->clusters < 65525) {
        g->type = FatType::Fat16;
        bits = 16;
    } else {
        return -EINVAL;
    }
    // The FAT must hold an entry for every cluster (and the two reserved ones).
    uint64_t entries = static_cast<uint64_t>(g->fatSectors) * g->bytesPerSector * 8 / bits;
    if (entries < static_cast<uint64_t>(g->clusters) + 2) return -EINVAL;
    // ... and the volume must lie on the device.
    if (static_cast<uint64_t>(g->totalSectors) * g->blocksPerSector > blocks) return -EINVAL;
    g->boot = b;
    return 0;
}

}  // namespace

// A file opened on a volume.
class FatFile {
public:
    // Compared with the volume a call is made on, so that a file of another volume gets -EBADF.
    const FatVolume::Impl* owner = nullptr;
    // When a remount has moved the volume's epoch on, usable answers -EIO for this file and only
    // close still works.
    uint32_t epoch = 0;  // the volume's when it was opened
    std::shared_ptr<Node> node;
    // May lie past the end: read then returns 0, and write first fills the gap with zeros.
    uint64_t pos = 0;
    int flags = 0;
    bool open = true;
    // Where the last access was in the chain: cluster number of index.
    uint32_t cursorIndex = 0;
    // 0 when there is no cursor. A chain can be followed only forwards, so the cursor spares
    // sequential access the walk from the first cluster, while a step back starts there again.
    uint32_t cursorCluster = 0;
    uint32_t cursorGeneration = 0;

    bool readable() const { return (flags & O_ACCMODE) != O_WRONLY; }
    bool writable() const { return (flags & O_ACCMODE) != O_RDONLY; }
};

// The state of a volume and the work on it. The methods take no lock: the public calls hold it
// through Call, and mount runs load before anyone else has the volume. Results are 0 or a negative
// errno value, and several methods return pointers into the cache that the next sector call may
// invalidate.
struct FatVolume::Impl {
    // The role of a cached sector. It sets the place in the write-back order, and makeRoom writes
    // back Data early but holds the others as long as it can.
    enum Kind { Data, Fat, Directory, Meta };
    struct Cached {
        std::vector<uint8_t> data;
        bool dirty = false;
        Kind kind = Data;
        // The sector's place in the list below. Splicing a list keeps iterators valid, so this one
        // holds until the sector is evicted.
        std::list<uint32_t>::iterator lru;
    };

    std::shared_ptr<BlockDevice> device;
    std::unique_ptr<VolumeLock> lock;
    Options options;
    Geometry g;
    bool readOnly = false;
    // Set by unmount and forget, and final: remount refuses a detached volume too.
    bool detached = false;
    // A device error: the volume's state is not to be trusted; every call
    // fails until a remount reads it again.
    bool broken = false;
    // Another medium may be in the device now (markStale): nothing more is
    // read from or written to it until the volume is read afresh.
    std::atomic<bool> stale{false};
    // sync writes back file data only (holdWriteBack).
    std::atomic<bool> writeBackHeld{false};
    // freeCount means something only while this is set, by countFree or by an allocate that
    // searched the whole FAT in vain. From then on allocate and freeChain keep the count.
    bool freeKnown = false;
    uint32_t freeCount = 0;
    // Where the search for a file's first cluster begins. It is a hint: the cluster there may be
    // taken.
    uint32_t nextFree = 2;
    bool fsInfoDirty = false;
    // Keyed by the sector's number on the volume. Each sector in here has exactly one place in
    // lru, so the two are changed together.
    std::unordered_map<uint32_t, Cached> cache;
    std::list<uint32_t> lru;  // most recent first
    // In sectors; load sets it from the options, with 64 as the least.
    size_t cacheLimit = 64;
    // Weak, so that the map keeps no file open: a node lives as long as handles hold it.
    std::unordered_map<uint64_t, std::weak_ptr<Node>> nodes;
    int openFiles = 0;
    // Changes when the volume is read afresh after its state was lost: the
    // files opened before fail from then on.
    uint32_t epoch = 0;
    std::vector<uint8_t> zeros;

    // Clusters are numbered from 2, so the last number is the count plus 1.
    uint32_t maxCluster() const { return g.clusters + 1; }
    uint32_t clusterBytes() const { return g.bytesPerSector * g.sectorsPerCluster; }
    uint32_t endOfChain() const {
        return g.type == FatType::Fat12 ? 0xFFF : g.type == FatType::Fat16 ? 0xFFFF : 0x0FFFFFFF;
    }
    // Values from here up end a chain, since other writers may use any of them; fatSet gets the
    // one from endOfChain.
    uint32_t endOfChainMin() const {
        return g.type == FatType::Fat12 ? 0xFF8 : g.type == FatType::Fat16 ? 0xFFF8 : 0x0FFFFFF8;
    }
    uint32_t fatStart(uint32_t copy) const { return g.reserved + copy * g.fatSectors; }
    // Cluster 2 is the first of the data area. With the data at sector 33 and one sector a
    // cluster, cluster 5 is sector 33 + 3 = 36.
    uint32_t clusterSector(uint32_t c) const { return g.dataStart + (c - 2) * g.sectorsPerCluster; }
    uint32_t sectorsPerRequest() const {
        // At least 1, even when a sector has more blocks than a request may carry; deviceIo splits
        // it then.
        return std::max<uint32_t>(1, device->maxBlocksPerRequest() / g.blocksPerSector);
    }
    Dir root() const { return Dir{g.type == FatType::Fat32 ? g.rootCluster : 0}; }
    bool validCluster(uint32_t c) const { return c >= 2 && c <= maxCluster(); }

    int64_t now() const {
        if (options.clock) return options.clock();
        return static_cast<int64_t>(::time(nullptr));
    }

    // ---- the device ----------------------------------------------------------

    int load();
    int readBoot(Geometry* out);

    int deviceIo(bool write, uint32_t sector, uint32_t count, uint8_t* data) {
        // Asked at each transfer, because markStale takes no lock and may come while a call is
        // running. Nothing more then reaches what may be another medium.
        if (stale.load()) {
            broken = true;
            return -EIO;
        }
        // Written as a subtraction so that sector + count cannot overflow. A number out of range
        // comes from damaged metadata; the call fails, but the volume is not marked broken.
        if (sector >= g.totalSectors || count > g.totalSectors - sector) return -EIO;
        uint64_t block = g.partitionStart + static_cast<uint64_t>(sector) * g.blocksPerSector;
        uint64_t blocks = static_cast<uint64_t>(count) * g.blocksPerSector;
        uint32_t most = std::max<uint32_t>(1, device->maxBlocksPerRequest());
        uint32_t blockSize = g.bytesPerSector / g.blocksPerSector;
        // Splits the transfer into requests the device accepts: 300 blocks with a limit of 128 go
        // as 128, 128 and 44.
        while (blocks > 0) {
            auto n = static_cast<uint32_t>(std::min<uint64_t>(blocks, most));
            Error e = write ? device->write(block, n, data) : device->read(block, n, data);
            if (e != Success) {
                // A write may have got through in part, so the cache and the medium can no longer
                // be assumed to agree. Later calls fail until remount reads the volume again.
                broken = true;
                return -EIO;
            }
            block += n;
            blocks -= n;
            data += static_cast<size_t>(n) * blockSize;
        }
        return 0;
    }

    // ---- the cache -----------------------------------------------------------

    // The cached copy of a sector, read unless `fill` is false (then zeros).
    // Valid until the next call of it.
    Cached* sector(uint32_t s, Kind kind, bool fill, int* err) {
        auto it = cache.find(s);
        if (it != cache.end()) {
            // A hit becomes the most recent one. `fill` has no effect on a hit: the old content is
            // returned, so a caller that wants zeros must clear the sector itself.
            lru.splice(lru.begin(), lru, it->second.lru);
            // A cluster that was freed and taken again can change its role, and the new role
            // decides when the sector is written back.
            it->second.kind = kind;
            return &it->second;
        }
        if (s >= g.totalSectors) {
            *err = -EIO;
            return nullptr;
        }
        // The FAT is read ahead: its walks and searches go sector after sector.
        uint32_t run = 1;
        // Reading ahead stops at the end of this FAT copy and takes at most half the cache, so one
        // run cannot push out everything else. With a limit of 64 sectors it is 32 at most.
        uint32_t fatBegin = fatStart(g.activeFat);
        if (fill && kind == Fat && s >= fatBegin && s < fatBegin + g.fatSectors) {
            run = std::min({sectorsPerRequest(), fatBegin + g.fatSectors - s, static_cast<uint32_t>(cacheLimit / 2)});
            run = std::max<uint32_t>(run, 1);
        }
        // Room comes before the read, since making it can itself write to the device and fail.
        if (int r = makeRoom(run); r != 0) {
            *err = r;
            return nullptr;
        }
        std::vector<uint8_t> buf(static_cast<size_t>(run) * g.bytesPerSector, 0);
        if (fill) {
            if (int r = deviceIo(false, s, run, buf.data()); r != 0) {
                *err = r;
                return nullptr;
            }
        }
        // Goes backwards so that the sector asked for is pushed last and ends up as the most
        // recent; the ones read ahead leave the cache before it.
        for (uint32_t i = run; i-- > 0;) {
            // A sector already cached may be newer than what was just read, so it is kept.
            if (cache.count(s + i) != 0) continue;
            Cached c;
            c.data.assign(buf.begin() + static_cast<long>(i) * g.bytesPerSector,
                          buf.begin() + static_cast<long>(i + 1) * g.bytesPerSector);
            c.kind = kind;
            lru.push_front(s + i);
            c.lru = lru.begin();
            cache.emplace(s + i, std::move(c));
        }
        return &cache.find(s)->second;
    }

    int makeRoom(uint32_t n) {
        if (cache.size() + n <= cacheLimit) return 0;
        // Room is made with file data: what is dirty of it is written back,
        // and the least used clean sectors leave. The FAT and the directories
        // stay until a sync (or until nothing else can go): written back in
        // the middle of a call, a file's new clusters would reach the medium
        // without the size that covers them, and a cut then would leave the
        // volume inconsistent.
        bool dataDirty = false;
        // Looks at the n least used sectors only. One dirty data sector among them is enough to
        // write back all dirty file data, which lets neighbouring sectors go out in shared
        // requests.
        auto it = lru.rbegin();
        for (size_t i = 0; i < n && it != lru.rend(); ++i, ++it) {
            const Cached& c = cache[*it];
            dataDirty = dataDirty || (c.dirty && c.kind == Data);
        }
        if (dataDirty) {
            if (int r = flushKinds({Data}); r != 0) return r;
        }
        evictClean(n);
        // Reached when too many of the sectors are dirty FAT or directory ones. After the full
        // flush they are clean and evictClean can drop them.
        if (cache.size() + n > cacheLimit) {
            // Nothing but the FAT and the directories is left to go.
            if (int r = flush(); r != 0) return r;
            evictClean(n);
        }
        return 0;
    }

    // The least used clean sectors leave until `n` more fit.
    void evictClean(uint32_t n) {
        // Walks from the least used end to the front. erase returns the place behind the victim,
        // and the decrement at the top of the loop then steps on to the next candidate.
        for (auto victim = lru.end(); cache.size() + n > cacheLimit && victim != lru.begin();) {
            --victim;
            if (cache[*victim].dirty) continue;
            cache.erase(*victim);
            victim = lru.erase(victim);
        }
    }

    // Writes back the dirty sectors: file data, the FAT (to every copy), the
    // directories, then FSInfo.
    int flush() {
        // The order matters when writing stops half way: data and FAT reach the medium before the
        // directory entries that point to them, so an entry does not name clusters that are not
        // yet linked.
        if (int r = flushKinds({Data, Fat, Directory, Meta}); r != 0) return r;
        if (fsInfoDirty && g.type == FatType::Fat32 && g.fsInfo != 0) {
            // FSInfo is read afresh and only two of its fields are changed. Without its three
            // signatures the sector is something else and is left as it is.
            std::vector<uint8_t> b(g.bytesPerSector);
            if (int r = deviceIo(false, g.fsInfo, 1, b.data()); r != 0) return r;
            if (get32(&b[0]) == FsInfoLeadSignature && get32(&b[484]) == FsInfoStructSignature &&
                get32(&b[508]) == FsInfoTrailSignature) {
                // An unknown free count is written as unknown, so that no outdated number stays on
                // the medium.
                put32(&b[488], freeKnown ? freeCount : Unknown);
                put32(&b[492], validCluster(nextFree) ? nextFree : Unknown);
                if (int r = deviceIo(true, g.fsInfo, 1, b.data()); r != 0) return r;
            }
        }
        fsInfoDirty = false;
        return 0;
    }

    // Writes back the dirty sectors of these kinds, in this order.
    int flushKinds(std::initializer_list<Kind> kinds) {
        if (broken) return -EIO;
        if (int r = checkMedium(); r != 0) return r;
        for (Kind kind : kinds) {
            std::vector<uint32_t> dirty;
            for (auto& [s, c] : cache) {
                if (c.dirty && c.kind == kind) dirty.push_back(s);
            }
            // The cache has no order of its own. Sorted, neighbouring sectors share a request: 10,
            // 11, 12 and 20 go out as one write of three sectors and one of a single sector.
            std::sort(dirty.begin(), dirty.end());
            uint32_t most = sectorsPerRequest();
            for (size_t i = 0; i < dirty.size();) {
                size_t j = i + 1;
                while (j < dirty.size() && dirty[j] == dirty[j - 1] + 1 && j - i < most) ++j;
                std::vector<uint8_t> buf;
                for (size_t k = i; k < j; ++k) {
                    auto& d = cache[dirty[k]].data;
                    buf.insert(buf.end(), d.begin(), d.end());
                }
                auto n = static_cast<uint32_t>(j - i);
                if (kind == Fat) {
                    // The place within the FAT, the same in each copy. With FATs of 9 sectors from
                    // sector 1 on, sector 4 has the place 3 and goes to sectors 4 and 13.
                    uint32_t rel = dirty[i] - fatStart(g.activeFat);
                    for (uint32_t copy = 0; copy < g.fats; ++copy) {
                        if (!g.mirrored && copy != g.activeFat) continue;
                        if (int r = deviceIo(true, fatStart(copy) + rel, n, buf.data()); r != 0) return r;
                    }
                } else if (int r = deviceIo(true, dirty[i], n, buf.data()); r != 0) {
                    return r;
                }
                // Marked clean only after the write, for the FAT after the last copy. A failure
                // returns before this and leaves the sectors dirty.
                for (size_t k = i; k < j; ++k) cache[dirty[k]].dirty = false;
                i = j;
            }
        }
        return 0;
    }

    // Before anything is written back: the device still holds the medium
    // that was mounted (its boot sector is the one read then).
    int checkMedium() {
        // With nothing dirty there is nothing to protect, so a flush of a clean volume costs no
        // access to the device.
        bool dirty = fsInfoDirty;
        for (auto& entry : cache) dirty = dirty || entry.second.dirty;
        if (!dirty) return 0;
        std::vector<uint8_t> b(g.boot.size());
        // Reads from the device directly, because a cached boot sector would prove nothing about
        // the medium that is in there now.
        if (stale.load() || device->read(g.partitionStart, 1, b.data()) != Success || b != g.boot) {
            broken = true;
            return -EIO;
        }
        return 0;
    }

    // Whole sectors of file data, straight from the device; the cache holds
    // the newer copy of a sector it has.
    int readData(uint32_t s, uint32_t n, uint8_t* buf) {
        // The device is read first and the cached sectors are laid over it: a partial write leaves
        // its sector dirty in the cache, and the medium still has the old bytes.
        if (int r = deviceIo(false, s, n, buf); r != 0) return r;
        for (uint32_t i = 0; i < n; ++i) {
            auto it = cache.find(s + i);
            if (it != cache.end())
                std::memcpy(buf + static_cast<size_t>(i) * g.bytesPerSector, it->second.data.data(), g.bytesPerSector);
        }
        return 0;
    }

    int writeData(uint32_t s, uint32_t n, const uint8_t* buf) {
        if (int r = deviceIo(true, s, n, const_cast<uint8_t*>(buf)); r != 0) return r;
        for (uint32_t i = 0; i < n; ++i) {
            auto it = cache.find(s + i);
            if (it == cache.end()) continue;
            // The cached copy is brought up to date, or a later partial read would return old
            // bytes. It is also clean now, since the device has the same content; left dirty, it
            // would be written a second time.
            std::memcpy(it->second.data.data(), buf + static_cast<size_t>(i) * g.bytesPerSector, g.bytesPerSector);
            it->second.dirty = false;
        }
        return 0;
    }

    // ---- the FAT -------------------------------------------------------------

    int fatByte(uint32_t offset, uint8_t** p) {
        // Gives a pointer into the cached sector, good until the next sector call, so callers use
        // or copy the byte before they ask for another.
        int err = 0;
        Cached* c = sector(fatStart(g.activeFat) + offset / g.bytesPerSector, Fat, true, &err);
        if (c == nullptr) return err;
        *p = &c->data[offset % g.bytesPerSector];
        return 0;
    }

    int fatGet(uint32_t n, uint32_t* v) {
        if (n > maxCluster()) return -EIO;
        uint8_t* p = nullptr;
        switch (g.type) {
            case FatType::Fat12: {
                // Entries are 12 bits, so two of them share three bytes. Entry 5 begins at byte 5
                // + 2 = 7 and, being odd, has its low four bits in the upper half of byte 7 and
                // the rest in byte 8.
                uint32_t off = n + n / 2;
                if (int r = fatByte(off, &p); r != 0) return r;
                uint32_t lo = *p;
                // Fetched on its own because the two bytes can lie in different sectors: entry 341
                // takes bytes 511 and 512. The first byte was copied before this call could move
                // the cache.
                if (int r = fatByte(off + 1, &p); r != 0) return r;
                uint32_t hi = *p;
                *v = n & 1 ? (lo >> 4) | (hi << 4) : lo | ((hi & 0x0F) << 8);
                return 0;
            }
            case FatType::Fat16:
                if (int r = fatByte(n * 2, &p); r != 0) return r;
                *v = get16(p);
                return 0;
            case FatType::Fat32:
                if (int r = fatByte(n * 4, &p); r != 0) return r;
                *v = get32(p) & 0x0FFFFFFF;
                return 0;
        }
        return -EIO;
    }

    // Must follow fatByte for the same offset directly: the sector is then surely cached, and the
    // lookup does not create an empty one. It returns 0 so that fatSet can end with it.
    int markFatDirty(uint32_t offset) {
        cache[fatStart(g.activeFat) + offset / g.bytesPerSector].dirty = true;
        return 0;
    }

    int fatSet(uint32_t n, uint32_t v) {
        // Entries 0 and 1 belong to no cluster and are never written here.
        if (n < 2 || n > maxCluster()) return -EIO;
        uint8_t* p = nullptr;
        // Any change of the FAT makes the count and the hint in FSInfo outdated, so the next full
        // flush writes them.
        fsInfoDirty = true;
        switch (g.type) {
            case FatType::Fat12: {
                uint32_t off = n + n / 2;
                if (int r = fatByte(off, &p); r != 0) return r;
                *p = static_cast<uint8_t>(n & 1 ? (*p & 0x0F) | ((v << 4) & 0xF0) : v & 0xFF);
                // Marked dirty before the second byte is fetched, because that fetch may evict
                // clean sectors. Setting entry 5 to 0xABC puts C in the upper half of byte 7 and
                // 0xAB in byte 8; the lower half of byte 7 belongs to entry 4 and is kept.
                markFatDirty(off);
                if (int r = fatByte(off + 1, &p); r != 0) return r;
                *p = static_cast<uint8_t>(n & 1 ? (v >> 4) & 0xFF : (*p & 0xF0) | ((v >> 8) & 0x0F));
                return markFatDirty(off + 1);
            }
            case FatType::Fat16:
                if (int r = fatByte(n * 2, &p); r != 0) return r;
                put16(p, v);
                return markFatDirty(n * 2);
            case FatType::Fat32:
                if (int r = fatByte(n * 4, &p); r != 0) return r;
                // A FAT32 entry has 28 bits of value. The upper four are reserved and keep what
                // the medium had.
                put32(p, (get32(p) & 0xF0000000) | (v & 0x0FFFFFFF));
                return markFatDirty(n * 4);
        }
        return -EIO;
    }

    // The cluster after `c`: 0 at the end of the chain; -EIO for a free,
    // reserved or bad cluster or one outside the volume.
    int next(uint32_t c, uint32_t* out) {
        if (!validCluster(c)) return -EIO;
        uint32_t v;
        if (int r = fatGet(c, &v); r != 0) return r;
        if (v >= endOfChainMin()) {
            *out = 0;
            return 0;
        }
        // This catches the mark of a bad cluster as well: the limits in parseBoot keep the highest
        // cluster number below that mark for each FAT type.
        if (!validCluster(v)) return -EIO;
        *out = v;
        return 0;
    }

    // A free cluster, marked end of chain and linked after `prev` (0: none).
    int allocate(uint32_t prev, uint32_t* out) {
        if (freeKnown && freeCount == 0) return -ENOSPC;
        // A chain goes on right behind its last cluster when it can, which keeps files in one
        // piece and lets transfer move long runs.
        uint32_t start = prev != 0 ? prev + 1 : nextFree;
        if (!validCluster(start)) start = 2;
        for (uint32_t i = 0; i < g.clusters; ++i) {
            // Goes once round the clusters. With 2847 of them and a start at 2848, the last one,
            // the second step gives 2 + 2847 % 2847 = 2.
            uint32_t c = 2 + (start - 2 + i) % g.clusters;
            uint32_t v;
            if (int r = fatGet(c, &v); r != 0) return r;
            if (v != 0) continue;
            // The new cluster ends the chain before anything links to it, so a chain that is
            // followed always comes to an end mark.
            if (int r = fatSet(c, endOfChain()); r != 0) return r;
            if (prev != 0) {
                if (int r = fatSet(prev, c); r != 0) return r;
            }
            if (freeKnown && freeCount > 0) --freeCount;
            nextFree = c + 1 > maxCluster() ? 2 : c + 1;
            *out = c;
            return 0;
        }
        // The whole FAT was searched, so the count is now known to be 0 and further calls fail
        // without a search until something is freed.
        freeKnown = true;
        freeCount = 0;
        return -ENOSPC;
    }

    int freeChain(uint32_t c) {
        for (uint32_t steps = 0;; ++steps) {
            if (!validCluster(c) || steps >= g.clusters) return -EIO;
            uint32_t v;
            // The link has to be read before the entry is cleared, since it is the only way to the
            // rest of the chain.
            if (int r = fatGet(c, &v); r != 0) return r;
            // A free cluster in a chain: it loops back over itself, or it is damaged.
            if (v == 0) return -EIO;
            if (int r = fatSet(c, 0); r != 0) return r;
            if (freeKnown) ++freeCount;
            if (v >= endOfChainMin()) return 0;
            c = v;
        }
    }

    int countFree() {
        uint32_t n = 0;
        // Goes through the whole FAT, which is slow on a large volume. It is done only when
        // statvfs needs the number and it is not known.
        for (uint32_t c = 2; c <= maxCluster(); ++c) {
            uint32_t v;
            if (int r = fatGet(c, &v); r != 0) return r;
            if (v == 0) ++n;
        }
        freeCount = n;
        freeKnown = true;
        return 0;
    }

    // The clusters of a chain, at most the volume's: -EIO for a damaged one.
    int chainLength(uint32_t first, uint32_t* length) {
        uint32_t n = 0;
        for (uint32_t c = first; c != 0;) {
            // A chain with more links than the volume has clusters runs in a circle; the walk
            // would not end without this test.
            if (++n > g.clusters) return -EIO;
            if (int r = next(c, &c); r != 0) return r;
        }
        *length = n;
        return 0;
    }

    // A file's chain must be there for its size.
    int checkChain(uint32_t first, uint32_t size) {
        if (first == 0) return size == 0 ? 0 : -EIO;
        if (!validCluster(first)) return -EIO;
        uint32_t length;
        if (int r = chainLength(first, &length); r != 0) return r;
        // Rounded up: 1025 bytes in clusters of 512 need 3. A longer chain is accepted, as a write
        // that ran out of space can leave clusters beyond the size.
        uint64_t need = (static_cast<uint64_t>(size) + clusterBytes() - 1) / clusterBytes();
        return length >= need ? 0 : -EIO;
    }

    // ---- directories ---------------------------------------------------------

    uint32_t entryCluster(const uint8_t* e) const {
        // The high half counts on FAT32 only; on the other types that field is not part of a
        // cluster number and is ignored.
        uint32_t c = get16(e + DirClusterLow);
        if (g.type == FatType::Fat32) c |= static_cast<uint32_t>(get16(e + DirClusterHigh)) << 16;
        return c;
    }

    void setEntryCluster(uint8_t* e, uint32_t c) const {
        put16(e + DirClusterLow, c & 0xFFFF);
        put16(e + DirClusterHigh, g.type == FatType::Fat32 ? c >> 16 : 0);
    }

    // The directory an entry is: -EIO when it points outside the volume.
    int dirOf(const uint8_t* e, Dir* d) const {
        uint32_t c = entryCluster(e);
        // Cluster 0 is refused along with the rest. Passed on in a Dir, it would stand for the
        // fixed root.
        if (!validCluster(c)) return -EIO;
        d->cluster = c;
        return 0;
    }

    // Calls fn(index, loc, entry) for each slot of a directory until fn
    // returns non-zero (1: stop; negative: an error) or the directory ends.
    // 1 when fn stopped, 0 at the end, or an error.
    template <typename Fn>
    int walk(Dir d, Fn&& fn) {
        // The walk does not know the end mark: a function that must stop there returns 1 when the
        // entry's first byte is 0. The index counts deleted and long-name slots too.
        const uint32_t perSector = g.bytesPerSector / DirEntrySize;
        uint32_t index = 0;
        auto visit = [&](uint32_t s) -> int {
            for (uint32_t j = 0; j < perSector; ++j) {
                int err = 0;
                // Fetched again for each slot, and the entry is handed over as a copy, because fn
                // may use the cache itself and make an older pointer invalid.
                Cached* c = sector(s, Directory, true, &err);
                if (c == nullptr) return err;
                uint8_t e[DirEntrySize];
                std::memcpy(e, &c->data[j * DirEntrySize], DirEntrySize);
                if (int r =
                        fn(index++, Loc{s, static_cast<uint32_t>(j * DirEntrySize)}, static_cast<const uint8_t*>(e));
                    r != 0)
                    return r;
            }
            return 0;
        };
        if (d.cluster == 0) {
            for (uint32_t i = 0; i < g.rootSectors; ++i) {
                if (int r = visit(g.rootStart + i); r != 0) return r;
            }
            return 0;
        }
        uint32_t c = d.cluster;
        for (uint32_t steps = 0;; ++steps) {
            // The count of steps ends the walk when a damaged chain runs in a circle.
            if (!validCluster(c) || steps >= g.clusters) return -EIO;
            for (uint32_t k = 0; k < g.sectorsPerCluster; ++k) {
                if (int r = visit(clusterSector(c) + k); r != 0) return r;
            }
            if (int r = next(c, &c); r != 0) return r;
            if (c == 0) return 0;
        }
    }

    // Whether a directory holds nothing but "." and "..": 0 with *empty set, or an error.
    int isEmptyDirectory(Dir d, bool* empty) {
        *empty = true;
        int r = walk(d, [&](uint32_t, Loc, const uint8_t* e) -> int {
            if (e[0] == 0) return 1;
            if (e[0] == DeletedMark || isLongName(e) || e[0] == '.' || (e[DirAttr] & AttrVolume) != 0) return 0;
            *empty = false;
            return 1;
        });
        return r < 0 ? r : 0;
    }

    // The entry of a short name in a directory: 0, -ENOENT, or an error.
    int find(Dir d, const uint8_t name[11], Found* f) {
        // Holds the long-name slots that lie directly before the current one. A deleted slot or
        // another short entry breaks the row and empties it.
        std::vector<Loc> parts;
        bool found = false;
        int r = walk(d, [&](uint32_t, Loc loc, const uint8_t* e) -> int {
            if (e[0] == 0) return 1;
            if (e[0] == DeletedMark) {
                parts.clear();
                return 0;
            }
            if (isLongName(e)) {
                if (parts.size() >= MaxLongParts) parts.erase(parts.begin());
                parts.push_back(loc);
                return 0;
            }
            // Both sides are stored in upper case, so the comparison of 11 bytes finds a name in
            // any case. A volume label can have the same bytes as a file and is passed over.
            if ((e[DirAttr] & AttrVolume) == 0 && std::memcmp(e, name, 11) == 0) {
                f->loc = loc;
                std::memcpy(f->raw, e, DirEntrySize);
                f->longParts = parts;
                f->parent = d;
                found = true;
                return 1;
            }
            parts.clear();
            return 0;
        });
        if (r < 0) return r;
        return found ? 0 : -ENOENT;
    }

    uint8_t* entryAt(Loc loc, int* err) {
        Cached* c = sector(loc.sector, Directory, true, err);
        if (c == nullptr) return nullptr;
        // Marked dirty in advance, because callers ask for a slot in order to change it. Code that
        // only looks uses walk or sector instead.
        c->dirty = !readOnly;
        return &c->data[loc.offset];
    }

    // Marks an entry deleted, with the long-name entries that belong to it.
    int removeEntry(const Found& f) {
        int err = 0;
        uint8_t* e = entryAt(f.loc, &err);
        if (e == nullptr) return err;
        e[0] = DeletedMark;
        // Taken from the copy in f, since the slot's first byte has just been overwritten and
        // would give another sum.
        uint8_t sum = longNameChecksum(f.raw);
        uint8_t order = 1;
        // Goes from the part next to the short entry outwards, where the order numbers rise from
        // 1. A name of three parts lies as 0x43, 2, 1 and then the short entry. The first part
        // that does not fit in sum or order ends the loop, so slots of other entries are left
        // alone.
        for (size_t i = f.longParts.size(); i-- > 0; ++order) {
            uint8_t* p = entryAt(f.longParts[i], &err);
            if (p == nullptr) return err;
            if (!isLongName(p) || p[0] == DeletedMark || p[13] != sum || (p[0] & 0x1F) != order) break;
            bool last = (p[0] & LastLongPart) != 0;
            p[0] = DeletedMark;
            if (last) break;
        }
        return 0;
    }

    // Puts a new entry into a free slot of a directory, growing it when full.
    int addEntry(Dir d, const uint8_t* raw, Loc* where) {
        Loc slot, after;
        bool found = false, atEnd = false, haveAfter = false;
        uint8_t afterFirst = 0;
        uint32_t slots = 0;
        int r = walk(d, [&](uint32_t index, Loc loc, const uint8_t* e) -> int {
            slots = index + 1;
            // Comes up only after the end mark itself was taken as the slot: the walk goes one
            // slot further to see what lies behind it.
            if (found) {
                after = loc;
                afterFirst = e[0];
                haveAfter = true;
                return 1;
            }
            if (e[0] == 0 || e[0] == DeletedMark) {
                slot = loc;
                found = true;
                atEnd = e[0] == 0;
                // A deleted slot can be filled as it is, and the walk stops. The end mark needs
                // the look at the next slot.
                return atEnd ? 0 : 1;
            }
            return 0;
        });
        if (r < 0) return r;
        if (!found) {
            if (d.cluster == 0) return -ENOSPC;  // the fixed root is full
            uint32_t perCluster = clusterBytes() / DirEntrySize;
            // Counts the slots the directory would have after growing by one cluster: with
            // 2048-byte clusters, 64 more.
            if (slots + perCluster > MaxDirectoryEntries) return -ENOSPC;
            uint32_t last = d.cluster;
            for (uint32_t steps = 0;; ++steps) {
                uint32_t n;
                if (steps >= g.clusters) return -EIO;
                if (int rr = next(last, &n); rr != 0) return rr;
                if (n == 0) break;
                last = n;
            }
            uint32_t c;
            if (int rr = allocate(last, &c); rr != 0) return rr;
            // Leftovers of an earlier file would be read as entries. The zeros also put the end
            // mark right behind the new entry.
            if (int rr = zeroDirectoryCluster(c); rr != 0) return rr;
            slot = Loc{clusterSector(c), 0};
        }
        int err = 0;
        uint8_t* e = entryAt(slot, &err);
        if (e == nullptr) return err;
        std::memcpy(e, raw, DirEntrySize);
        // What lay behind the end mark stays behind one.
        if (atEnd && haveAfter && afterFirst != 0) {
            uint8_t* a = entryAt(after, &err);
            if (a == nullptr) return err;
            a[0] = 0;
        }
        *where = slot;
        return 0;
    }

    int zeroDirectoryCluster(uint32_t c) {
        for (uint32_t k = 0; k < g.sectorsPerCluster; ++k) {
            int err = 0;
            Cached* s = sector(clusterSector(c) + k, Directory, false, &err);
            if (s == nullptr) return err;
            // Needed in spite of fill being false: the sector may still be cached with the content
            // the cluster had before.
            std::fill(s->data.begin(), s->data.end(), 0);
            s->dirty = true;
        }
        return 0;
    }

    // Splits a path into its names.
    static std::vector<std::string> split(const std::string& path) {
        std::vector<std::string> parts;
        size_t i = 0;
        while (i < path.size()) {
            size_t j = path.find('/', i);
            if (j == std::string::npos) j = path.size();
            // Empty names are dropped, so "/a//b/" gives a and b, and "/" or an empty path gives
            // nothing, which the callers take as the root.
            if (j > i) parts.push_back(path.substr(i, j - i));
            i = j + 1;
        }
        return parts;
    }

    // The directory that holds the last name of a path, and that name.
    int parentOf(const std::string& path, Dir* parent, std::string* leaf) {
        auto parts = split(path);
        if (parts.empty()) return -EINVAL;
        Dir d = root();
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            uint8_t name[11];
            // A name that does not fit 8.3 cannot be in a directory under that name, so the answer
            // is -ENOENT and not the reason shortName gives.
            if (shortName(parts[i], name, nullptr, true) != 0) return -ENOENT;
            Found f;
            if (int r = find(d, name, &f); r != 0) return r;
            if ((f.raw[DirAttr] & AttrDirectory) == 0) return -ENOTDIR;
            if (int r = dirOf(f.raw, &d); r != 0) return r;
        }
        *parent = d;
        *leaf = parts.back();
        return 0;
    }

    // The entry of a path; *isRoot for the root directory (no entry).
    int resolve(const std::string& path, Found* f, bool* isRoot) {
        *isRoot = split(path).empty();
        if (*isRoot) return 0;
        Dir parent;
        std::string leaf;
        if (int r = parentOf(path, &parent, &leaf); r != 0) return r;
        uint8_t name[11];
        if (shortName(leaf, name, nullptr, true) != 0) return -ENOENT;
        return find(parent, name, f);
    }

    void fillStat(const uint8_t* e, Loc loc, uint32_t size, struct stat* st) const {
        std::memset(st, 0, sizeof *st);
        bool dir = e == nullptr || (e[DirAttr] & AttrDirectory) != 0;
        st->st_dev = 0xFA7;
        // The root has no entry and gets 1. No entry can have that number, because offsets are
        // multiples of 32.
        st->st_ino = e == nullptr ? 1 : loc.key();
        st->st_mode = dir ? S_IFDIR | 0777 : S_IFREG | 0666;
        if (e != nullptr && (e[DirAttr] & AttrReadOnly) != 0) st->st_mode &= ~static_cast<mode_t>(0222);
        st->st_nlink = 1;
        st->st_size = dir ? 0 : size;
        st->st_blksize = clusterBytes();
        // Counted in units of 512 bytes over whole clusters: 1000 bytes in clusters of 2048 take
        // one cluster, which is 4.
        st->st_blocks = (static_cast<blkcnt_t>(size) + clusterBytes() - 1) / clusterBytes() * (clusterBytes() / 512);
        if (e != nullptr) {
            st->st_mtime = fromStamp(get16(e + DirWriteDate), get16(e + DirWriteTime));
            // The entry keeps only a date for the last access, so the time of day is 0.
            st->st_atime = fromStamp(get16(e + DirAccessDate), 0);
            st->st_ctime = st->st_mtime;
        }
    }

    void makeEntry(uint8_t* e, const uint8_t name[11], uint8_t caseFlags, uint8_t attr, uint32_t cluster,
                   int64_t t) const {
        // The size stays 0. That suits a new file, whose size comes with its writes, and a
        // directory, whose size field is kept at 0.
        std::memset(e, 0, DirEntrySize);
        std::memcpy(e, name, 11);
        e[DirAttr] = attr;
        e[DirCase] = caseFlags;
        uint16_t date, time;
        fatStamp(t, &date, &time);
        put16(e + DirCreateTime, time);
        put16(e + DirCreateDate, date);
        put16(e + DirAccessDate, date);
        put16(e + DirWriteTime, time);
        put16(e + DirWriteDate, date);
        setEntryCluster(e, cluster);
    }

    // ---- files ---------------------------------------------------------------

    // Writes an open file's size, first cluster and time into its entry.
    int updateEntry(const Node& n, int64_t t) {
        // Changes the cached entry only; a flush takes it to the medium. The size and cluster in
        // the Node are the ones that count while the file is open.
        int err = 0;
        uint8_t* e = entryAt(n.loc, &err);
        if (e == nullptr) return err;
        put32(e + DirSize, n.size);
        setEntryCluster(e, n.first);
        e[DirAttr] |= AttrArchive;
        uint16_t date, time;
        fatStamp(t, &date, &time);
        put16(e + DirWriteTime, time);
        put16(e + DirWriteDate, date);
        put16(e + DirAccessDate, date);
        return 0;
    }

    // The cluster at index k of a file's chain; with `grow` the chain is made
    // long enough. *have: the clusters the chain has when that fails.
    int clusterAt(FatFile& f, uint32_t k, bool grow, uint32_t* out, uint32_t* have = nullptr) {
        Node& n = *f.node;
        if (have != nullptr) *have = 0;
        if (n.first == 0) {
            if (!grow) return -EIO;
            uint32_t c;
            if (int r = allocate(0, &c); r != 0) return r;
            n.first = c;
            ++n.generation;
        }
        uint32_t index = 0, c = n.first;
        // The cursor helps only when it is of this generation and not past the index wanted;
        // otherwise the walk starts at the first cluster.
        if (f.cursorCluster != 0 && f.cursorGeneration == n.generation && f.cursorIndex <= k) {
            index = f.cursorIndex;
            c = f.cursorCluster;
        }
        while (index < k) {
            uint32_t nx;
            if (int r = next(c, &nx); r != 0) return r;
            if (nx == 0) {
                if (!grow) return -EIO;
                if (int r = allocate(c, &nx); r != 0) {
                    // The chain has index + 1 clusters now, counting those this call has added.
                    // They stay, and writeAt fills them with as much as they hold.
                    if (have != nullptr) *have = index + 1;
                    f.cursorIndex = index;
                    f.cursorCluster = c;
                    f.cursorGeneration = n.generation;
                    return r;
                }
            }
            c = nx;
            if (++index > g.clusters) return -EIO;
        }
        f.cursorIndex = index;
        f.cursorCluster = c;
        f.cursorGeneration = n.generation;
        *out = c;
        return 0;
    }

    // Bytes of a file moved between `data` (null: zeros, when writing) and
    // the volume: a run of clusters that follow each other at a time.
    ssize_t transfer(FatFile& f, bool write, uint64_t pos, uint8_t* data, size_t count) {
        const uint32_t cb = clusterBytes();
        const uint32_t bps = g.bytesPerSector;
        size_t done = 0;
        while (done < count) {
            uint64_t p = pos + done;
            auto k = static_cast<uint32_t>(p / cb);
            uint32_t off = static_cast<uint32_t>(p % cb);
            uint32_t c;
            // Never grows the chain here, as writeAt has allocated before. When the chain breaks
            // after some bytes were moved, those are reported and the next call meets the error.
            if (int r = clusterAt(f, k, false, &c); r != 0) return done > 0 ? static_cast<ssize_t>(done) : r;
            uint32_t last = c, index = k;
            uint64_t runBytes = cb - off;
            // Joins clusters whose numbers follow each other. With clusters of 2048, position 3000
            // and 5000 bytes, the run starts at index 1 with 1096 bytes and reaches 5192 with two
            // neighbours, so one pass moves all 5000.
            while (runBytes < count - done && runBytes < MaxRunBytes) {
                uint32_t nx;
                if (next(last, &nx) != 0 || nx != last + 1) break;
                last = nx;
                ++index;
                runBytes += cb;
            }
            // The cursor moves to the last cluster of the run, where the next sequential access
            // goes on; clusterAt has set its generation.
            f.cursorIndex = index;
            f.cursorCluster = last;
            size_t len = static_cast<size_t>(std::min<uint64_t>(runBytes, count - done));
            uint32_t s = clusterSector(c) + off / bps;
            uint32_t o = off % bps;
            uint8_t* buf = data != nullptr ? data + done : nullptr;
            size_t left = len;
            // Moves part of a sector through the cache. A write needs the old content read first,
            // because the rest of the sector must survive. In the example above, 440 bytes into a
            // 512-byte sector, the first part is 72 bytes, then come 9 whole sectors and a tail of
            // 320.
            auto partial = [&](uint32_t from, size_t take) -> int {
                int err = 0;
                Cached* cs = sector(s, Data, true, &err);
                if (cs == nullptr) return err;
                if (!write) {
                    std::memcpy(buf, &cs->data[from], take);
                } else {
                    if (buf != nullptr)
                        std::memcpy(&cs->data[from], buf, take);
                    else
                        std::memset(&cs->data[from], 0, take);
                    cs->dirty = true;
                }
                return 0;
            };
            if (o != 0) {
                size_t take = std::min<size_t>(left, bps - o);
                if (int r = partial(o, take); r != 0) return r;
                ++s;
                left -= take;
                if (buf != nullptr) buf += take;
            }
            // Whole sectors bypass the cache, so that a large file does not push the FAT and the
            // directories out of it.
            while (left >= bps) {
                uint32_t n = static_cast<uint32_t>(std::min<size_t>(left / bps, sectorsPerRequest()));
                int r;
                if (!write) {
                    r = readData(s, n, buf);
                } else if (buf != nullptr) {
                    r = writeData(s, n, buf);
                } else {
                    // The buffer of zeros is kept for later gaps and only ever grows.
                    if (zeros.size() < static_cast<size_t>(n) * bps) zeros.assign(static_cast<size_t>(n) * bps, 0);
                    r = writeData(s, n, zeros.data());
                }
                if (r != 0) return r;
                s += n;
                left -= static_cast<size_t>(n) * bps;
                if (buf != nullptr) buf += static_cast<size_t>(n) * bps;
            }
            if (left > 0) {
                if (int r = partial(0, left); r != 0) return r;
            }
            done += len;
        }
        return static_cast<ssize_t>(done);
    }

    // Writes `count` bytes at `pos` (zeros without data), allocating what the
    // file needs: the bytes written, or -ENOSPC when none fit.
    ssize_t writeAt(FatFile& f, uint64_t pos, const uint8_t* data, size_t count) {
        Node& n = *f.node;
        const uint32_t cb = clusterBytes();
        auto need = static_cast<uint32_t>((pos + count + cb - 1) / cb);
        uint32_t c, have = 0;
        // All clusters are allocated before a byte is written. pos + count must be above 0 for
        // need - 1 to hold, and the callers see to that.
        if (int r = clusterAt(f, need - 1, true, &c, &have); r != 0) {
            if (r != -ENOSPC) return r;
            // Writes what fits. With 3 clusters of 2048, position 5000 and 4000 bytes wanted, the
            // room is 6144 and 1144 bytes go in.
            uint64_t room = static_cast<uint64_t>(have) * cb;
            if (room <= pos) return -ENOSPC;
            count = static_cast<size_t>(std::min<uint64_t>(count, room - pos));
        }
        ssize_t w = transfer(f, true, pos, const_cast<uint8_t*>(data), count);
        // Grows the size only: a write inside the file leaves it. The caller puts it into the
        // entry with updateEntry.
        if (w > 0) n.size = static_cast<uint32_t>(std::max<uint64_t>(n.size, pos + static_cast<uint64_t>(w)));
        return w;
    }

    // Cuts a file to `length` bytes: its entry is written back first, then its
    // clusters are freed, so an interruption leaves lost clusters at worst.
    int shrink(Node& n, uint32_t length, int64_t t) {
        const uint32_t cb = clusterBytes();
        // Rounded up, so a cluster used in part stays: 3000 bytes keep 2 clusters of 2048.
        uint32_t keep = static_cast<uint32_t>((static_cast<uint64_t>(length) + cb - 1) / cb);
        uint32_t cut = 0, rest = 0;  // the last cluster kept, the first freed
        if (keep == 0) {
            rest = n.first;
            n.first = 0;
        } else if (n.first != 0) {
            cut = n.first;
            for (uint32_t i = 1; i < keep; ++i) {
                if (int r = next(cut, &cut); r != 0) return r;
                if (cut == 0) return -EIO;
            }
            if (int r = next(cut, &rest); r != 0) return r;
        }
        n.size = length;
        // A cursor may point into the part that goes away, so the cursors of all handles on this
        // file lose their validity at once.
        ++n.generation;
        if (int r = updateEntry(n, t); r != 0) return r;
        if (rest == 0) return 0;
        // The shorter size has to be on the medium before the FAT changes. Freed first, the
        // clusters could go to another file while the old entry still claimed them.
        if (int r = flush(); r != 0) return r;
        if (cut != 0) {
            if (int r = fatSet(cut, endOfChain()); r != 0) return r;
        }
        return freeChain(rest);
    }

    std::shared_ptr<Node> nodeFor(Loc loc, const uint8_t* e) {
        auto it = nodes.find(loc.key());
        if (it != nodes.end()) {
            // A live node wins over the entry given: its size and first cluster are the current
            // ones, and a second node would let two handles disagree.
            if (auto n = it->second.lock()) return n;
        }
        auto n = std::make_shared<Node>();
        n->loc = loc;
        n->first = entryCluster(e);
        n->size = get32(e + DirSize);
        nodes[loc.key()] = n;
        return n;
    }

    bool isOpen(Loc loc) const {
        auto it = nodes.find(loc.key());
        return it != nodes.end() && !it->second.expired();
    }

    bool owns(const FatFile& f) const { return f.owner == this && f.open && f.node != nullptr; }
    // 0 when a file of this volume can be used.
    int usable(const FatFile& f) const {
        // Not an open file of this volume gives -EBADF; one opened before the volume's state was
        // lost gives -EIO.
        if (!owns(f)) return -EBADF;
        return f.epoch == epoch ? 0 : -EIO;
    }
};

int FatVolume::Impl::readBoot(Geometry* out) {
    // Asks for the geometry again first, because another medium may have been put in since the
    // last call.
    if (device->refresh() != Success) return -EIO;
    uint32_t bs = device->blockSize();
    if (bs == 0) return -ENOMEDIUM;
    if (bs < 512 || bs > 4096 || !powerOfTwo(bs)) return -EINVAL;
    uint64_t blocks = device->blockCount();
    if (blocks == 0) return -EINVAL;
    std::vector<uint8_t> b(bs);
    if (device->read(0, 1, b.data()) != Success) return -EIO;
    Geometry g0;
    int r = parseBoot(b, bs, blocks, &g0);
    // A FAT boot sector in block 0 means a medium without partitions, which then counts as
    // partition 0 and has no others.
    if (r == 0) {
        if (options.partition != 0) return -ENXIO;
        *out = g0;
        return 0;
    }
    // A partitioned medium: its partition table, with one partition at least.
    if (b[510] != 0x55 || b[511] != 0xAA) return r;
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* p = &b[446 + 16 * i];
        // The first byte of a table entry is 0 or 0x80. Anything else shows that this is no
        // partition table, and the error of parseBoot stands.
        if (p[0] != 0 && p[0] != 0x80) return r;
        any = any || (p[4] != 0 && get32(p + 8) != 0 && get32(p + 12) != 0);
    }
    if (!any) return r;
    if (options.partition > 3) return -ENXIO;
    const uint8_t* p = &b[446 + 16 * options.partition];
    if (p[4] == 0) return -ENXIO;
    if (!fatPartitionType(p[4])) return -EINVAL;
    uint64_t start = get32(p + 8), length = get32(p + 12);
    // The partition must lie on the device; length is compared with a difference so that the sum
    // needs no check of its own.
    if (start == 0 || start >= blocks || length == 0 || length > blocks - start) return -EINVAL;
    if (device->read(start, 1, b.data()) != Success) return -EIO;
    // The volume is held to the partition's length, not to the whole device. The start is filled
    // in afterwards, since parseBoot does not know it.
    if (int rr = parseBoot(b, bs, length, out); rr != 0) return rr;
    out->partitionStart = start;
    return 0;
}

int FatVolume::Impl::load() {
    // Read into a local, so a medium that cannot be read or is refused leaves the geometry as it
    // was.
    Geometry fresh;
    if (int r = readBoot(&fresh); r != 0) return r;
    g = fresh;
    // Dropped without a write-back: remount has flushed before, or the state was lost and must not
    // reach the medium.
    cache.clear();
    lru.clear();
    cacheLimit = std::max<size_t>(64, options.cacheBytes / g.bytesPerSector);
    broken = false;
    freeKnown = false;
    freeCount = 0;
    fsInfoDirty = false;
    nextFree = 2;
    if (g.type == FatType::Fat32 && g.fsInfo != 0) {
        std::vector<uint8_t> b(g.bytesPerSector);
        if (int r = deviceIo(false, g.fsInfo, 1, b.data()); r != 0) return r;
        // Only its hint is taken: the free count is counted when asked for.
        if (get32(&b[0]) == FsInfoLeadSignature && get32(&b[484]) == FsInfoStructSignature &&
            validCluster(get32(&b[492]))) {
            nextFree = get32(&b[492]);
        }
    }
    return 0;
}

// ---- FatVolume --------------------------------------------------------------

namespace {

// The volume's lock for one call: the time is taken before it.
struct Call {
    FatVolume::Impl& v;
    bool locked;
    // Takes the lock in the initialiser and holds it to the end of the scope. A stale mark turns
    // into broken here, so the call fails before it trusts anything cached.
    explicit Call(FatVolume::Impl& volume) : v(volume), locked(volume.lock->lock()) {
        if (locked && v.stale.load()) v.broken = true;
    }
    ~Call() {
        if (locked) v.lock->unlock();
    }
    // 0 when the volume can be used.
    int state() const {
        // Must be asked after construction, because taking the lock can fail and a constructor has
        // no result to tell it.
        if (!locked || v.detached || v.broken) return -EIO;
        return 0;
    }
    int writable() const {
        if (int r = state(); r != 0) return r;
        return v.readOnly ? -EROFS : 0;
    }
};

}  // namespace

FatVolume::FatVolume(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Writes nothing back: dirty sectors are lost unless unmount or a sync came before.
FatVolume::~FatVolume() = default;

int FatVolume::mount(std::shared_ptr<BlockDevice> device, const Options& options, std::shared_ptr<FatVolume>* volume) {
    if (device == nullptr || volume == nullptr) return -EINVAL;
    auto impl = std::make_unique<Impl>();
    impl->device = std::move(device);
    impl->options = options;
    impl->readOnly = options.readOnly;
    impl->lock = impl->device->makeLock();
    // Needs no lock, because nobody else has the volume yet. On failure *volume is left untouched.
    if (int r = impl->load(); r != 0) return r;
    volume->reset(new FatVolume(std::move(impl)));
    return 0;
}

FatType FatVolume::type() const {
    return impl_->g.type;
}
bool FatVolume::readOnly() const {
    return impl_->readOnly;
}
uint32_t FatVolume::clusterBytes() const {
    return impl_->clusterBytes();
}
uint32_t FatVolume::clusterCount() const {
    return impl_->g.clusters;
}

int FatVolume::remount(bool readOnly) {
    Impl& v = *impl_;
    Call call(v);
    if (!call.locked || v.detached) return -EIO;
    int result = 0;
    // Everything dirty goes out first. A broken volume is left out, since its cache may not match
    // the medium.
    if (!v.readOnly && !v.broken) result = v.flush();
    // Turning read-only needs no new look at the medium: after the flush the cache agrees with it,
    // and open files stay usable.
    if (readOnly && !v.broken && result == 0) {
        v.readOnly = true;
        return 0;
    }
    if (readOnly && result != 0) {
        // What could not be written back is not kept for another medium.
        v.readOnly = true;
        v.broken = true;
        return result;
    }
    if (!readOnly && !v.readOnly && !v.broken) return result;
    // The medium may have been changed since: its boot sector and everything
    // after it are read again.
    v.stale = false;
    Geometry fresh;
    if (int r = v.readBoot(&fresh); r != 0) return r;
    // The same boot block, place and size count as the same volume. If they differ while files are
    // open and the state was not lost, remount refuses, as those files belong to the medium that
    // was there before.
    bool same = fresh.boot == v.g.boot && fresh.partitionStart == v.g.partitionStart &&
                fresh.totalSectors == v.g.totalSectors && fresh.blocksPerSector == v.g.blocksPerSector;
    // Files open on a volume whose state was lost fail anyway.
    if (!same && !v.broken && v.openFiles > 0) return -EBUSY;
    if (!same || v.broken) {
        // What the open files knew of the volume is not on it.
        v.nodes.clear();
        // Files from before get -EIO from usable, and close still accepts them. With the map
        // cleared, new opens build their nodes from the entries just read.
        ++v.epoch;
    }
    if (int r = v.load(); r != 0) return r;
    v.readOnly = readOnly;
    return 0;
}

int FatVolume::unmount() {
    Impl& v = *impl_;
    Call call(v);
    if (!call.locked || v.detached) return -EIO;
    int r = 0;
    if (!v.readOnly && !v.broken) r = v.flush();
    // Set even when the flush failed: the volume is gone for later calls, and the result tells
    // that changes were lost.
    v.detached = true;
    v.cache.clear();
    v.lru.clear();
    return r;
}

void FatVolume::markStale() {
    // Takes no lock, so it can be called while another task is in the middle of a transfer;
    // deviceIo and Call look at the mark.
    impl_->stale = true;
}

void FatVolume::forget() {
    // Takes no lock either, since the lock's kernel object may no longer exist. The flag comes
    // first, so calls from now on fail in state.
    impl_->detached = true;
    impl_->lock->forget();
    impl_->device->forget();
}

int FatVolume::sync() {
    Impl& v = *impl_;
    Call call(v);
    if (int r = call.state(); r != 0) return r;
    if (v.readOnly) return 0;
    // Only sync respects the hold. fsync, close and the calls that free clusters still flush
    // everything.
    return v.writeBackHeld.load() ? v.flushKinds({Impl::Data}) : v.flush();
}

void FatVolume::holdWriteBack(bool hold) {
    impl_->writeBackHeld = hold;
}

int FatVolume::statvfs(struct statvfs* out) {
    Impl& v = *impl_;
    Call call(v);
    if (int r = call.state(); r != 0) return r;
    // The first call reads the whole FAT; after that the count is kept up to date and costs
    // nothing.
    if (!v.freeKnown) {
        if (int r = v.countFree(); r != 0) return r;
    }
    std::memset(out, 0, sizeof *out);
    out->f_bsize = v.clusterBytes();
    out->f_frsize = v.clusterBytes();
    out->f_blocks = v.g.clusters;
    out->f_bfree = v.freeCount;
    out->f_bavail = v.freeCount;
    out->f_namemax = 12;
    out->f_flag = v.readOnly ? ST_RDONLY : 0;
    return 0;
}

int FatVolume::stat(const std::string& path, struct stat* st) {
    Impl& v = *impl_;
    Call call(v);
    if (int r = call.state(); r != 0) return r;
    Found f;
    bool isRoot;
    if (int r = v.resolve(path, &f, &isRoot); r != 0) return r;
    if (isRoot) {
        v.fillStat(nullptr, Loc{}, 0, st);
        return 0;
    }
    v.fillStat(f.raw, f.loc, get32(f.raw + DirSize), st);
    return 0;
}

int FatVolume::access(const std::string& path, int mode) {
    Impl& v = *impl_;
    Call call(v);
    if (int r = call.state(); r != 0) return r;
    Found f;
    bool isRoot;
    if (int r = v.resolve(path, &f, &isRoot); r != 0) return r;
    if ((mode & W_OK) != 0) {
        if (v.readOnly) return -EROFS;
        // The read-only bit protects files only; on a directory it does not forbid writing. Other
        // modes need no more than that the path exists.
        if (!isRoot && (f.raw[DirAttr] & (AttrReadOnly | AttrDirectory)) == AttrReadOnly) return -EACCES;
    }
    return 0;
}

int FatVolume::mkdir(const std::string& path) {
    Impl& v = *impl_;
    int64_t t = v.now();
    Call call(v);
    if (int r = call.writable(); r != 0) return r;
    if (Impl::split(path).empty()) return -EEXIST;
    Dir parent;
    std::string leaf;
    if (int r = v.parentOf(path, &parent, &leaf); r != 0) return r;
    uint8_t name[11], caseFlags;
    // Stricter than a lookup: bytes from 0x80 on are found in existing names but not accepted in
    // new ones.
    if (int r = shortName(leaf, name, &caseFlags, false); r != 0) return r;
    Found existing;
    int r = v.find(parent, name, &existing);
    if (r == 0) return -EEXIST;
    if (r != -ENOENT) return r;
    uint32_t c;
    // The cluster is cleared and given its "." and ".." before the parent names it, so the new
    // directory is complete when its entry appears.
    if (int rr = v.allocate(0, &c); rr != 0) return rr;
    if (int rr = v.zeroDirectoryCluster(c); rr != 0) return rr;
    int err = 0;
    uint8_t dot[11], dotdot[11];
    std::memset(dot, ' ', 11);
    std::memset(dotdot, ' ', 11);
    dot[0] = dotdot[0] = dotdot[1] = '.';
    uint8_t* e = v.entryAt(Loc{v.clusterSector(c), 0}, &err);
    if (e == nullptr) return err;
    v.makeEntry(e, dot, 0, AttrDirectory, c, t);
    // entryAt may move the cache, so the "." entry was finished before this pointer is taken.
    e = v.entryAt(Loc{v.clusterSector(c), DirEntrySize}, &err);
    if (e == nullptr) return err;
    // ".." of a directory in the root names cluster 0, on FAT32 too.
    v.makeEntry(e, dotdot, 0, AttrDirectory, parent.cluster == v.root().cluster ? 0 : parent.cluster, t);
    uint8_t raw[DirEntrySize];
    v.makeEntry(raw, name, caseFlags, AttrDirectory, c, t);
    Loc where;
    if (int rr = v.addEntry(parent, raw, &where); rr != 0) {
        // The parent could not take the entry, so the cluster is given back; nothing else refers
        // to it.
        v.freeChain(c);
        return rr;
    }
    return 0;
}

int FatVolume::rmdir(const std::string& path) {
    Impl& v = *impl_;
    Call call(v);
    if (int r = call.writable(); r != 0) return r;
    Found f;
    bool isRoot;
    if (int r = v.resolve(path, &f, &isRoot); r != 0) return r;
    if (isRoot) return -EBUSY;
    if ((f.raw[DirAttr] & AttrDirectory) == 0) return -ENOTDIR;
    Dir d;
    if (int r = v.dirOf(f.raw, &d); r != 0) return r;
    bool empty = true;
    if (int r = v.isEmptyDirectory(d, &empty); r != 0) return r;
    if (!empty) return -ENOTEMPTY;
    if (int rr = v.removeEntry(f); rr != 0) return rr;
    // The deletion reaches the medium first. An interruption after it leaves lost clusters, not an
    // entry that points to freed ones.
    if (int rr = v.flush(); rr != 0) return rr;
    return v.freeChain(d.cluster);
}

int FatVolume::unlink(const std::string& path) {
    Impl& v = *impl_;
    Call call(v);
    if (int r = call.writable(); r != 0) return r;
    Found f;
    bool isRoot;
    if (int r = v.resolve(path, &f, &isRoot); r != 0) return r;
    if (isRoot || (f.raw[DirAttr] & AttrDirectory) != 0) return -EISDIR;
    // Handles find their entry by its location, and updateEntry would write into a slot that may
    // belong to another file by then.
    if (v.isOpen(f.loc)) return -EBUSY;
    uint32_t first = v.entryCluster(f.raw);
    if (int r = v.removeEntry(f); r != 0) return r;
    // An empty file has no clusters, so there is no order to keep and the deletion can wait for
    // the next flush.
    if (first == 0) return 0;
    // The entry goes before its clusters do.
    if (int r = v.flush(); r != 0) return r;
    return v.freeChain(first);
}

int FatVolume::rename(const std::string& from, const std::string& to) {
    Impl& v = *impl_;
    int64_t t = v.now();
    Call call(v);
    if (int r = call.writable(); r != 0) return r;
    Found src;
    bool isRoot;
    if (int r = v.resolve(from, &src, &isRoot); r != 0) return r;
    if (isRoot) return -EBUSY;
    Dir parent;
    std::string leaf;
    if (int r = v.parentOf(to, &parent, &leaf); r != 0) return r;
    uint8_t name[11], caseFlags;
    if (int r = shortName(leaf, name, &caseFlags, false); r != 0) return r;
    bool srcDir = (src.raw[DirAttr] & AttrDirectory) != 0;
    if (srcDir) {
        // Not into itself: compare the names of the paths as 8.3 names.
        auto a = Impl::split(from), b = Impl::split(to);
        // Only a longer path can lie inside the source. Moving /a to /A/b is refused, because "a"
        // and "A" have the same 8.3 form.
        if (b.size() > a.size()) {
            bool inside = true;
            for (size_t i = 0; i < a.size() && inside; ++i) {
                uint8_t x[11], y[11];
                inside = shortName(a[i], x, nullptr, true) == 0 && shortName(b[i], y, nullptr, true) == 0 &&
                         std::memcmp(x, y, 11) == 0;
            }
            if (inside) return -EINVAL;
        }
    }
    if (v.isOpen(src.loc)) return -EBUSY;
    Found dst;
    int r = v.find(parent, name, &dst);
    if (r != 0 && r != -ENOENT) return r;
    // First cluster of the target that is replaced, 0 when there is none or it is empty. It is
    // freed at the very end, when the new entry is in place.
    uint32_t freeAfter = 0;
    if (r == 0) {
        if (dst.loc == src.loc) {
            // The same entry under another case: only the case flags change.
            int err = 0;
            uint8_t* e = v.entryAt(src.loc, &err);
            if (e == nullptr) return err;
            e[DirCase] = static_cast<uint8_t>((e[DirCase] & ~(LowerBase | LowerExt)) | caseFlags);
            return 0;
        }
        if (v.isOpen(dst.loc)) return -EBUSY;
        bool dstDir = (dst.raw[DirAttr] & AttrDirectory) != 0;
        if (srcDir && !dstDir) return -ENOTDIR;
        if (!srcDir && dstDir) return -EISDIR;
        if (dstDir) {
            Dir d;
            if (int rr = v.dirOf(dst.raw, &d); rr != 0) return rr;
            bool empty = true;
            if (int rr = v.isEmptyDirectory(d, &empty); rr != 0) return rr;
            if (!empty) return -ENOTEMPTY;
        }
        freeAfter = v.entryCluster(dst.raw);
        if (int rr = v.removeEntry(dst); rr != 0) return rr;
    }
    uint8_t raw[DirEntrySize];
    // The entry moves with its size, times, attributes and first cluster; only the name and the
    // case flags are new. No file data is touched.
    std::memcpy(raw, src.raw, DirEntrySize);
    std::memcpy(raw, name, 11);
    raw[DirCase] = static_cast<uint8_t>((raw[DirCase] & ~(LowerBase | LowerExt)) | caseFlags);
    if (parent.cluster == src.parent.cluster) {
        // In place; the long name it had no longer fits it.
        Found old = src;
        // Deletes the long-name parts along with the slot; the slot itself is filled again with
        // the new name right after.
        if (int rr = v.removeEntry(old); rr != 0) return rr;
        int err = 0;
        uint8_t* e = v.entryAt(src.loc, &err);
        if (e == nullptr) return err;
        std::memcpy(e, raw, DirEntrySize);
    } else {
        Loc where;
        // The new entry is made before the old one goes. If the target directory is full, the
        // source still has its entry.
        if (int rr = v.addEntry(parent, raw, &where); rr != 0) return rr;
        if (int rr = v.removeEntry(src); rr != 0) return rr;
        if (srcDir) {
            // Its ".." names the new parent.
            uint32_t c = v.entryCluster(src.raw);
            // A damaged entry can name a cluster outside the volume; the move stands, and only the
            // update of ".." is skipped.
            if (v.validCluster(c)) {
                int err = 0;
                uint8_t* e = v.entryAt(Loc{v.clusterSector(c), DirEntrySize}, &err);
                if (e == nullptr) return err;
                if (e[0] == '.' && e[1] == '.' && (e[DirAttr] & AttrDirectory) != 0) {
                    v.setEntryCluster(e, parent.cluster == v.root().cluster ? 0 : parent.cluster);
                    uint16_t date, time;
                    fatStamp(t, &date, &time);
                    put16(e + DirWriteDate, date);
                    put16(e + DirWriteTime, time);
                }
            }
        }
    }
    if (freeAfter == 0) return 0;
    // The replaced entry must be gone from the medium before its clusters are freed, as in unlink.
    if (int rr = v.flush(); rr != 0) return rr;
    return v.freeChain(freeAfter);
}

int FatVolume::chmod(const std::string& path, mode_t mode) {
    Impl& v = *impl_;
    Call call(v);
    if (int r = call.writable(); r != 0) return r;
    Found f;
    bool isRoot;
    if (int r = v.resolve(path, &f, &isRoot); r != 0) return r;
    if (isRoot) return -EPERM;
    int err = 0;
    uint8_t* e = v.entryAt(f.loc, &err);
    if (e == nullptr) return err;
    // FAT has a single bit for this, so 0444 sets read-only and one write bit for anyone, as in
    // 0644, clears it. The other bits of the mode are not kept.
    if ((mode & 0222) == 0)
        e[DirAttr] |= AttrReadOnly;
    else
        e[DirAttr] &= static_cast<uint8_t>(~AttrReadOnly);
    return 0;
}

int FatVolume::readDirectory(const std::string& path, std::vector<FatDirEntry>* entries) {
    Impl& v = *impl_;
    Call call(v);
    if (int r = call.state(); r != 0) return r;
    Found f;
    bool isRoot;
    if (int r = v.resolve(path, &f, &isRoot); r != 0) return r;
    Dir d = v.root();
    if (!isRoot) {
        if ((f.raw[DirAttr] & AttrDirectory) == 0) return -ENOTDIR;
        if (int r = v.dirOf(f.raw, &d); r != 0) return r;
    }
    // Filled apart, so *entries changes only when the whole directory could be read.
    std::vector<FatDirEntry> list;
    int r = v.walk(d, [&](uint32_t, Loc, const uint8_t* e) -> int {
        if (e[0] == 0) return 1;
        if (e[0] == DeletedMark || isLongName(e) || e[0] == '.' || (e[DirAttr] & AttrVolume) != 0) return 0;
        FatDirEntry de;
        de.name = displayName(e);
        de.directory = (e[DirAttr] & AttrDirectory) != 0;
        de.readOnly = (e[DirAttr] & AttrReadOnly) != 0;
        de.size = de.directory ? 0 : get32(e + DirSize);
        de.modified = fromStamp(get16(e + DirWriteDate), get16(e + DirWriteTime));
        list.push_back(std::move(de));
        return 0;
    });
    if (r < 0) return r;
    *entries = std::move(list);
    return 0;
}

int FatVolume::open(const std::string& path, int flags, mode_t mode, std::shared_ptr<FatFile>* file) {
    Impl& v = *impl_;
    int64_t t = v.now();
    Call call(v);
    if (int r = call.state(); r != 0) return r;
    const bool write = (flags & O_ACCMODE) != O_RDONLY;
    const bool truncate = write && (flags & O_TRUNC) != 0;
    // The two access bits have four values and only three are modes; the fourth would pass as
    // readable and writable.
    if ((flags & O_ACCMODE) == O_ACCMODE) return -EINVAL;
    Dir parent;
    std::string leaf;
    if (Impl::split(path).empty()) return -EISDIR;
    if (int r = v.parentOf(path, &parent, &leaf); r != 0) return r;
    uint8_t name[11], caseFlags = 0;
    Found f;
    // A name that is not 8.3 counts as missing here. With O_CREAT the stricter conversion below
    // then returns the exact reason.
    int r = shortName(leaf, name, nullptr, true) == 0 ? v.find(parent, name, &f) : -ENOENT;
    if (r != 0 && r != -ENOENT) return r;
    bool created = false;
    if (r == -ENOENT) {
        if ((flags & O_CREAT) == 0) return -ENOENT;
        if (v.readOnly) return -EROFS;
        if (int rr = shortName(leaf, name, &caseFlags, false); rr != 0) return rr;
        uint8_t attr = static_cast<uint8_t>(AttrArchive | ((mode & 0222) == 0 ? AttrReadOnly : 0));
        // A new file has cluster 0 and takes no space until its first write.
        v.makeEntry(f.raw, name, caseFlags, attr, 0, t);
        if (int rr = v.addEntry(parent, f.raw, &f.loc); rr != 0) return rr;
        created = true;
    } else {
        if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) return -EEXIST;
        if ((f.raw[DirAttr] & AttrDirectory) != 0) return -EISDIR;
        if (write && v.readOnly) return -EROFS;
        if (write && (f.raw[DirAttr] & AttrReadOnly) != 0) return -EACCES;
        if (!v.isOpen(f.loc)) {
            // Checked at the first open, so that later reads and writes can count on a chain that
            // covers the size. While the file is open the node is what counts, and the check is
            // skipped.
            if (int rr = v.checkChain(v.entryCluster(f.raw), get32(f.raw + DirSize)); rr != 0) return rr;
        }
    }
    auto h = std::make_shared<FatFile>();
    h->owner = impl_.get();
    h->epoch = v.epoch;
    h->node = v.nodeFor(f.loc, f.raw);
    h->flags = flags;
    // Tests the cluster as well as the size, because an empty file can still have a chain left
    // from a write that did not finish.
    if (truncate && !created && (h->node->size != 0 || h->node->first != 0)) {
        if (int rr = v.shrink(*h->node, 0, t); rr != 0) return rr;
    }
    // Counted only when nothing can fail any more, so an open that fails leaves both counters as
    // they were.
    ++h->node->opens;
    ++v.openFiles;
    *file = std::move(h);
    return 0;
}

ssize_t FatVolume::read(FatFile& file, void* data, size_t count) {
    Impl& v = *impl_;
    Call call(v);
    if (int r = v.usable(file); r != 0) return r;
    if (int r = call.state(); r != 0) return r;
    if (!file.readable()) return -EBADF;
    Node& n = *file.node;
    if (file.pos >= n.size || count == 0) return 0;
    // Clipped to the end of the file; transfer itself does not know the size and would read on
    // into the rest of the cluster.
    count = static_cast<size_t>(std::min<uint64_t>(count, n.size - file.pos));
    ssize_t got = v.transfer(file, false, file.pos, static_cast<uint8_t*>(data), count);
    if (got > 0) file.pos += static_cast<uint64_t>(got);
    return got;
}

ssize_t FatVolume::write(FatFile& file, const void* data, size_t count) {
    Impl& v = *impl_;
    int64_t t = v.now();
    Call call(v);
    if (int r = v.usable(file); r != 0) return r;
    if (int r = call.state(); r != 0) return r;
    if (!file.writable()) return -EBADF;
    if (v.readOnly) return -EROFS;
    if (count == 0) return 0;
    Node& n = *file.node;
    // Set again for each write, so data goes behind what other handles have added in the meantime.
    if ((file.flags & O_APPEND) != 0) file.pos = n.size;
    if (file.pos >= MaxFileSize) return -EFBIG;
    // Near the limit of 4 GiB the write becomes a short one; only a position at the limit gives
    // -EFBIG.
    count = static_cast<size_t>(std::min<uint64_t>(count, MaxFileSize - file.pos));
    ssize_t result = 0;
    if (file.pos > n.size) {
        // No holes: the gap is written with zeros.
        uint64_t gap = file.pos - n.size;
        // With a size of 100 and a position of 5000, 4900 zeros are written from 100 on. If only
        // part of them fits, the data itself is not written and the result is -ENOSPC.
        ssize_t z = v.writeAt(file, n.size, nullptr, static_cast<size_t>(gap));
        if (z >= 0 && static_cast<uint64_t>(z) < gap) z = -ENOSPC;
        if (z < 0) result = z;
    }
    if (result == 0) {
        result = v.writeAt(file, file.pos, static_cast<const uint8_t*>(data), count);
        if (result > 0) file.pos += static_cast<uint64_t>(result);
    }
    // Done after a failure too, since the chain or the size may have grown before it. Its own
    // error is reported only when the write had none.
    if (int r = v.updateEntry(n, t); r != 0 && result >= 0) result = r;
    return result;
}

off_t FatVolume::seek(FatFile& file, off_t offset, int whence) {
    Impl& v = *impl_;
    Call call(v);
    if (int r = v.usable(file); r != 0) return r;
    if (int r = call.state(); r != 0) return r;
    // An unknown whence gives -1 and so -EINVAL. A position past the end is fine: no byte is
    // written until write fills the gap.
    int64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? static_cast<int64_t>(file.pos)
                   : whence == SEEK_END ? static_cast<int64_t>(file.node->size)
                                        : -1;
    if (base < 0) return -EINVAL;
    int64_t to = base + offset;
    if (to < 0) return -EINVAL;
    file.pos = static_cast<uint64_t>(to);
    return static_cast<off_t>(to);
}

int FatVolume::truncate(FatFile& file, off_t length) {
    Impl& v = *impl_;
    int64_t t = v.now();
    Call call(v);
    if (int r = v.usable(file); r != 0) return r;
    if (int r = call.writable(); r != 0) return r;
    if (!file.writable()) return -EBADF;
    if (length < 0) return -EINVAL;
    if (static_cast<uint64_t>(length) > MaxFileSize) return -EFBIG;
    Node& n = *file.node;
    auto len = static_cast<uint32_t>(length);
    if (len < n.size) return v.shrink(n, len, t);
    if (len > n.size) {
        uint32_t gap = len - n.size;
        ssize_t z = v.writeAt(file, n.size, nullptr, gap);
        // The entry is updated before the result is looked at, because a fill that ran out of
        // space has still made the file longer.
        int r = v.updateEntry(n, t);
        if (z < 0) return static_cast<int>(z);
        if (static_cast<uint32_t>(z) < gap) return -ENOSPC;
        return r;
    }
    return 0;
}

int FatVolume::fstat(FatFile& file, struct stat* st) {
    Impl& v = *impl_;
    Call call(v);
    if (int r = v.usable(file); r != 0) return r;
    if (int r = call.state(); r != 0) return r;
    int err = 0;
    Impl::Cached* c = v.sector(file.node->loc.sector, Impl::Directory, true, &err);
    if (c == nullptr) return err;
    // Attributes and times come from the cached entry, the size from the node that the open
    // handles share.
    v.fillStat(&c->data[file.node->loc.offset], file.node->loc, file.node->size, st);
    return 0;
}

int FatVolume::fsync(FatFile& file) {
    Impl& v = *impl_;
    Call call(v);
    if (int r = v.usable(file); r != 0) return r;
    if (int r = call.state(); r != 0) return r;
    // Flushes the whole volume and not just this file, which keeps the order of data, FAT and
    // directories.
    return v.readOnly ? 0 : v.flush();
}

int FatVolume::close(FatFile& file) {
    Impl& v = *impl_;
    Call call(v);
    // Asks owns and not usable, so files opened before the volume was lost can still be closed and
    // their counts stay right.
    if (!v.owns(file)) return -EBADF;
    file.open = false;
    if (--file.node->opens == 0) {
        auto it = v.nodes.find(file.node->loc.key());
        // After a remount the same location may belong to a newer node, so only the file's own
        // node is taken out of the map.
        if (it != v.nodes.end() && it->second.lock() == file.node) v.nodes.erase(it);
    }
    --v.openFiles;
    file.node.reset();
    bool stale = file.epoch != v.epoch;
    // A handle that could write reports -EIO, as its last changes may not have reached the medium.
    // A handle for reading has nothing to lose and closes with 0.
    if (!call.locked || v.detached || v.broken || stale) return file.writable() ? -EIO : 0;
    return v.readOnly || !file.writable() ? 0 : v.flush();
}

}  // namespace vfs
