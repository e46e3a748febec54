/*
 * Starts the GUI kit on a simulated target before each test and takes it down afterwards. The
 * target and the text tables have to be in place before the kit starts, and the kit goes down
 * before the target does. pm and screen are borrowed from the running kit, so a test that restarts
 * it must fetch them again. pressKey only queues a key; nothing reacts until dispatch runs.
 */
#include "tests/gui/GuiFixture.h"

#include <cstdlib>

#include "platform/gui/PegKit.h"
#include "tests/support/TreePaths.h"

#ifndef MOX_GUI_REFERENCE_DIR
#error "MOX_GUI_REFERENCE_DIR must name tests/gui/reference"
#endif

namespace {
const PEGCHAR* english[PegTextTable::kTexts] = {};
const PEGCHAR* german[PegTextTable::kTexts] = {};
const PegLanguageTable tables[PegTextTable::kLanguages] = {english, german, nullptr, nullptr, nullptr, nullptr};

// Its static instance fills the arrays before main runs. Entries not set here stay null, such as
// German id 2, which gives the lookup tests a missing translation.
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
    // Draining the queue here lets tests that count queued messages start from zero.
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
    return grabDisplay(*screen, rect);
}

void GuiFixture::expectMatchesReference(const std::string& name, const PegRect& rect) const {
    expectMatchesReferenceImage(grab(rect), testsupport::sourcePath(MOX_GUI_REFERENCE_DIR) + "/" + name + ".png", name);
}
