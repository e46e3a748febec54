/*
 * Gives the USB key tests a running target with 600 assets in its database, a served key to plug
 * images into, and helpers that look at both from outside. SetUp builds on the base fixture's
 * target, starts the event framework and fills the database through the manager; TearDown takes
 * this down again. A test typically makes an image, fills it with the tool helpers, plugs it,
 * calls startDriver() and then uses the driver. Results are checked either on the host's files
 * under the target's root or through the manager, which shows whether the program itself still
 * works with the database.
 */
#include "tests/usbkey/UsbKeyFixture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "core/MoxEvents.h"
#include "platform/oxf/OXF.h"
#include "platform/vfs/Vfs.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxAssetReader.h"
#include "storage/MoxDatabaseManager.h"
#include "tests/support/Command.h"

namespace usbkeytest {

namespace {

// A few hundred assets with their results: a file of some 100 KB, several
// times the key's cluster and the copy's chunk.
const char* kFill =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 20) "
    "INSERT INTO Location (ClientIndex, LocationId) SELECT 1, 'loc ' || i FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 600) "
    "INSERT INTO Asset (AssetId, LocationIndex, Description) SELECT printf('A%06d', i), 2 + i % 20, "
    "'kettle number ' || i FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 600) "
    "INSERT INTO TestResult (AssetIndex, DateTime, OverallResult, UserNotes) SELECT i, 1700000000 + i, 1, 'ok' FROM n;";

}  // namespace

void UsbKeyTest::SetUp() {
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    MeasurementTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the lines below would use a target that may not exist.
    if (HasFatalFailure()) return;
    Driver::resetInstance();
    // The hook captures this fixture, so TearDown has to clear it before the object goes away.
    Driver::setDoneBeep([this] { ++beeps; });
    Driver::setCsvWriter(nullptr);
    dir = target->root() + "/images";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(OXF::init());
    OXF::start(true);
    // Where servesKey() is false, key stays null, and plug() and pull() must not be called.
    if (servesKey()) {
        key = std::make_unique<testsupport::ServedKey>(target->password());
        ASSERT_TRUE(key->ok());
    }
    // Asset i gets location 2 + i % 20, so the indexes run from 2 to 21, and asset 600 is
    // 'A000600', which the restore tests look up. The count is then read from the host's file, to
    // show that the rows arrived there.
    ASSERT_EQ(MoxDatabaseManager::getInstance().execSql(MoxString(kFill), DatabaseAsset), 0);
    ASSERT_EQ(sqlite(kAssetFile, "SELECT COUNT(*) FROM Asset;"), "600\n");
}

// The order counts: events stop before the driver instance is dropped, vfs is reset before the key
// it was using goes, and the base fixture, whose target the key was made from, comes last.
void UsbKeyTest::TearDown() {
    OXF::end();
    Driver::resetInstance();
    Driver::setDoneBeep(nullptr);
    Driver::setCsvWriter(nullptr);
    vfs::reset();
    key.reset();
    MeasurementTest::TearDown();
}

void UsbKeyTest::startDriver() {
    ASSERT_TRUE(driver().gen(new EvStart()));
    ASSERT_TRUE(runUntil([] { return driver().isRunning(); })) << "state " << driver().currentState();
    // The key-change handler runs for a key plugged before the start (a
    // change seen during an operation fails it).
    runFor(50);
}

void UsbKeyTest::runFor(int ms) {
    SleepMilliseconds(static_cast<Value>(ms));
}

// The condition is tested before the first sleep and once more after the last. With maxMs 25 it is
// tested at 0, 10, 20 and 30 ms before giving up; the count is of sleeps asked for, not of time
// measured.
bool UsbKeyTest::runUntil(const std::function<bool()>& done, int maxMs) {
    for (int waited = 0; !done(); waited += 10) {
        if (waited >= maxMs) return false;
        SleepMilliseconds(10);
    }
    return true;
}

std::string UsbKeyTest::makeImage(Kind kind, const std::string& name) {
    return testsupport::makeKeyImage(kind, dir, name);
}

