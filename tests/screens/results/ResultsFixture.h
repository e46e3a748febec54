// The test-group screens of a run: the quick-start list of test groups, the
// run's results window and the repair-code dialog, on the screens fixture
// (real main-menu and test-group controllers, keys on the board's keypad).
#pragma once

#include <string>
#include <vector>

#include "measurement/Keypad.h"
#include "screens/VelmorTestGroupResultsWindow.h"
#include "screens/VelmorUiRepairCode.h"
#include "screens/VelmorUiTestGroupManager.h"
#include "tests/screens/ScreensFixture.h"

namespace resultstest {

using controltest::utf8;
using screenstest::ScreensTest;
using screenstest::Stroke;
using TGC = VelmorTestGroupController;
using MM = VelmorMainMenuController;

// The strokes that type `code` on keypad layout `layout` (Caps Lock off);
// empty when that layout cannot type it. Dead keys come as their own stroke.
inline std::vector<Stroke> strokesOn(int layout, char32_t code) {
    static const char* const kModifiers[] = {"", "shift", "alt"};
    for (const sim::KeyPosition& k : sim::KeyMap::keys()) {
        if (k.sense < 0) continue;
        for (int layer = 0; layer < 3; ++layer) {
            uint16_t flags = 0;
            if (kpd_layout_code(layout, k.sense, k.drive, layer, &flags) == code && (flags & 0x8000) == 0)
                return {{kModifiers[layer], k.name}};
        }
    }
    for (const sim::KeyPosition& dead : sim::KeyMap::keys()) {
        if (dead.sense < 0) continue;
        for (int layer = 0; layer < 3; ++layer) {
            uint16_t flags = 0;
            const uint16_t accent = kpd_layout_code(layout, dead.sense, dead.drive, layer, &flags);
            if (accent == 0 || (flags & 0x8000) == 0) continue;
            for (char32_t base = 'A'; base <= 'z'; ++base) {
                if (kpd_compose(accent, static_cast<uint16_t>(base)) != code) continue;
                std::vector<Stroke> letter = strokesOn(layout, base);
                if (letter.empty()) continue;
                std::vector<Stroke> out{{kModifiers[layer], dead.name}};
                out.insert(out.end(), letter.begin(), letter.end());
                return out;
            }
        }
    }
    return {};
}

class ResultsTest : public ScreensTest {
protected:
    // Types `text` (UTF-8) on the keypad with the layout the instrument has
    // in force (the fixture's UK keypad: QWERTY, where the screens fixture's
    // typeText reads the QWERTZ table and swaps y and z).
    void typeKeys(const std::string& text) {
        for (char32_t c : screenstest::codePoints(text)) {
            const std::vector<Stroke> strokes = strokesOn(KPD_LAYOUT_QWERTY, c);
            ASSERT_FALSE(strokes.empty()) << "no key types U+" << std::hex << static_cast<uint32_t>(c);
            for (const Stroke& s : strokes) {
                if (!s.modifier.empty()) press(s.modifier);
                tap(s.key);
                if (!s.modifier.empty()) release(s.modifier);
            }
        }
    }

    // The quick-start list of a category, opened as the home screen opens it.
    VelmorUiTestGroupManager* openManager(int category) {
        toMenu(new EvTestGroupTest(category));
        EXPECT_TRUE(runUntil([&] { return manager() != nullptr && manager()->getCategory() == category; }, 2000));
        return manager();
    }
    VelmorUiTestGroupManager* manager() { return page0<VelmorUiTestGroupManager>(); }
    VelmorUiRepairCode* repairDialog() {
        PegLockGuard lock;
        return dynamic_cast<VelmorUiRepairCode*>(screen->getDialog(MoxUiScreen::RepairCodeDialog));
    }
    // The position rows of the asset database, "Category|Position|TestGroupIndex" lines in table order.
    std::string positions() { return db("SELECT Category, Position, TestGroupIndex FROM TestGroupPosition;"); }
    // The display as a PNG file (for looking at while writing a test).
    void snapshot(const std::string& path) { grab(PegRect(0, 0, 319, 239)).write(path); }
};

}  // namespace resultstest
