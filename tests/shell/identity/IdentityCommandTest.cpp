// The identity command on an instrument root: the listing read from a
// provisioned root, every option written and kept, the usage, and the file
// left whole when its version is another, when it cannot be read, and kept
// beside its new self when it is no identification database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "shell/identity/IdentityCommand.h"
#include "tests/shell/identity/ShellRoot.h"
#include "tests/support/CaseName.h"

namespace {

using shelltest::Output;

// Runs the identity command against a scratch instrument root and compares its printed text, the
// rows in the SQLite file and the file's raw bytes with what is expected. Expected values sit in
// an Identity map: listing() turns one into the command's output and rowsText() into the stored
// rows, so a single map drives both checks. A test first prepares the root with provision() or
// settingsOnly(), then puts a database there if it needs one, then calls identity(). The order of
// kRows is the order in which rows are inserted and expected back.
const char* const kRows[] = {"ModelVariant",   "SerialNumber", "WorkingSupplyVoltage", "WorkingSupplyFrequency",
                             "TestSocket110V", "KeypadType",   "SchukoFitted",         "RCD",
                             "RelayFitted",    "RelayDefault", "TwinSocket",           "MultiLeak",
                             "PECheckDefault"};

using Identity = std::map<std::string, std::string>;

// What the factory of these tests writes.
Identity seeded() {
    // Differs from defaults() in ModelVariant, SerialNumber and RCD, so an update that resets rows
    // instead of keeping them shows up in those three.
    return {{"ModelVariant", "Velmor 400"},
            {"SerialNumber", "SN-0042"},
            {"WorkingSupplyVoltage", "230"},
            {"WorkingSupplyFrequency", "50"},
            {"TestSocket110V", "0"},
            {"KeypadType", "UK"},
            {"SchukoFitted", "0"},
            {"RCD", "1"},
            {"RelayFitted", "0"},
            {"RelayDefault", "0"},
            {"TwinSocket", "0"},
            {"MultiLeak", "0"},
            {"PECheckDefault", "0"}};
}

// The rows expected in a file the command makes anew, before its options are laid over them.
Identity defaults() {
    return {{"ModelVariant", "Ambrel"},
            {"SerialNumber", ""},
            {"WorkingSupplyVoltage", "230"},
            {"WorkingSupplyFrequency", "50"},
            {"TestSocket110V", "0"},
            {"KeypadType", "UK"},
            {"SchukoFitted", "0"},
            {"RCD", "0"},
            {"RelayFitted", "0"},
            {"RelayDefault", "0"},
            {"TwinSocket", "0"},
            {"MultiLeak", "0"},
            {"PECheckDefault", "0"}};
}

// The 14 lines of the listing for stored values.
std::string listing(const Identity& v, const std::string& version = "1.4") {
    // Just the text "1" counts as set. at() throws for a missing name, so a map given to listing()
    // needs all 13 rows.
    auto yes = [&](const char* k) { return v.at(k) == "1" ? "Yes" : "No"; };
    // The same test with other words. TwinSocket uses this one although its label says fitted.
    auto on = [&](const char* k) { return v.at(k) == "1" ? "On" : "Off"; };
    // Labels are padded to 25 characters so the values line up. The order is not that of kRows:
    // here KeypadType and SchukoFitted come before TestSocket110V, so a loop over kRows would not
    // give this text.
    return "Database Version:        " + version + "\n" + "Model:                   " + v.at("ModelVariant") + "\n" +
           "Serial Number:           " + v.at("SerialNumber") + "\n" +
           "Supply Voltage:          " + v.at("WorkingSupplyVoltage") + "\n" +
           "Supply Frequency:        " + v.at("WorkingSupplyFrequency") + "\n" +
           "Keypad Type:             " + v.at("KeypadType") + "\n" + "Schuko Fitted:           " + yes("SchukoFitted") +
           "\n" + "Test Socket 110V Fitted: " + yes("TestSocket110V") + "\n" +
           "RCD Fitted:              " + yes("RCD") + "\n" + "Reverse Leakage:         " + yes("RelayFitted") + "\n" +
           "Reverse Leakage Default: " + on("RelayDefault") + "\n" + "Twin Socket fitted:      " + on("TwinSocket") +
           "\n" + "Multiple leakage tests:  " + on("MultiLeak") + "\n" +
           "PE Check Default:        " + on("PECheckDefault") + "\n";
}

// `how` is "read" or "written". The second line end makes the empty line between this message and
// the listing.
std::string okLine(const char* how) {
    return std::string("identity: /config/mox_identification.db ") + how + " OK\n\n";
}

// Reaches the database directly on the host through sqliteQuery, so the checks of stored rows do
// not rely on the command being tested.
class Identity_ : public shelltest::ShellRoot {
protected:
    // The host path, with the scratch root in front; the command's messages show the path without
    // it.
    std::string dbFile() const { return hostFile("/config/mox_identification.db"); }

