// The client forms and the location windows on the simulated instrument:
// the main menu started and put into its set-up state (as the set-up page
// does before it opens these windows), the windows opened through the
// window manager's show functions, keys typed on the board's keypad, the
// asset database and the event log read back with sqlite3.
//
// The asset database starts with the client "default" (index 1) and its
// location "default" (index 1), both current.
#pragma once

#include <string>
#include <vector>

#include "platform/gui/PegPrompt.h"
#include "screens/VelmorUiClientAddWindow.h"
#include "screens/VelmorUiClientDeleteWindow.h"
#include "screens/VelmorUiClientEditWindow.h"
#include "screens/VelmorUiClientOptionsWindow.h"
#include "screens/VelmorUiEditLocationWindow.h"
#include "screens/VelmorUiLocationOptionsWindow.h"
#include "screens/VelmorUiSelectClientWindow.h"
#include "screens/VelmorUiSelectLocationWindow.h"
#include "storage/MoxAssetCache.h"
#include "storage/MoxLocationTable.h"
#include "tests/screens/ScreensFixture.h"
#include "ui/widgets/MoxUiCheckBox.h"
#include "ui/widgets/MoxUiTable.h"
#include "ui/widgets/VelmorUiComboBox.h"
#include "ui/widgets/VelmorUiEditField.h"

