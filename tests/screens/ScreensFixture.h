// The larger family's screens on the simulated instrument: the main-menu
// fixture (real main-menu, test-group and single-test controllers, the
// window manager with the larger family's windows, an Ambrel's asset
// database) with what the forms need on top: text typed on the board's
// keypad as a technician types it (Shift and Alt held, dead keys for
// accents), a barcode scan posted to the current window as the barcode
// reader posts it, and the current user's type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "measurement/Keypad.h"
#include "platform/gui/PegKit.h"
#include "sim/board/KeyMap.h"
#include "tests/flows/velmormenu/MenuFixture.h"

namespace screenstest {

using controltest::utf8;

// One key stroke of a typed character: the key, and the modifier held
// around it ("" none, "shift" or "alt").
struct Stroke {
    std::string modifier;
    std::string key;
};

// The strokes that type `code` with Caps Lock off in the keypad layout the
// driver has in force (or `layout`); empty when the keypad cannot type it.
// Dead keys come as their own stroke before the letter they accent.
inline std::vector<Stroke> strokesFor(char32_t code, int layout = KPD_CurrentLayout()) {
    static const char* const kModifiers[] = {"", "shift", "alt"};
    for (const sim::KeyPosition& k : sim::KeyMap::keys()) {
        if (k.sense < 0) continue;
        for (int layer = 0; layer < 3; ++layer) {
            uint16_t flags = 0;
            if (kpd_layout_code(layout, k.sense, k.drive, layer, &flags) == code && (flags & 0x8000) == 0)
                return {{kModifiers[layer], k.name}};
        }
    }
    // An accented letter: a dead key, then the letter.
    for (const sim::KeyPosition& dead : sim::KeyMap::keys()) {
        if (dead.sense < 0) continue;
        for (int layer = 0; layer < 3; ++layer) {
            uint16_t flags = 0;
            const uint16_t accent = kpd_layout_code(layout, dead.sense, dead.drive, layer, &flags);
            if (accent == 0 || (flags & 0x8000) == 0) continue;
            for (char32_t base = 'A'; base <= 'z'; ++base) {
                if (kpd_compose(accent, static_cast<uint16_t>(base)) != code) continue;
                std::vector<Stroke> letter = strokesFor(base, layout);
                if (letter.empty()) continue;
                std::vector<Stroke> out{{kModifiers[layer], dead.name}};
                out.insert(out.end(), letter.begin(), letter.end());
                return out;
            }
        }
    }
    return {};
}

// UTF-8 to code points (the test's own literals: well formed).
inline std::u32string codePoints(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

class ScreensTest : public menutest::MenuTest {
protected:
    // Types `text` (UTF-8) on the keypad, briskly, into whatever has the
    // focus. Fails the test for a character the keypad has no key for.
    void typeText(const std::string& text) {
        for (char32_t c : codePoints(text)) {
            const std::vector<Stroke> strokes = strokesFor(c);
            ASSERT_FALSE(strokes.empty()) << "no key types U+" << std::hex << static_cast<uint32_t>(c);
            // Each key down and up for 30 ms: longer than the keypad's 20 ms
            // scan, so every stroke is seen once.
            for (const Stroke& s : strokes) {
                if (!s.modifier.empty()) press(s.modifier);
                press(s.key);
                release(s.key);
                if (!s.modifier.empty()) release(s.modifier);
            }
        }
    }

    // A scanned code reaching the current window as the barcode reader posts
    // it: kit message 0x4000, the count of key words, the UTF-8 text (kept
    // here until the next scan, as the reader keeps it in its ring).
    void scan(const std::string& code) {
        scanBuffers_[nextScan_] = code;
        const char* text = scanBuffers_[nextScan_].c_str();
        nextScan_ = (nextScan_ + 1) % 4;
        {
            MoxUiScreen::Lock guard(*screen);
            MoxUiWindow* window = screen->getCurrentWindow();
            ASSERT_NE(window, nullptr);
            PegMessage message(0x4000, window, static_cast<int16_t>(2 * code.size() + 2));
            message.pData = const_cast<char*>(text);
            PegKit::Post(message);
        }
        runFor(100);
    }

    // The UI text of an id, UTF-8.
    static std::string uiText(int id) { return utf8(lookupUiText(id)); }

private:
    std::string scanBuffers_[4];
    int nextScan_ = 0;
};

}  // namespace screenstest
