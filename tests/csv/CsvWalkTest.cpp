// The walk through the results: blocks of 100 and their boundaries, results
// without individual results anywhere, blocks with many individual results,
// every test group and client however many, what a run saves, keys at and
// beyond the 32 bits of the records, and the failures that end an export
// with 4 (a write refused at the header or at a later line among them).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "control/usb/MoxCsvExport.h"
#include "core/MoxString.h"
#include "flows/velmor/MoxTestResultRecord.h"
#include "platform/vfs/Vfs.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxFileSystemMounter.h"
#include "tests/csv/CsvFixture.h"
#include "tests/support/CaseName.h"
#include "tests/support/Command.h"

namespace csvtest {
namespace {

// One set of stored results for BlockTest. `bare` is a plain function pointer, so the lambdas
// given for it below cannot capture anything; the result's number and the count come in as
// arguments instead.
struct Blocks {
    std::string name;
    int count;
    // Whether result i (1..count) has no individual results.
    bool (*bare)(int i, int count);
};

// Stands for `bare` in the sets where every result has individual results.
bool none(int, int) {
    return false;
}

class BlockTest : public CsvTest, public ::testing::WithParamInterface<Blocks> {};

// Stores the results, then their individual rows in the opposite order, and compares line i - 1
// with result i. Each cell's text carries the number of its result, so a line that took a
// neighbour's rows, or a result skipped or repeated at a block's edge, shows itself.
TEST_P(BlockTest, EveryResultOnceInOrderWithItsOwnTests) {
    const Blocks& p = GetParam();
    standardRecords();
    // Keys with gaps, and the individual rows stored from the last result to
    // the first: lines follow the keys and find their rows by key.
    auto key = [](int i) { return 3 * i + 5; };
    // The keys run 8, 11, 14 and so on. With 101 results the hundredth has key 305 and the last
    // 308, so a walk that counted keys instead of results would split the blocks in the wrong
    // place.
    for (int i = 1; i <= p.count; ++i) {
        Result r;
        r.index = key(i);
        r.notes = "R" + std::to_string(i);
        add(r);
    }
    for (int i = p.count; i >= 1; --i) {
        if (p.bare(i, p.count)) continue;
        // Kind 3, the continuity, is stored before kind 2, the bond: the column has to follow from
        // the kind, not from the order of storing.
        addTest(key(i), {3, "c" + std::to_string(i), 1, 2, 1, 0.5});
        addTest(key(i), {2, "b" + std::to_string(i), 1, 1, 1, 0.1});
        // Every third result with tests has a second bond row, whose number 2 sends it to the
        // second bond column. Result 3 gets "b3" and "b3.2", result 4 just "b4".
        if (i % 3 == 0) addTest(key(i), {2, "b" + std::to_string(i) + ".2", 2, 1, 1, 0.1});
    }
    const Table got = lines();
    // An ASSERT, because the loop below indexes `got` up to the count and would read past its end
    // if lines were lacking.
    ASSERT_EQ(got.size(), static_cast<size_t>(p.count));
    const int notes = column("User Notes"), bond = column("Bond Measurement 1 (R)"),
              bond2 = column("Bond Measurement 2 (R)"), continuity = column("Continuity Measurement 1 (R)");
    for (int i = 1; i <= p.count; ++i) {
        const std::vector<std::string>& line = got[i - 1];
        SCOPED_TRACE("result " + std::to_string(i));
        EXPECT_EQ(line[notes], "R" + std::to_string(i));
        const bool bare = p.bare(i, p.count);
        EXPECT_EQ(line[bond], bare ? "" : "b" + std::to_string(i));
        // The || binds tighter than the ?:, so a bare result is expected empty even when its
        // number divides by 3, as 21 does in the set with every seventh bare.
        EXPECT_EQ(line[bond2], bare || i % 3 != 0 ? "" : "b" + std::to_string(i) + ".2");
        EXPECT_EQ(line[continuity], bare ? "" : "c" + std::to_string(i));
    }
}

// The sizes lie around the block of 100: one short of it, exactly full, one over, and two full
// blocks with a half one. In the set of 101 with the last two bare, result 100 ends the first
// block and result 101 is alone in the second, so that whole block has no individual rows. In the
// last but one set, results 248 to 250 are bare besides the multiples of 7.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BlockTest,
    ::testing::Values(Blocks{"one result", 1, none}, Blocks{"one bare result", 1, [](int, int) { return true; }},
                      Blocks{"99 results", 99, none}, Blocks{"100 results", 100, none},
                      Blocks{"101 results", 101, none}, Blocks{"250 results", 250, none},
                      Blocks{"100 with bare ones first in the middle and last", 100,
                             [](int i, int) { return i == 1 || i == 50 || i == 100; }},
                      Blocks{"101 with the last two bare", 101, [](int i, int) { return i >= 100; }},
                      Blocks{"250 with every seventh bare and the last three", 250,
                             [](int i, int n) { return i % 7 == 0 || i > n - 3; }},
                      Blocks{"250 all bare", 250, [](int, int) { return true; }}),
    testsupport::CaseName());

// Each of the 100 results gets ten bond and ten continuity rows, stored alternately, so one full
// block has 2000 rows to share out among its lines.
TEST_F(CsvTest, ABlockOf100ResultsWith2000IndividualResults) {
    standardRecords();
    for (int i = 1; i <= 100; ++i) {
        Result r;
        r.notes = "R" + std::to_string(i);
        // n is the row's number and picks its column. The checks below rely on the ten columns of
        // a kind standing side by side: measurement n is at the first column plus n - 1.
        for (int n = 1; n <= 10; ++n) {
            const std::string tag = std::to_string(i) + "." + std::to_string(n);
            r.tests.push_back({2, "b" + tag, n, 1, 1, 0.1});
            r.tests.push_back({3, "c" + tag, n, 2, 1, 0.5});
        }
        add(r);
    }
    const Table got = lines();
    ASSERT_EQ(got.size(), 100u);
    const int bond = column("Bond Measurement 1 (R)"), continuity = column("Continuity Measurement 1 (R)"),
              continuityResults = column("Continuity Result 1");
    for (int i = 1; i <= 100; ++i) {
        SCOPED_TRACE("result " + std::to_string(i));
        EXPECT_EQ(got[i - 1][column("User Notes")], "R" + std::to_string(i));
        for (int n = 1; n <= 10; ++n) {
            const std::string tag = std::to_string(i) + "." + std::to_string(n);
            EXPECT_EQ(got[i - 1][bond + n - 1], "b" + tag);
            EXPECT_EQ(got[i - 1][continuity + n - 1], "c" + tag);
            // The continuity rows were stored with the outcome 2, which the export writes as
            // "Fail".
            EXPECT_EQ(got[i - 1][continuityResults + n - 1], "Fail");
        }
    }
}

// The middle result has 1002 rows. Its bond and RCD come after 1000 polarity rows, so they appear
// only if reading goes on to the last row, and the result after it must then still find its own
// row.
TEST_F(CsvTest, OneResultWithMoreIndividualResultsThanABufferHolds) {
    standardRecords();
    Result before, many, after;
    before.notes = "before";
    before.tests = {{8, "first", 1, 1, 0, 0.0}};
    many.notes = "many";
    // 1000 polarity rows, then the bond and the RCD.
    for (int j = 0; j < 1000; ++j) many.tests.push_back({8, "p" + std::to_string(j), 1, 1, 0, 0.0});
    many.tests.push_back({2, "bond", 1, 1, 1, 0.1});
    many.tests.push_back({9, "rcd", 1, 1, 1, 40.0});
    after.notes = "after";
    after.tests = {{8, "last", 1, 2, 0, 0.0}};
    add(before);
    add(many);
    add(after);
    const Table got = lines();
    ASSERT_EQ(got.size(), 3u);
    const int polarity = column("Polarity Test ");
    EXPECT_EQ(got[0][polarity], "first");
    // All 1000 polarity rows have number 1 and compete for one cell; the first one stored is the
    // one shown.
    EXPECT_EQ(got[1][polarity], "p0");
    EXPECT_EQ(got[1][column("Bond Measurement 1 (R)")], "bond");
    EXPECT_EQ(got[1][column("RCD Measurement")], "rcd");
    EXPECT_EQ(got[2][polarity], "last");
    EXPECT_EQ(got[2][column("Polarity Result")], "Fail");
}

TEST_F(CsvTest, EveryTestGroupAndClientIsFoundBeyondTheFirst100) {
    // 150 groups and 150 clients, each client with a location and an asset of
    // its own group; results for some of them, the last ones included.
    for (int k = 1; k <= 150; ++k) {
        GroupRow g;
        g.index = k;
        g.code = "G" + std::to_string(k);
        add(g);
        ClientRow c;
        // Clients and locations have keys one above those of the asset and the group. Asset 100
        // leads to location 101, named "L100"; an export that used the asset's key for the
        // location would show "L99".
        c.index = k + 1;
        c.name = "C" + std::to_string(k);
        add(c);
        LocationRow l;
        l.index = k + 1;
        l.client = k + 1;
        l.name = "L" + std::to_string(k);
        add(l);
        AssetRow a;
        a.index = k;
        a.id = "A" + std::to_string(k);
        a.location = k + 1;
        a.group = k;
        add(a);
    }
    // Asset 120 comes after 150, so the lines must keep the order of the results, not that of the
    // assets, and the search for a record cannot just move forward.
    const std::vector<int> assets = {1, 100, 101, 150, 120};
    for (int k : assets) {
        Result r;
        r.asset = k;
        add(r);
    }
    const Table got = lines();
    ASSERT_EQ(got.size(), assets.size());
    for (size_t i = 0; i < assets.size(); ++i) {
        const std::string k = std::to_string(assets[i]);
        EXPECT_EQ(got[i][column("Group Code")], "G" + k);
        EXPECT_EQ(got[i][column("Client Name")], "C" + k);
        EXPECT_EQ(got[i][column("Location Name")], "L" + k);
        EXPECT_EQ(got[i][column("Asset ID")], "A" + k);
    }
}

// Here the result is saved by MoxTestResultRecord instead of the fixture's SQL, so the test fails
// if the record's way of storing and the export's way of reading drift apart.
TEST_F(CsvTest, ARunSavedByTheResultRecordIsExportedAsSaved) {
    standardRecords();
    ASSERT_TRUE(flush());
    MoxTestResultRecord record;
    // The code is a set of bits: 0x03 marks the first two items, so case and plug come out as "2"
    // and the lead, whose bit is clear, as "1".
    record.setNextVisualFailureCode(0x03);
    ASSERT_EQ(record.addResult(MoxString(""), 1, 2, 0, 0.0, 1), 0);
    // The last argument is the kind and the one before the limit is the subtype. Bond with subtype
    // 2 gives 25 A, insulation with subtype 1 gives 250 V, and kind 10 fills the leakage columns
    // with the type "Touch".
    ASSERT_EQ(record.addResult(MoxString("0.08"), 1, 1, 2, 0.1, 2), 0);
    ASSERT_EQ(record.addResult(MoxString(">299"), 1, 1, 1, 1.0, 4), 0);
    ASSERT_EQ(record.addResult(MoxString("0.31"), 1, 1, 1, 0.75, 10), 0);
    // The text lands in the notes column and the number in the repair code column, as checked
    // below.
    record.setRepairCode(MoxString("Plug replaced"), 12);
    record.setOverallResult(MoxTestResultRecord::kFailed);
    ASSERT_EQ(record.save(1), 0);
    const Table got = lines();
    ASSERT_EQ(got.size(), 1u);
    const std::vector<std::string>& line = got[0];
    // The target's calendar starts at 2026-01-01 00:00.
    EXPECT_EQ(line[column("Test Date")], "01/01/2026");
    EXPECT_EQ(line[column("Visual Case P/F")], "2");
    EXPECT_EQ(line[column("Visual Plug P/F")], "2");
    EXPECT_EQ(line[column("Visual Lead P/F")], "1");
    EXPECT_EQ(line[column("Visual Check Result")], "Fail");
    EXPECT_EQ(line[column("Bond Test Current (A)")], "25");
    EXPECT_EQ(line[column("Bond Measurement 1 (R)")], "0.08");
    EXPECT_EQ(line[column("Insulation Test Voltage (V)")], "250");
    EXPECT_EQ(line[column("Insulation Measurement (M)")], ">299");
    EXPECT_EQ(line[column("Leakage Test Type")], "Touch");
    EXPECT_EQ(line[column("Leakage Measurement (mA)")], "0.31");
    EXPECT_EQ(line[column("User Notes")], "Plug replaced");
    EXPECT_EQ(line[column("Repair Code")], "12");
    EXPECT_EQ(line[column("Test Overall Status")], "Fail");
}

// ---- keys at and beyond the 32 bits of the records ------------------------------

struct Keys {
    std::string name;
    std::vector<long long> results;  // TestResultIndex of each result (asset 1, notes "k<key>")
    std::string more;                // further SQL
    // The expected return of the export. With anything but 1 the test checks the refusal and does
    // not look at `lines`.
    int result;
    // With 1: each line's notes and first bond measurement, "notes|bond".
    std::vector<std::string> lines;
};
// GoogleTest finds this function through the namespace of its argument, so it must stay beside the
// struct; failures then show the case's name instead of the struct's bytes.
void PrintTo(const Keys& c, std::ostream* os) {
    *os << c.name;
}

class KeyTest : public CsvTest, public ::testing::WithParamInterface<Keys> {};

TEST_P(KeyTest, EveryLineHasItsOwnTestsOrTheExportIsRefused) {
    standardRecords();
    for (long long k : GetParam().results) {
        // Written as SQL with the key in decimal, so that the full 64-bit value reaches the table.
        sql("INSERT INTO TestResult (TestResultIndex, AssetIndex, DateTime, OverallResult, RepairCode, UserNotes, "
            "UserName, LicenceNumber) VALUES (" +
            std::to_string(k) + ", 1, 0, 1, 0, 'k" + std::to_string(k) + "', '', '');");
    }
    // Runs after the inserts, since one case updates the result rows that they made.
    sql(GetParam().more);
    ASSERT_EQ(exportCsv(), GetParam().result) << console();
    const Table got = readBack();
    if (GetParam().result != 1) {
        EXPECT_NE(console().find("FAIL: checkTestResultKeys"), std::string::npos) << console();
        EXPECT_EQ(got.size(), 1u) << "no line before the refusal";
        return;
    }
    // Row 0 is the header, so the lines start at 1. They are expected in ascending order of key,
    // whatever the order of the inserts.
    std::vector<std::string> shown;
    for (size_t i = 1; i < got.size(); ++i)
        shown.push_back(got[i][column("User Notes")] + "|" + got[i][column("Bond Measurement 1 (R)")]);
    EXPECT_EQ(shown, GetParam().lines);
}

// SQL for one passed bond row with number 1. It ends in a semicolon so that several can be joined;
// `measurement` goes in unescaped and must not hold a single quote.
std::string bond(long long key, const std::string& measurement) {
    return "INSERT INTO IndividualTestResult (IndividualTestIndex, Measurement, Number, Result, Subtype, TestLimit, "
           "TestResultIndex, VisualFailureCode) VALUES (2, '" +
           measurement + "', 1, 1, 1, 0.1, " + std::to_string(key) + ", 0);";
}

// In the last case the row's key 4294967297 would become 1 if cut to 32 bits. It belongs to no
// result, so the export succeeds, but result 1 must not show "other".
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTest,
    ::testing::Values(
        // 4294967299 would be read as 3 and show result 3's tests.
        Keys{"a key beyond 32 bits", {1, 2, 4294967299LL}, bond(3, "of-3") + bond(4294967299LL, "mine"), 4, {}},
        // -4294967295 would be read as 1, and the walk would stop there.
        Keys{"a key below 32 bits", {1, -4294967295LL}, "", 4, {}},
        // 4294967297 would be read as asset 1.
        Keys{"an asset key beyond 32 bits", {1}, "UPDATE TestResult SET AssetIndex = 4294967297;", 4, {}},
        Keys{"keys from the least to the greatest of 32 bits",
             {2147483647LL, 1, 0, -5, -2147483648LL},
             bond(-2147483648LL, "least") + bond(2147483647LL, "greatest") + bond(0, "zero"),
             1,
             {"k-2147483648|least", "k-5|", "k0|zero", "k1|", "k2147483647|greatest"}},
        Keys{"an individual result beyond 32 bits of no result", {1}, bond(4294967297LL, "other"), 1, {"k1|"}}),
    testsupport::CaseName());

