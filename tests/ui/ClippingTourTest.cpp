// Every text fits where it is shown: a tour of every window, pop-up,
// soft-key panel and tab of both families (the smaller Dorvan, the larger
// Ambrel) in each of the six languages, counting the texts the kit draws
// wider or taller than their widget's box (PegClipCount). None may be cut,
// except the texts the layout already cuts in English (kClippedInEnglish).
//
// The tour shows each window as its controller does, then each of its
// notebook pages in turn (the tabs and each page's soft-key panel are drawn
// with it); pop-ups carry every text under each of their titles. With
// MOX_TOUR_PICTURES=DIR each page is also written as DIR/<language>
// <stop> <page>.png, for a reader to look at the texts in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "clock/MoxSoftwareVersion.h"
#include "control/mancal/ManCalStepData.h"
#include "core/MoxString.h"
#include "measurement/Mains.h"
#include "measurement/RelaySelfTest.h"
#include "platform/gui/PegClipCount.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegTextTable.h"
#include "platform/gui/PegThing.h"
#include "screens/TestGroupEditBuffer.h"
#include "screens/VelmorTestGroupResultsWindow.h"
#include "tests/support/TreePaths.h"
#include "tests/ui/UiFixture.h"
#include "ui/MoxLanguageTables.h"
#include "ui/screen/MoxUiDialogBox.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/windows/MoxUiManCalWindow.h"
#include "ui/windows/MoxUiTestResultsWindow.h"
#include "ui/windows/TesskaUiSelfTestWindow.h"

#ifndef MOX_UI_FIXTURES_DIR
#error "MOX_UI_FIXTURES_DIR must name tests/ui/fixtures"
#endif

