// The CSV export on a provisioned instrument: the asset database made by the
// program's database manager and filled by the sqlite3 tool with the rows of
// a case, the export written to a host file, and that file read back by
// Python's csv module (strict parsing, UTF-8). Dates are local time: every
// case runs with TZ=UTC.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/SimTarget.h"

namespace csvtest {

constexpr const char* kAssetDb = "/data0/mox_asset.db";

// One IndividualTestResult row.
struct Individual {
    int kind = 1;
    std::string measurement;
    int number = 1;
    int result = 1;
    int subtype = 1;
    double limit = 0.0;
    int visualCode = 0;
};

// One TestResult row and its individual results.
struct Result {
    int index = 0;  // TestResultIndex; 0 takes the next free one
    int asset = 1;
    long long dateTime = 1767225600;  // 2026-01-01 00:00 UTC
    int overall = 1;
    int repairCode = 0;
    std::string notes, user, licence;
    std::vector<Individual> tests;
};

struct ClientRow {
    int index = 0;
    std::string name;
    std::string address[4];
    std::string postcode;
};

struct LocationRow {
    int index = 0;
    int client = 0;
    std::string name;
    std::string address[4];
    std::string postcode;
};

struct GroupRow {
    int index = 0;
    std::string code, description;
    int applianceClass = 1;
    int volts = 230;
};

struct AssetRow {
    int index = 0;
    std::string id, serial, description, room;
    int location = 0;
    int group = 0;
    int fuse = 13;
    int va = 2000;
    int retest = 12;
};

// A file read back: its records, each a list of fields.
using Table = std::vector<std::vector<std::string>>;

// A Python script that reads the CSV file named by its argument with the csv
// module as a spreadsheet would, strictly (a stray quote is an error) and as
// UTF-8 (a split character is an error), and prints each record as one line
// of its fields in hex, "-" for an empty one; no byte-order mark: exit 3.
const char* csvReaderScript();
// A field as that script printed it, back to its bytes.
std::string fromCsvHex(const std::string& hex);

// The English column titles, 108 or (MultiLeak) 112.
std::vector<std::string> englishTitles(bool multiLeak);
// The column of a title in a line without (or with) MultiLeak.
int column(const std::string& title, bool multiLeak = false);

class CsvTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // ---- rows of the asset database ----------------------------------------
    // Queued as SQL and run by the sqlite3 tool before the export.
    void add(const ClientRow& c);
    void add(const LocationRow& l);
    void add(const GroupRow& g);
    void add(const AssetRow& a);
    // Returns the TestResultIndex used.
    int add(const Result& r);
    // Individual rows on their own (any order, any TestResultIndex).
    void addTest(int testResultIndex, const Individual& t);
    void sql(const std::string& statements) { pending_ += statements; }
    // Client 2 "Acme", its location 2 "Office", group 1 "G1" and asset 1 "A1".
    void standardRecords();
    // Runs what is queued; false (and a test failure) when sqlite3 refused it.
    bool flush();

    // ---- the export ---------------------------------------------------------
    // Runs the export into a fresh host file: its result.
    int exportCsv(bool multiLeak = false);
    // The export's file as written.
    std::string raw() const;
    // The file through Python's csv module: its records (BOM checked and
    // taken off). Fails the test when the file does not parse.
    Table readBack();
    // Exports what is queued and stored: the lines after the header (the test
    // fails unless the export gives 1 and a header of the English titles, and
    // for each line not of the header's width).
    Table lines(bool multiLeak = false);
    // The standard records and `r` exported: the fields of its line.
    std::vector<std::string> oneLine(const Result& r, bool multiLeak = false);
    // What the export printed on the console.
    const std::string& console() const { return console_; }

    std::string host(const std::string& targetPath) const;
    std::string outputPath() const { return target->root() + "/export.csv"; }
    static std::string literal(const std::string& text);

    std::unique_ptr<testsupport::SimTarget> target;
    std::string model, serial;

private:
    std::string pending_;
    std::string console_;
    int nextResult_ = 1;
};

}  // namespace csvtest
