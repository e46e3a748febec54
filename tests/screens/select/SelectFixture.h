// The asset selection, the client list and the client page on the simulated
// instrument: the screens fixture with clients, locations and assets of any
// text written into the asset database, the windows' rows read back, and
// keys posted straight to a window when a case needs several in one go.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/PegComboBox.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegTextBox.h"
#include "screens/VelmorUiAddAssetWindow.h"
#include "screens/VelmorUiClientOptionsWindow.h"
#include "screens/VelmorUiSelectAssetWindow.h"
#include "screens/VelmorUiSelectClientWindow.h"
#include "screens/VelmorUiSelectLocationWindow.h"
#include "storage/MoxAssetCache.h"
#include "storage/MoxLocationTable.h"
#include "tests/screens/ScreensFixture.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/widgets/VelmorUiComboBox.h"
#include "ui/widgets/VelmorUiEditField.h"

namespace selecttest {

using controltest::utf8;
using grouptest::text;
using menutest::MM;
using menutest::TGC;
using Asset = VelmorUiSelectAssetWindow;

// The IEC polarity test alone: a group that runs in a moment.
inline std::vector<TestSpecificationRecord> polarityOnly() {
    return {grouptest::storedTest(StoredIecPolarity, 0, 0.0, 0)};
}

// Single quotes doubled, for the test's own SQL.
inline std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

class SelectTest : public screenstest::ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        if (HasFatalFailure()) return;
        useAppliance("kettle");
        setAppliance(grouptest::kGoodKettle);
    }
    void TearDown() override {
        // Built on this case's target (the cache's lock is a kernel object):
        // the next case builds its own.
        MoxLocationTable::resetInstance();
        MoxAssetCache::resetInstance();
        ScreensTest::TearDown();
    }

    // ---- the asset database -------------------------------------------------------
    // A client and a location written as the forms write them (through the
    // database manager, the texts as values).
    int addClient(const std::string& name) {
        MoxString blank(" "), id = text(name.c_str());
        int32_t key = 0, date = 1, next = 1;
        void* c[9] = {&key, &blank, &blank, &blank, &blank, &id, &blank, &date, &next};
        DatabaseQuery q;
        q.kind = 7;
        EXPECT_EQ(MoxDatabaseManager::getInstance().writeRows(DatabaseAsset, MoxAssetDatabase::TableClient, &q, c), 0)
            << name;
        return dbInt("SELECT MAX(ClientIndex) FROM Client;");
    }
    int addLocation(int client, const std::string& name) {
        MoxString blank(" "), id = text(name.c_str());
        int32_t key = 0, owner = client;
        void* c[8] = {&key, &blank, &blank, &blank, &blank, &owner, &id, &blank};
        DatabaseQuery q;
        q.kind = 7;
        EXPECT_EQ(MoxDatabaseManager::getInstance().writeRows(DatabaseAsset, MoxAssetDatabase::TableLocation, &q, c), 0)
            << name;
        return dbInt("SELECT MAX(LocationIndex) FROM Location;");
    }
    // `count` clients "Client 001"... in one statement.
    void addManyClients(int count) {
        db("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
           ") INSERT INTO Client (Address1, Address2, Address3, Address4, ClientId, Postcode, PrintDate, "
           "PrintNextDate) SELECT ' ', ' ', ' ', ' ', printf('Client %03d', i), ' ', 1, 1 FROM n;");
    }
    // An asset written as the forms write it (through the database manager).
    int addAssetAt(const std::string& id, int location, int group, const std::string& description = "", int fuse = 13,
                   int retest = 12) {
        AssetRecord a;
        a.AssetId = text(id.c_str());
        a.Description = text(description.empty() ? id.c_str() : description.c_str());
        a.SerialNumber = text("SN-1");
        a.RoomId = text("R1");
        a.FuseRating = fuse;
        a.RetestFrequency = retest;
        a.LocationIndex = location;
        a.TestGroupIndex = group;
        void* c[11];
        MoxAssetReader::bind(a, c);
        DatabaseQuery q;
        q.kind = 7;
        EXPECT_EQ(MoxDatabaseManager::getInstance().writeRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &q, c), 0);
        return dbInt("SELECT MAX(AssetIndex) FROM Asset;");
    }
    // `count` assets "A0001"... at `location`, in one statement.
    void addManyAssets(int count, int location, int group) {
        db("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
           ") INSERT INTO Asset (AssetId, DateTimeAdded, Description, FuseRating, LoadVARating, LocationIndex, "
           "SerialNumber, TestGroupIndex, RoomId, RetestFrequency) SELECT printf('A%04d', i), 0, 'item ' || i, 13, "
           "0, " +
           std::to_string(location) + ", '-', " + std::to_string(group) + ", '-', 12 FROM n;");
    }
    void setCurrent(int client, int location) {
        db("UPDATE CurrentParameters SET Value = '" + std::to_string(client) + "' WHERE ROWID = 1;");
        db("UPDATE CurrentParameters SET Value = '" + std::to_string(location) + "' WHERE ROWID = 2;");
    }
    std::string current(int row) {
        return db("SELECT Value FROM CurrentParameters WHERE ROWID = " + std::to_string(row) + ";");
    }

    // ---- the asset selection --------------------------------------------------------
    void openTestMode() {
        if (state() == MM::WaitForMainMenu) startMenu();
        toMenu(new EvMoxUiStartTestImmediate());
        ASSERT_TRUE(inMenus(MM::SelectAssetForTest));
        ASSERT_TRUE(shown<Asset>());
    }
    void openViewMode() {
        if (state() == MM::WaitForMainMenu) startMenu();
        toMenu(new EvMoxUiSelectAsset());
        ASSERT_TRUE(inMenus(MM::SelectAsset));
        ASSERT_TRUE(shown<Asset>());
    }
    Asset* asset() { return page0<Asset>(); }
    // What row `r` shows ("<no window>" when the selection is not shown).
    std::string row(int r) {
        PegLockGuard lock;
        Asset* w = asset();
        return w != nullptr ? utf8(w->getRowText(r)) : "<no window>";
    }
    int rowColour(int r) {
        PegLockGuard lock;
        Asset* w = asset();
        return w != nullptr ? w->getRowColour(r) : -1;
    }
    template <typename T, typename F>
    T readAsset(F f, T none) {
        PegLockGuard lock;
        Asset* w = asset();
        return w != nullptr ? f(*w) : none;
    }
    int entryState() {
        return readAsset<int>([](Asset& w) { return w.getEntryState(); }, -1);
    }
    int popUpState() {
        return readAsset<int>([](Asset& w) { return w.getPopUpState(); }, -1);
    }
    int shownIndex() {
        return readAsset<int>([](Asset& w) { return static_cast<int>(w.getShownAssetIndex()); }, -1);
    }
    // The entries of the asset list box, as shown.
    std::vector<std::string> listEntries() {
        PegLockGuard lock;
        std::vector<std::string> out;
        Asset* w = asset();
        VelmorUiComboBox* box = w != nullptr ? w->getAssetListBox() : nullptr;
        if (box == nullptr || w->getEntryState() != Asset::AssetList) return out;
        for (int i = 0; i < box->EntryCount(); ++i) out.push_back(utf8(box->EntryAt(i)->GetText()));
        return out;
    }
    // The label of soft key 1..5 of the current window.
    int softKey(int key) {
        PegLockGuard lock;
        MoxUiWindow* w = screen->getCurrentWindow();
        return w != nullptr ? w->getSoftKey(key - 1)->label : -1;
    }
    // Enters an asset ID by keys (type, Enter) or by the scanner.
    void enterId(const std::string& id, bool scanned) {
        if (scanned) {
            scan(id);
        } else {
            typeText(id);
            tap("enter");
        }
    }

    // ---- keys straight to a window -------------------------------------------------------
    // Posts the keys to the current window, all before any is handled.
    void postKeys(const std::vector<int>& keys) {
        {
            MoxUiScreen::Lock guard(*screen);
            MoxUiWindow* w = screen->getCurrentWindow();
            ASSERT_NE(w, nullptr);
            for (int k : keys) PegKit::Post(PegMessage::Key(k, 0, w));
        }
        runFor(100);
    }
};

}  // namespace selecttest