namespace {

using uitest::UiTest;

// A text the layout itself cuts in English, where the tour finds it: those
// stay cut in every language (a translation cannot fit a box English
// overflows), and nothing else may be cut. A text no id has (a widget's own
// symbol) is named by its text.
struct ClippedText {
    const char* stop;      // the tour's stop (Stop::name)
    int id;                // the UI text id, -1 for a text of no id
    const char16_t* text;  // that text (id -1 only)
};
const ClippedText kClippedInEnglish[] = {
    // A combo box's drop arrow: its ink one row and column past its button.
    {"add asset", -1, u"\u25bc"},
    {"delete client", -1, u"\u25bc"},
    {"edit asset", -1, u"\u25bc"},
    {"edit client", -1, u"\u25bc"},
    {"larger quick-test options", -1, u"\u25bc"},
    {"resistance calculator", -1, u"\u25bc"},
    {"select client", -1, u"\u25bc"},
    {"test-group editor 1", -1, u"\u25bc"},
    {"test-group editor 2, every test", -1, u"\u25bc"},
    // The keyboard soft key's symbol, one column wider than its key.
    {"add asset", 1011, nullptr},
    // "Supervisor": the descender one row below its prompt.
    {"larger home", 923, nullptr},
    {"repair code", 923, nullptr},
    {"resistance calculator", 923, nullptr},
    // Two calibration labels running past the options' column.
    {"manual calibration options", 724, nullptr},
    {"manual calibration options", 725, nullptr},
    // The Spanish and French questions of the language window, wider than
    // its list.
    {"language window", 949, nullptr},
    {"language window", 950, nullptr},
    {"language window (larger)", 949, nullptr},
    {"language window (larger)", 950, nullptr},
    // The smaller family's setup menu, 10 pixels left of the page's edge
    // and 24 narrower than its buttons: every item's first letter, and
    // "Test Group Keys" at its end too.
    {"smaller home", 292, nullptr},
    {"smaller home", 293, nullptr},
    {"smaller home", 299, nullptr},
    {"smaller home", 322, nullptr},
    {"smaller home, other values", 292, nullptr},
    {"smaller home, other values", 293, nullptr},
    {"smaller home, other values", 299, nullptr},
    {"smaller home, other values", 322, nullptr},
    {"smaller home, values unknown", 292, nullptr},
    {"smaller home, values unknown", 293, nullptr},
    {"smaller home, values unknown", 299, nullptr},
    {"smaller home, values unknown", 322, nullptr},
    {"smaller home, values waiting", 292, nullptr},
    {"smaller home, values waiting", 293, nullptr},
    {"smaller home, values waiting", 299, nullptr},
    {"smaller home, values waiting", 322, nullptr},
    {"smaller home, values", 292, nullptr},
    {"smaller home, values", 293, nullptr},
    {"smaller home, values", 299, nullptr},
    {"smaller home, values", 322, nullptr},
    // The quick-test options' labels, 70 pixels wide.
    {"smaller quick-test options", 154, nullptr},
    {"smaller quick-test options", 186, nullptr},
    {"smaller quick-test options", 265, nullptr},
    {"smaller quick-test options", 276, nullptr},
    {"smaller quick-test options", 320, nullptr},
    // The stored results' row headings of insulation and of substitute and
    // touch leakage, wider than their 90-pixel column: the table cuts them.
    {"larger test-group results 1", 636, nullptr},
    {"larger test-group results 1", 638, nullptr},
    {"larger test-group results 2", 650, nullptr},
    {"larger test-group results 2", 652, nullptr},
    // The start-up warnings are taller than the screen as a pop-up (they are
    // never one: the start-up warning window shows them).
    {"pop-up", 138, nullptr},
    {"pop-up", 139, nullptr},
    {"pop-up", 691, nullptr},
};

bool listed(const std::string& stop, int id, const std::u16string& text) {
    for (const ClippedText& c : kClippedInEnglish)
        if (stop == c.stop && id == c.id && (id >= 0 || text == c.text)) return true;
    return false;
}

const char* const kLanguageNames[] = {"English", "German", "Dutch", "Spanish", "French", "Polish"};

std::string utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// What the tour found cut: a stop, the text's ids (the widget's own, else
// every id whose text it is; -1 alone: a text no id has, made up at run
// time) and the text.
struct Finding {
    std::string stop;
    std::vector<int> ids;
    std::u16string text;
    std::string detail;
    bool operator<(const Finding& o) const { return std::tie(stop, ids, text) < std::tie(o.stop, o.ids, o.text); }
    bool listed() const {
        for (int id : ids)
            if (::listed(stop, id, text)) return true;
        return false;
    }
    std::string idNames() const {
        std::string out;
        for (int id : ids) out += (out.empty() ? "" : "/") + std::to_string(id);
        return out;
    }
};

// A stop of the tour: a window (or dialog) shown for one family.
struct Stop {
    std::string name;
    std::function<void()> show;
};

class ClippingTour : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The board at rest: the power-down window says it is safe to remove power only then.
        initHardware();
        PegClipCount::Enable(true);
    }
    void TearDown() override {
        PegClipCount::Enable(false);
        PegTextTable::Install(MoxLanguageTables::tables(), MoxLanguageTables::kEnglish);
        UiTest::TearDown();
    }

    // The ids whose text in the current language is `text`.
    static std::vector<int> idsOf(const std::u16string& text) {
        std::vector<int> ids;
        for (int id = 0; id < PegTextTable::kTexts; ++id) {
            const PEGCHAR* t = lookupUiText(id);
            if (t != nullptr && text == t) ids.push_back(id);
        }
        return ids;
    }

    // The counter's records since the last reset, as findings of `stop`.
    void collect(const std::string& stop, std::set<Finding>& out) {
        for (const PegClippedText& r : PegClipCount::Records()) {
            std::ostringstream detail;
            detail << "widget type " << int(r.widgetType) << ", box (" << r.box.wLeft << ", " << r.box.wTop << ")-("
                   << r.box.wRight << ", " << r.box.wBottom << "), ink (" << r.ink.wLeft << ", " << r.ink.wTop << ")-("
                   << r.ink.wRight << ", " << r.ink.wBottom << ")"
                   << (r.line.empty() ? std::string(", lines below the box") : ", line \"" + utf8(r.line) + "\"");
            std::vector<int> ids = r.textId >= 0 ? std::vector<int>{r.textId} : idsOf(r.text);
            if (ids.empty()) ids.push_back(-1);
            out.insert(Finding{stop, ids, r.text, detail.str()});
        }
        PegClipCount::Reset();
    }

    // Shows the stop, then each of its pages; the pop-up or dialog it opened
    // goes with it.
    void visit(const Stop& stop, std::set<Finding>& out) {
        // From a blank page: the show pattern draws the page it replaces once
        // more, which must not count for this stop.
        {
            MoxUiScreen::Lock guard(*screen);
            screen->setWindowCount(1);
            screen->setBlankWindow();
            screen->setCurrentIndex(0);
            screen->display();
        }
        dispatch();
        PegClipCount::Reset();
        stop.show();
        dispatch();
        // A stop that drew no text shows nothing of what it should.
        EXPECT_GT(PegClipCount::Looked(), 0) << stop.name << " drew no text";
        collect(stop.name, out);
        const int pages = screen->getPageCount();
        for (int page = 0; page < pages; ++page) {
            {
                MoxUiScreen::Lock guard(*screen);
                screen->selectPage(page);
                screen->Invalidate();
            }
            dispatch();
            collect(stop.name, out);
            picture(stop.name, page);
        }
        screen->closePopUp();
        for (MoxUiScreen::Dialog which : {MoxUiScreen::RepairCodeDialog, MoxUiScreen::ResistanceCalculatorDialog}) {
            MoxUiScreen::Lock guard(*screen);
            delete screen->getDialog(which);
        }
        dispatch();
        PegClipCount::Reset();
    }

    // The page on the display as a picture, when MOX_TOUR_PICTURES names a folder.
    void picture(const std::string& stop, int page) const {
        const char* dir = std::getenv("MOX_TOUR_PICTURES");
        if (dir == nullptr || *dir == 0) return;
        const int language = PegTextTable::Language();
        const std::string name = std::string(dir) + "/" +
                                 (language >= 0 && language < 6 ? kLanguageNames[language] : "other") + " " + stop +
                                 " " + std::to_string(page) + ".png";
        EXPECT_TRUE(grab(PegRect(0, 0, 319, 239)).write(name)) << name;
    }

    // The smaller family's home page with readings in each row.
    void homeValues(int polarity, int selfTest) {
        screen->showTesskaHomeWindows(controller, nullptr, 0, 0, 0);
        auto* home = dynamic_cast<TesskaUiSelfTestWindow*>(screen->getCurrentWindow());
        ASSERT_NE(home, nullptr);
        home->showSupplyVoltage(230.0, 0);
        home->showSupplyFrequency(50.0, 0);
        home->showSupplyPolarity(polarity);
        home->showSerialNumber("12345678");
        home->showSelfTestStatus(selfTest);
    }

    // The larger family's run window's bottom row: the timer ("Timer" and
    // `time`) on line 0, a labelled reading (text `label` and `value`) on line 1.
    void runLines(const char16_t* time, int16_t label, const char16_t* value) {
        auto* w = dynamic_cast<VelmorTestGroupResultsWindow*>(screen->getCurrentWindow());
        ASSERT_NE(w, nullptr);
        w->setMessage0Text((std::u16string(lookupUiText(303)) + time).c_str());
        w->setMessage1Text((std::u16string(lookupUiText(label)) + value).c_str());
    }

    std::vector<Stop> smallerFamily();
    std::vector<Stop> largerFamily();
    void popUps(std::set<Finding>& out);

    // The whole tour in the current language: both families, the pop-ups.
    std::set<Finding> tour() {
        std::set<Finding> found;
        useFamily(2);
        for (const Stop& s : smallerFamily()) visit(s, found);
        popUps(found);
        useFamily(3);
        for (const Stop& s : largerFamily()) visit(s, found);
        return found;
    }

    // Findings outside the English list, one line each.
    static std::string unexpected(const std::set<Finding>& found) {
        std::string out;
        for (const Finding& f : found) {
            if (!f.listed())
                out += "  " + f.stop + ": text " + f.idNames() + " \"" + utf8(f.text) + "\" (" + f.detail + ")\n";
        }
        return out;
    }

    // The test group the editor windows work on, as the main menu keeps it.
    TestGroupEditBuffer edit_;
    // A group of every test, so that page 2 shows each row's cells.
    TestGroupEditBuffer every_;
};