    // The file as the factory makes it, with `version` in its Schema.
    void seed(const Identity& values, const std::string& version = "1.4") {
        // Values are pasted between single quotes as they are, so a seeded value must not hold a
        // quote itself. kQuote therefore reaches the file through the command and not through
        // here.
        std::string sql =
            "CREATE TABLE Identification(Name TEXT, Value TEXT);CREATE TABLE Schema (Name TEXT, Value TEXT);"
            "INSERT INTO Schema VALUES ('Database','identification');INSERT INTO Schema VALUES ('Version','" +
            version + "');";
        // Inserted in kRows order because storedRows() does not sort and its text is compared
        // whole with rowsText().
        for (const char* r : kRows)
            sql += std::string("INSERT INTO Identification VALUES ('") + r + "','" + values.at(r) + "');";
        std::string out = testsupport::sqliteQuery(dbFile(), sql);
        // None of these statements yields a row, so the output should be empty. A failure here
        // leaves seed() but not the test that called it.
        ASSERT_EQ(out, "") << out;
    }

    // The stored rows, in the file's order, as "Name|Value" lines.
    std::string storedRows() { return testsupport::sqliteQuery(dbFile(), "SELECT Name, Value FROM Identification;"); }
    static std::string rowsText(const Identity& v) {
        std::string s;
        // Walks kRows because the map iterates in key order and would put KeypadType first. For
        // seeded() the first line is "ModelVariant|Velmor 400".
        for (const char* r : kRows) s += std::string(r) + "|" + v.at(r) + "\n";
        return s;
    }

    Output identity(std::vector<std::string> words) {
        // The command's name takes the place of argv[0], so an empty list still gives an argc of
        // 1. The list is a copy, and the caller's words stay as they were.
        words.insert(words.begin(), "identity");
        return run(identity::identityCommand, words);
    }
};

TEST_F(Identity_, StatusOnAProvisionedRootListsTheFileAndWritesNothing) {
    provision();
    // The expected values are read from the provisioned file itself, so the test does not depend
    // on what the factory writes there.
    Identity stored;
    for (const char* r : kRows) {
        std::string v = testsupport::sqliteQuery(
            dbFile(), std::string("SELECT Value FROM Identification WHERE Name = '") + r + "';");
        // Cuts the line end that closes the row in the query's output.
        stored[r] = v.substr(0, v.find('\n'));
    }
    const std::string before = readFile("/config/mox_identification.db");
    Output o = identity({"-STATUS"});
    EXPECT_EQ(o.rc, 0);
    // listing() is called with its default version, so the provisioned file has to carry schema
    // 1.4 as well.
    EXPECT_EQ(o.out, okLine("read") + listing(stored));
    EXPECT_EQ(readFile("/config/mox_identification.db"), before);
    EXPECT_TRUE(vfs::isReadOnly("/config"));
    // The file system's root password never shows.
    std::string password = testsupport::readAll(root + "/instrument.conf");
    // 19 is the length of "fs_root_password = ", which leaves the text starting at the value; the
    // next step cuts it at the line end.
    password = password.substr(password.find("fs_root_password = ") + 19);
    password = password.substr(0, password.find('\n'));
    // An empty text is found at position 0 of any string, so the search below would fail without
    // having shown a leak.
    ASSERT_FALSE(password.empty());
    EXPECT_EQ(o.out.find(password), std::string::npos);
}

// One command line with the rows it should alter. Rows not named in `changes` are expected to keep
// their seeded value.
struct UpdateCase {
    const char* name;
    std::vector<std::string> words;
    Identity changes;  // rows that differ from the seeded file afterwards
};

// Joins the database helpers with the case parameter, so one test body serves the whole table of
// options.
class IdentityUpdate : public Identity_, public ::testing::WithParamInterface<UpdateCase> {};

// Each option rewrites all 13 rows, its own changed, every other one kept.
TEST_P(IdentityUpdate, OptionChangesItsRowAndKeepsTheOthers) {
    // The password has to be there for the write to succeed;
    // WithoutTheRootPasswordNothingIsWritten shows the other side.
    settingsOnly(true);
    seed(seeded());
    Identity expected = seeded();
    // Lays the changes over the seeded rows. For "several" that replaces SerialNumber, RCD and
    // KeypadType and leaves ten rows as seeded.
    for (const auto& [k, v] : GetParam().changes) expected[k] = v;
    Output o = identity(GetParam().words);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out, okLine("written") + listing(expected));
    // Compared as one text, so a rewrite that loses, doubles or reorders a row fails too.
    EXPECT_EQ(storedRows(), rowsText(expected));
    EXPECT_TRUE(vfs::isReadOnly("/config"));
}

