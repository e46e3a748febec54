// The fonts carry every character of the texts: the text generator refuses a
// language file with a character no font draws (the build's check), and
// each letter the five other languages need is drawn with ink by every text
// font, not left out as a gap.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/results/MoxContyResultUtil.h"
#include "control/results/MoxFlashResultUtil.h"
#include "control/results/MoxIECResultUtil.h"
#include "control/results/MoxIpeResultUtil.h"
#include "control/results/MoxRCDResultUtil.h"
#include "control/results/MoxRisoResultUtil.h"
#include "control/results/MoxRpeResultUtil.h"
#include "control/results/MoxSubsResultUtil.h"
#include "control/results/MoxTimeResultUtil.h"
#include "control/results/MoxVAResultUtil.h"
#include "control/results/MoxVisualResultUtil.h"
#include "core/MoxConfiguration.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegTextTable.h"
#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"
#include "tests/support/TreePaths.h"
#include "ui/texts/MoxUiTexts.h"

#ifndef MOX_UI_TEXTS_DIR
#error "MOX_UI_TEXTS_DIR must name ui/texts"
#endif
#ifndef MOX_UI_FIXTURES_DIR
#error "MOX_UI_FIXTURES_DIR must name tests/ui/fixtures"
#endif
#ifndef MOX_GUI_GLYPHS
#error "MOX_GUI_GLYPHS must name the glyph list mox_fontgen writes"
#endif

