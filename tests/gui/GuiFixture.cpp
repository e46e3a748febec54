#include "tests/gui/GuiFixture.h"

#include <cstdlib>

#include "platform/gui/PegKit.h"

#ifndef MOX_GUI_REFERENCE_DIR
#error "MOX_GUI_REFERENCE_DIR must name tests/gui/reference"
#endif

namespace {
const PEGCHAR* english[PegTextTable::kTexts] = {};
const PEGCHAR* german[PegTextTable::kTexts] = {};
const PegLanguageTable tables[PegTextTable::kLanguages] = {english, german, nullptr, nullptr, nullptr, nullptr};

struct TextSetup {
    TextSetup() {
        english[0] = u"110V Appliance";
        german[0] = u"110V Gerät";
        english[1] = u"Warning";
        german[1] = u"";  // empty: falls back to English
        english[2] = u"Line one|line two";
        english[3] = u"Ohm \u03a9 euro \u20ac \u221e \u25cf";
        english[4] = u"Pass";
        german[4] = u"Bestanden";
        english[5] = u"Select";
    }
} textSetup;
}  // namespace

const PegLanguageTable* GuiFixture::testTables() {
    return tables;
}

void GuiFixture::SetUp() {
    target = std::make_unique<testsupport::SimTarget>();
    PegTextTable::Install(tables, 0);
    ASSERT_EQ(PegKit::Start(), 0);
    pm = PegKit::Presentation();
    screen = static_cast<PegMemoryScreen*>(PegKit::Screen());
    ASSERT_NE(pm, nullptr);
    dispatch();  // the start-up message
}

void GuiFixture::TearDown() {
    PegKit::RunDown();
    target.reset();
}

void GuiFixture::pressKey(int key) {
    PegKit::Post(PegMessage::Key(key));
}

PngImage GuiFixture::grab(const PegRect& rect) const {
    PngImage img;
    img.width = rect.Width();
    img.height = rect.Height();
    for (int y = rect.wTop; y <= rect.wBottom; ++y)
        for (int x = rect.wLeft; x <= rect.wRight; ++x) img.pixels.push_back(screen->DisplayedPixel(x, y));
    img.palette.assign(screen->Palette(), screen->Palette() + 256 * 3);
    return img;
}

void GuiFixture::expectMatchesReference(const std::string& name, const PegRect& rect) const {
    std::string path = std::string(MOX_GUI_REFERENCE_DIR) + "/" + name + ".png";
    PngImage now = grab(rect);
    if (std::getenv("MOX_GUI_UPDATE_REFS") != nullptr) {
        ASSERT_TRUE(now.write(path)) << path;
        return;
    }
    PngImage ref;
    ASSERT_TRUE(ref.read(path)) << "missing reference " << path;
    ASSERT_EQ(ref.width, now.width);
    ASSERT_EQ(ref.height, now.height);
    int diff = 0, firstX = -1, firstY = -1;
    for (int i = 0; i < now.width * now.height; ++i)
        if (ref.pixels[i] != now.pixels[i]) {
            if (diff++ == 0) {
                firstX = i % now.width;
                firstY = i / now.width;
            }
        }
    EXPECT_EQ(diff, 0) << name << ": first difference at (" << firstX << ", " << firstY << ")";
}