std::vector<Stop> ClippingTour::smallerFamily() {
    static const int16_t kColumns[] = {210, 209, 208};
    // Every row a smaller family's test group shows, both keypads' names.
    static const int16_t kGroupRows[] = {239, 240, 468, 233, 234, 245, 246, 226, 228};
    auto* c = controller;
    auto* s = screen;
    std::vector<Stop> stops{
        {"language window", [=] { s->showLanguageWindow(c); }},
        {"start-up warning", [=] { s->showStartupWarningWindow(c); }},
        {"system stop", [=] { s->showSystemStopMessage(c, 137, 26); }},
        // The supply check's stop at start-up (error 73), as the start-up
        // controller shows it.
        {"system stop, supply fault", [=] { s->showSystemStopMessage(nullptr, 345, 33, nullptr, 73); }},
        {"message window", [=] { s->showMessageWindow(c, 137, 63); }},
        // The main menu's information: support notice, version, build date.
        {"information window",
         [=] {
             MoxSoftwareVersion::buildVersionText();
             const MoxString text(MoxSoftwareVersion::getVersionText());
             s->showMessageWindow(c, 143, -1, &text);
         }},
        {"test message window", [=] { s->showTestMessageWindow(c, 137, 14); }},
        {"bond-test notice", [=] { s->showTesskaOstrelMessage(c); }},
        {"smaller home", [=] { s->showTesskaHomeWindows(c, nullptr, 0, 0, 0); }},
        // Its values filled with every text a row can show.
        {"smaller home, values", [=, this] { homeValues(Mains::PolarityNormal, RelaySelfTest::Passed); }},
        {"smaller home, other values", [=, this] { homeValues(Mains::PolarityReversed, RelaySelfTest::Failed); }},
        {"smaller home, values waiting", [=, this] { homeValues(0, RelaySelfTest::NotPassed); }},
        {"smaller home, values unknown", [=, this] { homeValues(0, 0); }},
        {"smaller self-test", [=] { s->showTesskaSelfTestWindow(c); }},
        {"smaller flash menu", [=] { s->showTesskaFlashMenuWindow(c); }},
        {"smaller leakage menu", [=] { s->showTesskaIpeMenuWindow(c); }},
        {"smaller insulation menu", [=] { s->showTesskaRisoMenuWindow(c); }},
        {"smaller bond menu", [=] { s->showTesskaRpeMenuWindow(c); }},
        {"smaller load menu", [=] { s->showTesskaVAMenuWindow(c); }},
        {"flash results", [=] { s->showTesskaFlashResultsWindow(c, -1, -1, 213); }},
        {"leakage results", [=] { s->showTesskaIpeResultsWindow(c, 211, -1, 213); }},
        {"insulation results", [=] { s->showTesskaRisoResultsWindow(c, 212, -1, 238); }},
        {"bond results", [=] { s->showTesskaRpeResultsWindow(c, 214, 0); }},
        {"continuity results", [=] { s->showTesskaRpeResultsWindow(c, 214, 1); }},
        {"load results", [=] { s->showTesskaVAResultsWindow(c, -1, 213); }},
        {"RCD results",
         [=] {
             s->showTesskaRcdResultsWindow(c);
             // The limits column as the RCD controller fills it.
             if (auto* w = dynamic_cast<MoxUiTestResultsWindow*>(s->getCurrentWindow())) {
                 w->setResultData(0, 2, 205);
                 w->setResultData(1, 2, 188);
                 w->setResultData(2, 2, 193);
                 w->setResultData(3, 2, 187);
             }
         }},
        {"smaller test-group results",
         [=] { s->showTestGroupResultsWindow(c, 140, kColumns, 3, kGroupRows, std::size(kGroupRows)); }},
        {"power-down window", [=] { s->showTesskaPowerDownWindow(c, true); }},
        {"class I settings", [=] { s->showTesskaTestGroupIConfigWindow(c); }},
        {"class II settings", [=] { s->showTesskaTestGroupIIConfigWindow(c); }},
        {"IEC lead settings", [=] { s->showTesskaTestGroupIECConfigWindow(c); }},
        {"RCD settings", [=] { s->showTesskaRCDConfigWindow(c); }},
        {"smaller quick-test options", [=] { s->showTesskaQuickTestConfigWindow(c); }},
        {"lead null", [=] { s->showNullWindow(c); }},
        {"manual calibration options", [=] { s->showManCalOptionsWindow(c); }},
        {"manual calibration", [=] { s->showManCalWindow(c, 716); }},
        {"production test (smaller)", [=] { s->showProductionTestWindow(c, 2); }},
        {"production test (larger)", [=] { s->showProductionTestWindow(c, 3); }},
    };
    // Every step of every calibration option, its two texts and entry line
    // as the calibration shows them.
    for (int n = 1; n <= ManCalStepData::kOptionCount; ++n) {
        for (int step = 0; step < ManCalStepData::stepCount(n); ++step) {
            const ManCalStepRecord* r = ManCalStepData::step(n, step);
            const int16_t title = ManCalStepData::option(n)->titleTextId;
            stops.push_back({"manual calibration " + std::to_string(n) + "." + std::to_string(step), [=] {
                                 s->showManCalWindow(c, title);
                                 if (auto* w = dynamic_cast<MoxUiManCalWindow*>(s->getCurrentWindow()))
                                     w->showStep(r->promptTextId, r->keyPromptTextId, r->entry, false);
                             }});
        }
    }
    return stops;
}