// ---- failures ---------------------------------------------------------------

struct Missing {
    std::string name;
    std::string breakage;  // SQL that takes away what the second result needs
    std::string log;
};

class MissingRecordTest : public CsvTest, public ::testing::WithParamInterface<Missing> {};

// The second of three results is broken. The third one is whole again, so its absence from the
// file proves that the export stops at the failure instead of skipping the line.
TEST_P(MissingRecordTest, EndsTheExportWith4AfterTheLinesBefore) {
    standardRecords();
    AssetRow second;
    second.index = 2;
    second.id = "A2";
    second.location = 2;
    second.group = 1;
    add(second);
    for (int asset : {1, 2, 1}) {
        Result r;
        r.asset = asset;
        r.notes = "asset " + std::to_string(asset);
        add(r);
    }
    // One breakage names the result by key 2, which relies on the fixture numbering the added
    // results from 1.
    sql(GetParam().breakage);
    EXPECT_EQ(exportCsv(), 4);
    // The added line feed makes the expected text end its log line, so a message that goes on
    // after it does not match.
    EXPECT_NE(console().find(GetParam().log + "\n"), std::string::npos) << console();
    const Table got = readBack();
    ASSERT_EQ(got.size(), 2u) << "the header and the first line stay";
    EXPECT_EQ(got[1][column("User Notes")], "asset 1");
}

