/*
 * Gives tests a simulated USB key that can be pulled at a chosen block transfer, and the fixture
 * that runs the monitor program against it. PullingKey wraps a real simulated key, passes each
 * transfer to it and follows the mass-storage commands going by, so that it knows which blocks a
 * transfer belongs to when it schedules the removal. The fixture installs the USB host, starts the
 * monitor, and plugs or pulls the key while waiting for the driver to notice. The free functions
 * check the result from outside the program: the CSV through Python, the image through its boot
 * sector and the output of fsck.
 */
#include "tests/usb_system/KeyChainFixture.h"

#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "control/usb/MoxCsvExport.h"
#include "tests/csv/CsvFixture.h"
#include "tests/support/Command.h"
#include "ui/texts/MoxUiTexts.h"

namespace keychain {

namespace {

constexpr uint8_t kRead10 = 0x28, kWrite10 = 0x2A;

}  // namespace

// ---- The key ---------------------------------------------------------------------------------

void PullingKey::attached(sim::usb::FunctionPort* port) {
    // Both objects need the port: inner_ answers the transfers, while the removal is scheduled
    // through this object's own port_.
    Function::attached(port);
    inner_->attached(port);
}

void PullingKey::detached() {
    Function::detached();
    inner_->detached();
}

// The inner key answers first, and only an acknowledged transfer is looked at, so a refused one
// neither starts a command nor counts as a block transfer.
sim::usb::Answer PullingKey::transferOut(uint8_t endpoint, const uint8_t* data, size_t length, size_t& taken) {
    const sim::usb::Answer answer = inner_->transferOut(endpoint, data, length, taken);
    if (answer != sim::usb::Answer::Ack) return answer;
    // A command wrapper is 31 bytes long and starts with "USBC"; its SCSI command begins at byte
    // 15. The block address and the block count in it are big-endian: bytes 17 to 20 of 0, 0, 8, 0
    // give block 2048.
    if (length == 31 && std::memcmp(data, "USBC", 4) == 0) {
        ++commands;
        const uint8_t opcode = data[15];
        dataStage_ = opcode == kRead10 ? 1 : opcode == kWrite10 ? 2 : 0;
        block_ = static_cast<uint32_t>(data[17]) << 24 | static_cast<uint32_t>(data[18]) << 16 |
                 static_cast<uint32_t>(data[19]) << 8 | data[20];
        blocks_ = static_cast<uint32_t>(data[22]) << 8 | data[23];
    } else if (dataStage_ == 2) {
        // Cleared at the first data transfer, so a command whose data comes in several transfers
        // counts once.
        dataStage_ = 0;
        blockTransfer(true);
    }
    return answer;
}

sim::usb::Answer PullingKey::transferIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t>& data) {
    const sim::usb::Answer answer = inner_->transferIn(endpoint, maxLength, data);
    if (answer != sim::usb::Answer::Ack) return answer;
    if (dataStage_ == 1 && maxLength > 13) {  // not the status wrapper of a command without its data
        dataStage_ = 0;
        blockTransfer(false);
    }
    return answer;
}

// Counts the data stages of reads and writes together and pulls the key at number pullAt_. The
// count runs on over the key's life: with blockTransfers at 2, a pullAt_ of 3 pulls at the next
// one, and a number already passed has no effect. Zero means no pull, and setting it back to zero
// makes the pull happen once.
void PullingKey::blockTransfer(bool write) {
    const int n = ++blockTransfers;
    if (pullAt_.load() == 0 || n != pullAt_.load() || port_ == nullptr) return;
    pullAt_ = 0;
    pulledInWrite = write;
    pulledAtBlock = block_;
    pulledBlocks = blocks_;
    pulledAt = n;
    // Copied into locals so that the scheduled call does not reach through this object.
    sim::usb::UsbHost* host = host_;
    const int number = port_->port();
    // After the device's answer: the transfer in flight then ends as one cut
    // off by the removal.
    port_->schedule(port_->now(), [host, number] { host->unplug(number); });
}

// ---- The fixture ------------------------------------------------------------------------------

void KeyChainTest::SetUp() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    UsbKeyTest::SetUp();
    // An ASSERT that fails in the base SetUp returns from that function only, so the failure has
    // to be asked for here.
    if (HasFatalFailure()) return;
    MoxUiTexts::install(MoxUiTexts::English);
    Driver::setCsvWriter(&MoxCsvExport_write);
    usb = sim::usb::UsbHost::install(target->server(), target->root());
    ASSERT_GT(target->spawn(kMonitorName, "MoxUsbMonitor"), 0);
}

void KeyChainTest::TearDown() {
    if (target) {
        const std::string out = target->server().programOutput();
        EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
        EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    }
    // The key goes first, so that nothing is left mounted on a device that is gone.
    if (usb && port > 0 && usb->device(port) != nullptr) {
        usb->unplug(port);
        // The result is not checked: if the key stays mounted, the teardown goes on after the time
        // limit.
        runUntil([this] { return !keyMounted(); }, 2000);
    }
    usbKey.reset();
    usb.reset();
    UsbKeyTest::TearDown();
    MoxUiTexts::resetInstance();
}