namespace {

const std::u16string kLetters =
    u"äöüßÄÖÜ"
    u"éèêàçôëïîûùÉÈÊÀÇÔËÏÎÛÙ"
    u"ñ¿¡áíóúÑÁÍÓÚ"
    u"ąćęłńóśźżĄĆĘŁŃÓŚŹŻ";

// The fonts texts are drawn in: slots 33..38 (39 draws the soft-key symbols).
constexpr int kFirstTextFont = 33;
constexpr int kLastTextFont = 38;

// mox_uitextgen on the real English file with `other` standing for each of
// the five other languages: its exit status, its message in `out`.
int generate(const std::string& other, std::string* out) {
    const std::string scratch = testsupport::makeScratchDir("glyphs");
    const std::string texts = testsupport::sourcePath(MOX_UI_TEXTS_DIR);
    std::string cmd = testsupport::binDir() + "/mox_uitextgen --glyphs '" + testsupport::buildPath(MOX_GUI_GLYPHS) +
                      "' '" + scratch + "/tables.cpp' '" + texts + "/english.txt'";
    for (int l = 1; l < 6; ++l) cmd += " '" + testsupport::sourcePath(MOX_UI_FIXTURES_DIR) + "/" + other + "'";
    const int status = testsupport::runCommand(cmd, out);
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return status;
}

struct GeneratorCase {
    const char* file;
    int status;
    const char* message;  // what the failure names ("" none)
};

TEST(UiGlyphs, TextGeneratorRefusesACharacterNoFontDraws) {
    const GeneratorCase cases[] = {
        {"letters.txt", 0, ""},
        {"glyph_missing.txt", 1, "glyph_missing.txt:4: text 7 has U+03BB \"λ\", a character no font has"},
        {"glyph_missing_late.txt", 1, "glyph_missing_late.txt:2: text 2 has U+2708"},
    };
    for (const GeneratorCase& c : cases) {
        std::string out;
        EXPECT_EQ(generate(c.file, &out), c.status) << c.file << ": " << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.file << ": " << out;
        if (c.status == 0) {
            EXPECT_EQ(out, "") << c.file;
        }
    }
}

TEST(UiGlyphs, EveryLetterOfTheOtherLanguagesHasInkInEveryTextFont) {
    for (int slot = kFirstTextFont; slot <= kLastTextFont; ++slot) {
        const PegFont* font = PegFontTable::Builtin(slot);
        ASSERT_NE(font, nullptr) << slot;
        for (char16_t c : kLetters) {
            const PEGCHAR one[] = {c, 0};
            EXPECT_GT(PegFontTable::CharWidth(font, c), 0) << "font " << slot << " U+" << std::hex << int(c);
            EXPECT_FALSE(PegFontTable::InkBounds(one, font).IsEmpty())
                << "font " << slot << " draws nothing for U+" << std::hex << int(c);
        }
        // A capital with an accent is not its plain letter.
        const PEGCHAR plain[] = {u'A', 0}, accented[] = {u'Ä', 0};
        EXPECT_NE(PegFontTable::InkBounds(plain, font).wTop, PegFontTable::InkBounds(accented, font).wTop) << slot;
    }
}

// Whatever the tables hold, each of their characters has a glyph in every
// text font (the build's check, seen from the program).
TEST(UiGlyphs, EveryCharacterOfEveryTableHasAGlyphInEveryTextFont) {
    MoxUiTexts::install();
    const PegLanguageTable* tables = MoxUiTexts::tables();
    for (int l = 0; l < PegTextTable::kLanguages; ++l) {
        if (tables[l] == nullptr) continue;
        for (int id = 0; id < PegTextTable::kTexts; ++id) {
            const PEGCHAR* t = tables[l][id];
            for (int i = 0; t != nullptr && t[i] != 0; ++i) {
                if (t[i] == u'\n') continue;
                for (int slot = kFirstTextFont; slot <= kLastTextFont; ++slot)
                    ASSERT_GT(PegFontTable::CharWidth(PegFontTable::Builtin(slot), t[i]), 0)
                        << "language " << l << " text " << id << " U+" << std::hex << int(t[i]) << " font " << std::dec
                        << slot;
            }
        }
    }
    MoxUiTexts::resetInstance();
}

// Every text the result formatters give, in every language, over values
// that reach each of their forms (below the range, in it, above it, the
// limits): each character has a glyph in every text font, and every one but
// the space has ink, so no sign (the limits' at most and at least, ohms,
// micro) is left out of the screen.
TEST(UiGlyphs, EveryCharacterOfEveryFormatterTextHasInkInEveryTextFont) {
    MoxConfiguration::resetInstance();
    MoxIdentification::resetInstance();
    MoxIdentification::getInstance().setKeypadType("UK");
    const double values[] = {0.0,  0.00005, 0.0001, 0.00025, 0.0025, 0.0185, 0.03, 0.15, 0.5, 1.0,    1.99,  2.5, 19.99,
                             25.0, 250.0,   3000.0, 3990.5,  5e3,    9e4,    1e5,  5e5,  2e6, 9.99e7, 1.5e8, -1.0};
    std::vector<std::unique_ptr<MoxResultUtil>> kinds;
    kinds.push_back(std::make_unique<MoxVAResultUtil>());
    kinds.push_back(std::make_unique<MoxTimeResultUtil>());
    kinds.push_back(std::make_unique<MoxSubsResultUtil>());
    kinds.push_back(std::make_unique<MoxIpeResultUtil>());
    kinds.push_back(std::make_unique<MoxFlashResultUtil>());
    kinds.push_back(std::make_unique<MoxRpeResultUtil>());
    kinds.push_back(std::make_unique<MoxContyResultUtil>());
    kinds.push_back(std::make_unique<MoxRisoResultUtil>());
    kinds.push_back(std::make_unique<MoxRCDResultUtil>());
    kinds.push_back(std::make_unique<MoxIECResultUtil>());
    kinds.push_back(std::make_unique<MoxVisualResultUtil>());
    MoxTimeResultUtil time;
    for (int language = MoxUiTexts::English; language <= MoxUiTexts::Polish; ++language) {
        MoxUiTexts::install(language);
        std::vector<std::u16string> texts;
        for (const auto& kind : kinds)
            for (double v : values)
                for (bool extensionLead : {false, true}) {
                    texts.push_back(kind->valueText(v, extensionLead));
                    texts.push_back(kind->labelledValueText(v, extensionLead));
                    texts.push_back(kind->limitText(v));
                }
        for (double v : values) {
            texts.push_back(time.timeText(v));
            texts.push_back(time.labelledTimeText(-1, v));
            texts.push_back(time.labelledTripTimeText(0, v));
            texts.push_back(time.labelledTripTimeText(893, v));
            texts.push_back(time.timerText(static_cast<int>(v)));
        }
        for (int code = 0; code <= 5; ++code) texts.push_back(MoxIECResultUtil::polarityText(code));
        for (bool passed : {false, true}) {
            texts.push_back(MoxVisualResultUtil::passFailText(passed));
            texts.push_back(MoxRCDResultUtil::passFailText(passed));
        }
        for (const std::u16string& t : texts)
            for (char16_t c : t) {
                if (c == u'\n') continue;
                const PEGCHAR one[] = {c, 0};
                for (int slot = kFirstTextFont; slot <= kLastTextFont; ++slot) {
                    const PegFont* font = PegFontTable::Builtin(slot);
                    ASSERT_GT(PegFontTable::CharWidth(font, c), 0)
                        << "language " << language << " \"" << MoxResultUtil::utf8(t) << "\" U+" << std::hex << int(c)
                        << " font " << std::dec << slot;
                    if (c == u' ') continue;
                    ASSERT_FALSE(PegFontTable::InkBounds(one, font).IsEmpty())
                        << "language " << language << " \"" << MoxResultUtil::utf8(t) << "\" U+" << std::hex << int(c)
                        << " font " << std::dec << slot;
                }
            }
    }
    MoxUiTexts::resetInstance();
    MoxConfiguration::resetInstance();
    MoxIdentification::resetInstance();
}

}  // namespace
