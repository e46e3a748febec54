// The USB key driver on a provisioned instrument in virtual time: the
// framework's main thread running (the driver's statechart and its key-change
// activity live there), the key's device and semaphore served by a task of
// the test over images made by mkfs.fat (tests/support/ServedKey.h), an
// asset database with a few hundred assets, and the host's tools to look at
// what the driver left: fsck.fat, mtools, sqlite3.
//
// The test's own thread calls the operations, as the GUI task does.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/MoxUsbMassStorageDriver.h"
#include "tests/measurement/MeasurementFixture.h"
#include "tests/support/KeyImage.h"
#include "tests/support/ServedKey.h"

namespace usbkeytest {

using Driver = MoxUsbMassStorageDriver;

using Kind = testsupport::FatKind;
using testsupport::kindName;
using testsupport::pattern;
constexpr Kind kAllKinds[] = {Kind::Fat12, Kind::Fat16, Kind::Fat32};

// The asset database's file and its safety copy, as the instrument names them.
constexpr const char* kAssetFile = "/data0/mox_asset.db";

class UsbKeyTest : public meastest::MeasurementTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // False: nothing serves the key's device and semaphore until the case makes `key`.
    virtual bool servesKey() { return true; }

    static Driver& driver() { return Driver::getInstance(); }
    // EvStart, as a start-up controller sends it; waits until it runs.
    void startDriver();

    // Target time passes (the main thread handles what came meanwhile).
    void runFor(int ms);
    bool runUntil(const std::function<bool()>& done, int maxMs = 5000);

    // ---- the key -------------------------------------------------------------------
    // A fresh image of that kind in the case's folder: FAT12 on 1 MiB, FAT16 on
    // 32 MiB, FAT32 on 64 MiB.
    std::string makeImage(Kind kind, const std::string& name = "key.img");
    // Plugged or pulled, and the driver's key-change handler has run.
    void plug(const std::string& image, bool writable = true);
    void pull();
    // How /usbkey is mounted now.
    bool keyMounted();
    bool keyReadOnly();
    bool keyUnmountedSoon() {
        return runUntil([this] { return !keyMounted(); }, 2000);
    }

    // ---- the host's tools on an image ---------------------------------------------------
    int fsck(const std::string& image, std::string* out);
    // A file of the image (mcopy); false when it is not there.
    bool toolRead(const std::string& image, const std::string& name, std::string* bytes);
    void toolWrite(const std::string& image, const std::string& bytes, const std::string& name);
    void toolMkdir(const std::string& image, const std::string& folder);
    // mdir -b: the image's names below a folder, one a line.
    std::string toolList(const std::string& image, const std::string& folder = "::/");

    // ---- the instrument's files --------------------------------------------------------
    std::string host(const std::string& targetPath) const;
    std::string hostBytes(const std::string& targetPath) const;
    bool hostExists(const std::string& targetPath) const;
    std::string sqlite(const std::string& targetPath, const std::string& sql) const;
    // An asset database file of its own on the host with `assets` assets whose
    // ids begin with `prefix` (made by the sqlite3 tool from the instrument's
    // own schema): its bytes.
    std::string otherAssetDatabase(int assets, const std::string& prefix);
    // The AssetId of an asset as the database manager reads it ("" none).
    std::string assetIdThroughManager(int assetIndex);

    // The slots listDatabaseFiles filled, up to the empty one.
    static std::vector<std::string> slots(const char* names);

    std::unique_ptr<testsupport::ServedKey> key;
    std::string dir;  // the case's folder for images and tool files
    std::atomic<int> beeps{0};
};

}  // namespace usbkeytest