void UsbKeyTest::plug(const std::string& image, bool writable) {
    ASSERT_TRUE(key->plug(image, writable)) << image;
    runFor(50);
}

void UsbKeyTest::pull() {
    key->pull();
    runFor(50);
}

bool UsbKeyTest::keyMounted() {
    vfs::MountStatus status;
    // Success of statfs alone is not enough: the answer must also name /usbkey itself as the mount
    // point.
    return vfs::statfs("/usbkey", &status) == 0 && status.mountedOn == "/usbkey";
}

// False means either not mounted or writable, so a test for a writable key has to check
// keyMounted() as well.
bool UsbKeyTest::keyReadOnly() {
    vfs::MountStatus status;
    return vfs::statfs("/usbkey", &status) == 0 && status.mountedOn == "/usbkey" && status.readOnly;
}

int UsbKeyTest::fsck(const std::string& image, std::string* out) {
    return testsupport::fsckImage(image, out);
}

bool UsbKeyTest::toolRead(const std::string& image, const std::string& name, std::string* bytes) {
    return testsupport::imageRead(dir, image, name, bytes);
}

void UsbKeyTest::toolWrite(const std::string& image, const std::string& bytes, const std::string& name) {
    testsupport::imageWrite(dir, image, bytes, name);
}

void UsbKeyTest::toolMkdir(const std::string& image, const std::string& folder) {
    testsupport::imageMkdir(image, folder);
}

std::string UsbKeyTest::toolList(const std::string& image, const std::string& folder) {
    return testsupport::imageList(image, folder);
}

// The two parts are simply joined, so targetPath must begin with a slash.
std::string UsbKeyTest::host(const std::string& targetPath) const {
    return target->root() + targetPath;
}

std::string UsbKeyTest::hostBytes(const std::string& targetPath) const {
    return testsupport::readAll(host(targetPath));
}

bool UsbKeyTest::hostExists(const std::string& targetPath) const {
    return std::filesystem::exists(host(targetPath));
}

std::string UsbKeyTest::sqlite(const std::string& targetPath, const std::string& sql) const {
    return testsupport::sqliteQuery(host(targetPath), sql);
}

// Starting from a copy of the asset file in place gives the new database the same schema.
// AssetIndex is set explicitly, so with prefix "R" index 7 is "R7". The file stays in dir as
// other-R.db, where tests change it further before reading it again.
std::string UsbKeyTest::otherAssetDatabase(int assets, const std::string& prefix) {
    const std::string file = dir + "/other-" + prefix + ".db";
    // copy_file fails on an existing target, so a file left by an earlier call with the same
    // prefix is removed first.
    std::filesystem::remove(file);
    std::filesystem::copy_file(host(kAssetFile), file);
    testsupport::sqliteQuery(file,
                             "DELETE FROM TestResult; DELETE FROM Asset; "
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < " +
                                 std::to_string(assets) +
                                 ") INSERT INTO Asset (AssetIndex, AssetId, LocationIndex, Description) "
                                 "SELECT i, '" +
                                 prefix + "' || i, 2, 'restored' FROM n;");
    return testsupport::readAll(file);
}

std::string UsbKeyTest::assetIdThroughManager(int assetIndex) {
    AssetRecord a;
    bool found = false;
    // A failed read and a missing asset both give "", so an empty result does not tell which it
    // was.
    if (MoxAssetReader::getInstance().readAsset(assetIndex, &found, &a) != 0 || !found) return "";
    return a.AssetId.toAscii();
}

std::vector<std::string> UsbKeyTest::slots(const char* names) {
    std::vector<std::string> out;
    // The bound takes in one slot beyond kMaxListedNames, so a list without its empty end slot
    // comes back one name too long instead of looking right.
    for (int i = 0; i <= Driver::kMaxListedNames && names[i * Driver::kNameSlot] != 0; ++i)
        out.emplace_back(names + i * Driver::kNameSlot);
    return out;
}

}  // namespace usbkeytest
