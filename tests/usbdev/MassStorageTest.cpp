// The USB key: the bulk-only transport and its SCSI commands on a FAT image
// made by mkfs.fat, the data-stage cases, reset recovery and the faults.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/usb/MassStorage.h"
#include "tests/support/CaseName.h"
#include "tests/support/Command.h"
#include "tests/usbdev/UsbDevSupport.h"

namespace {

using sim::usb::Answer;
using sim::usb::UsbKey;

// Drives a simulated USB key as a host would, and checks both what comes back over the bulk
// endpoints and what ends up in the image file. Small builders make SCSI command blocks, wrapper()
// packs one into a command wrapper, and BotHost::run carries it through the data stage and the
// status into an Outcome. The UsbKeyTest fixture makes a fresh FAT image for each test, plugs a
// key on it, and reads the image directly through block() to compare. A halted endpoint has to be
// cleared before it is used again, and a status read before the next wrapper goes out. Tests that
// need finer steps call transferOut and transferIn themselves.
constexpr uint8_t kIn = 0x81, kOut = 0x02;

// Lowest byte first, the order of the numbers in the command and status wrappers: 0x200 becomes 00
// 02 00 00. The SCSI fields inside the command block go the other way round, see rw10.
std::vector<uint8_t> le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
// The top byte is widened to uint32_t before its shift: bytes promote to int, and 0x80 or more
// shifted by 24 would not fit one. The caller makes sure that four bytes exist from at on, as the
// indexing does not check.
uint32_t le32At(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<uint32_t>(b[at + 3]) << 24;
}
// Highest byte first, for SCSI data and command blocks: 00 00 07 ff reads as 2047. Here it is the
// first byte that needs widening before the shift by 24.
uint32_t be32At(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]);
}