std::vector<Stop> ClippingTour::largerFamily() {
    static const int16_t kColumns[] = {210, 209, 208};
    // Every row a larger family's test group shows, in two windows.
    static const int16_t kRows1[] = {429, 640, 639, 642, 641, 468, 636, 635, 638, 637, 648, 647};
    static const int16_t kRows2[] = {652, 651, 650, 649, 246, 245, 643, 644, 228, 645, 646};
    auto* c = controller;
    auto* s = screen;
    return {
        {"language window (larger)", [=] { s->showLanguageWindow(c); }},
        {"larger home", [=] { s->showVelmorHomeWindows(c, 0, 0, true, 0, false); }},
        {"add asset", [=] { s->showVelmorAddAssetWindow(c, nullptr, MoxString("GROUP-1")); }},
        {"edit asset", [=] { s->showVelmorEditAssetWindow(c, MoxString("A1")); }},
        {"select asset", [=] { s->showVelmorSelectAssetWindow(c, nullptr, false); }},
        {"select asset to test", [=] { s->showVelmorSelectAssetWindow(c, nullptr, true); }},
        {"quick tests", [=] { s->showVelmorQuickTestWindow(c); }},
        {"larger quick-test options", [=] { s->showVelmorQuickTestConfigWindow(c); }},
        {"larger insulation menu", [=] { s->showVelmorRisoMenuWindow(c); }},
        {"larger leakage menu", [=] { s->showVelmorIpeMenuWindow(c); }},
        {"larger flash menu", [=] { s->showVelmorFlashMenuWindow(c); }},
        {"larger test-group results 1",
         [=] { s->showVelmorTestGroupResultsWindow(c, 507, kColumns, 3, kRows1, std::size(kRows1)); }},
        {"larger test-group results 2",
         [=] { s->showVelmorTestGroupResultsWindow(c, 507, kColumns, 3, kRows2, std::size(kRows2)); }},
        // The bottom row as a run fills it, below a short table: the timer at
        // its longest beside the longest reading of a test with such a time,
        // and a two-digit timer beside the longest reading of all (continuity
        // out of range).
        {"larger test-group run, long timer",
         [=, this] {
             s->showVelmorTestGroupResultsWindow(c, 507, kColumns, 3, kRows1, 3);
             runLines(u": 300s", 543, u": 19.99 mA");
         }},
        {"larger test-group run, long reading",
         [=, this] {
             s->showVelmorTestGroupResultsWindow(c, 507, kColumns, 3, kRows1, 3);
             runLines(u": 60s", 468, u": > 19.99 \u03a9");
         }},
        {"label printing", [=] { s->showVelmorLabelPrintingWindow(c, 0, 1); }},
        {"test-group manager", [=] { s->showVelmorTestGroupManager(c, 0); }},
        {"edit test-group manager", [=] { s->showVelmorEditTestGroupManagerWindow(c); }},
        {"test-group editor 1",
         [=, this] {
             edit_.mode = TestGroupRules::ModeAdd;
             s->showVelmorEditTestGroupWindow1(c, &edit_.mode, &edit_.record, edit_.selected, edit_.specifications,
                                               false);
         }},
        {"test-group editor 2",
         [=, this] { s->showVelmorEditTestGroupWindow2(c, &edit_.record, edit_.selected, edit_.specifications); }},
        {"test-group editor 2, every test",
         [=, this] {
             every_ = TestGroupEditBuffer();
             every_.mode = TestGroupRules::ModeEdit;
             every_.record.VoltageOutput = 230;
             for (int test = 1; test <= 11; ++test) every_.selected[test - 1] = 1;
             s->showVelmorEditTestGroupWindow2(c, &every_.record, every_.selected, every_.specifications);
         }},
        {"client options", [=] { s->showVelmorClientOptionsWindow(c); }},
        {"select client", [=] { s->showVelmorSelectClientWindow(c, false); }},
        {"add client", [=] { s->showVelmorClientAddWindow(c, false); }},
        {"edit client", [=] { s->showVelmorClientEditWindow(c); }},
        {"delete client", [=] { s->showVelmorClientDeleteWindow(c); }},
        {"location options", [=] { s->showVelmorLocationOptionsWindow(c); }},
        {"select location", [=] { s->showVelmorSelectLocationWindow(c, 0, false); }},
        {"edit location", [=] { s->showVelmorEditLocationWindow(c, 0, false, false); }},
        {"delete location", [=] { s->showVelmorEditLocationWindow(c, 0, true, false); }},
        {"company", [=] { s->showVelmorCompanyWindow(c); }},
        {"about", [=] { s->showVelmorAboutScreen(c); }},
        {"date and time", [=] { s->showVelmorSetDateTimeWindow(c); }},
        {"restore defaults", [=] { s->showRestoreDefaultsWindow(c); }},
        {"expert options", [=] { s->showVelmorExpertOptionsWindow(c); }},
        {"login", [=] { s->showVelmorLoginWindow(c); }},
        {"login recovery", [=] { s->showVelmorLoginRecovery(c); }},
        {"manage users", [=] { s->showVelmorManageUserWindow(c); }},
        {"add user", [=] { s->showVelmorAddUserWindow(c); }},
        {"edit user", [=] { s->showVelmorEditUserWindow(c); }},
        {"delete user", [=] { s->showVelmorDeleteUserWindow(c); }},
        {"change PIN", [=] { s->showVelmorChangePinWindow(c); }},
        {"resistance calculator",
         [=] {
             s->showVelmorHomeWindows(c, 0, 0, true, 0, false);
             s->showVelmorResistanceCalculator(c);
         }},
        {"repair code",
         [=] {
             s->showVelmorHomeWindows(c, 0, 0, true, 0, false);
             s->showVelmorRepairCode(c, true, nullptr, nullptr);
         }},
    };
}