namespace clientstest {

using controltest::contains;
using controltest::logRow;
using controltest::utf8;
using MM = VelmorMainMenuController;

class ClientsTest : public screenstest::ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        if (HasFatalFailure()) return;
        startMenu();
        if (HasFatalFailure()) return;
        setUserType(2);
        // The set-up page moves the main menu into its set-up state before
        // it opens a client or location window itself.
        toMenu(new EvMoxUiSetupMenuOption(0));
        ASSERT_TRUE(inMenus(MM::SetupMenu));
    }
    void TearDown() override {
        MoxLocationTable::resetInstance();
        MoxAssetCache::resetInstance();
        ScreensTest::TearDown();
    }

    // ---- opening the windows as the set-up pages and the other windows do ----
    template <typename F>
    void open(F show) {
        {
            MoxUiScreen::Lock guard(*screen);
            show(*screen);
        }
        runFor(50);
    }
    void openAddClient(bool forced = false) {
        open([&](MoxUiScreen& s) { s.showVelmorClientAddWindow(menu(), forced); });
    }
    void openEditClient() {
        open([&](MoxUiScreen& s) { s.showVelmorClientEditWindow(menu()); });
    }
    void openDeleteClient() {
        open([&](MoxUiScreen& s) { s.showVelmorClientDeleteWindow(menu()); });
    }
    void openLocationPage() {
        open([&](MoxUiScreen& s) { s.showVelmorLocationOptionsWindow(menu()); });
    }
    void openLocationList(int mode, bool forced = false) {
        open([&](MoxUiScreen& s) { s.showVelmorSelectLocationWindow(menu(), mode, forced); });
    }
    void openLocationForm(int location, bool deleteMode = false, bool forced = false) {
        open([&](MoxUiScreen& s) { s.showVelmorEditLocationWindow(menu(), location, deleteMode, forced); });
    }

    // ---- the asset database ----------------------------------------------------
    static std::string quoted(const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
        return q + "'";
    }
    static std::string trimmed(std::string s) {
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    std::string one(const std::string& sql) { return trimmed(db(sql)); }
    int number(const std::string& sql) { return std::atoi(one(sql).c_str()); }
    // A client written straight into the database; its ClientIndex.
    int putClient(const std::string& name, const std::string& address1 = "") {
        MoxLocationTable::getInstance().invalidateCount();
        return number(
            "INSERT INTO Client (Address1, Address2, Address3, Address4, ClientId, Postcode, PrintDate, "
            "PrintNextDate) VALUES (" +
            quoted(address1) + ", '', '', '', " + quoted(name) + ", '', 1, 1); SELECT last_insert_rowid();");
    }
    int putLocation(int client, const std::string& name, const std::string& address1 = "") {
        MoxLocationTable::getInstance().invalidateCount();
        return number(
            "INSERT INTO Location (Address1, Address2, Address3, Address4, ClientIndex, LocationId, "
            "Postcode) VALUES (" +
            quoted(address1) + ", '', '', '', " + std::to_string(client) + ", " + quoted(name) +
            ", ''); SELECT last_insert_rowid();");
    }
    // `n` locations "L1".. "Ln" of a client, written in one statement.
    void putLocations(int client, int n) {
        db("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
           ") INSERT INTO Location (ClientIndex, LocationId) SELECT " + std::to_string(client) + ", 'L' || i FROM n;");
        MoxLocationTable::getInstance().invalidateCount();
    }
    // An asset at a location with one test result of two individual results.
    struct Stock {
        int asset;
        int result;
    };
    Stock putAssetWithResult(int location, const std::string& id) {
        const int asset = number(
            "INSERT INTO Asset (AssetId, DateTimeAdded, Description, FuseRating, LoadVARating, "
            "LocationIndex, SerialNumber, TestGroupIndex, RoomId, RetestFrequency) VALUES (" +
            quoted(id) + ", 0, '', 13, 0, " + std::to_string(location) +
            ", '', 0, '', 212); SELECT last_insert_rowid();");
        const int result =
            storeResult(asset, menutest::utcSeconds(2026, 1, 1), {{1, "0.10", 1, 2, 0.5}, {2, ">99.9", 1, 2, 2.0}});
        return {asset, result};
    }
    // The rows left of a stocked asset: the asset, its results, their individual results.
    std::string left(const Stock& s) {
        return one("SELECT (SELECT COUNT(*) FROM Asset WHERE AssetIndex = " + std::to_string(s.asset) +
                   ") || '/' || (SELECT COUNT(*) FROM TestResult WHERE AssetIndex = " + std::to_string(s.asset) +
                   ") || '/' || (SELECT COUNT(*) FROM IndividualTestResult WHERE TestResultIndex = " +
                   std::to_string(s.result) + ");");
    }
    std::string clientRow(int client) {
        return db(
            "SELECT ClientId, Address1, Address2, Address3, Address4, Postcode, PrintDate, PrintNextDate FROM "
            "Client WHERE ClientIndex = " +
            std::to_string(client) + ";");
    }
    int currentClient() { return number("SELECT Value FROM CurrentParameters WHERE ROWID = 1;"); }
    int currentLocation() { return number("SELECT Value FROM CurrentParameters WHERE ROWID = 2;"); }
    void setCurrent(int client, int location) {
        db("UPDATE CurrentParameters SET Value = '" + std::to_string(client) +
           "' WHERE ROWID = 1;"
           "UPDATE CurrentParameters SET Value = '" +
           std::to_string(location) + "' WHERE ROWID = 2;");
    }
    // ---- what the user sees ------------------------------------------------------
    template <typename W>
    W* form() {
        return page0<W>();
    }
    static std::string textOf(const PegThing* t) {
        return t != nullptr && t->GetText() != nullptr ? utf8(t->GetText()) : std::string("<none>");
    }
    // The label of soft key 1..5 of the shown window (304: not shown).
    int softKey(int key) {
        PegLockGuard lock;
        MoxUiWindow* w = screen->getWindow(0);
        return w != nullptr ? w->getSoftKey(key - 1)->label : -1;
    }
    bool popUpShows(int textId) { return popUp() == uiText(textId); }
    PegThing* focused() {
        PegLockGuard lock;
        return pm->GetCurrentThing();
    }
    // Moves the focus down `n` rows with the arrow key.
    void down(int n) {
        for (int i = 0; i < n; ++i) tap("down");
    }
    void up(int n) {
        for (int i = 0; i < n; ++i) tap("up");
    }
    // Chooses list entry `entry` of a closed drop-down list with the focus.
    void chooseEntry(int entry) {
        tap("enter");
        for (int i = 0; i < entry; ++i) tap("down");
        tap("enter");
    }
    // Tones heard since the case began (the board closes a tone after a quiet spell).
    size_t tones() {
        runFor(300);
        return board->toneCount();
    }
};

}  // namespace clientstest
