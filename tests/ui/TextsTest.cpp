// The UI texts: the English table by id, the support texts from the
// instrument's settings, the other languages falling back to English, and the
// generated tables against the language files they come from.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/MoxConfiguration.h"
#include "core/MoxString.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegMessage.h"
#include "platform/gui/PegMessageQueue.h"
#include "platform/gui/PegTextTable.h"
#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"
#include "tests/support/TreePaths.h"
#include "ui/MoxLanguageTables.h"
#include "ui/texts/MoxUiTextData.h"
#include "ui/texts/MoxUiTexts.h"

#ifndef MOX_UI_TEXTS_DIR
#error "MOX_UI_TEXTS_DIR must name ui/texts"
#endif

// The names of this file alone: its binary compiles it in one unit with others.
namespace textstest {
namespace {

namespace fs = std::filesystem;

std::u16string text(const PEGCHAR* t) {
    return t != nullptr ? std::u16string(t) : std::u16string(u"<none>");
}

// A language file read on its own, not by the generator: id -> text.
std::map<int, std::u16string> readLanguageFile(const std::string& name) {
    // Kept lines have the shape id, optional name, quoted text. The result maps id to the
    // unescaped UTF-16 text; blank lines and those starting with '#' are skipped. The parser
    // shares no code with the generator, so a mistake in one shows up as a difference from the
    // other.
    std::map<int, std::u16string> texts;
    std::ifstream in(testsupport::sourcePath(MOX_UI_TEXTS_DIR) + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Ends up as the blank right before the opening quote. With a name in the line the first
        // blank is followed by a letter instead of a quote, and the search moves on to the next
        // blank.
        size_t space = line.find(' ');
        // An English line may name its id between the id and the text.
        if (line[space + 1] != '"') space = line.find(' ', space + 1);
        EXPECT_EQ(line.substr(space + 1, 1), "\"") << line;
        EXPECT_EQ(line.back(), '"') << line;
        // Cuts out what stands between the quotes: the text begins two past the blank, and three
        // characters besides the id go (blank and both quotes). For `118 "User aborted"` the blank
        // is at 3 and the size 18, so 12 characters are taken from position 5.
        std::string quoted = line.substr(space + 2, line.size() - space - 3), utf8;
        // Undoes the escapes: a backslash with n gives a line break, and a backslash with another
        // character gives that character, such as a quote or a backslash. The extra step of the
        // index keeps the escaped character from being read a second time.
        for (size_t i = 0; i < quoted.size(); ++i) {
            if (quoted[i] == '\\') {
                ++i;
                utf8 += quoted[i] == 'n' ? '\n' : quoted[i];
            } else {
                utf8 += quoted[i];
            }
        }
        MoxString s;
        EXPECT_EQ(s.fromUtf8(reinterpret_cast<const unsigned char*>(utf8.c_str())), 1) << line;
        // When the line names its id, this substring holds the name too; stoi stops at the first
        // character that is not a digit, so the number still comes out right.
        int id = std::stoi(line.substr(0, space));
        // Must come before the assignment below, which would silently replace the first text of a
        // repeated id.
        EXPECT_EQ(texts.count(id), 0u) << "id " << id << " twice in " << name;
        texts[id] = std::u16string(reinterpret_cast<const char16_t*>(s.getText()), s.length());
    }
    return texts;
}

// The position is the language's table index. The tests use one number for this list, kTables,
// tables() and textCount(), so a changed order here would compare one language's file with another
// language's table.
const char* const kLanguageFiles[] = {"english.txt", "german.txt", "dutch.txt",
                                      "spanish.txt", "french.txt", "polish.txt"};

// The tables are built once from the settings in force; each case builds
// them from its own and forgets them at its end.
class UiTexts : public ::testing::Test {
protected:
    // The variables outrank the settings file, so values left in the shell that runs the tests
    // would change the support texts. They go before the reset, so that the next install() builds
    // from the case's own settings.
    void SetUp() override {
        ::unsetenv("MOX_SUPPORT_WEB");
        ::unsetenv("MOX_SUPPORT_PHONE");
        MoxUiTexts::resetInstance();
    }
    void TearDown() override {
        // The language in force is kept by PegTextTable, apart from the MoxUiTexts instance, so it
        // is set back to index 0 (English) as a step of its own; a case that ended in Polish would
        // otherwise hand that on.
        PegTextTable::SetLanguage(0, false);
        MoxUiTexts::resetInstance();
    }
};

struct TextCase {
    int id;
    std::u16string text;
};

// The samples cover both ends of the range, both kinds of line break ('|' and '\n'), characters
// outside ASCII, quotes, and blanks at the end of a text, which a careless generator would lose
// first.
TEST_F(UiTexts, EnglishTableHoldsTheTextOfEachIdAcrossTheRange) {
    MoxUiTexts::install();
    const TextCase cases[] = {
        {0, u"110V Appliance"},
        {14, u"To commence testing, press and|HOLD DOWN the TEST button."},
        {16, u"Is PE measurable?\n\n\nOK to continue with Bond test, Esc to skip Bond test"},
        {25, u"25A Bond limit exceeded,|10A Bond enabled."},
        {71, u"ERROR 18 - Unable to open calibration file."},
        {90, u"Disconnect bond lead from zero \u2126"},
        {118, u"User aborted"},
        {138,
         u"WARNINGS:  The following warnings must be read and understood before proceeding:\n\n \u25cf Power is "
         u"applied to both sockets during testing. Ensure only one asset is connected and tested at a time.\n "
         u"\u25cf Faulty appliances can present a shock hazard. Avoid contact with all connectors and conductive "
         u"parts during testing.\n \u25cf All tests that include a load or leakage test will run the asset. "
         u"Ensure asset is switched on and safe before starting the test sequence."},
        {156, u"Wahlen Sie Ihre Sprache:"},
        {172, u"Connect bond lead between \u03a9 Probe|Socket and Zero \u03a9 post.|Press TEST button to Null"},
        {279,
         u"Warning: Faulty appliances can present a|shock hazard. Avoid contact with all|connectors and "
         u"conductive parts!"},
        {304, u"Undefined"},
        {321,
         u"Warning: power will be applied to both| sockets. Ensure only one socket is|used, asset is switched "
         u"on and safe."},
        {382,
         u"Warning:\nInstrument will be restored to backup file data.\nAll current results, test groups, and "
         u"settings\nwill be over written.\n\nPress OK to begin, Esc to abort."},
        {450, u"Database error: failed to retreive locations of current client."},
        {454,
         u"You are about to delete this location including\nall associated assets and test results.\nAre you "
         u"sure you want to proceed?\nPress OK to confirm, Esc to cancel." +
             std::u16string(52, u' ')},
        {474, u"Error - Incompatible Asset Database Scheme Version"},
        {504, u"Error - System Time"},
        {517, u"\"  \""},
        {518, u"\"   \""},
        {687, u"???"},
        {716, u"Manual Calibration Options"},
        {896, u"\u221e"},
        {900, u"ALL STRINGS BELOW THIS POINT ARE FOR ENHANCED VELMOR PROJECT"},
        {947, u"N\u2192L"},
        {951, u"Prosz\u0119 wybra\u0107 j\u0119zyk"},
        {971,
         u"Asset already exists, do you want to save results to this Asset ID?\u00a0 Press OK to review, Esc to "
         u"abort. "},
        {974, u"Connect extension lead adaptor |between test socket and IEC plug.|Press TEST button to Null"},
        {978, u"espa\u00f1ol"},
        {985, u" "},
        {1015, u"} "},
        {1016, u"|"},
        {1023, u"F"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(text(lookupUiText(c.id)), c.text) << "text " << c.id;
    // The samples leave gaps, so this loop checks that no id in the range is without a text. The
    // lookups of -1 and kTexts then fix the bounds: just outside them the answer is null, not a
    // neighbouring table's memory.
    for (int id = 0; id < MoxUiTexts::kTexts; ++id) EXPECT_NE(lookupUiText(id), nullptr) << "text " << id;
    EXPECT_EQ(lookupUiText(-1), nullptr);
    // PEG_TEXT_OK goes through the same lookup as the numbered ids and must give a text as well.
    EXPECT_EQ(text(lookupUiText(PEG_TEXT_OK)), u"OK");
    EXPECT_EQ(lookupUiText(MoxUiTexts::kTexts), nullptr);
    // The first name of the tables gives the same ones.
    EXPECT_EQ(MoxLanguageTables::tables(), MoxUiTexts::tables());
    EXPECT_EQ(MoxLanguageTables::englishTextCount(), MoxUiTexts::kTexts);
}

// The generated tables hold exactly the ids and texts of their language files.
TEST_F(UiTexts, GeneratedTablesHoldExactlyTheIdsAndTextsOfTheLanguageFiles) {
    // Compares in both directions: an id in the file must have the same text in the table, and an
    // id absent from the file must be null there. The inner loop only visits 0 to kTexts - 1, so
    // an id outside that range is left to the comparison of the counts.
    for (int l = 0; l < MoxUiTexts::kLanguages; ++l) {
        std::map<int, std::u16string> source = readLanguageFile(kLanguageFiles[l]);
        EXPECT_EQ(MoxUiTexts::textCount(l), static_cast<int>(source.size())) << kLanguageFiles[l];
        for (int id = 0; id < MoxUiTexts::kTexts; ++id) {
            // Reads the raw generated table, not tables(): the installed tables have the support
            // settings filled in, while the language files still hold the ${...} placeholders.
            const PEGCHAR* generated = moxuitext::kTables[l][id];
            auto it = source.find(id);
            if (it == source.end()) {
                EXPECT_EQ(generated, nullptr) << kLanguageFiles[l] << " has no text " << id;
            } else {
                EXPECT_EQ(text(generated), it->second) << kLanguageFiles[l] << " text " << id;
            }
        }
    }
    // English is what the other languages fall back to, so its file has to give as many ids as the
    // range has. A language index outside the range counts as no texts.
    EXPECT_EQ(readLanguageFile("english.txt").size(), static_cast<size_t>(MoxUiTexts::kTexts));
    EXPECT_EQ(MoxUiTexts::textCount(-1), 0);
    EXPECT_EQ(MoxUiTexts::textCount(MoxUiTexts::kLanguages), 0);
}

// Ids whose text is the same in every language: the language names and each
// language's own prompt, blanks, the separators, the marker and the single
// characters at the end of the range.
bool sharedWithEnglish(int id) {
    // Ids listed here must read exactly as in English, and a translated one among them fails the
    // form test below. The unbroken run from 987 to 1023 is tested as a range instead of being
    // listed.
    static const std::set<int> kShared = {17,  18,  69,  156, 157, 158, 170, 360, 402, 403, 523,
                                          900, 949, 950, 951, 978, 979, 980, 984, 985, 986};
    return kShared.count(id) != 0 || (id >= 987 && id <= 1023);
}

// Counts occurrences that do not overlap, stepping over the whole mark after each hit: "|||" holds
// "|" three times. The mark must not be empty, since the step would then be zero and the loop
// would not end.
size_t countOf(const std::u16string& s, const std::u16string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::u16string::npos; at = s.find(what, at + what.size())) ++n;
    return n;
}

// Every language file gives every id; the shared ids read as in English, and
// each text keeps English's line breaks, placeholders and end blanks, so the
// layouts that split on them and the settings put into them work in every
// language.
TEST_F(UiTexts, EveryLanguageGivesEveryTextInTheFormOfTheEnglish) {
    // Taken from the file, so that the support placeholders are still in the texts and can be
    // counted.
    const std::map<int, std::u16string> english = readLanguageFile("english.txt");
    int shared = 0;
    for (int id = 0; id < MoxUiTexts::kTexts; ++id) shared += sharedWithEnglish(id) ? 1 : 0;
    // The 21 listed ids and the 37 from 987 to 1023 make 58. An id added to or dropped from the
    // shared set has to be changed here too, so the set cannot grow unnoticed.
    EXPECT_EQ(shared, 58);
    // Starts at 1 because English, index 0, is the measure the others are held against.
    for (int l = 1; l < MoxUiTexts::kLanguages; ++l) {
        const std::map<int, std::u16string> texts = readLanguageFile(kLanguageFiles[l]);
        EXPECT_EQ(MoxUiTexts::textCount(l), MoxUiTexts::kTexts) << kLanguageFiles[l];
        int translated = 0;
        for (int id = 0; id < MoxUiTexts::kTexts; ++id) {
            auto it = texts.find(id);
            // Has to stop the test, since the iterator is dereferenced right after it.
            ASSERT_NE(it, texts.end()) << kLanguageFiles[l] << " has no text " << id;
            const std::u16string& t = it->second;
            const std::u16string& e = english.at(id);
            const std::string where = std::string(kLanguageFiles[l]) + " text " + std::to_string(id);
            if (sharedWithEnglish(id)) {
                EXPECT_EQ(t, e) << where;
            }
            // Shared ids are equal to English and so add nothing here. The sum is what tells a
            // real translation from a copy of the English file at the end of the loop.
            translated += t != e ? 1 : 0;
            // Only the number of each mark is compared, not its place: a translation may break its
            // lines between other words, but a layout that splits on '|' must get as many parts as
            // in English.
            for (const std::u16string& mark : {std::u16string(u"|"), std::u16string(u"\n"),
                                               std::u16string(u"${support_web}"), std::u16string(u"${support_phone}")})
                EXPECT_EQ(countOf(t, mark), countOf(e, mark)) << where;
            EXPECT_EQ(t.empty(), e.empty()) << where;
            // front() and back() are undefined on an empty string. The two checks compare yes with
            // yes or no with no, so a blank has to stand at that end in both texts or in neither.
            if (!e.empty()) {
                EXPECT_EQ(t.front() == u' ', e.front() == u' ') << where;
                EXPECT_EQ(t.back() == u' ', e.back() == u' ') << where;
            }
        }
        // A file that copied English would pass all the above.
        EXPECT_GT(translated, MoxUiTexts::kTexts / 2) << kLanguageFiles[l];
    }
}

// Error 73 is raised when the supply's neutral stands neither near earth nor
// near live: the supply's earth or neutral is at fault. Each language must
// say so, not name a live-to-earth fault (German "Erdschluss", Polish
// "doziemienie", Spanish "defecto a tierra"), which would send the
// electrician after the wrong fault.
TEST_F(UiTexts, Error73NamesAFaultOfTheSuppliesEarthOrNeutral) {
    struct Words {
        int language;
        std::vector<std::u16string> earthAndNeutral;  // must stand in the text
        std::vector<std::u16string> liveToEarth;      // none may
    };
    const Words words[] = {
        {MoxUiTexts::German, {u"PE oder N"}, {u"Erdschluss", u"Erdschluß"}},
        {MoxUiTexts::Dutch, {u"PE- of N-"}, {u"Aardfout", u"aardsluiting"}},
        {MoxUiTexts::Spanish, {u"tierra o neutro"}, {u"Defecto a tierra", u"defecto a tierra"}},
        {MoxUiTexts::French, {u"terre ou de neutre"}, {u"Défaut à la terre"}},
        {MoxUiTexts::Polish, {u"PE lub N"}, {u"Doziemienie", u"doziemienie"}},
    };
    for (const Words& w : words) {
        const std::u16string t = text(moxuitext::kTables[w.language][33]);
        for (const std::u16string& must : w.earthAndNeutral)
            EXPECT_NE(t.find(must), std::u16string::npos) << kLanguageFiles[w.language];
        for (const std::u16string& mustNot : w.liveToEarth)
            EXPECT_EQ(t.find(mustNot), std::u16string::npos) << kLanguageFiles[w.language];
        // Equal positions mean that the first 73 in the text is the one followed by the dash, so
        // no bare 73 comes earlier.
        EXPECT_EQ(t.find(u"73 - "), t.find(u"73")) << kLanguageFiles[w.language] << ": the number and its dash kept";
    }
}

// The language setting is the table index; outside 1..6 the language in force
// stays.
TEST_F(UiTexts, LanguageSettingChoosesTheTable) {
    // Two numberings meet in this case: the setting counts from 1, the table index from 0. Setting
    // 6 is therefore index 5, Polish, and setUiLanguage() takes the index.
    MoxUiTexts::install();
    MoxConfiguration& config = MoxConfiguration::getInstance();
    for (int setting = 1; setting <= 6; ++setting) {
        int value = setting;
        ASSERT_EQ(config.setLanguageSetting(value), 0);
        EXPECT_EQ(PegTextTable::Language(), setting - 1);
        // A text missing from the language's own table has to be answered in English, so the
        // expected value makes the same choice.
        const PEGCHAR* own = moxuitext::kTables[setting - 1][123];
        EXPECT_EQ(text(lookupUiText(123)), text(own != nullptr ? own : moxuitext::kTables[0][123])) << setting;
    }
    // The loop above ended with setting 6, so index 5 is in force. Each refused value must return
    // 1 and leave that index alone.
    for (int bad : {0, 7, -1}) {
        int value = bad;
        EXPECT_EQ(config.setLanguageSetting(value), 1) << bad;
        EXPECT_EQ(PegTextTable::Language(), 5) << bad;
    }
    // 6 is a valid setting but lies one past the last table index, so here it is refused.
    EXPECT_NE(setUiLanguage(6), 0);
    EXPECT_NE(setUiLanguage(-1), 0);
    EXPECT_EQ(PegTextTable::Language(), 5);
    EXPECT_EQ(setUiLanguage(MoxUiTexts::English), 0);
    EXPECT_EQ(PegTextTable::Language(), 0);
}

// With the kit running, a language switch asks every window to draw its texts anew.
TEST_F(UiTexts, LanguageSwitchQueuesTheLanguageChangeAndARedraw) {
    testsupport::SimTarget target;
    MoxUiTexts::install();
    // An empty hook starts the kit without the program's screen, so no window of the program adds
    // messages to the queue this case counts.
    PegKit::SetInitializeHook([](PegPresentationManager*) {});
    ASSERT_EQ(PegKit::Start(), 0);
    PegMessage m;
    // Start-up may leave messages behind; they are thrown away so that the next two taken out can
    // only come from the language switch.
    while (PegKit::Queue()->TryPop(&m)) {
    }
    int polish = 6;
    ASSERT_EQ(MoxConfiguration::getInstance().setLanguageSetting(polish), 0);
    // The order matters: the language change has to reach the windows before they are told to
    // draw, or they would draw with what they held before.
    ASSERT_TRUE(PegKit::Queue()->TryPop(&m));
    EXPECT_EQ(m.wType, PM_LANGUAGE_CHANGE);
    ASSERT_TRUE(PegKit::Queue()->TryPop(&m));
    EXPECT_EQ(m.wType, PM_DRAW);
    EXPECT_EQ(text(lookupUiText(123)), text(moxuitext::kTables[MoxUiTexts::Polish][123]));
    // The comparison before it reads the same table on both sides and would also hold if that
    // table contained the English word; this one rules that out.
    EXPECT_NE(text(lookupUiText(123)), u"Error");
    EXPECT_EQ(setUiLanguage(MoxUiTexts::English), 0);
    // Both messages of the first switch were taken out, so the two now waiting belong to the
    // switch back to English.
    EXPECT_EQ(PegKit::Queue()->Size(), 2u);
    PegKit::RunDown();
}

// ---- the support texts -------------------------------------------------------

std::u16string supportNotice(const std::u16string& web, const std::u16string& phone) {
    return u"For technical support contact:|" + web + u"|or call " + phone + u".";
}
std::u16string notAvailable(const std::u16string& web) {
    return u"This function is not available|on this model.|||" + web;
}
std::u16string aboutNotice(const std::u16string& web, const std::u16string& phone) {
    // This text breaks its lines with '\n' and indents with blanks, unlike the notices above,
    // which use '|'. The two blanks before the first break belong to the text and are compared
    // too.
    return u"For technical support contact:  \n    " + web + u"\nOr call " + phone;
}

// Expects install() to have run and English to be in force, since the three full texts come
// through the lookup. The scan then covers every language's installed table, because a placeholder
// left in a language not in force would not show in the lookups.
void expectSupportTexts(const std::u16string& web, const std::u16string& phone) {
    EXPECT_EQ(text(lookupUiText(144)), supportNotice(web, phone));
    EXPECT_EQ(text(lookupUiText(181)), notAvailable(web));
    EXPECT_EQ(text(lookupUiText(376)), aboutNotice(web, phone));
    for (int l = 0; l < MoxUiTexts::kLanguages; ++l)
        for (int id = 0; id < MoxUiTexts::kTexts; ++id) {
            const PEGCHAR* t = MoxUiTexts::tables()[l][id];
            // A null slot is allowed here, being a text the language does not have.
            if (t != nullptr) {
                EXPECT_EQ(std::u16string(t).find(u"${"), std::u16string::npos) << id;
            }
        }
}

// An instrument root of the case's own, made current through MOX_ROOT. It has to exist before
// install(), which reads the settings once; a later TempRoot takes over the variable, and a reset
// and another install() are then needed to see its settings.
struct TempRoot {
    TempRoot() {
        path = testsupport::makeScratchDir("moxtexts");
        ::setenv("MOX_ROOT", path.c_str(), 1);
    }
    ~TempRoot() {
        // With an error code, remove_all reports a failed deletion instead of throwing, which in a
        // destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Replaces the whole file. The stream is a temporary that closes at the end of the statement,
    // so the lines are written out before the next call reads them.
    void writeConf(const std::string& lines) const { std::ofstream(path + "/instrument.conf") << lines; }
    std::string path;
};

TEST_F(UiTexts, SupportTextsOfAProvisionedInstrumentSayToAskTheSupplier) {
    TempRoot root;
    std::string out;
    ASSERT_EQ(testsupport::runCommand(testsupport::binDir() + "/moxsim provision --root '" + root.path + "'", &out), 0)
        << out;
    std::ifstream conf(root.path + "/instrument.conf");
    std::string all((std::istreambuf_iterator<char>(conf)), std::istreambuf_iterator<char>());
    // The line break on each side makes the match a complete line: a longer key ending in
    // support_web or a value with something added would not be found.
    EXPECT_NE(all.find("\nsupport_web = your supplier's web site\n"), std::string::npos) << all;
    EXPECT_NE(all.find("\nsupport_phone = your supplier's telephone number\n"), std::string::npos) << all;
    MoxUiTexts::install();
    expectSupportTexts(u"your supplier's web site", u"your supplier's telephone number");
}

// Without an address of its own (no setting, or the English stand-in that
// provisioning writes), every language says "your supplier's web site" and
// "telephone number" in its own words: no English on a German screen. A
// real setting stands in every language as it is.
TEST_F(UiTexts, SupportTextsWithoutAnAddressSpeakEachLanguage) {
    const std::u16string english[] = {u"your supplier's web site", u"your supplier's telephone number"};
    // The cast gives the list one element type; a bare nullptr beside string literals would leave
    // nothing to deduce.
    for (const char* conf : {static_cast<const char*>(nullptr),
                             "support_web = your supplier's web site\n"
                             "support_phone = your supplier's telephone number\n"}) {
        SCOPED_TRACE(conf == nullptr ? "no settings" : "provisioned stand-ins");
        TempRoot root;
        if (conf != nullptr) root.writeConf(conf);
        // The tables were built from the previous round's root; without the reset, install() would
        // have nothing new to read.
        MoxUiTexts::resetInstance();
        MoxUiTexts::install();
        for (int l = 0; l < MoxUiTexts::kLanguages; ++l) {
            SCOPED_TRACE(l);
            MoxString web, phone;
            web.fromUtf8(reinterpret_cast<const unsigned char*>(MoxUiTexts::supportStandIn(MoxUiTexts::SupportWeb, l)));
            phone.fromUtf8(
                reinterpret_cast<const unsigned char*>(MoxUiTexts::supportStandIn(MoxUiTexts::SupportPhone, l)));
            const std::u16string w(reinterpret_cast<const char16_t*>(web.getText()), web.length());
            const std::u16string p(reinterpret_cast<const char16_t*>(phone.getText()), phone.length());
            const std::u16string notice = text(MoxUiTexts::tables()[l][144]);
            const std::u16string about = text(MoxUiTexts::tables()[l][376]);
            const std::u16string missing = text(MoxUiTexts::tables()[l][181]);
            EXPECT_NE(notice.find(w), std::u16string::npos);
            EXPECT_NE(notice.find(p), std::u16string::npos);
            EXPECT_NE(about.find(w), std::u16string::npos);
            EXPECT_NE(about.find(p), std::u16string::npos);
            // Text 181 names only the web address, so the telephone number is not looked for in
            // it.
            EXPECT_NE(missing.find(w), std::u16string::npos);
            if (l == MoxUiTexts::English) continue;
            for (const std::u16string& e : english) {
                EXPECT_NE(w, e);
                EXPECT_EQ(notice.find(e), std::u16string::npos);
                EXPECT_EQ(about.find(e), std::u16string::npos);
                EXPECT_EQ(missing.find(e), std::u16string::npos);
            }
        }
    }
    // An address of the instrument's own stays as it is in every language.
    TempRoot root;
    root.writeConf("support_web = www.example.org/support\nsupport_phone = +00 12 3456 7890\n");
    MoxUiTexts::resetInstance();
    MoxUiTexts::install();
    for (int l = 0; l < MoxUiTexts::kLanguages; ++l) {
        EXPECT_NE(text(MoxUiTexts::tables()[l][144]).find(u"www.example.org/support"), std::u16string::npos) << l;
        EXPECT_NE(text(MoxUiTexts::tables()[l][144]).find(u"+00 12 3456 7890"), std::u16string::npos) << l;
    }
    MoxUiTexts::resetInstance();
}

struct SupportCase {
    const char* name;
    const char* conf;  // the settings file's lines, null for none
    std::u16string web;
    std::u16string phone;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name;
// without it the structure would appear as raw bytes.
void PrintTo(const SupportCase& c, std::ostream* os) {
    *os << c.name;
}

// Repeats the clean start of the other fixture for the parameterised cases. They do not switch the
// language, so there is none to put back.
class SupportTexts : public ::testing::TestWithParam<SupportCase> {
protected:
    void SetUp() override {
        ::unsetenv("MOX_SUPPORT_WEB");
        ::unsetenv("MOX_SUPPORT_PHONE");
        MoxUiTexts::resetInstance();
    }
    void TearDown() override { MoxUiTexts::resetInstance(); }
};

TEST_P(SupportTexts, ComeFromTheInstrumentSettings) {
    TempRoot root;
    // A null leaves the root without a settings file at all, which is a different case from a file
    // that lacks the two keys.
    if (GetParam().conf != nullptr) root.writeConf(GetParam().conf);
    MoxUiTexts::install();
    expectSupportTexts(GetParam().web, GetParam().phone);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SupportTexts,
    ::testing::Values(
        SupportCase{"Set", "support_web = www.example.org/support\nsupport_phone = +00 12 3456 7890\n",
                    u"www.example.org/support", u"+00 12 3456 7890"},
        SupportCase{"Utf8", "support_web = www.exempel.se/hj\xc3\xa4lp\nsupport_phone = 0800 \xe2\x80\x93 123\n",
                    u"www.exempel.se/hj\u00e4lp", u"0800 \u2013 123"},
        // An instrument provisioned before the settings existed.
        SupportCase{"NoSettings", "rm_password = x\n", u"your supplier's web site",
                    u"your supplier's telephone number"},
        SupportCase{"NoFile", nullptr, u"your supplier's web site", u"your supplier's telephone number"},
        SupportCase{"Empty", "support_web =\nsupport_phone = \n", u"your supplier's web site",
                    u"your supplier's telephone number"},
        SupportCase{"NotUtf8", "support_web = www.\xff.org\nsupport_phone = 01\n", u"your supplier's web site", u"01"}),
    [](const ::testing::TestParamInfo<SupportCase>& info) { return std::string(info.param.name); });

TEST_F(UiTexts, SupportSettingsFromTheEnvironmentComeFirst) {
    TempRoot root;
    // Both keys are in the file but only the web address is in the environment, so the number 1
    // shows that the variable replaces its own key and not the whole file.
    root.writeConf("support_web = from.file\nsupport_phone = 1\n");
    ::setenv("MOX_SUPPORT_WEB", "from.environment", 1);
    MoxUiTexts::install();
    expectSupportTexts(u"from.environment", u"1");
}

}  // namespace
}  // namespace textstest