// 26 capitals and 19 small letters make 45. Cut at 40 it keeps 14 of the small letters and ends in
// "n".
const std::string k45 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrs";
// Pasted unescaped into a statement, the quote would end the text literal and the rest would run
// as SQL. The case expects it back character for character.
const std::string kQuote = "O'Brien'); DROP TABLE Schema;--";

// The cases pin down how words are converted. 0x3C is 3 * 16 + 12 = 60, and a text that is no
// number is stored as 0. Flags take yes, on and true in the letter cases tried, while "1" counts
// as false. The RCD case works because the seeded value is 1, so the 0 is a visible change.
INSTANTIATE_TEST_SUITE_P(
    Options, IdentityUpdate,
    ::testing::Values(UpdateCase{"model", {"-model", "Velmor 600"}, {{"ModelVariant", "Velmor 600"}}},
                      UpdateCase{"model_cut_at_40", {"-model", k45}, {{"ModelVariant", k45.substr(0, 40)}}},
                      UpdateCase{"serno", {"-serno", "12345"}, {{"SerialNumber", "12345"}}},
                      UpdateCase{"serno_quotes_stored_as_typed", {"-serno", kQuote}, {{"SerialNumber", kQuote}}},
                      UpdateCase{"volt_any_case", {"-VOLT", "110"}, {{"WorkingSupplyVoltage", "110"}}},
                      UpdateCase{"freq_hex", {"-freq", "0x3C"}, {{"WorkingSupplyFrequency", "60"}}},
                      UpdateCase{"freq_not_a_number", {"-freq", "fast"}, {{"WorkingSupplyFrequency", "0"}}},
                      UpdateCase{"keypad", {"-keypad", "AZERTY"}, {{"KeypadType", "AZERTY"}}},
                      UpdateCase{"schuko_YES", {"-schuko", "YES"}, {{"SchukoFitted", "1"}}},
                      UpdateCase{"schuko_On", {"-schuko", "On"}, {{"SchukoFitted", "1"}}},
                      UpdateCase{"schuko_true", {"-schuko", "true"}, {{"SchukoFitted", "1"}}},
                      UpdateCase{"rcd_1_is_false", {"-rcd", "1"}, {{"RCD", "0"}}},
                      UpdateCase{"socket110", {"-110vsocket", "yes"}, {{"TestSocket110V", "1"}}},
                      UpdateCase{"revLeak", {"-revLeak", "on"}, {{"RelayFitted", "1"}}},
                      UpdateCase{"revLeakDefault", {"-revLeakDefault", "on"}, {{"RelayDefault", "1"}}},
                      UpdateCase{"twinSocket", {"-twinSocket", "true"}, {{"TwinSocket", "1"}}},
                      UpdateCase{"multiLeak", {"-multiLeak", "true"}, {{"MultiLeak", "1"}}},
                      UpdateCase{"PECheckDefault", {"-PECheckDefault", "on"}, {{"PECheckDefault", "1"}}},
                      UpdateCase{"several",
                                 {"-serno", "A1", "-rcd", "no", "-keypad", "INT"},
                                 {{"SerialNumber", "A1"}, {"RCD", "0"}, {"KeypadType", "INT"}}}),
    testsupport::CaseName{});

