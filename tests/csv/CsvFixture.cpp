/*
 * Sets up a simulated instrument for a case, fills its asset database, runs the CSV export and
 * reads the file back. The add() overloads queue SQL in pending_; flush() runs that text through
 * sqlite3, and exportCsv() flushes before it writes. lines() exports, has the file parsed by the
 * Python script SetUp() wrote, checks the header against englishTitles() and returns the records
 * after it. Fields pass from Python to C++ in hex, so commas, quotes and line breaks in them
 * cannot upset the splitting.
 */
#include "tests/csv/CsvFixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "app/MoxHooks.h"
#include "app/MoxPowerDownController.h"
#include "control/usb/MoxCsvExport.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxIdentification.h"
#include "measurement/Calibration.h"
#include "measurement/FuseTest.h"
#include "platform/vfs/Vfs.h"
#include "storage/MoxAssetCache.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxEventLog.h"
#include "storage/MoxFileSystemMounter.h"
#include "storage/MoxLocationTable.h"
#include "storage/MoxUserManager.h"
#include "tests/support/Command.h"
#include "tests/support/TestRoot.h"
#include "ui/texts/MoxUiTexts.h"

namespace csvtest {

namespace {

// The index here is the column number without MultiLeak, 0 to 107; entries 86 to 89 are the
// leakage block that englishTitles() doubles. Titles are compared exactly, so the space at the end
// of "Polarity Test " counts.
const char* const kTitles[] = {
    "MOX Model",
    "MOX Serial Number",
    "Client Name",
    "Client Address 1",
    "Client Address 2",
    "Client Address 3",
    "Client Address 4",
    "Client Postcode",
    "Location Name",
    "Location Address 1",
    "Location Address 2",
    "Location Address 3",
    "Location Address 4",
    "Location Postcode",
    "Group Code",
    "Group Voltage (V)",
    "Group Class",
    "Group Description",
    "Group Extension Lead Flag",
    "Asset ID",
    "Asset Serial Number",
    "Asset Description",
    "Asset Fuse Rating",
    "Asset VA Rating",
    "Asset Room ID",
    "Asset Visual Retest Frequency",
    "Asset Visual Retest Frequency Unit (M/W)",
    "Asset Retest Frequency (M)",
    "Test Date",
    "Test Time",
    "Visual Case P/F",
    "Visual Plug P/F",
    "Visual Lead P/F",
    "Visual Switch P/F",
    "Visual Socket P/F",
    "Visual Environment P/F",
    "Visual Suitability P/F",
    "Visual Other P/F",
    "Visual Check Result",
    "Bond Test Current (A)",
    "Bond Passband (R)",
    "Bond Measurement 1 (R)",
    "Bond Measurement 2 (R)",
    "Bond Measurement 3 (R)",
    "Bond Measurement 4 (R)",
    "Bond Measurement 5 (R)",
    "Bond Measurement 6 (R)",
    "Bond Measurement 7 (R)",
    "Bond Measurement 8 (R)",
    "Bond Measurement 9 (R)",
    "Bond Measurement 10 (R)",
    "Bond Result 1",
    "Bond Result 2",
    "Bond Result 3",
    "Bond Result 4",
    "Bond Result 5",
    "Bond Result 6",
    "Bond Result 7",
    "Bond Result 8",
    "Bond Result 9",
    "Bond Result 10",
    "Continuity Passband (R)",
    "Continuity Measurement 1 (R)",
    "Continuity Measurement 2 (R)",
    "Continuity Measurement 3 (R)",
    "Continuity Measurement 4 (R)",
    "Continuity Measurement 5 (R)",
    "Continuity Measurement 6 (R)",
    "Continuity Measurement 7 (R)",
    "Continuity Measurement 8 (R)",
    "Continuity Measurement 9 (R)",
    "Continuity Measurement 10 (R)",
    "Continuity Result 1",
    "Continuity Result 2",
    "Continuity Result 3",
    "Continuity Result 4",
    "Continuity Result 5",
    "Continuity Result 6",
    "Continuity Result 7",
    "Continuity Result 8",
    "Continuity Result 9",
    "Continuity Result 10",
    "Insulation Test Voltage (V)",
    "Insulation Passband (M)",
    "Insulation Measurement (M)",
    "Insulation Result",
    "Leakage Test Type",
    "Leakage Passband (mA)",
    "Leakage Measurement (mA)",
    "Leakage Result",
    "VA Passband (VA)",
    "VA Measurement (VA)",
    "VA Result",
    "Flash Test Voltage (V)",
    "Flash Passband (mA)",
    "Flash Measurement (mA)",
    "Flash Result",
    "Polarity Test ",
    "Polarity Result",
    "RCD Test Type",
    "RCD Passband",
    "RCD Measurement",
    "RCD Result",
    "User Notes",
    "Repair Code",
    "Tested by",
    "Test Overall Status",
    "Licence Number",
};

}  // namespace

// newline='' keeps StringIO from translating line ends, so a CR or LF inside a quoted field comes
// back as it was written.
const char* csvReaderScript() {
    return R"(import csv, io, sys
data = open(sys.argv[1], 'rb').read()
if not data.startswith(b'\xef\xbb\xbf'):
    print('no byte-order mark')
    sys.exit(3)
text = data[3:].decode('utf-8')
for record in csv.reader(io.StringIO(text, newline=''), strict=True):
    print(' '.join(f.encode('utf-8').hex() or '-' for f in record))
)";
}