// Each title the pop-ups use over a short message; then every text as the
// message of the narrowest pop-up, in the pop-ups' two fonts (the plain and
// the large error look).
void ClippingTour::popUps(std::set<Finding>& out) {
    static const int16_t kTitles[] = {137, 340, 342, 343, 344, 345, 346};
    screen->showTesskaSelfTestWindow(controller);
    dispatch();
    auto popUp = [&](int16_t message, int16_t title, int look) {
        PegClipCount::Reset();
        screen->showPopUp(message, title, MoxUiPopUp::kCloseOnEnter, 0, look);
        dispatch();
        collect("pop-up", out);
        screen->closePopUp();
        dispatch();
    };
    int16_t narrowest = kTitles[0];
    const PegFont* titleFont = PegFontTable::Get(PegFontTable::kDefaultTitleFont);
    for (int16_t title : kTitles) {
        popUp(69, title, 0);
        if (PegFontTable::TextWidth(lookupUiText(title), titleFont) <
            PegFontTable::TextWidth(lookupUiText(narrowest), titleFont))
            narrowest = title;
    }
    for (int look : {0, 2})
        for (int id = 0; id < PegTextTable::kTexts; ++id) popUp(static_cast<int16_t>(id), narrowest, look);
    PegClipCount::Reset();
}