// The 10-byte block shared by reads and writes, with the block address in bytes 2 to 5 and the
// block count in bytes 7 and 8, both highest byte first. rw10(0x28, 2047, 2) gives 28 00 00 00 07
// ff 00 00 02 00. UsbKeyCommands decodes the same offsets to work out which bytes a write may
// change.
std::vector<uint8_t> rw10(uint8_t op, uint32_t lba, uint16_t count) {
    return {op,
            0,
            static_cast<uint8_t>(lba >> 24),
            static_cast<uint8_t>(lba >> 16),
            static_cast<uint8_t>(lba >> 8),
            static_cast<uint8_t>(lba),
            0,
            static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(count),
            0};
}
std::vector<uint8_t> read10(uint32_t lba, uint16_t count) {
    return rw10(0x28, lba, count);
}
std::vector<uint8_t> write10(uint32_t lba, uint16_t count) {
    return rw10(0x2a, lba, count);
}
const std::vector<uint8_t> kTestUnitReady{0, 0, 0, 0, 0, 0};
const std::vector<uint8_t> kReadCapacity{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// The length here is the most the command may return. It is separate from the length announced in
// the wrapper, so a test can make the two disagree.
std::vector<uint8_t> requestSense(uint8_t length) {
    return {0x03, 0, 0, 0, length, 0};
}
std::vector<uint8_t> inquiry(uint8_t length) {
    return {0x12, 0, 0, 0, length, 0};
}
std::vector<uint8_t> modeSense(uint8_t length) {
    return {0x1a, 0, 0x3f, 0, length, 0};
}

// Lays out the 31-byte command wrapper: signature, tag and data length of 4 bytes each, then
// direction, logical unit, command block length, and 16 bytes of command block. A cbLength of 0 or
// more replaces the stated length without touching the block itself, which is how a read10 of 10
// bytes can be announced as 6.
std::vector<uint8_t> wrapper(uint32_t tag, uint32_t length, bool in, const std::vector<uint8_t>& cb, uint8_t lun = 0,
                             int cbLength = -1) {
    std::vector<uint8_t> w = le32(UsbKey::kCbwSignature);
    for (auto v : {tag, length})
        for (auto b : le32(v)) w.push_back(b);
    w.push_back(in ? 0x80 : 0x00);
    w.push_back(lun);
    w.push_back(static_cast<uint8_t>(cbLength < 0 ? cb.size() : cbLength));
    // The command block area has a fixed size, so a shorter block is padded with zeros: a 6-byte
    // command is followed by 10 of them. Without the padding the wrapper would have the wrong
    // size.
    for (size_t i = 0; i < 16; ++i) w.push_back(i < cb.size() ? cb[i] : 0);
    return w;
}

// What one command looked like from the host's side. The defaults for wrapper and status are
// failing values, so a run that stops early does not pass for a good one. A residue of 0 is also
// the default, so it means something only together with gotStatus.
struct Outcome {
    Answer wrapper = Answer::Stall;
    std::vector<uint8_t> data;
    bool dataStalled = false;
    int statusStalls = 0;
    bool gotStatus = false;
    bool goodSignature = false;
    uint32_t tag = 0, residue = 0;
    uint8_t status = 0xff;
};

// A host of the bulk-only transport, as simple as the class allows: the
// wrapper, the data stage in one transfer, the status (read again once after
// a stall), clearing each halt it meets.
class BotHost {
public:
    explicit BotHost(UsbKey& key) : key_(key) {}

    // Runs one command from wrapper to status and returns what happened, leaving the verdict on
    // stalls and status to the caller. hostLength is what the wrapper announces, and with 0 the
    // data stage is skipped whatever the command would transfer. For OUT data the transfer sends
    // out.size() bytes, so a caller who passes data keeps that equal to hostLength.
    Outcome run(const std::vector<uint8_t>& cb, uint32_t hostLength, bool in, std::vector<uint8_t> out = {},
                uint8_t lun = 0, int cbLength = -1) {
        Outcome o;
        // Each command gets its own tag, starting at 0x101, so that a status left over from an
        // earlier command fails the tag check further down.
        const uint32_t tag = ++tag_;
        const auto w = wrapper(tag, hostLength, in, cb, lun, cbLength);
        size_t taken = 0;
        o.wrapper = key_.transferOut(kOut, w.data(), w.size(), taken);
        // With the wrapper not accepted there is no command, hence no data stage or status to
        // fetch. The Outcome then keeps its failing defaults.
        if (o.wrapper != Answer::Ack) return o;
        EXPECT_EQ(taken, w.size());
        if (hostLength > 0 && in) {
            // The whole announced length is asked for in one transfer. The key may return less,
            // and the shortfall is then seen in o.data.size() and in the residue.
            const Answer a = key_.transferIn(kIn, hostLength, o.data);
            EXPECT_NE(a, Answer::Pending);
            if (a == Answer::Stall) {
                o.dataStalled = true;
                o.data.clear();
                // Data and status share the IN endpoint, so the halt has to go before the status
                // can be read. A stall here does not end the command: the status still follows and
                // says why.
                key_.clearHalt(kIn);
            }
        } else if (hostLength > 0) {
            // Callers with no interest in the content get a filler of the announced length.
            if (out.empty()) out.assign(hostLength, 0xee);
            const Answer a = key_.transferOut(kOut, out.data(), out.size(), taken);
            EXPECT_NE(a, Answer::Pending);
            if (a == Answer::Stall) {
                o.dataStalled = true;
                key_.clearHalt(kOut);
            }
        }
        // The first pass normally gets the status. If it stalls, the halt is cleared and the
        // second pass reads again. Two stalls in a row leave gotStatus false and statusStalls at
        // 2, while an answer other than a stall ends the loop at once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::vector<uint8_t> s;
            const Answer a = key_.transferIn(kIn, 13, s);
            if (a == Answer::Stall) {
                ++o.statusStalls;
                key_.clearHalt(kIn);
                continue;
            }
            if (a == Answer::Ack && s.size() == 13) {
                o.gotStatus = true;
                // The signature is recorded rather than asserted, because the bad-csw fault spoils
                // it on purpose. The tag is asserted below even then, so that fault must leave the
                // tag intact.
                o.goodSignature = le32At(s, 0) == UsbKey::kCswSignature;
                o.tag = le32At(s, 4);
                o.residue = le32At(s, 8);
                o.status = s[12];
                EXPECT_EQ(o.tag, tag);
            }
            break;
        }
        return o;
    }

private:
    UsbKey& key_;
    uint32_t tag_ = 0x100;
};

// Owns the scratch folder, the image, the port and the key. Members are destroyed in reverse order
// of declaration, so host_ goes before the key it refers to, and the key goes before the port it
// was attached to and the folder that holds its image. Keep that order when adding members.
class UsbKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = folder_.path() + "/key.img";
        std::string out;
        // 1024 blocks of 1 KiB make a 1 MiB image, which is 2048 sectors of 512 bytes with
        // addresses 0 to 2047. The cases at the edge of the medium rely on that size.
        ASSERT_EQ(testsupport::runCommand("mkfs.fat -C '" + image_ + "' 1024", &out), 0) << out;
        plug(false);
    }

    // Makes a key on the existing image and attaches it to the port. It can be called again within
    // a test, as the read-only tests do after SetUp has plugged a writable key. Faults given
    // earlier went to the previous key object, so a test plugs first and gives its faults
    // afterwards.
    void plug(bool readOnly) {
        std::string error;
        std::vector<std::string> words{"usbkey", "key.img"};
        if (readOnly) words.push_back("ro");
        device_ = sim::usb::makeFunction(words, folder_.path(), folder_.path(), error);
        ASSERT_NE(device_, nullptr) << error;
        // device_ keeps the ownership and key_ only points into it, for the calls that the general
        // Function type does not offer here.
        key_ = dynamic_cast<UsbKey*>(device_.get());
        ASSERT_NE(key_, nullptr);
        key_->attached(&port_);
        // BotHost holds a reference to its key, so a new key needs a new host. Its tags start over
        // as well.
        host_ = std::make_unique<BotHost>(*key_);
    }

    std::string command(const std::vector<std::string>& words) {
        std::string answer;
        EXPECT_EQ(key_->command(words, answer), 0) << answer;
        return answer;
    }

    // REQUEST SENSE: key, ASC, ASCQ.
    std::array<uint8_t, 3> sense() {
        const Outcome o = host_->run(requestSense(18), 18, true);
        EXPECT_EQ(o.status, 0);
        if (o.data.size() != 18) return {0xff, 0xff, 0xff};
        // The top bit is masked off because it only tells whether the information field is valid.
        // After a media error the first byte is 0xf0 instead of 0x70, and both are accepted here.
        EXPECT_EQ(o.data[0] & 0x7f, 0x70);
        // This byte counts what follows it: 18 bytes in all, less the 8 up to and including this
        // one.
        EXPECT_EQ(o.data[7], 10);
        return {o.data[2], o.data[12], o.data[13]};
    }

    // Reads the sector from the image file and not through the key, so a key that only remembered
    // a write in memory would be found out. The address has to lie within the image.
    std::vector<uint8_t> block(uint32_t lba) {
        const auto all = usbdev::readBytes(image_);
        return {all.begin() + lba * 512, all.begin() + (lba + 1) * 512};
    }

    usbdev::ScratchFolder folder_;
    usbdev::FakePort port_{""};
    std::string image_;
    std::shared_ptr<sim::usb::Function> device_;
    UsbKey* key_ = nullptr;
    std::unique_ptr<BotHost> host_;
};