std::string fromCsvHex(const std::string& hex) {
    if (hex == "-") return std::string();
    std::string out;
    // Two digits make one byte: "4f4b" gives 0x4f and 0x4b, "OK". The bound i + 1 < size() leaves
    // out an odd last digit and does not wrap for an empty string.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::vector<std::string> englishTitles(bool multiLeak) {
    std::vector<std::string> out;
    for (int c = 0; c < 108; ++c) {
        // With MultiLeak eight titles go in at 86, the whole first group before the second, and 87
        // to 89 match neither branch: 108 - 4 + 8 gives 112.
        const bool leakage = c >= 86 && c < 90;
        if (!leakage || !multiLeak) {
            out.push_back(kTitles[c]);
        } else if (c == 86) {
            for (const char* group : {" 1", " 2"})
                for (int k = 86; k < 90; ++k) out.push_back(std::string(kTitles[k]) + group);
        }
    }
    return out;
}

// The flag must match the export's: "VA Passband (VA)" is column 90 without MultiLeak and 94 with
// it.
int column(const std::string& title, bool multiLeak) {
    const std::vector<std::string> titles = englishTitles(multiLeak);
    for (size_t i = 0; i < titles.size(); ++i) {
        if (titles[i] == title) return static_cast<int>(i);
    }
    // ADD_FAILURE() does not leave the function, so a value has to follow; slice() turns the -1
    // into a marker line.
    ADD_FAILURE() << "no column " << title;
    return -1;
}

// The environment is set before provisioning, which takes values from it, and tzset() puts the new
// TZ into effect. A failed ASSERT ends SetUp() and gtest skips the case's body, but TearDown()
// still runs.
void CsvTest::SetUp() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The test's target writes its own instrument.conf, which provisioning
    // then keeps: the file-system log-in and the PINs take theirs from here.
    ::setenv("MOX_FS_ROOT_PASSWORD", "fs-secret-for-tests", 1);
    ::setenv("MOX_PIN_SALT", "test-salt", 1);
    target = std::make_unique<testsupport::SimTarget>();
    MoxHooks::install();
    std::string error;
    ASSERT_TRUE(testsupport::provisionRoot(target->root(), "", &error)) << error;
    vfs::reset();
    MoxFileSystemMounter::getInstance().reset();
    MoxUiTexts::install(MoxUiTexts::English);
    const MoxIdentification& id = MoxIdentification::getInstance();
    ASSERT_EQ(id.getLoadResult(), 0);
    // The first two columns of a line are compared with these loaded values, not with fixed texts.
    model = id.getModelVariant();
    serial = id.getSerialNumber();
    // The asset database as the program makes it on first use.
    MoxDatabaseManager::getInstance();
    std::string out;
    // test -s wants a file that exists and is not empty. Without this check the sqlite3 tool would
    // create a missing database itself, and the inserts would fail later for want of tables.
    ASSERT_EQ(testsupport::runCommand("test -s '" + host(kAssetDb) + "'", &out), 0) << "no asset database";
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before readBack() runs it.
    std::ofstream(target->root() + "/readcsv.py") << csvReaderScript();
}

// The singletons outlive a case, so they are dropped here to keep one case's data out of the next.
// The target is released last, after everything that was set up on top of it.
void CsvTest::TearDown() {
    MoxEventLog::resetInstance();
    MoxUserManager::resetInstance();
    MoxLocationTable::resetInstance();
    MoxAssetCache::resetInstance();
    Calibration::resetInstance();
    MoxConfiguration::resetInstance();
    MoxIdentification::resetInstance();
    MoxDatabaseManager::resetInstance();
    MoxUiTexts::resetInstance();
    MoxPowerDownController::resetInstance();
    FuseTest::resetInstance();
    KeypadAccess::resetInstance();
    MoxFileSystemMounter::getInstance().reset();
    vfs::reset();
    target.reset();
}

