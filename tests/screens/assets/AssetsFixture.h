// The add-asset and edit-asset forms on the simulated instrument: the
// screens fixture with the forms opened as the main menu opens them, their
// rows read back, the asset database written and read with sqlite3, and
// the buzzer's tones.
#pragma once

#include <string>
#include <vector>

#include "screens/VelmorUiAddAssetWindow.h"
#include "screens/VelmorUiEditAssetWindow.h"
#include "storage/MoxAssetCache.h"
#include "storage/MoxLocationTable.h"
#include "tests/screens/ScreensFixture.h"

namespace assetstest {

using controltest::utf8;
using screenstest::ScreensTest;
using Add = VelmorUiAddAssetWindow;
using Edit = VelmorUiEditAssetWindow;
using grouptest::fourTests;
using grouptest::storedTest;
using menutest::MM;

class AssetsTest : public ScreensTest {
protected:
    void TearDown() override {
        // The forms reach the current selections and the location lists,
        // whose locks belong to this target.
        MoxAssetCache::resetInstance();
        MoxLocationTable::resetInstance();
        ScreensTest::TearDown();
    }

    // An asset of location `location` written as the forms write one.
    int asset(const std::string& id, int group, int location = 1, const std::string& description = "-",
              const std::string& room = "-", int retest = 12) {
        db("INSERT INTO Asset (AssetId, DateTimeAdded, Description, FuseRating, LoadVARating, LocationIndex, "
           "SerialNumber, TestGroupIndex, RoomId, RetestFrequency) VALUES ('" +
           id + "', 0, '" + description + "', 13, 0, " + std::to_string(location) + ", 'SN-" + id + "', " +
           std::to_string(group) + ", '" + room + "', " + std::to_string(retest) + ");");
        return dbInt("SELECT MAX(AssetIndex) FROM Asset;");
    }

    // The home screen, then the add-asset form as the home screen asks for it.
    Add* openAdd(MoxString* id = nullptr) {
        startMenu();
        toMenu(new EvMoxUiAddAsset(id));
        EXPECT_TRUE(runUntil([&] { return shown<Add>(); }, 2000));
        runFor(50);
        return page0<Add>();
    }
    // From the select-asset window, which names the asset (the home screen's
    // request names none).
    Edit* openEdit(const std::string& id = "") {
        startMenu();
        toMenu(new EvMoxUiSelectAsset());
        MoxString text = grouptest::text(id.c_str());
        toMenu(new EvMoxUiEditAsset(&text));
        EXPECT_TRUE(runUntil([&] { return shown<Edit>(); }, 2000));
        runFor(50);
        return page0<Edit>();
    }
    Add* add() { return page0<Add>(); }
    Edit* edit() { return page0<Edit>(); }

    std::string addRow(int row) {
        PegLockGuard lock;
        Add* w = add();
        return w != nullptr ? utf8(reinterpret_cast<const char16_t*>(w->getRowText(row).getText())) : "<none>";
    }
    std::string editRow(int row) {
        PegLockGuard lock;
        Edit* w = edit();
        return w != nullptr ? utf8(reinterpret_cast<const char16_t*>(w->getRowText(row).getText())) : "<none>";
    }
    // The soft key's label (text id) on the current page.
    int softKey(int key) {
        PegLockGuard lock;
        MoxUiWindow* w = screen->getCurrentWindow();
        return w != nullptr ? w->getSoftKey(key)->label : -1;
    }
    // Moves the focus down `n` rows with the arrow keys.
    void down(int n) {
        for (int i = 0; i < n; ++i) tap("down");
    }

    // Tones the buzzer sounded since the last call, without the keys' clicks
    // (4 ms at 4 kHz).
    std::vector<sim::BuzzerTone> tones() {
        runFor(200);
        // Counted, not indexed: the board keeps only its last tones.
        std::vector<sim::BuzzerTone> fresh;
        for (const sim::BuzzerTone& t : board->tonesSince(seenTones_))
            if (t.hz < 1000) fresh.push_back(t);
        seenTones_ = board->toneCount();
        return fresh;
    }
    // The two tones of a refused save, 45 ticks at 200 Hz and 35 at 150 Hz
    // right after each other: one low sound of about 460 ms on the board.
    void expectRefusedTones() {
        const std::vector<sim::BuzzerTone> t = tones();
        ASSERT_EQ(t.size(), 1u) << "no tones, or not one after the other";
        EXPECT_NEAR(t[0].durationNs / 1e6, 465.0, 25.0);
        EXPECT_GE(t[0].hz, 150.0);
        EXPECT_LE(t[0].hz, 210.0);
    }
    void expectNoTones() { EXPECT_TRUE(tones().empty()); }

private:
    uint64_t seenTones_ = 0;
};

}  // namespace assetstest