TEST_F(UsbKeyTest, AnswersTheCommandsAHostStartsWith) {
    std::vector<uint8_t> lun;
    // The class request for the highest logical unit number. The answer 0 means there is a single
    // unit, number 0.
    ASSERT_EQ(key_->control({0xa1, 0xfe, 0, 0, 1}, lun), Answer::Ack);
    EXPECT_EQ(lun, std::vector<uint8_t>{0});

    Outcome o = host_->run(kTestUnitReady, 0, false);
    EXPECT_TRUE(o.gotStatus);
    EXPECT_TRUE(o.goodSignature);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.residue, 0u);

    o = host_->run(kReadCapacity, 8, true);
    ASSERT_EQ(o.data.size(), 8u);
    const auto bytes = std::filesystem::file_size(image_);
    EXPECT_EQ(bytes, 1024u * 1024u);
    // READ CAPACITY reports the address of the last block, not the number of blocks: 1048576 / 512
    // - 1 = 2047. key_->blocks() below is the count, 2048.
    EXPECT_EQ(be32At(o.data, 0), bytes / 512 - 1);
    EXPECT_EQ(be32At(o.data, 4), 512u);
    EXPECT_EQ(key_->blocks(), bytes / 512);

    o = host_->run(inquiry(36), 36, true);
    ASSERT_EQ(o.data.size(), 36u);
    EXPECT_EQ(o.data[0], 0x00);  // a disk
    EXPECT_EQ(o.data[1], 0x80);  // removable
    // The additional length counts the bytes after itself: 36 - 5 = 31.
    EXPECT_EQ(o.data[4], 31);
    o = host_->run(inquiry(5), 36, true);  // the allocation length cuts it
    EXPECT_EQ(o.data.size(), 5u);
    // The residue is what the host announced less what it got: 36 - 5 = 31. A shorter answer is no
    // error, so the status stays 0.
    EXPECT_EQ(o.residue, 31u);
    EXPECT_EQ(o.status, 0);

    o = host_->run(modeSense(192), 192, true);
    ASSERT_EQ(o.data.size(), 4u);
    EXPECT_EQ(o.data[2] & 0x80, 0);  // not write-protected
    EXPECT_EQ(sense(), (std::array<uint8_t, 3>{0, 0, 0}));
}

TEST_F(UsbKeyTest, ReadsTheBootSectorAndBlocksOfTheImage) {
    Outcome o = host_->run(read10(0, 1), 512, true);
    EXPECT_EQ(o.status, 0);
    ASSERT_EQ(o.data.size(), 512u);
    EXPECT_EQ(o.data[510], 0x55);
    EXPECT_EQ(o.data[511], 0xaa);
    EXPECT_EQ(o.data, block(0));

    // Four blocks read in transfers of one block each.
    const auto w = wrapper(7, 2048, true, read10(1, 4));
    size_t taken = 0;
    ASSERT_EQ(key_->transferOut(kOut, w.data(), w.size(), taken), Answer::Ack);
    std::vector<uint8_t> all;
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> piece;
        ASSERT_EQ(key_->transferIn(kIn, 512, piece), Answer::Ack);
        EXPECT_EQ(piece.size(), 512u);
        all.insert(all.end(), piece.begin(), piece.end());
    }
    std::vector<uint8_t> s;
    ASSERT_EQ(key_->transferIn(kIn, 13, s), Answer::Ack);
    EXPECT_EQ(s[12], 0);
    std::vector<uint8_t> expected;
    for (uint32_t b = 1; b <= 4; ++b) {
        const auto one = block(b);
        expected.insert(expected.end(), one.begin(), one.end());
    }
    EXPECT_EQ(all, expected);
    // Commands are counted, not blocks or transfers: the boot sector and the four-block read make
    // 2.
    EXPECT_EQ(key_->reads(), 2);
    EXPECT_NE(key_->describe().find("2 reads"), std::string::npos) << key_->describe();
}