// Each case cuts another link on the way from result to asset, then to group or location, then to
// client. The client case adds location 3 so that the location is found and just its client 88 is
// lacking.
INSTANTIATE_TEST_SUITE_P(
    Records, MissingRecordTest,
    ::testing::Values(
        Missing{"asset", "UPDATE TestResult SET AssetIndex = 99 WHERE TestResultIndex = 2;", "FAIL: getAsset (115)"},
        Missing{"test group", "UPDATE Asset SET TestGroupIndex = 77 WHERE AssetIndex = 2;", "FAIL: findTestGroup"},
        Missing{"location", "UPDATE Asset SET LocationIndex = 77 WHERE AssetIndex = 2;", "FAIL: findLocation"},
        Missing{"client",
                "INSERT INTO Location (LocationIndex, ClientIndex, LocationId) VALUES (3, 88, 'L3');"
                "UPDATE Asset SET LocationIndex = 3 WHERE AssetIndex = 2;",
                "FAIL: findClient"}),
    testsupport::CaseName());

TEST_F(CsvTest, AnAssetDatabaseThatCannotBeReadGives4AfterTheHeader) {
    standardRecords();
    add(Result());
    ASSERT_TRUE(flush());
    // The manager's instance is dropped before its file is overwritten, so that the export has to
    // open the database afresh.
    MoxDatabaseManager::resetInstance();
    std::string out;
    // The shell's > empties the file first, so the random bytes are all that is left of the
    // database.
    ASSERT_EQ(testsupport::runCommand("head -c 8192 /dev/urandom > '" + host(kAssetDb) + "'", &out), 0) << out;
    EXPECT_EQ(exportCsv(), 4);
    EXPECT_NE(console().find("FAIL: MoxFileSystemMounter\n"), std::string::npos) << console();
    EXPECT_EQ(readBack().size(), 1u);
}