std::string CsvTest::host(const std::string& targetPath) const {
    // No separator is added: targetPath must begin with a slash, as kAssetDb does.
    return target->root() + targetPath;
}

// Makes an SQL expression, not always a single literal. O'Brien becomes 'O''Brien', and a CR
// between a and b becomes 'a' || char(13) || 'b'. Text put into a statement has to pass through
// here or a quote in it would end the literal.
std::string CsvTest::literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // The sqlite3 tool drops a CR before a line end of its input.
        if (c == '\r') {
            out += "' || char(13) || '";
            continue;
        }
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

void CsvTest::add(const ClientRow& c) {
    pending_ +=
        "INSERT INTO Client (ClientIndex, Address1, Address2, Address3, Address4, ClientId, Postcode, "
        "PrintDate, PrintNextDate) VALUES (" +
        std::to_string(c.index) + "," + literal(c.address[0]) + "," + literal(c.address[1]) + "," +
        literal(c.address[2]) + "," + literal(c.address[3]) + "," + literal(c.name) + "," + literal(c.postcode) +
        ",1,1);\n";
}

void CsvTest::add(const LocationRow& l) {
    pending_ +=
        "INSERT INTO Location (LocationIndex, Address1, Address2, Address3, Address4, ClientIndex, "
        "LocationId, Postcode) VALUES (" +
        std::to_string(l.index) + "," + literal(l.address[0]) + "," + literal(l.address[1]) + "," +
        literal(l.address[2]) + "," + literal(l.address[3]) + "," + std::to_string(l.client) + "," + literal(l.name) +
        "," + literal(l.postcode) + ");\n";
}

// applianceClass is stored as given; the export shows 9 as class 1 with the extension lead flag
// set.
void CsvTest::add(const GroupRow& g) {
    pending_ += "INSERT INTO TestGroup (TestGroupIndex, Class, Description, TestGroupId, VoltageOutput) VALUES (" +
                std::to_string(g.index) + "," + std::to_string(g.applianceClass) + "," + literal(g.description) + "," +
                literal(g.code) + "," + std::to_string(g.volts) + ");\n";
}

// location and group are the indexes of rows added separately. retest is the stored code, not
// always months: 201 is exported as one week.
void CsvTest::add(const AssetRow& a) {
    pending_ +=
        "INSERT INTO Asset (AssetIndex, AssetId, DateTimeAdded, Description, FuseRating, LoadVARating, "
        "LocationIndex, SerialNumber, TestGroupIndex, RoomId, RetestFrequency) VALUES (" +
        std::to_string(a.index) + "," + literal(a.id) + ",0," + literal(a.description) + "," + std::to_string(a.fuse) +
        "," + std::to_string(a.va) + "," + std::to_string(a.location) + "," + literal(a.serial) + "," +
        std::to_string(a.group) + "," + literal(a.room) + "," + std::to_string(a.retest) + ");\n";
}

// Index 0 takes the next free number, and an explicit index at or above the counter moves it on:
// adding 0, 7 and 0 gives 1, 7 and 8. A lower explicit index leaves the counter alone.
int CsvTest::add(const Result& r) {
    const int index = r.index != 0 ? r.index : nextResult_;
    if (index >= nextResult_) nextResult_ = index + 1;
    pending_ +=
        "INSERT INTO TestResult (TestResultIndex, AssetIndex, DateTime, OverallResult, RepairCode, "
        "UserNotes, UserName, LicenceNumber) VALUES (" +
        std::to_string(index) + "," + std::to_string(r.asset) + "," + std::to_string(r.dateTime) + "," +
        std::to_string(r.overall) + "," + std::to_string(r.repairCode) + "," + literal(r.notes) + "," +
        literal(r.user) + "," + literal(r.licence) + ");\n";
    for (const Individual& t : r.tests) addTest(index, t);
    return index;
}

void CsvTest::addTest(int testResultIndex, const Individual& t) {
    char limit[64];
    // Seventeen significant digits bring a double back unchanged, where std::to_string would cut
    // it to six decimals. The exponent form also keeps a limit like 1e300 well within the buffer.
    std::snprintf(limit, sizeof limit, "%.17g", t.limit);
    pending_ +=
        "INSERT INTO IndividualTestResult (IndividualTestIndex, Measurement, Number, Result, Subtype, "
        "TestLimit, TestResultIndex, VisualFailureCode) VALUES (" +
        std::to_string(t.kind) + "," + literal(t.measurement) + "," + std::to_string(t.number) + "," +
        std::to_string(t.result) + "," + std::to_string(t.subtype) + "," + limit + "," +
        std::to_string(testResultIndex) + "," + std::to_string(t.visualCode) + ");\n";
}