TEST_F(Identity_, UsageForNoWordsHelpAndWordsNotKnown) {
    settingsOnly(true);
    seed(seeded());
    const std::string before = readFile("/config/mox_identification.db");
    // `first` is the complaint expected ahead of the usage, empty where the usage comes alone. An
    // option without its value, as in "-model", is reported like an unknown one.
    struct Case {
        std::vector<std::string> words;
        std::string first;
    } cases[] = {{{}, ""},
                 {{"-help"}, ""},
                 {{"-model"}, "identity: arg -model not recognised\n"},
                 {{"-serno", "1", "-bogus", "2"}, "identity: arg -bogus not recognised\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Output o = identity(c.words);
        // Usage gives 1, unlike a failed read or write, which other tests here expect to return 0.
        EXPECT_EQ(o.rc, 1);
        EXPECT_EQ(o.out.substr(0, c.first.size()), c.first);
        // 28 is the length of the text compared. Starting at the end of the complaint, it shows
        // that the usage follows directly.
        EXPECT_EQ(o.out.substr(c.first.size(), 28), "Usage: identity [-help][-sta");
        EXPECT_NE(o.out.find("\t[-PECheckDefault <true/false>]\n"), std::string::npos);
    }
    // One case has a valid -serno ahead of the unknown word, so this also shows that nothing is
    // written before all the words are accepted.
    EXPECT_EQ(readFile("/config/mox_identification.db"), before);
}

// A version this command does not write is the main application's to
// upgrade: neither an update nor -status touches the file.
TEST_F(Identity_, AnotherSchemaVersionIsLeftWhole) {
    settingsOnly(true);
    // Two older versions and a newer one: the check is for exactly 1.4, not for a lowest version.
    for (const char* version : {"1.3", "1.0", "2.0"}) {
        SCOPED_TRACE(version);
        // seed() creates its tables outright, which would fail on the file left by the round
        // before.
        std::filesystem::remove(dbFile());
        seed(seeded(), version);
        const std::string before = readFile("/config/mox_identification.db");
        Output update = identity({"-serno", "NEW"});
        // The refusal shows in the text and not in the return code, which stays 0.
        EXPECT_EQ(update.rc, 0);
        EXPECT_NE(update.out.find(std::string("Identity database version ") + version + " is not 1.4"),
                  std::string::npos)
            << update.out;
        EXPECT_NE(update.out.find("identity: Error writing to /config/mox_identification.db\n"), std::string::npos);
        Output status = identity({"-status"});
        EXPECT_NE(status.out.find("identity: Error reading from /config/mox_identification.db\n"), std::string::npos);
        EXPECT_EQ(readFile("/config/mox_identification.db"), before);
        EXPECT_TRUE(vfs::isReadOnly("/config"));
    }
    // The first layout, before the Schema table.
    std::filesystem::remove(dbFile());
    // The second table layout has no version row to read at all, yet the update must refuse it in
    // the same way.
    testsupport::sqliteQuery(dbFile(),
                             "CREATE TABLE InstrumentIdentificationTable(ModelVariant TEXT, SerialNumber TEXT);"
                             "INSERT INTO InstrumentIdentificationTable VALUES ('Velmor 400', 'OLD-1');");
    const std::string before = readFile("/config/mox_identification.db");
    Output o = identity({"-serno", "NEW"});
    // This layout is reported as version 0.0 and so counts as another version, not as an invalid
    // file. That is why no .bad copy may appear, while a database holding just an unrelated table
    // is replaced.
    EXPECT_NE(o.out.find("version 0.0 is not 1.4"), std::string::npos) << o.out;
    EXPECT_EQ(readFile("/config/mox_identification.db"), before);
    EXPECT_FALSE(exists("/config/mox_identification.db.bad"));
}

// The main application holds the file: the read fails busy, and the file is
// neither deleted nor made anew.
TEST_F(Identity_, ABusyFileIsNotDeleted) {
    settingsOnly(true);
    seed(seeded());
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(dbFile().c_str(), &holder), SQLITE_OK);
    // EXCLUSIVE takes the lock at once instead of at the first write, so the command's own
    // connection finds the file busy.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    for (const char* word : {"-serno", "-status"}) {
        SCOPED_TRACE(word);
        std::vector<std::string> words{word};
        // -serno needs a value; without one the command would print its usage and not get as far
        // as the file.
        if (std::string(word) == "-serno") words.push_back("NEW");
        Output o = identity(words);
        EXPECT_EQ(o.rc, 0);
        EXPECT_NE(o.out.find("Identity database could not be read"), std::string::npos) << o.out;
        // "Invalid database" is what the command prints when it replaces a file, so its absence
        // shows that busy is told apart from broken.
        EXPECT_EQ(o.out.find("Invalid database"), std::string::npos) << o.out;
        // Stops before "writing" or "reading", so the one check fits both words.
        EXPECT_NE(o.out.find("identity: Error "), std::string::npos);
    }
    // The lock must go before storedRows(), whose query would otherwise meet it too.
    sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(storedRows(), rowsText(seeded()));
    EXPECT_FALSE(exists("/config/mox_identification.db.bad"));
}

