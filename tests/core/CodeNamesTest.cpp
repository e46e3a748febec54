// The names of the error numbers (core/ErrorTable.def) and of the UI text ids
// (generated from ui/texts/english.txt): one name a number, no name twice,
// and the numbers the code used before it had names still under them, since
// logs, databases and peers keep the numbers. The text generator refuses an
// English file where a text's name would be another's.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/ErrorNumbers.h"
#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"
#include "ui/texts/MoxUiTextData.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

bool isIdentifier(const std::string& name) {
    if (name.empty() || std::isupper(static_cast<unsigned char>(name[0])) == 0) return false;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) return false;
    return true;
}

TEST(CodeNames, EveryErrorNumberHasOneNameOfItsOwn) {
    std::map<std::string, int> seen;
    for (int e = 0; e < MOX_ERROR_COUNT; ++e) {
        const char* name = getErrorName(e);
        ASSERT_NE(name, nullptr) << e;
        EXPECT_TRUE(isIdentifier(name)) << e << " " << name;
        auto [it, fresh] = seen.emplace(name, e);
        EXPECT_TRUE(fresh) << name << " names " << it->second << " and " << e;
    }
    for (int outside : {-1, static_cast<int>(MOX_ERROR_COUNT), 1000})
        EXPECT_EQ(getErrorName(outside), nullptr) << outside;
}

TEST(CodeNames, ErrorNamesKeepTheNumbersTheCodeUsed) {
    struct Case {
        int named;
        int number;
        const char* name;
    } cases[] = {
        {err::NoError, 0, "NoError"},
        {err::UserAborted, 36, "UserAborted"},
        {err::FeatureDisabled, 39, "FeatureDisabled"},
        {err::RelaySet, 41, "RelaySet"},
        {err::HazardousRelay, 43, "HazardousRelay"},
        {err::ShortCircuit, 65, "ShortCircuit"},
        {err::OpenCircuit, 66, "OpenCircuit"},
        {err::InvalidArgs, 78, "InvalidArgs"},
        {err::RcdTimeout, 80, "RcdTimeout"},
        {err::DbParam, 102, "DbParam"},
        {err::DbOperation, 108, "DbOperation"},
        {err::PolarityRelayStuck, 132, "PolarityRelayStuck"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.named, c.number) << c.name;
        EXPECT_STREQ(getErrorName(c.number), c.name) << c.number;
    }
    // Plain ints: a function returning int returns the name as it is.
    auto fails = []() -> int { return err::UserAborted; };
    EXPECT_EQ(fails(), 36);
}

TEST(CodeNames, EveryTextIdHasOneNameOfItsOwn) {
    std::map<std::string, int> seen;
    for (int id = 0; id < moxuitext::kTexts; ++id) {
        const char* name = moxuitext::kTextNames[id];
        ASSERT_NE(name, nullptr) << id;
        EXPECT_TRUE(isIdentifier(name)) << id << " " << name;
        auto [it, fresh] = seen.emplace(name, id);
        EXPECT_TRUE(fresh) << name << " names " << it->second << " and " << id;
    }
}

TEST(CodeNames, TextNamesKeepTheIdsTheCodeUsed) {
    struct Case {
        int named;
        int id;
        const char* name;
    } cases[] = {
        {txt::N110VAppliance, 0, "N110VAppliance"},                   // a leading digit
        {txt::PressTestToContinueEsc, 15, "PressTestToContinueEsc"},  // five words
        {txt::UserAborted, 118, "UserAborted"},
        {txt::Space, 360, "Space"},              // no word: named in the file
        {txt::Location353, 353, "Location353"},  // the same text as 329: named in the file
        {txt::Location, 329, "Location"},
        {txt::F1023, 1023, "F1023"},  // the same text as 992
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.named, c.id) << c.name;
        EXPECT_STREQ(moxuitext::kTextNames[c.id], c.name) << c.id;
    }
}

// The generator on an English file of 1024 texts where `lines` replace the
// first ones: its exit status, its message in `out`, the header in `header`.
int generate(const std::map<int, std::string>& lines, std::string* out, std::string* header) {
    const std::string scratch = testsupport::makeScratchDir("textnames");
    {
        std::ofstream english(scratch + "/english.txt");
        for (int id = 0; id < moxuitext::kTexts; ++id) {
            auto it = lines.find(id);
            english << (it != lines.end() ? it->second : std::to_string(id) + " \"Text " + std::to_string(id) + "\"")
                    << "\n";
        }
        std::ofstream other(scratch + "/other.txt");
        other << "1 \"Ein Text\"\n";
    }
    std::string cmd = testsupport::binDir() + "/mox_uitextgen --ids '" + scratch + "/ids.h' '" + scratch +
                      "/tables.cpp' '" + scratch + "/english.txt'";
    for (int l = 1; l < 6; ++l) cmd += " '" + scratch + "/other.txt'";
    const int status = testsupport::runCommand(cmd, out);
    std::ifstream in(scratch + "/ids.h");
    header->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return status;
}

TEST(CodeNames, TextGeneratorNamesEachIdOrStopsTheBuild) {
    struct Case {
        const char* what;
        std::map<int, std::string> lines;
        int status;
        const char* expect;  // in the message when it fails, in the header when not
    } cases[] = {
        {"derived", {{0, "0 \"Press TEST to continue, Esc to abort.\""}}, 0, "PressTestToContinueEsc = 0,"},
        {"digit and ohm", {{1, "1 \"100K\xe2\x84\xa6 Test Load\""}}, 0, "N100KOhmTestLoad = 1,"},
        {"given", {{2, "2 Blank \" \""}}, 0, "Blank = 2,"},
        {"same text twice",
         {{3, "3 \"Location\""}, {4, "4 \"Location\""}},
         1,
         "text 4 would be named Location, text 3's name; give it one"},
        {"same text, named", {{3, "3 \"Location\""}, {4, "4 ClientLocation \"Location\""}}, 0, "ClientLocation = 4,"},
        {"no word", {{5, "5 \" \""}}, 1, "text 5 gives no name"},
        {"name given twice", {{6, "6 Same \"A\""}, {7, "7 Same \"B\""}}, 1, "the name Same is text 6's already"},
        {"derived is a given one",
         {{8, "8 Other \"X\""}, {9, "9 \"Other\""}},
         1,
         "text 9 would be named Other, text 8's name"},
        {"not a name", {{10, "10 lower \"x\""}}, 1, "must be letters and digits, starting with a capital"},
    };
    for (const Case& c : cases) {
        std::string out, header;
        EXPECT_EQ(generate(c.lines, &out, &header), c.status) << c.what << ": " << out;
        const std::string& where = c.status == 0 ? header : out;
        EXPECT_NE(where.find(c.expect), std::string::npos) << c.what << ": " << out << header.substr(0, 400);
    }
}

}  // namespace