TEST_F(UsbKeyTest, WrittenBlocksReadBackAndLandInTheImage) {
    std::vector<uint8_t> pattern(1024);
    // A changing pattern shows shifted or repeated bytes that a constant fill would hide.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 3);
    Outcome o = host_->run(write10(1500, 2), 1024, false, pattern);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.residue, 0u);
    o = host_->run(read10(1500, 2), 1024, true);
    EXPECT_EQ(o.data, pattern);
    // Compared with the file as well, since reading back through the key alone would also succeed
    // if the data had never reached the image.
    auto onDisk = block(1500);
    const auto second = block(1501);
    onDisk.insert(onDisk.end(), second.begin(), second.end());
    EXPECT_EQ(onDisk, pattern);
    // One command of two blocks counts as one write.
    EXPECT_EQ(key_->writes(), 1);
    // A block the file system does not use: still a clean file system.
    std::string out;
    EXPECT_EQ(testsupport::runCommand("fsck.fat -n '" + image_ + "'", &out), 0) << out;
}

TEST_F(UsbKeyTest, AFileWrittenThroughTheKeyIsInItsFileSystem) {
    // The same file system with a file in it, made on a copy; the blocks that
    // differ are written through the key.
    const std::string copy = folder_.path() + "/copy.img", text = folder_.path() + "/hello.txt";
    std::filesystem::copy_file(image_, copy);
    usbdev::writeBytes(text, usbdev::bytesOf("written through the simulated key\n"));
    std::string out;
    ASSERT_EQ(testsupport::runCommand("MTOOLS_SKIP_CHECK=1 mcopy -i '" + copy + "' '" + text + "' ::HELLO.TXT", &out),
              0)
        << out;
    // Both images are read before the first write, so the comparison in the loop is not affected
    // by the blocks being written.
    const auto before = usbdev::readBytes(image_), after = usbdev::readBytes(copy);
    ASSERT_EQ(before.size(), after.size());
    int written = 0;
    for (uint32_t lba = 0; lba < before.size() / 512; ++lba) {
        const std::vector<uint8_t> want(after.begin() + lba * 512, after.begin() + (lba + 1) * 512);
        // Blocks that are already equal are skipped. This leaves one single-block command for each
        // difference.
        if (std::equal(want.begin(), want.end(), before.begin() + lba * 512)) continue;
        const Outcome o = host_->run(write10(lba, 1), 512, false, want);
        ASSERT_EQ(o.status, 0) << lba;
        ++written;
    }
    EXPECT_GE(written, 3);  // the directory, the FATs, the data
    // The whole image is compared, so this also shows that the skipped blocks were left alone.
    EXPECT_EQ(usbdev::readBytes(image_), after);
    out.clear();
    ASSERT_EQ(testsupport::runCommand("MTOOLS_SKIP_CHECK=1 mtype -i '" + image_ + "' ::HELLO.TXT", &out), 0) << out;
    EXPECT_EQ(out, "written through the simulated key\n");
    out.clear();
    EXPECT_EQ(testsupport::runCommand("fsck.fat -n '" + image_ + "'", &out), 0) << out;
}

// One command, with the faults set beforehand and what the host must observe. The rows below give
// their values by position, so a new field belongs at the end with a default, as lun and cbLength
// have. For OUT rows outLength equals hostLength. The sense pair leaves out the third code, which
// these cases do not compare.
struct CommandCase {
    std::string name;
    std::vector<std::vector<std::string>> faults;  // commands given first
    bool readOnly;
    std::vector<uint8_t> cb;
    uint32_t hostLength;
    bool in;
    uint32_t outLength;  // bytes the host sends (OUT)
    // What the host sees.
    bool dataStalled;
    size_t dataBytes;
    int statusStalls;
    bool goodSignature;
    uint8_t status;
    uint32_t residue;
    std::array<uint8_t, 2> sense;  // key, ASC after it
    uint8_t lun = 0;
    int cbLength = -1;
};