class ClippingTourByLanguage : public ClippingTour, public ::testing::WithParamInterface<int> {};

TEST_P(ClippingTourByLanguage, NoTextIsCutBeyondWhatEnglishCuts) {
    PegTextTable::SetLanguage(GetParam(), false);
    const std::set<Finding> found = tour();
    EXPECT_EQ(unexpected(found), "") << kLanguageNames[GetParam()] << ": texts cut";
    if (GetParam() == 0) {
        // The list holds what English cuts, no more: an entry the layout no
        // longer cuts must go.
        for (const ClippedText& c : kClippedInEnglish) {
            bool seen = false;
            for (const Finding& f : found)
                seen = seen || (f.stop == c.stop && std::count(f.ids.begin(), f.ids.end(), c.id) > 0 &&
                                (c.id >= 0 || f.text == c.text));
            EXPECT_TRUE(seen) << c.stop << ": text " << c.id << " is no longer cut in English";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, ClippingTourByLanguage, ::testing::Range(0, PegTextTable::kLanguages),
                         [](const ::testing::TestParamInfo<int>& info) { return kLanguageNames[info.param]; });

// A language file made long on purpose (tests/ui/fixtures/fake_language.txt):
// the tour finds each of its texts where it is cut, and nothing else.
TEST_F(ClippingTour, FindsTheTextsAFakeLanguageMakesTooLong) {
    std::vector<std::u16string> texts(PegTextTable::kTexts);
    std::vector<const PEGCHAR*> fake(PegTextTable::kTexts, nullptr);
    std::set<int> changed;
    std::ifstream in(testsupport::sourcePath(MOX_UI_FIXTURES_DIR) + "/fake_language.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t quote = line.find('"');
        const int id = std::stoi(line.substr(0, quote));
        MoxString s;
        const std::string quoted = line.substr(quote + 1, line.rfind('"') - quote - 1);
        std::string utf8Text;  // \n, \" and \\ as in the language files
        for (size_t i = 0; i < quoted.size(); ++i) {
            if (quoted[i] == '\\' && i + 1 < quoted.size()) {
                ++i;
                utf8Text += quoted[i] == 'n' ? '\n' : quoted[i];
            } else {
                utf8Text += quoted[i];
            }
        }
        ASSERT_EQ(s.fromUtf8(reinterpret_cast<const unsigned char*>(utf8Text.c_str())), 1) << line;
        texts[id] = std::u16string(reinterpret_cast<const char16_t*>(s.getText()), s.length());
        fake[id] = texts[id].c_str();
        changed.insert(id);
    }
    ASSERT_FALSE(changed.empty());
    const PegLanguageTable* real = MoxLanguageTables::tables();
    const PegLanguageTable tables[PegTextTable::kLanguages] = {real[0], fake.data(), real[2],
                                                               real[3], real[4],     real[5]};
    PegTextTable::Install(tables, 1);
    std::set<Finding> found = tour();
    std::set<int> cut;
    for (const Finding& f : found)
        if (!f.listed()) cut.insert(f.ids.begin(), f.ids.end());
    EXPECT_EQ(cut, changed) << unexpected(found);
    PegTextTable::Install(MoxLanguageTables::tables(), MoxLanguageTables::kEnglish);
}

}  // namespace