// Only a file that is no database or lacks the tables is made anew, from the
// defaults and the options; its old bytes stay beside it. -status changes
// nothing even then.
TEST_F(Identity_, AFileThatIsNoIdentityIsMadeAnewAndKept) {
    // The password is present, so the command is able to replace the file.
    settingsOnly(true);
    struct Case {
        const char* name;
        std::string content;  // "" = no file
        bool keptCopy;
    } cases[] = {{"missing", "", false},
                 {"foreign_text", "hello, this is no database\n", true},
                 {"database_without_tables", "", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dbFile());
        // The copy kept in one round would otherwise still be there in the next and hide whether
        // that round made its own.
        std::filesystem::remove(dbFile() + ".bad");
        // Chosen by name because `content` is empty here as well, and a real database has to be
        // made through SQLite.
        if (std::string(c.name) == "database_without_tables") {
            testsupport::sqliteQuery(dbFile(), "CREATE TABLE Other(x TEXT);INSERT INTO Other VALUES ('keep me');");
        } else if (!c.content.empty()) {
            writeFile("/config/mox_identification.db", c.content);
        }
        const bool existed = exists("/config/mox_identification.db");
        const std::string before = existed ? readFile("/config/mox_identification.db") : "";

        // Runs before the update, which replaces the very file that -status has to leave alone.
        Output status = identity({"-status"});
        EXPECT_NE(status.out.find("identity: Error reading from"), std::string::npos) << status.out;
        // Covers the missing file too: opening a database with SQLite's defaults can create it,
        // and -status must not.
        EXPECT_EQ(exists("/config/mox_identification.db"), existed);
        if (existed) {
            EXPECT_EQ(readFile("/config/mox_identification.db"), before);
        }

        Output o = identity({"-serno", "X9"});
        Identity expected = defaults();
        // The option is laid over the defaults; the other twelve rows come from defaults() and
        // nothing is taken from the old file.
        expected["SerialNumber"] = "X9";
        EXPECT_EQ(o.out,
                  "identity: Invalid database, creating new database...\n" + okLine("written") + listing(expected));
        EXPECT_EQ(storedRows(), rowsText(expected));
        // The new file must carry version 1.4, or the command would refuse it on its next run.
        EXPECT_EQ(testsupport::sqliteQuery(dbFile(), "SELECT Name, Value FROM Schema;"),
                  "Database|identification\nVersion|1.4\n");
        EXPECT_EQ(exists("/config/mox_identification.db.bad"), c.keptCopy);
        if (c.keptCopy) {
            // Compared byte for byte with the file as it was before either command ran.
            EXPECT_EQ(readFile("/config/mox_identification.db.bad"), before);
        }
        EXPECT_TRUE(vfs::isReadOnly("/config"));
    }
}

// Without the instrument's file-system password nothing is mounted and
// nothing written.
TEST_F(Identity_, WithoutTheRootPasswordNothingIsWritten) {
    settingsOnly(false);
    // Written directly on the host, so seeding works without the password that the command lacks.
    seed(seeded());
    const std::string before = readFile("/config/mox_identification.db");
    Output o = identity({"-serno", "NEW"});
    EXPECT_EQ(o.rc, 0);
    EXPECT_NE(o.out.find("identity: Error writing to /config/mox_identification.db\n"), std::string::npos) << o.out;
    EXPECT_EQ(readFile("/config/mox_identification.db"), before);
}

}  // namespace