class UsbKeyCommands : public UsbKeyTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(UsbKeyCommands, FollowTheTransportAndLeaveTheImageAlone) {
    const CommandCase& c = GetParam();
    // SetUp has already plugged a writable key, so this replaces it. It has to come before the
    // faults, which are given to the key in place at that moment.
    if (c.readOnly) plug(true);
    for (const auto& f : c.faults) command(f);
    const auto before = usbdev::readBytes(image_);
    std::vector<uint8_t> out(c.outLength, 0x5a);
    const Outcome o = host_->run(c.cb, c.hostLength, c.in, out, c.lun, c.cbLength);
    ASSERT_EQ(o.wrapper, Answer::Ack);
    EXPECT_EQ(o.dataStalled, c.dataStalled);
    EXPECT_EQ(o.data.size(), c.dataBytes);
    EXPECT_EQ(o.statusStalls, c.statusStalls);
    EXPECT_TRUE(o.gotStatus);
    EXPECT_EQ(o.goodSignature, c.goodSignature);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.residue, c.residue);
    // Asked for only after the outcome is stored, and before another command runs, since the sense
    // describes the command just finished. A one-time stall has been used up by then and does not
    // hit this request.
    const auto s = sense();
    EXPECT_EQ(s[0], c.sense[0]);
    EXPECT_EQ(s[1], c.sense[1]);
    const auto after = usbdev::readBytes(image_);
    ASSERT_EQ(after.size(), before.size()) << "the image changed size";
    // 0x2a is the write command. Reads, refused commands and writes that ended with a status other
    // than 0 must leave the image as it was, even where the host has already sent data.
    if (c.cb[0] != 0x2a || c.status != 0) {
        EXPECT_TRUE(after == before) << "the image changed";
    } else {
        // A write that succeeded changed its blocks, with the host's bytes, and nothing else.
        const size_t first = be32At(c.cb, 2) * size_t{512};
        const size_t end = first + (c.cb[7] << 8 | c.cb[8]) * size_t{512};
        ASSERT_LE(end, after.size());
        for (size_t at = 0; at < after.size(); ++at) {
            const uint8_t want = at >= first && at < end ? 0x5a : before[at];
            if (after[at] != want) {
                ADD_FAILURE() << "byte " << at << " is " << int(after[at]) << ", expected " << int(want)
                              << " (the write covers " << first << ".." << end << ")";
                // Stops at the first wrong byte, as a misplaced block would otherwise report
                // hundreds of failures.
                break;
            }
        }
    }
    // The key goes on.
    const Outcome next = host_->run(kTestUnitReady, 0, false);
    EXPECT_TRUE(next.goodSignature);
    EXPECT_EQ(next.status, 0);
}