std::shared_ptr<PullingKey> KeyChainTest::plugKey(const std::string& image, bool writable,
                                                  const std::vector<std::vector<std::string>>& faults) {
    std::string error;
    auto inner = sim::usb::UsbKey::open(image, !writable, error);
    EXPECT_NE(inner, nullptr) << error;
    if (inner == nullptr) return nullptr;
    // The faults are set before the key is plugged, so they already hold for the first transfers
    // of the enumeration.
    for (const auto& words : faults) {
        std::string answer;
        EXPECT_EQ(inner->command(words, answer), 0) << answer;
    }
    usbKey = std::make_shared<PullingKey>(inner, usb.get());
    port = usb->plug(usbKey, &error);
    EXPECT_GT(port, 0) << error;
    return usbKey;
}

void KeyChainTest::plug(const std::string& image, bool writable) {
    ASSERT_NE(plugKey(image, writable), nullptr);
    ASSERT_TRUE(runUntil([this] { return presence() == Driver::Done; })) << "the key is not ready\n"
                                                                         << target->server().programOutput();
    // The driver's key-change handler has had its turn.
    runFor(50);
}

void KeyChainTest::pull() {
    ASSERT_EQ(usb->unplug(port), 0);
    ASSERT_TRUE(runUntil([this] { return presence() == Driver::NoKey; }));
    runFor(50);
}

std::string KeyChainTest::sqlScript(const std::string& targetPath, const std::string& statements) {
    const std::string script = dir + "/statements.sql";
    // The statements go through a file, so quotes in them never meet the shell. The temporary
    // stream closes at the end of this statement, which puts the text on disk before sqlite3 reads
    // it.
    std::ofstream(script, std::ios::trunc) << statements << "\n";
    std::string out;
    testsupport::runCommand("sqlite3 '" + host(targetPath) + "' < '" + script + "'", &out);
    return out;
}

std::vector<std::string> KeyChainTest::monitorLines() {
    std::vector<std::string> lines;
    const std::string prefix = std::string("[") + kMonitorName + "] ";
    std::istringstream in(target->server().programOutput());
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line.substr(prefix.size()));
    return lines;
}

std::vector<std::vector<std::string>> pythonCsv(const std::string& hostFile, const std::string& scratchDir) {
    const std::string script = scratchDir + "/readcsv.py";
    std::ofstream(script, std::ios::trunc) << csvtest::csvReaderScript();
    std::string out;
    const int status = testsupport::runCommand(testsupport::python3() + " '" + script + "' '" + hostFile + "'", &out);
    EXPECT_EQ(status, 0) << "the csv module refused the file: " << out;
    std::vector<std::vector<std::string>> records;
    if (status != 0) return records;
    std::istringstream in(out);
    // Each output line is one record, its fields in hex and parted by blanks, so commas, quotes
    // and line breaks inside a field survive the trip.
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> record;
        std::istringstream fields(line);
        for (std::string field; fields >> field;) record.push_back(csvtest::fromCsvHex(field));
        records.push_back(record);
    }
    return records;
}

bool FatLayout::touchesRecords(uint32_t first, uint32_t blocks) const {
    // The end is exclusive, and 64 bits wide so that the sum cannot wrap. With dataStart 100 and a
    // root folder at 108, 4 blocks from 104 end at 108 and miss it; 5 blocks touch it.
    const uint64_t end = static_cast<uint64_t>(first) + blocks;
    return first < dataStart || (rootBlocks != 0 && first < rootFirst + rootBlocks && end > rootFirst);
}

FatLayout fatLayout(const std::string& image) {
    // Filled with zeros, so an image that is missing or too short fails the signature test below.
    std::string boot(512, '\0');
    std::ifstream(image, std::ios::binary).read(boot.data(), 512);
    FatLayout layout;
    if (boot.substr(510) != "\x55\xAA") {
        ADD_FAILURE() << "no boot sector in " << image;
        return layout;
    }
    auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(boot[at])); };
    auto le16 = [&](size_t at) { return byte(at) | byte(at + 1) << 8; };
    auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
    const uint32_t perCluster = byte(13), reserved = le16(14), fats = byte(16), rootEntries = le16(17);
    // FAT32 leaves the 16-bit FAT size at zero and keeps the size in the 32-bit field at 36.
    const uint32_t fatBlocks = le16(22) != 0 ? le16(22) : le32(36);
    EXPECT_EQ(le16(11), 512u) << "blocks of 512 bytes";
    // The root entries, 32 bytes each, are rounded up to whole blocks. With 1 reserved block, 2
    // FATs of 9 blocks and 224 entries, the data starts at 1 + 18 + 14 = 33.
    layout.dataStart = reserved + fats * fatBlocks + (rootEntries * 32 + 511) / 512;
    if (rootEntries == 0) {  // FAT32: the root folder is a cluster chain
        // Cluster numbers start at 2, so a root folder in cluster 2 lies right at dataStart. Only
        // the first cluster of the chain is covered.
        layout.rootFirst = layout.dataStart + (le32(44) - 2) * perCluster;
        layout.rootBlocks = perCluster;
    }
    return layout;
}

// Works as a list of permitted lines: one line of any other form makes the result false. Empty
// output passes, so the caller has to know that fsck ran.
bool onlyLostClusters(const std::string& fsckOutput) {
    std::istringstream in(fsckOutput);
    for (std::string line; std::getline(in, line);) {
        const bool allowed = line.empty() || line.rfind("fsck.fat ", 0) == 0 ||
                             line.find(" files, ") != std::string::npos || line.rfind("Reclaimed ", 0) == 0 ||
                             line.rfind("Free cluster summary ", 0) == 0 || line == "Leaving filesystem unchanged." ||
                             line == "FATs differ but appear to be intact." || line == "  Using first FAT.";
        if (!allowed) return false;
    }
    return true;
}

}  // namespace keychain
