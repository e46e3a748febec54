// The USB key from the simulated key to the main application's USB key
// driver through every real part between them, in virtual time: a key on an
// image file (sim/usb MassStorage) plugged into the simulated USB host, the
// USB monitor program MoxUsbMonitor in its own address space serving it as
// "UsbKeyDevice" and releasing "UsbKeySemaphore", and in this process the
// main application: the USB key driver started with EvStart as the larger
// family's start-up starts it, the file-system client mounting the key at
// /usbkey, and the CSV export installed as the program's composition installs
// it (English texts, dates in UTC).
//
// On the key driver's fixture (tests/usbkey/UsbKeyFixture.h): its provisioned
// instrument with a few hundred assets, its images made by mkfs.fat, the
// host's tools and the instrument's files; the key that fixture serves from a
// task of its own is replaced by the monitor. The test's own thread calls the
// driver's operations, as the GUI task does.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "sim/usb/MassStorage.h"
#include "sim/usb/UsbHost.h"
#include "tests/usbkey/UsbKeyFixture.h"

namespace keychain {

using usbkeytest::Driver;
using usbkeytest::Kind;

constexpr const char* kMonitorName = "mon";

// A USB key (sim/usb UsbKey on an image) that counts the block commands it
// takes and can pull itself out of its port in the middle of one: when the
// data stage of the n-th READ(10) or WRITE(10) from now reaches it (a
// write's data is on the image then, its status never goes back), the host's
// unplug follows at once. Its counters may be read from any thread.
class PullingKey : public sim::usb::Function {
public:
    PullingKey(std::shared_ptr<sim::usb::UsbKey> inner, sim::usb::UsbHost* host)
        : inner_(std::move(inner)), host_(host) {}

    // 0: never.
    void pullAtBlockTransfer(int n) { pullAt_ = n > 0 ? blockTransfers.load() + n : 0; }

    std::atomic<int> commands{0};        // command block wrappers taken
    std::atomic<int> blockTransfers{0};  // data stages of READ(10) and WRITE(10)
    std::atomic<int> pulledAt{0};        // the block transfer it was pulled at (0: not)
    // That transfer's command: a WRITE(10) (else a READ(10)), its first block and its blocks.
    std::atomic<bool> pulledInWrite{false};
    std::atomic<uint32_t> pulledAtBlock{0};
    std::atomic<uint32_t> pulledBlocks{0};

    std::string kind() const override { return inner_->kind(); }
    std::string describe() const override { return inner_->describe(); }
    std::vector<uint8_t> deviceDescriptor() const override { return inner_->deviceDescriptor(); }
    std::vector<uint8_t> configurationDescriptor() const override { return inner_->configurationDescriptor(); }
    uint16_t vendorId() const override { return inner_->vendorId(); }
    uint16_t productId() const override { return inner_->productId(); }
    std::vector<sim::usb::InterfaceInfo> interfaces() const override { return inner_->interfaces(); }
    void attached(sim::usb::FunctionPort* port) override;
    void detached() override;
    sim::usb::Answer control(const sim::usb::Setup& setup, std::vector<uint8_t>& data) override {
        return inner_->control(setup, data);
    }
    sim::usb::Answer transferOut(uint8_t endpoint, const uint8_t* data, size_t length, size_t& taken) override;
    sim::usb::Answer transferIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t>& data) override;
    void clearHalt(uint8_t endpoint) override { inner_->clearHalt(endpoint); }

private:
    // A data stage of a block command went through.
    void blockTransfer(bool write);

    std::shared_ptr<sim::usb::UsbKey> inner_;
    sim::usb::UsbHost* host_;
    std::atomic<int> pullAt_{0};
    // The target's thread only: the direction the data stage of the last
    // block command goes (0 none, 1 in, 2 out), and its first block.
    int dataStage_ = 0;
    uint32_t block_ = 0, blocks_ = 0;
};

class KeyChainTest : public usbkeytest::UsbKeyTest {
protected:
    void SetUp() override;
    void TearDown() override;
    bool servesKey() override { return false; }

    // A key on the image in the first free port, its faults (the key's
    // commands: {"not-ready", "1"}, ...) given before it is plugged; does not
    // wait for the monitor.
    std::shared_ptr<PullingKey> plugKey(const std::string& image, bool writable = true,
                                        const std::vector<std::vector<std::string>>& faults = {});
    // A key on the image, and the driver sees it present.
    void plug(const std::string& image, bool writable = true);
    // The simulated host's unplug, and the driver sees no key.
    void pull();
    // The driver's answer: 1 present, 2 none, 4 the device cannot be asked.
    int presence() { return driver().getKeyPresence(); }
    // Statements run by the sqlite3 tool on an instrument's file, from a
    // script (texts in UTF-8, any quotes): what the tool printed.
    std::string sqlScript(const std::string& targetPath, const std::string& statements);
    // The monitor's console lines (without their program prefix).
    std::vector<std::string> monitorLines();

    std::shared_ptr<sim::usb::UsbHost> usb;
    std::shared_ptr<PullingKey> usbKey;  // the key plugged last
    int port = -1;
};

// The records of a CSV file as Python's csv module reads them (strict, UTF-8,
// the byte-order mark checked and taken off); empty with a test failure when
// the module refuses the file.
std::vector<std::vector<std::string>> pythonCsv(const std::string& hostFile, const std::string& scratchDir);

// Where a FAT image keeps its own records, from its boot sector: the blocks
// before the data area (boot sector, FSInfo, the FATs, a FAT12/16 root
// folder) and, on FAT32, the root folder's first cluster.
struct FatLayout {
    uint32_t dataStart = 0;
    uint32_t rootFirst = 0, rootBlocks = 0;  // FAT32
    // Whether a transfer of `blocks` blocks from `first` touches them.
    bool touchesRecords(uint32_t first, uint32_t blocks) const;
};
FatLayout fatLayout(const std::string& image);

// Whether the only findings of `fsck.fat -n` are clusters marked in use that
// no file owns, FAT copies that differ but are each sound and a FAT32 free
// count that does not say so (unknown, or not counting them): what an
// interrupted write of the tables leaves, with every file whole.
bool onlyLostClusters(const std::string& fsckOutput);

}  // namespace keychain