using F = std::vector<std::vector<std::string>>;
// Status 0 is good, 1 a failed command, explained by its sense, and 2 a disagreement between host
// and command about the data stage, with no sense. The residue is the announced length less what
// was used: "host asks more than the read gives" announces 1024, gets 512 and has 512 left. In
// "host asks less than the read gives" the 512 bytes are all delivered, so the residue is 0 but
// the status is 2. Address 2047 is the last valid one, so write10(2047, 1) passes while
// read10(2047, 2) is refused without any data.
INSTANTIATE_TEST_SUITE_P(
    Usb, UsbKeyCommands,
    ::testing::Values(
        CommandCase{"media error on read",
                    F{{"media-error", "read", "5"}},
                    false,
                    read10(4, 3),
                    1536,
                    true,
                    0,
                    true,
                    0,
                    0,
                    true,
                    1,
                    1536,
                    {0x03, 0x11}},
        CommandCase{"read beside the media error",
                    F{{"media-error", "read", "5"}},
                    false,
                    read10(6, 1),
                    512,
                    true,
                    0,
                    false,
                    512,
                    0,
                    true,
                    0,
                    0,
                    {0, 0}},
        CommandCase{"media error on write",
                    F{{"media-error", "write", "7"}},
                    false,
                    write10(7, 1),
                    512,
                    false,
                    512,
                    true,
                    0,
                    0,
                    true,
                    1,
                    512,
                    {0x03, 0x0c}},
        CommandCase{"read past the last block",
                    F{},
                    false,
                    read10(2047, 2),
                    1024,
                    true,
                    0,
                    true,
                    0,
                    0,
                    true,
                    1,
                    1024,
                    {0x05, 0x21}},
        CommandCase{"read far past the end",
                    F{},
                    false,
                    read10(0xffffffff, 0xffff),
                    512,
                    true,
                    0,
                    true,
                    0,
                    0,
                    true,
                    1,
                    512,
                    {0x05, 0x21}},
        CommandCase{"write past the last block",
                    F{},
                    false,
                    write10(2048, 1),
                    512,
                    false,
                    512,
                    true,
                    0,
                    0,
                    true,
                    1,
                    512,
                    {0x05, 0x21}},
        CommandCase{"unknown command",
                    F{},
                    false,
                    {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                    0,
                    false,
                    0,
                    false,
                    0,
                    0,
                    true,
                    1,
                    0,
                    {0x05, 0x20}},
        CommandCase{"vital product data",
                    F{},
                    false,
                    {0x12, 0x01, 0x80, 0, 36, 0},
                    36,
                    true,
                    0,
                    true,
                    0,
                    0,
                    true,
                    1,
                    36,
                    {0x05, 0x24}},
        CommandCase{"command block too short",
                    F{},
                    false,
                    read10(0, 1),
                    512,
                    true,
                    0,
                    true,
                    0,
                    0,
                    true,
                    1,
                    512,
                    {0x05, 0x24},
                    0,
                    6},
        CommandCase{
            "second logical unit", F{}, false, kTestUnitReady, 0, false, 0, false, 0, 0, true, 1, 0, {0x05, 0x25}, 1},
        CommandCase{"read-only key refuses writes",
                    F{},
                    true,
                    write10(0, 1),
                    512,
                    false,
                    512,
                    true,
                    0,
                    0,
                    true,
                    1,
                    512,
                    {0x07, 0x27}},
        CommandCase{"short read",
                    F{{"short-read", "1"}},
                    false,
                    read10(0, 2),
                    1024,
                    true,
                    0,
                    false,
                    512,
                    0,
                    true,
                    0,
                    512,
                    {0, 0}},
        CommandCase{"host asks more than the read gives",
                    F{},
                    false,
                    read10(0, 1),
                    1024,
                    true,
                    0,
                    false,
                    512,
                    0,
                    true,
                    0,
                    512,
                    {0, 0}},
        CommandCase{"host asks less than the read gives",
                    F{},
                    false,
                    read10(0, 2),
                    512,
                    true,
                    0,
                    false,
                    512,
                    0,
                    true,
                    2,
                    0,
                    {0, 0}},
        CommandCase{"host expects data the command has not",
                    F{},
                    false,
                    kTestUnitReady,
                    512,
                    true,
                    0,
                    true,
                    0,
                    0,
                    true,
                    0,
                    512,
                    {0, 0}},
        CommandCase{
            "host sends data to a read", F{}, false, read10(0, 1), 512, false, 512, true, 0, 0, true, 2, 512, {0, 0}},
        CommandCase{
            "host expects nothing from a read", F{}, false, read10(0, 1), 0, false, 0, false, 0, 0, true, 2, 0, {0, 0}},
        CommandCase{
            "write of two blocks", F{}, false, write10(20, 2), 1024, false, 1024, false, 0, 0, true, 0, 0, {0, 0}},
        CommandCase{
            "write of the last block", F{}, false, write10(2047, 1), 512, false, 512, false, 0, 0, true, 0, 0, {0, 0}},
        CommandCase{"host sends more than the write takes",
                    F{},
                    false,
                    write10(9, 1),
                    1024,
                    false,
                    1024,
                    false,
                    0,
                    0,
                    true,
                    0,
                    512,
                    {0, 0}},
        CommandCase{"host sends less than the write needs",
                    F{},
                    false,
                    write10(9, 2),
                    512,
                    false,
                    512,
                    true,
                    0,
                    0,
                    true,
                    2,
                    512,
                    {0, 0}},
        CommandCase{"stall in the data stage",
                    F{{"stall", "in", "1"}},
                    false,
                    read10(0, 1),
                    512,
                    true,
                    0,
                    true,
                    0,
                    0,
                    true,
                    1,
                    512,
                    {0x0b, 0x00}},
        CommandCase{"stall on the status",
                    F{{"stall", "in", "1"}},
                    false,
                    kTestUnitReady,
                    0,
                    false,
                    0,
                    false,
                    0,
                    1,
                    true,
                    0,
                    0,
                    {0, 0}},
        CommandCase{"bad status wrapper",
                    F{{"bad-csw", "1"}},
                    false,
                    kTestUnitReady,
                    0,
                    false,
                    0,
                    false,
                    0,
                    0,
                    false,
                    0,
                    0,
                    {0, 0}},
        CommandCase{"request sense cut", F{}, false, requestSense(8), 8, true, 0, false, 8, 0, true, 0, 0, {0, 0}}),
    testsupport::CaseName());

// The command covers block 9 only, but the host announces and sends two blocks. Block 10 is where
// the surplus 512 bytes would land if the key wrote all it received.
TEST_F(UsbKeyTest, ExtraDataForAWriteIsDroppedNotWritten) {
    const auto before = block(10);
    std::vector<uint8_t> data(1024, 0x11);
    const Outcome o = host_->run(write10(9, 1), 1024, false, data);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(block(9), std::vector<uint8_t>(512, 0x11));
    EXPECT_EQ(block(10), before);
}

TEST_F(UsbKeyTest, NotReadyForTheGivenNumberOfTestUnitReady) {
    command({"not-ready", "2"});
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(host_->run(kTestUnitReady, 0, false).status, 1);
        // Asking for the sense between the tries does not use up the count: the second TEST UNIT
        // READY still fails, and the third is the first to succeed.
        EXPECT_EQ(sense(), (std::array<uint8_t, 3>{0x02, 0x04, 0x01}));
    }
    EXPECT_EQ(host_->run(kTestUnitReady, 0, false).status, 0);
    EXPECT_EQ(host_->run(read10(0, 1), 512, true).status, 0);
}

