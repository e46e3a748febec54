// The larger family's home page on the screens fixture: clients, locations,
// assets and results written into the asset database and made current as
// the client and location windows make them, the statistics gathered as the
// start-up gathers them before the first home screen, and the page's rows
// read back as the display shows them.
#pragma once

#include <cmath>
#include <string>

#include "platform/gui/PegLock.h"
#include "screens/VelmorUiSelfTestWindow.h"
#include "tests/screens/ScreensFixture.h"
#include "ui/widgets/MoxUiPrompt.h"

namespace hometest {

using Home = VelmorUiSelfTestWindow;
using MM = VelmorMainMenuController;
using controltest::utf8;

// `text` as an SQL text value, written in hex: the fixture's sqlite3 runs
// under a shell that would take double quotes and dollars for its own.
inline std::string quoted(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "CAST(X'";
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + "' AS TEXT)";
}

class HomeTest : public screenstest::ScreensTest {
protected:
    void SetUp() override {
        // What a power-up starts with, whatever the cases before left.
        Home::resetProcessState();
        ScreensTest::SetUp();
    }
    void TearDown() override {
        Home::setPassObserver(nullptr);
        ScreensTest::TearDown();
        Home::resetProcessState();
    }

    int addClient(const std::string& name) {
        db("INSERT INTO Client (Address1, Address2, Address3, Address4, ClientId, Postcode, PrintDate, "
           "PrintNextDate) VALUES ('', '', '', '', " +
           quoted(name) + ", '', 0, 0);");
        return dbInt("SELECT MAX(ClientIndex) FROM Client;");
    }
    int addLocation(int client, const std::string& name) {
        db("INSERT INTO Location (Address1, Address2, Address3, Address4, ClientIndex, LocationId, Postcode) "
           "VALUES ('', '', '', '', " +
           std::to_string(client) + ", " + quoted(name) + ", '');");
        return dbInt("SELECT MAX(LocationIndex) FROM Location;");
    }
    // As the client and location windows leave CurrentParameters (0: empty).
    void makeCurrent(int client, int location) {
        const auto value = [](int n) { return n > 0 ? quoted(std::to_string(n)) : std::string("''"); };
        db("UPDATE CurrentParameters SET Value = " + value(client) + " WHERE ROWID = 1;");
        db("UPDATE CurrentParameters SET Value = " + value(location) + " WHERE ROWID = 2;");
    }
    int addAssetAt(int location, const std::string& id) {
        db("INSERT INTO Asset (AssetId, DateTimeAdded, Description, FuseRating, LoadVARating, LocationIndex, "
           "SerialNumber, TestGroupIndex, RoomId, RetestFrequency) VALUES (" +
           quoted(id) + ", 0, '', 13, 0, " + std::to_string(location) + ", '', 0, '', 212);");
        return dbInt("SELECT MAX(AssetIndex) FROM Asset;");
    }
    // `n` stored results of the asset, in one statement.
    void addResults(int asset, int n) {
        db("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(n) +
           ") INSERT INTO TestResult (AssetIndex, DateTime, OverallResult, RepairCode, UserNotes, UserName, "
           "LicenceNumber) SELECT " +
           std::to_string(asset) + ", 0, 1, 0, '', 'Tester', '' FROM c;");
    }

    // The statistics task made and woken, as the start-up does before it
    // hands over to the main menu (a blank window in the screen); one pass done.
    void gatherStatistics() {
        screen->setBlankWindow();
        Home::startDbThread();
        Home::wakeDbThread();
        runFor(50);
    }

    Home* home() { return page0<Home>(); }
    std::string value(int index) {
        PegLockGuard lock;
        Home* h = home();
        MoxUiPrompt* p = h != nullptr ? h->getValue(index) : nullptr;
        return p != nullptr ? utf8(p->GetText()) : std::string("<none>");
    }
    // The supply row's volts ("%#.1f VAC"); -1 when it reads otherwise.
    double volts() {
        const std::string v = value(Home::SupplyRow);
        const size_t unit = v.find(" VAC");
        if (unit == std::string::npos || unit == 0) return -1.0;
        return std::stod(v.substr(0, unit));
    }
    // Whether the supply row reads `expected` volts within 10 % (the low
    // supplies read a few volts high with the factory calibration).
    bool reads(double expected) { return std::abs(volts() - expected) <= 0.10 * expected; }
    int valueColour(int index) {
        PegLockGuard lock;
        Home* h = home();
        MoxUiPrompt* p = h != nullptr ? h->getValue(index) : nullptr;
        return p != nullptr ? p->GetColor(PCI_NTEXT) : -1;
    }
    std::string label(int row) {
        PegLockGuard lock;
        Home* h = home();
        MoxUiPrompt* p = h != nullptr ? h->getLabel(row) : nullptr;
        return p != nullptr ? utf8(p->GetText()) : std::string("<none>");
    }
};

}  // namespace hometest