void CsvTest::standardRecords() {
    ClientRow c;
    c.index = 2;
    c.name = "Acme";
    c.address[0] = "1 High St";
    c.address[1] = "Floor 2";
    c.address[2] = "Town";
    c.address[3] = "County";
    c.postcode = "AB1 2CD";
    add(c);
    LocationRow l;
    l.index = 2;
    l.client = 2;
    l.name = "Office";
    l.address[0] = "Unit 5";
    l.address[1] = "Park";
    l.address[2] = "City";
    l.address[3] = "Shire";
    l.postcode = "EF3 4GH";
    add(l);
    GroupRow g;
    g.index = 1;
    g.code = "G1";
    g.description = "Kettles";
    add(g);
    // Result::asset is 1 by default, so a result that names no asset belongs to this one.
    AssetRow a;
    a.index = 1;
    a.id = "A1";
    a.serial = "S-1";
    a.description = "Kettle";
    a.room = "Kitchen";
    a.location = 2;
    a.group = 1;
    add(a);
}

bool CsvTest::flush() {
    // With nothing queued there is no sqlite3 run, so a case can export the same rows twice.
    if (pending_.empty()) return true;
    const std::string script = target->root() + "/rows.sql";
    // The queue is joined as plain text inside one transaction, so statements passed to sql() must
    // bring their own semicolons.
    std::ofstream(script, std::ios::trunc) << "BEGIN;\n" << pending_ << "COMMIT;\n";
    // Cleared before the run, so a refused batch is not sent again by the next flush.
    pending_.clear();
    std::string out;
    const int status = testsupport::runCommand("sqlite3 '" + host(kAssetDb) + "' < '" + script + "'", &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "");
    // Inserts and updates print nothing, so output counts as a failure just as a non-zero status
    // does.
    return status == 0 && out.empty();
}

int CsvTest::exportCsv(bool multiLeak) {
    // -1 means the rows were refused and no export ran; a good export gives 1.
    if (!flush()) return -1;
    // O_TRUNC drops what an earlier export in the same case left in the file.
    const int fd = ::open(outputPath().c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_APPEND, 0644);
    EXPECT_GE(fd, 0);
    ::testing::internal::CaptureStdout();
    const int result = MoxCsvExport_write(fd, multiLeak);
    std::fflush(stdout);
    console_ = ::testing::internal::GetCapturedStdout();
    ::close(fd);
    return result;
}

std::string CsvTest::raw() const {
    return testsupport::readAll(outputPath());
}

Table CsvTest::lines(bool multiLeak) {
    EXPECT_EQ(exportCsv(multiLeak), 1) << console();
    Table t = readBack();
    // Must come before t[0] is read: readBack() gives an empty table when parsing fails.
    if (t.empty()) {
        ADD_FAILURE() << "no header";
        return t;
    }
    EXPECT_EQ(t[0], englishTitles(multiLeak));
    t.erase(t.begin());
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t[i].size(), englishTitles(multiLeak).size()) << "line " << i + 1 << " of another width";
        // A line of another width has been reported by now; resizing it lets the case go on
        // indexing by column without leaving the vector.
        t[i].resize(englishTitles(multiLeak).size());
    }
    return t;
}

std::vector<std::string> CsvTest::oneLine(const Result& r, bool multiLeak) {
    standardRecords();
    add(r);
    Table t = lines(multiLeak);
    EXPECT_EQ(t.size(), 1u);
    if (t.size() != 1) return std::vector<std::string>(englishTitles(multiLeak).size(), "<missing>");
    return t[0];
}

Table CsvTest::readBack() {
    std::string out;
    const int status = testsupport::runCommand(
        testsupport::python3() + " '" + target->root() + "/readcsv.py' '" + outputPath() + "'", &out);
    EXPECT_EQ(status, 0) << "the csv module refused the file: " << out;
    Table table;
    if (status != 0) return table;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::vector<std::string> record;
        std::string line = out.substr(start, end - start);
        size_t p = 0;
        // <= also takes the field after the last space: "4f4b -" gives "OK" and an empty field. An
        // empty line gives one empty field.
        while (p <= line.size()) {
            size_t q = line.find(' ', p);
            if (q == std::string::npos) q = line.size();
            record.push_back(fromCsvHex(line.substr(p, q - p)));
            p = q + 1;
        }
        table.push_back(record);
        start = end + 1;
    }
    return table;
}

}  // namespace csvtest