TEST_F(UsbKeyTest, MediaErrorSenseNamesTheBlockAndClears) {
    command({"media-error", "read", "1000"});
    // Covers blocks 998 to 1005, so the faulty block is the third one. That way a sense that
    // merely repeated the start address of the command would show up.
    const Outcome o = host_->run(read10(998, 8), 4096, true);
    EXPECT_EQ(o.status, 1);
    // Requested directly and not through sense(), which drops the information field in bytes 3 to
    // 6.
    const Outcome s = host_->run(requestSense(18), 18, true);
    ASSERT_EQ(s.data.size(), 18u);
    // 0x70 with the top bit set.
    EXPECT_EQ(s.data[0], 0xf0);  // information valid
    EXPECT_EQ(be32At(s.data, 3), 1000u);
    command({"media-error", "clear"});
    EXPECT_EQ(host_->run(read10(998, 8), 4096, true).status, 0);
}

// A plain stall of a correct wrapper needs only the halt cleared, with no class reset. This is the
// difference from the invalid wrappers further down, which look the same to the host at first.
TEST_F(UsbKeyTest, AStalledWrapperIsSentAgainAfterTheHaltIsCleared) {
    command({"stall", "out", "1"});
    const auto w = wrapper(1, 0, false, kTestUnitReady);
    size_t taken = 0;
    EXPECT_EQ(key_->transferOut(kOut, w.data(), w.size(), taken), Answer::Stall);
    EXPECT_TRUE(key_->halted(kOut));
    EXPECT_EQ(key_->transferOut(kOut, w.data(), w.size(), taken), Answer::Stall);  // halted until cleared
    key_->clearHalt(kOut);
    // The fault was for one stall and the first attempt used it, while the second attempt failed
    // because of the halt alone. The whole wrapper is sent again, since nothing of it had been
    // taken as a command.
    EXPECT_EQ(key_->transferOut(kOut, w.data(), w.size(), taken), Answer::Ack);
    std::vector<uint8_t> s;
    ASSERT_EQ(key_->transferIn(kIn, 13, s), Answer::Ack);
    EXPECT_EQ(s[12], 0);
}

TEST_F(UsbKeyTest, AStallInTheWritesDataEndsTheCommandUnwritten) {
    const auto before = usbdev::readBytes(image_);
    const auto w = wrapper(1, 512, false, write10(3, 1));
    size_t taken = 0;
    ASSERT_EQ(key_->transferOut(kOut, w.data(), w.size(), taken), Answer::Ack);
    // Given only after the wrapper has been accepted. Set earlier, the stall would hit the wrapper
    // itself and the command would never begin.
    command({"stall", "out", "1"});
    const std::vector<uint8_t> data(512, 0x77);
    EXPECT_EQ(key_->transferOut(kOut, data.data(), data.size(), taken), Answer::Stall);
    key_->clearHalt(kOut);
    std::vector<uint8_t> s;
    // Only the OUT endpoint was halted, so the status can be read at once, without clearing IN.
    ASSERT_EQ(key_->transferIn(kIn, 13, s), Answer::Ack);
    EXPECT_EQ(s[12], 1);
    // Nothing of the 512 announced bytes was used, so all of them remain. The write counter stays
    // at 0 for the same reason.
    EXPECT_EQ(le32At(s, 8), 512u);
    EXPECT_EQ(sense()[0], 0x0b);
    EXPECT_TRUE(usbdev::readBytes(image_) == before);
    EXPECT_EQ(key_->writes(), 0);
}

struct InvalidCase {
    std::string name;
    std::vector<uint8_t> bytes;
};

class UsbKeyInvalidWrapper : public UsbKeyTest, public ::testing::WithParamInterface<InvalidCase> {};

// Walks through reset recovery in its required order. An invalid wrapper halts both endpoints, and
// clearing them does not help while the key awaits its reset: even a correct wrapper is stalled.
// Only the class reset followed by clearing both halts brings the key back.
TEST_P(UsbKeyInvalidWrapper, StallsBothEndpointsUntilResetRecovery) {
    const auto bytes = GetParam().bytes;
    size_t taken = 0;
    EXPECT_EQ(key_->transferOut(kOut, bytes.data(), bytes.size(), taken), Answer::Stall);
    EXPECT_TRUE(key_->halted(kIn));
    EXPECT_TRUE(key_->halted(kOut));
    // Clearing the halts alone is not enough.
    key_->clearHalt(kIn);
    key_->clearHalt(kOut);
    EXPECT_TRUE(key_->awaitingReset());
    const auto good = wrapper(2, 0, false, kTestUnitReady);
    EXPECT_EQ(key_->transferOut(kOut, good.data(), good.size(), taken), Answer::Stall);
    std::vector<uint8_t> s;
    EXPECT_EQ(key_->transferIn(kIn, 13, s), Answer::Stall);
    // The class's reset, then the halts cleared.
    std::vector<uint8_t> none;
    ASSERT_EQ(key_->control({0x21, 0xff, 0, 0, 0}, none), Answer::Ack);
    EXPECT_FALSE(key_->awaitingReset());
    // The reset ends the waiting state but leaves the halts in place, so the host still has to
    // clear both afterwards.
    EXPECT_TRUE(key_->halted(kOut));
    key_->clearHalt(kIn);
    key_->clearHalt(kOut);
    const Outcome o = host_->run(kTestUnitReady, 0, false);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.goodSignature);
}

