// The restore of the factory settings on the simulated instrument: the page
// opened as the set-up page opens it, keys tapped on the board's keypad, and
// the files on /data0 and /data1 read back with sqlite3 and compared byte
// for byte. The working databases and the factory copies carry a marker each
// (a client, a configuration row), so a test sees which one a file is.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/MoxConfiguration.h"
#include "screens/MoxWindowRestoreDefaults.h"
#include "storage/MoxUserManager.h"
#include "tests/screens/ScreensFixture.h"
#include "tests/support/Command.h"

namespace defaultstest {

using RD = MoxWindowRestoreDefaults;

constexpr const char* kWorkingAsset = "/data0/mox_asset.db";
constexpr const char* kWorkingConfig = "/data0/configuration/mox_configuration.db";
constexpr const char* kFactoryAsset = "/data1/mox_asset.db";
constexpr const char* kFactoryConfig = "/data1/configuration/mox_configuration.db";
constexpr const char* kSafetyAsset = "/data1/FactoryBackup/mox_asset.db";
constexpr const char* kSafetyConfig = "/data1/FactoryBackup/mox_configuration.db";
constexpr const char* kUserDb = "/data0/configuration/user.db";

class DefaultsTest : public screenstest::ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        if (HasFatalFailure()) return;
        // The working files as a day's work left them, the factory copies as
        // provisioning made them; each with its marker.
        db("INSERT INTO Client (ClientId, Address1, Address2, Address3, Address4, Postcode, PrintDate, "
           "PrintNextDate) VALUES ('OldClient', '', '', '', '', '', 1, 1);");
        // The configuration file is made by its first use.
        ASSERT_EQ(MoxConfiguration::getInstance().load(), 0);
        sqlite(kWorkingConfig, "INSERT INTO Configuration (Name, Value) VALUES ('Marker', 'old');");
        sqlite(kFactoryAsset,
               "INSERT INTO Client (ClientId, Address1, Address2, Address3, Address4, Postcode, PrintDate, "
               "PrintNextDate) VALUES ('FactoryClient', '', '', '', '', '', 1, 1);");
        sqlite(kFactoryConfig, "INSERT INTO Configuration (Name, Value) VALUES ('Marker', 'factory');");
        ASSERT_EQ(assetMarker(kWorkingAsset), "old");
        ASSERT_EQ(configMarker(kWorkingConfig), "old");
    }

    std::string host(const std::string& targetPath) const { return target->root() + targetPath; }
    std::string bytes(const std::string& targetPath) const {
        std::ifstream in(host(targetPath), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool exists(const std::string& targetPath) const { return std::filesystem::exists(host(targetPath)); }

    // Which asset database a file is: "old", "factory", "none" (neither
    // marker) or "unsound" (fails SQLite's integrity check).
    std::string assetMarker(const std::string& targetPath) {
        const std::string r = sqlite(targetPath,
                                     "PRAGMA integrity_check;SELECT (SELECT COUNT(*) FROM Client WHERE ClientId = "
                                     "'OldClient') || (SELECT COUNT(*) FROM Client WHERE ClientId = 'FactoryClient');");
        if (r == "ok\n10\n") return "old";
        if (r == "ok\n01\n") return "factory";
        if (r == "ok\n00\n") return "none";
        return "unsound";
    }
    std::string configMarker(const std::string& targetPath) {
        const std::string r =
            sqlite(targetPath, "PRAGMA integrity_check;SELECT Value FROM Configuration WHERE Name = 'Marker';");
        if (r == "ok\nold\n") return "old";
        if (r == "ok\nfactory\n") return "factory";
        return "unsound";
    }

    // The page as the set-up page opens it: the main menu told first, then
    // the window shown without a controller.
    void open() {
        startMenu();
        toMenu(new EvMoxUiSetupMenuOption(0));
        screen->showRestoreDefaultsWindow(nullptr);
        runFor(50);
        ASSERT_TRUE(shown<RD>());
    }
    int rdState() {
        PegLockGuard lock;
        RD* w = page0<RD>();
        return w != nullptr ? w->getState() : -1;
    }
    // Until the restore has armed the watchdog and let the files go.
    bool restored() {
        if (!runUntil([&] { return board->watchdogFires() > 0; }, 10000)) return false;
        runFor(1500);
        return true;
    }
    void confirm(bool capital = false) {
        if (capital) press("shift");
        tap("y");
        if (capital) release("shift");
        runFor(50);
    }
    int currentUserIdx() { return std::stoi("0" + sqlite(kUserDb, "SELECT UserIdx FROM CurrentUser;")); }
    std::string leftovers() {
        std::string found;
        for (const char* dir : {"/data0", "/data0/configuration", "/data1", "/data1/FactoryBackup"}) {
            for (const auto& e : std::filesystem::directory_iterator(host(dir))) {
                const std::string name = e.path().filename().string();
                if (name.find(".factory") != std::string::npos || name.find(".partial") != std::string::npos)
                    found += std::string(dir) + "/" + name + " ";
            }
        }
        return found;
    }
};

}  // namespace defaultstest