TEST_F(CsvTest, WithoutTheAssetPartitionNothingIsWritten) {
    standardRecords();
    add(Result());
    ASSERT_TRUE(flush());
    // No log-in to the file system: the partition cannot be mounted.
    MoxDatabaseManager::resetInstance();
    // The manager, the mounter and the vfs are all reset, so that no earlier mount is reused and
    // the export must mount again, this time with an empty password.
    MoxFileSystemMounter::getInstance().reset();
    vfs::reset();
    ::setenv("MOX_FS_ROOT_PASSWORD", "", 1);
    // An EXPECT, not an ASSERT: a failed ASSERT would leave the function before the password is
    // put back, and later tests in the same process would fail as well.
    EXPECT_EQ(exportCsv(), 4);
    ::setenv("MOX_FS_ROOT_PASSWORD", "fs-secret-for-tests", 1);
    // Not even the header is written, unlike when the partition mounts but its database cannot be
    // read.
    EXPECT_EQ(raw(), "");
}

struct Refused {
    std::string name;
    std::string path;  // empty: a pipe that takes pipeBytes and no more
    // Flags for open(); not used for the pipe.
    int flags;
    int pipeBytes;
};
void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.name;
}

class RefusedWriteTest : public CsvTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedWriteTest, Gives4) {
    standardRecords();
    // Lines of about 600 bytes: more than the pipe's room after the header.
    const std::string notes(120, 'n');
    // Forty lines make about 24000 bytes. They must exceed the pipe's capacity, so a larger
    // `pipeBytes` needs more results here.
    for (int i = 0; i < 40; ++i) {
        Result r;
        r.notes = notes;
        r.tests = {{2, "b", 1, 1, 1, 0.1}};
        add(r);
    }
    // MoxCsvExport_write is called directly below, without the fixture's exportCsv, so the records
    // are flushed here first.
    ASSERT_TRUE(flush());
    int fd = -1, readEnd = -1;
    if (GetParam().path.empty()) {
        int p[2];
        // Nobody reads the pipe until the export has returned, so a blocking write would wait
        // forever once it is full; with O_NONBLOCK it fails instead.
        ASSERT_EQ(::pipe2(p, O_NONBLOCK), 0);
        // The read end stays open during the export. Were it closed, the write would raise
        // SIGPIPE, which by default ends the process.
        readEnd = p[0];
        fd = p[1];
        // The kernel may round the size up and returns the real capacity, hence "at least" instead
        // of "equal".
        ASSERT_GE(::fcntl(fd, F_SETPIPE_SZ, GetParam().pipeBytes), GetParam().pipeBytes);
    } else {
        fd = ::open(GetParam().path.c_str(), GetParam().flags);
    }
    ASSERT_GE(fd, 0);
    ::testing::internal::CaptureStdout();
    const int result = MoxCsvExport_write(fd, false);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 4);
    ::close(fd);
    if (readEnd < 0) return;
    // The header went through: a line's write was refused.
    std::string got;
    char buffer[4096];
    // The write end is closed by now, so read() returns 0 after the last byte and the loop ends.
    for (ssize_t n; (n = ::read(readEnd, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    ::close(readEnd);
    // The last title with its CR LF shows that the header is complete, and the notes below that a
    // line followed. Together with the result 4, this places the refusal at a later line.
    EXPECT_NE(got.find("\"Licence Number\"\r\n"), std::string::npos);
    EXPECT_NE(got.find("\"" + notes + "\""), std::string::npos) << "no line went through";
}

// /dev/full refuses every write for lack of space, and a descriptor opened for reading refuses
// them too, so both fail at the first write; the pipe fails after some lines have gone through.
INSTANTIATE_TEST_SUITE_P(Descriptors, RefusedWriteTest,
                         ::testing::Values(Refused{"a full device", "/dev/full", O_WRONLY, 0},
                                           Refused{"a descriptor for reading", "/dev/null", O_RDONLY, 0},
                                           Refused{"a pipe full after a few lines", "", 0, 8192}),
                         testsupport::CaseName());

}  // namespace
}  // namespace csvtest