// Takes the wrapper by value, so the change is made to a copy. The position has to lie within it.
std::vector<uint8_t> withByte(std::vector<uint8_t> w, size_t at, uint8_t value) {
    w[at] = value;
    return w;
}

// Each row breaks one rule. Byte 3 is the last of the signature, and byte 14 is the command block
// length, where 0 and 17 lie just outside the permitted 1 to 16. The rows of 30 and 32 bytes miss
// the exact size of 31 by one on either side.
INSTANTIATE_TEST_SUITE_P(
    Usb, UsbKeyInvalidWrapper,
    ::testing::Values(InvalidCase{"wrong signature", withByte(wrapper(1, 0, false, kTestUnitReady), 3, 'X')},
                      InvalidCase{"one byte short",
                                  [] {
                                      auto w = wrapper(1, 0, false, kTestUnitReady);
                                      w.pop_back();
                                      return w;
                                  }()},
                      InvalidCase{"one byte long",
                                  [] {
                                      auto w = wrapper(1, 0, false, kTestUnitReady);
                                      w.push_back(0);
                                      return w;
                                  }()},
                      InvalidCase{"empty command block", withByte(wrapper(1, 0, false, kTestUnitReady), 14, 0)},
                      InvalidCase{"command block of 17", withByte(wrapper(1, 0, false, kTestUnitReady), 14, 17)},
                      InvalidCase{"a single byte", {0x55}}),
    testsupport::CaseName());

// Pending is neither a failure nor a halt: the host keeps the transfer and tries again once the
// port is told that the endpoint is ready. FakePort collects those notices in order, which lets
// the test check when each one came.
TEST_F(UsbKeyTest, TransfersTheKeyCannotServeYetWaitAndAreToldWhenTheyCan) {
    std::vector<uint8_t> s;
    EXPECT_EQ(key_->transferIn(kIn, 13, s), Answer::Pending);  // no command yet
    const auto w = wrapper(1, 0, false, kTestUnitReady);
    size_t taken = 0;
    ASSERT_EQ(key_->transferOut(kOut, w.data(), w.size(), taken), Answer::Ack);
    // The command has no data stage, so accepting the wrapper makes the status available and the
    // waiting IN transfer can be served.
    EXPECT_EQ(port_.readies, std::vector<uint8_t>{kIn});
    // The next wrapper before the status is read waits for it.
    const auto w2 = wrapper(2, 0, false, kTestUnitReady);
    EXPECT_EQ(key_->transferOut(kOut, w2.data(), w2.size(), taken), Answer::Pending);
    ASSERT_EQ(key_->transferIn(kIn, 13, s), Answer::Ack);
    // Reading the status finishes the first command and makes room for the next wrapper, so the
    // notice for OUT follows the one for IN.
    EXPECT_EQ(port_.readies, (std::vector<uint8_t>{kIn, kOut}));
    ASSERT_EQ(key_->transferOut(kOut, w2.data(), w2.size(), taken), Answer::Ack);
    ASSERT_EQ(key_->transferIn(kIn, 13, s), Answer::Ack);
    // Tag 2 shows that this status belongs to the second wrapper and is not the first one
    // repeated. The wrapper that had to wait was sent again in full.
    EXPECT_EQ(le32At(s, 4), 2u);
}

TEST_F(UsbKeyTest, ReadOnlyKeySaysSoInModeSense) {
    plug(true);
    const Outcome o = host_->run(modeSense(4), 4, true);
    ASSERT_EQ(o.data.size(), 4u);
    // The same bit is checked to be clear on a writable key in the first test. Reading must still
    // work with it set.
    EXPECT_EQ(o.data[2] & 0x80, 0x80);
    EXPECT_EQ(host_->run(read10(0, 1), 512, true).status, 0);
}

TEST_F(UsbKeyTest, CommandsRefuseWordsTheyDoNotTake) {
    std::string answer;
    // Covers missing words, unknown words and numbers out of range. Block 2048 is refused because
    // the image ends at 2047.
    for (const auto& words : std::vector<std::vector<std::string>>{{},
                                                                   {"eject"},
                                                                   {"not-ready"},
                                                                   {"not-ready", "x"},
                                                                   {"media-error", "read"},
                                                                   {"media-error", "read", "2048"},
                                                                   {"media-error", "erase", "1"},
                                                                   {"stall", "sideways", "1"},
                                                                   {"stall", "in"},
                                                                   {"bad-csw", "-1"},
                                                                   {"short-read"}}) {
        EXPECT_EQ(key_->command(words, answer), 22);
        EXPECT_FALSE(answer.empty());
    }
    std::vector<uint8_t> data;
    EXPECT_EQ(key_->control({0xa1, 0x01, 0, 0, 1}, data), Answer::Stall);
    // The same request as the class reset, but with a value of 1 where the reset has 0. A near
    // match must stall and not reset the key.
    EXPECT_EQ(key_->control({0x21, 0xff, 1, 0, 0}, data), Answer::Stall);
}

}  // namespace
