/*
 * Writes the test results of the asset database to an open file descriptor as a UTF-8 CSV table, a
 * row of column titles and then one line per test result in TestResultIndex order. run mounts the
 * file system, loads the fixed texts and writes the titles; if there are results, it checks their
 * keys, reads the test groups and clients into maps and starts the row loop. The loop reads
 * results in blocks with their individual results, finds each line's asset, group, location and
 * client, and writes the line in two halves. Columns stay aligned only because each writer puts
 * out a fixed number of fields, with or without data. A failed read, lookup or write ends the
 * export.
 */
#include "control/usb/MoxCsvExport.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "control/usb/CsvFields.h"
#include "core/DatabaseQuery.h"
#include "core/ErrorNumbers.h"
#include "core/MoxIdentification.h"
#include "core/MoxString.h"
#include "platform/vfs/Vfs.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxAssetReader.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxFileSystemMounter.h"
#include "storage/MoxLocationTable.h"
#include "storage/MoxTestGroupTable.h"
#include "storage/MoxTestResultTable.h"
#include "ui/texts/MoxUiTextIds.h"

// Stored times are 64-bit seconds; the C library's calendar must take them whole.
static_assert(sizeof(std::time_t) >= sizeof(int64_t), "a stored time past 2038 needs a 64-bit time_t");

namespace {

// The two results of run, handed on unchanged by MoxCsvExport_write.
constexpr int kDone = 1;
constexpr int kFailure = 4;

// Rows read at a time: test results per block, the block's individual
// results per page, test groups and clients per page.
constexpr int kBlockSize = 100;
constexpr int kIndividualPage = 900;
constexpr int kListPage = 100;
constexpr int kLocationCacheSize = 100;

// IndividualTestIndex of each kind of test.
enum Kind {
    // The values 1 to 9 follow the order of the column groups, and writeCsvTests counts through
    // them to write a line. Touch and substitute leakage lie outside that range because they share
    // the columns of KindLeakage.
    KindVisual = 1,
    KindBond = 2,
    KindContinuity = 3,
    KindInsulation = 4,
    KindLeakage = 5,
    KindLoad = 6,
    KindFlash = 7,
    KindPolarity = 8,
    KindRcd = 9,
    KindTouchLeakage = 10,
    KindSubstituteLeakage = 11,
};

// The numbered results of a bond or continuity test.
constexpr int kSlots = 10;

// The column titles (UI text ids), one per column without the second
// leakage group.
const int16_t kColumnTitles[] = {
    txt::MoxModel,
    txt::MoxSerialNumber,  // model, serial number
    txt::ClientName549,
    txt::ClientAddress1,
    txt::ClientAddress2,
    txt::ClientAddress3,
    txt::ClientAddress4,
    txt::ClientPostcode,  // client
    txt::LocationName,
    txt::LocationAddress1,
    txt::LocationAddress2,
    txt::LocationAddress3,
    txt::LocationAddress4,
    txt::LocationPostcode,  // location
    txt::GroupCode,
    txt::GroupVoltageV,
    txt::GroupClass,
    txt::GroupDescription,
    txt::GroupExtensionLeadFlag,  // test group
    txt::AssetId566,
    txt::AssetSerialNumber,
    txt::AssetDescription,
    txt::AssetFuseRating,
    txt::AssetVaRating,
    txt::AssetRoomId,
    txt::AssetVisualRetestFrequency,
    txt::AssetVisualRetestFrequencyUnit,
    txt::AssetRetestFrequencyM,  // asset
    txt::TestDate,
    txt::TestTime,  // date, time
    txt::VisualCasePF,
    txt::VisualPlugPF,
    txt::VisualLeadPF,
    txt::VisualSwitchPF,
    txt::VisualSocketPF,
    txt::VisualEnvironmentPF,
    txt::VisualSuitabilityPF,
    txt::VisualOtherPF,
    txt::VisualCheckResult,  // visual
    txt::BondTestCurrentA,
    txt::BondPassbandR,
    txt::BondMeasurement1R,
    txt::BondMeasurement2R,
    txt::BondMeasurement3R,
    txt::BondMeasurement4R,
    txt::BondMeasurement5R,
    txt::BondMeasurement6R,
    txt::BondMeasurement7R,
    txt::BondMeasurement8R,
    txt::BondMeasurement9R,  // bond current, passband, measurements
    txt::BondMeasurement10R,
    txt::BondResult1,
    txt::BondResult2,
    txt::BondResult3,
    txt::BondResult4,
    txt::BondResult5,
    txt::BondResult6,
    txt::BondResult7,
    txt::BondResult8,
    txt::BondResult9,
    txt::BondResult10,  // bond results
    txt::ContinuityPassbandR,
    txt::ContinuityMeasurement1R,
    txt::ContinuityMeasurement2R,
    txt::ContinuityMeasurement3R,
    txt::ContinuityMeasurement4R,
    txt::ContinuityMeasurement5R,
    txt::ContinuityMeasurement6R,
    txt::ContinuityMeasurement7R,
    txt::ContinuityMeasurement8R,
    txt::ContinuityMeasurement9R,
    txt::ContinuityMeasurement10R,  // continuity passband, measurements
    txt::ContinuityResult1,
    txt::ContinuityResult2,
    txt::ContinuityResult3,
    txt::ContinuityResult4,
    txt::ContinuityResult5,
    txt::ContinuityResult6,
    txt::ContinuityResult7,
    txt::ContinuityResult8,
    txt::ContinuityResult9,
    txt::ContinuityResult10,  // continuity results
    txt::InsulationTestVoltageV,
    txt::InsulationPassbandM,
    txt::InsulationMeasurementM,
    txt::InsulationResult620,  // insulation
    txt::LeakageTestType,
    txt::LeakagePassbandMA,
    txt::LeakageMeasurementMA,
    txt::LeakageResult624,  // leakage
    txt::VaPassbandVa,
    txt::VaMeasurementVa,
    txt::VaResult704,  // VA
    txt::FlashTestVoltageV,
    txt::FlashPassbandMA,
    txt::FlashMeasurementMA,
    txt::FlashResult629,  // flash
    txt::PolarityTest,
    txt::PolarityResult,  // polarity
    txt::RcdTestType632,
    txt::RcdPassband,
    txt::RcdMeasurement,
    txt::RcdResult,  // RCD
    txt::UserNotes,
    txt::RepairCode886,
    txt::TestedBy,
    txt::TestOverallStatus,
    txt::LicenceNumber982,  // notes, repair code, tester, status, licence
};
// The sum of what the writers put out: 30 fields from writeCsvHead, then 9 visual, 22 bond, 21
// continuity, 4 insulation, 4 leakage, 3 load, 4 flash, 2 polarity, 4 RCD and 5 closing fields. A
// column added to the titles needs its field in the matching writer, and the other way round.
constexpr int kColumnCount = sizeof kColumnTitles / sizeof kColumnTitles[0];
static_assert(kColumnCount == 108, "one title a column");
// 30 head fields, 9 visual, 22 bond, 21 continuity and 4 insulation come before the leakage group:
// 86. A column added or removed before it moves this number, and the assertion above would not
// notice.
constexpr int kLeakageFirstColumn = 86;
constexpr int kLeakageColumns = 4;

constexpr int16_t kTextBlank = txt::Space;
constexpr int16_t kTextTrue = txt::True;
constexpr int16_t kTextFalse = txt::False;
constexpr int16_t kTextDifferential = txt::Differential;
constexpr int16_t kTextTouch = txt::Touch;
constexpr int16_t kTextSubstitute = txt::Substitute;
constexpr int16_t kTextFull = txt::Full;
constexpr int16_t kTextTestButton = txt::TestButton;
constexpr int16_t kTextOver2000ms = txt::N2000ms;
constexpr int16_t kTextUnder300ms = txt::N300ms;
constexpr int16_t kTextUnder40ms = txt::N40ms;
// The RCD's standard test has no text of its own in the tables.
constexpr const char* kRcd30mA = "30mA";

// The status texts of the result codes 0..9.
const int16_t kStatusTexts[10] = {kTextBlank, txt::Pass,  txt::Fail,  txt::Skipped, kTextBlank,
                                  kTextBlank, kTextBlank, kTextBlank, kTextBlank,   txt::NotTested};

// The client columns that a line shows. readClients binds the members one by one to the columns of
// its SELECT.
struct ClientRow {
    int32_t ClientIndex = 0;
    MoxString ClientId;
    MoxString Address1, Address2, Address3, Address4;
    MoxString Postcode;
};

// Converts a local copy, so the caller's string is not touched, and takes the bytes into a
// std::string before that copy goes out of scope. A null from toUtf8 becomes an empty text.
std::string utf8(const MoxString& s) {
    MoxString copy(s);
    const char* u = copy.toUtf8();
    return u != nullptr ? u : std::string();
}

std::string uiText(int16_t id) {
    return utf8(MoxString(id));
}

// Flushed line by line, so that a reader of stdout sees the progress while the export runs, also
// when stdout is a pipe and would be buffered.
void logLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool isLeakage(int kind) {
    return kind == KindLeakage || kind == KindTouchLeakage || kind == KindSubstituteLeakage;
}

// What a line can show of one test result's individual results: the first
// of each kind, the first bond and continuity result of each number and the
// first two leakage results. Rows come in TestResultIndex order; the others
// are dropped, so a block holds a bounded number of rows whatever the file
// holds.
class LineFilter {
public:
    // Relies on the rows of one test result coming together, because a change of TestResultIndex
    // starts afresh. Bond rows numbered 1, 2, 2, 11 give: 1 kept as the first of its kind, 2 kept
    // for its free slot, the second 2 dropped, and 11 dropped as it has no slot and is not the
    // first.
    bool keep(const IndividualResultRecord& x) {
        // started_ is needed because current_ begins as 0, which may be a real index.
        if (!started_ || x.TestResultIndex != current_) reset(x.TestResultIndex);
        const int kind = x.IndividualTestIndex;
        if (isLeakage(kind)) {
            // Two are kept even when the table has one leakage group; writeCsvTestKind then writes
            // only the first.
            if (leakage_ == 2) return false;
            ++leakage_;
            return true;
        }
        // Also keeps the index into seen_ within its bounds, since the kind comes straight from
        // the database.
        if (kind < KindVisual || kind > KindRcd) return false;
        // The first row of a kind is kept even with a number outside 1..10, because the line takes
        // the test limit and subtype from it.
        bool wanted = !seen_[kind];
        seen_[kind] = true;
        if ((kind == KindBond || kind == KindContinuity) && x.Number >= 1 && x.Number <= kSlots) {
            bool& slot = slots_[kind == KindBond ? 0 : 1][x.Number - 1];
            wanted = wanted || !slot;
            slot = true;
        }
        return wanted;
    }

private:
    void reset(int32_t index) {
        started_ = true;
        current_ = index;
        leakage_ = 0;
        for (bool& s : seen_) s = false;
        for (auto& kind : slots_)
            for (bool& s : kind) s = false;
    }

    bool started_ = false;
    int32_t current_ = 0;
    int leakage_ = 0;
    // Indexed by the kind itself, hence one entry more than the last kind.
    bool seen_[KindRcd + 1] = {};
    // Row 0 is for bond, row 1 for continuity; number n is at place n - 1.
    bool slots_[2][kSlots] = {};
};

// Holds the state of a single run: the converted texts, the groups and clients read at its start
// and a cache of locations. The descriptor is neither opened nor closed here.
class CsvExport {
public:
    CsvExport(int fd, bool multiLeak) : fd_(fd), multiLeak_(multiLeak) {}
    int run();

private:
    // What one line is made from. Apart from the asset the members are borrowed: result and tests
    // point into the current block's vectors, group and client into the maps, location into a
    // cache slot that a later findLocation may overwrite. A Row must therefore not be kept beyond
    // its line.
    struct Row {
        const TestResultRecord* result;
        const IndividualResultRecord* tests;  // this result's individual results
        size_t testCount;
        AssetRecord asset;
        const TestGroupRecord* group;
        const LocationRecord* location;
        const ClientRow* client;
    };

    bool prepareDatabase();
    void loadTexts();
    bool writeAll(const std::string& text);
    bool writeCsvHeader();
    int readTestGroups();
    int readClients();
    bool checkTestResultKeys();
    int writeCsvRowLoop();
    int readTestResults(int64_t after, std::vector<TestResultRecord>& block);
    int readIndividualResults(const std::vector<TestResultRecord>& block, std::vector<IndividualResultRecord>& out);
    bool findRowRecords(Row& row);
    const LocationRecord* findLocation(int32_t index);
    void writeCsvHead(csv::Line& line, const Row& row);
    void writeCsvTests(csv::Line& line, const Row& row);
    void writeCsvTestKind(csv::Line& line, const Row& row, int kind);
    void writeLeakage(csv::Line& line, const IndividualResultRecord& r);
    const IndividualResultRecord* firstOf(const Row& row, int kind) const;
    const std::string& statusText(int code) const;

    const int fd_;
    const bool multiLeak_;

    std::string model_, serial_;
    std::string texts_[10];  // status texts by code
    std::string noStatus_;   // codes outside 0..9
    std::string true_, false_, differential_, touch_, substitute_, full_;
    std::string testButton_, over2000ms_, under300ms_, under40ms_, blank_;

    // Filled completely before the row loop and not changed by it, so pointers to their entries
    // hold for the whole loop.
    std::unordered_map<int32_t, TestGroupRecord> groups_;
    std::unordered_map<int32_t, ClientRow> clients_;
    // Used as a ring: once the slots are full, the next new location replaces the one read longest
    // ago.
    LocationRecord locations_[kLocationCacheSize];
    int locationSlots_ = 0;  // slots filled
    int nextLocationSlot_ = 0;
};

// Must run before the row loop, as findRowRecords selects without mounting. Only a failed mount
// returns false.
bool CsvExport::prepareDatabase() {
    MoxDatabaseManager& db = MoxDatabaseManager::getInstance();
    const DatabaseFileInfo* f = db.getDatabaseInfo(DatabaseAsset);
    if (MoxFileSystemMounter::getInstance().MountReadWriteFileSystem(f->device, f->mountPoint, f->fileSystemType,
                                                                     f->options, true) != 0) {
        return false;
    }
    // The asset database's page cache, as the program keeps it; a refusal
    // only costs speed.
    db.execSql(MoxString("PRAGMA cache_size = 50"), DatabaseAsset);
    return true;
}

// Converts the texts once, so that the writers need no lookup for each line. It must run before
// the first line is written: until then these members are empty strings.
void CsvExport::loadTexts() {
    const MoxIdentification& id = MoxIdentification::getInstance();
    model_ = id.getModelVariant();
    serial_ = id.getSerialNumber();
    for (int i = 0; i < 10; ++i) texts_[i] = uiText(kStatusTexts[i]);
    true_ = uiText(kTextTrue);
    false_ = uiText(kTextFalse);
    differential_ = uiText(kTextDifferential);
    touch_ = uiText(kTextTouch);
    substitute_ = uiText(kTextSubstitute);
    full_ = uiText(kTextFull);
    testButton_ = uiText(kTextTestButton);
    over2000ms_ = uiText(kTextOver2000ms);
    under300ms_ = uiText(kTextUnder300ms);
    under40ms_ = uiText(kTextUnder40ms);
    blank_ = uiText(kTextBlank);
}

// Codes 4 to 8 give the blank text from the table, while -1 or 10 give the empty noStatus_. The
// reference is to a member and lasts as long as the export.
const std::string& CsvExport::statusText(int code) const {
    return code >= 0 && code < 10 ? texts_[code] : noStatus_;
}

// The text must go out in one call: a short count is a failure just like an error, and the rest is
// not tried again.
bool CsvExport::writeAll(const std::string& text) {
    ssize_t n = vfs::write(fd_, text.data(), text.size());
    // The sign is tested first, because a negative count cast to size_t would become a huge
    // number.
    return n >= 0 && static_cast<size_t>(n) == text.size();
}

// Writes 108 titles, or 112 with multiLeak_, where the four leakage titles appear twice, marked "
// 1" and " 2". The number of groups must agree with the one writeCsvTestKind uses for the lines.
bool CsvExport::writeCsvHeader() {
    csv::Line line;
    auto title = [&](int column, const char* suffix) {
        std::string t = uiText(kColumnTitles[column]);
        line.text(suffix != nullptr ? t + suffix : t);
    };
    for (int c = 0; c < kColumnCount; ++c) {
        const bool leakage = c >= kLeakageFirstColumn && c < kLeakageFirstColumn + kLeakageColumns;
        if (!leakage || !multiLeak_) {
            title(c, nullptr);
            continue;
        }
        // Column 86 writes both groups at once, so columns 87 to 89 have nothing left to do.
        if (c > kLeakageFirstColumn) continue;
        for (const char* group : {" 1", " 2"}) {
            for (int k = 0; k < kLeakageColumns; ++k) title(c + k, group);
        }
    }
    line.end();
    // The three bytes in front are the UTF-8 byte order mark, by which spreadsheets recognise the
    // encoding. They must be the very first bytes of the output.
    return writeAll("\xEF\xBB\xBF" + line.str());
}

// Reads the groups in pages, each query starting after the last key of the page before: 250 groups
// come as 100, 100 and 50. Returns 0, or the error of the read that failed.
int CsvExport::readTestGroups() {
    int32_t after = INT32_MIN;
    for (;;) {
        std::vector<TestGroupRecord> page(kListPage);
        std::vector<void*> c(5 * kListPage);
        for (int i = 0; i < kListPage; ++i) {
            // Row i has its five pointers from c[5 * i] on, in the order of the SELECT's columns.
            // They point into `page`, which must not be resized before the select has filled it.
            c[5 * i] = &page[i].TestGroupIndex;
            c[5 * i + 1] = &page[i].Class;
            c[5 * i + 2] = &page[i].Description;
            c[5 * i + 3] = &page[i].TestGroupId;
            c[5 * i + 4] = &page[i].VoltageOutput;
        }
        char sql[200];
        std::snprintf(sql, sizeof sql,
                      "SELECT TestGroupIndex, Class, Description, TestGroupId, VoltageOutput FROM TestGroup WHERE "
                      "TestGroupIndex > %ld ORDER BY TestGroupIndex LIMIT %d",
                      static_cast<long>(after), kListPage);
        int32_t rows = 0;
        int r = MoxDatabaseManager::getInstance().selectSql(MoxString(sql), MoxAssetDatabase::TableTestGroup, c.data(),
                                                            &rows, DatabaseAsset, kListPage);
        if (r != 0) return r;
        for (int i = 0; i < rows; ++i) {
            // Keys beyond 32 bits would not move on: never read a page twice.
            if (page[i].TestGroupIndex <= after) return err::DbOperation;
            after = page[i].TestGroupIndex;
            groups_[after] = page[i];
        }
        // A short page is the last one. With exactly 100 groups one more query runs and returns no
        // rows.
        if (rows < kListPage) return 0;
    }
}

// Pages through the clients in the way of readTestGroups. The map is keyed by ClientIndex, by
// which findRowRecords gets from a location to its client.
int CsvExport::readClients() {
    int32_t after = INT32_MIN;
    for (;;) {
        std::vector<ClientRow> page(kListPage);
        std::vector<void*> c(7 * kListPage);
        for (int i = 0; i < kListPage; ++i) {
            c[7 * i] = &page[i].ClientIndex;
            c[7 * i + 1] = &page[i].ClientId;
            c[7 * i + 2] = &page[i].Address1;
            c[7 * i + 3] = &page[i].Address2;
            c[7 * i + 4] = &page[i].Address3;
            c[7 * i + 5] = &page[i].Address4;
            c[7 * i + 6] = &page[i].Postcode;
        }
        // With the longest key the statement has about 150 characters. snprintf would cut a longer
        // one without an error, so the buffer must grow with the column list.
        char sql[200];
        std::snprintf(sql, sizeof sql,
                      "SELECT ClientIndex, ClientId, Address1, Address2, Address3, Address4, Postcode FROM Client "
                      "WHERE ClientIndex > %ld ORDER BY ClientIndex LIMIT %d",
                      static_cast<long>(after), kListPage);
        int32_t rows = 0;
        int r = MoxDatabaseManager::getInstance().selectSql(MoxString(sql), MoxAssetDatabase::TableClient, c.data(),
                                                            &rows, DatabaseAsset, kListPage);
        if (r != 0) return r;
        for (int i = 0; i < rows; ++i) {
            // Keys must rise from row to row; a row that does not move on would otherwise have the
            // same page read again without end.
            if (page[i].ClientIndex <= after) return err::DbOperation;
            after = page[i].ClientIndex;
            clients_[after] = page[i];
        }
        if (rows < kListPage) return 0;
    }
}

// The records hold keys of 32 bits: a TestResultIndex or AssetIndex beyond
// them would be read as another result's or asset's key, and the line would
// show that one's tests or asset. Such a database is refused whole.
bool CsvExport::checkTestResultKeys() {
    int32_t beyond = 0;
    void* c[1] = {&beyond};
    int32_t rows = 0;
    // The typeof test limits the second check to integers. SQLite sorts text after numbers, so
    // without it a text in AssetIndex would count as a key beyond the range.
    const int r = MoxDatabaseManager::getInstance().selectSql(
        MoxString("SELECT COUNT(*) FROM TestResult WHERE TestResultIndex NOT BETWEEN -2147483648 AND 2147483647 OR "
                  "(typeof(AssetIndex) = 'integer' AND AssetIndex NOT BETWEEN -2147483648 AND 2147483647)"),
        MoxAssetDatabase::TableTestResult, c, &rows, DatabaseAsset, 1);
    // COUNT(*) gives exactly one row, so another number of rows is a failed read too, logged as
    // DbOperation.
    if (r != 0 || rows != 1) {
        logLine("FAIL: checkTestResultKeys (" + std::to_string(r != 0 ? r : err::DbOperation) + ")");
        return false;
    }
    if (beyond != 0) {
        logLine("FAIL: checkTestResultKeys (test results with keys beyond 32 bits: " + std::to_string(beyond) + ")");
        return false;
    }
    return true;
}

// Fills `block` with up to 100 results whose key is greater than `after`. An empty block with
// return value 0 means that there are no more.
int CsvExport::readTestResults(int64_t after, std::vector<TestResultRecord>& block) {
    // Brought to full size before the pointers are taken, and with new records, so that nothing of
    // the previous block remains in a field.
    block.assign(kBlockSize, TestResultRecord());
    std::vector<void*> c(8 * kBlockSize);
    for (int i = 0; i < kBlockSize; ++i) {
        TestResultRecord& t = block[i];
        void** p = &c[8 * i];
        p[0] = &t.TestResultIndex;
        p[1] = &t.AssetIndex;
        p[2] = &t.DateTime;
        p[3] = &t.OverallResult;
        p[4] = &t.RepairCode;
        p[5] = &t.UserNotes;
        p[6] = &t.UserName;
        p[7] = &t.LicenceNumber;
    }
    char sql[240];
    std::snprintf(sql, sizeof sql,
                  "SELECT TestResultIndex, AssetIndex, DateTime, OverallResult, RepairCode, UserNotes, UserName, "
                  "LicenceNumber FROM TestResult WHERE TestResultIndex > %lld ORDER BY TestResultIndex LIMIT %d",
                  static_cast<long long>(after), kBlockSize);
    int32_t rows = 0;
    int r = MoxDatabaseManager::getInstance().selectSql(MoxString(sql), MoxAssetDatabase::TableTestResult, c.data(),
                                                        &rows, DatabaseAsset, kBlockSize);
    // `rows` counts only after a successful select; on an error the block is left empty. Shrinking
    // does not move the records.
    block.resize(r == 0 ? static_cast<size_t>(rows) : 0);
    if (r != 0) return r;
    for (const TestResultRecord& t : block) {
        // writeCsvRowLoop depends on this order: it walks the block in step with the individual
        // results and takes the last key as the start of the next read.
        if (t.TestResultIndex <= after) return err::DbOperation;
        after = t.TestResultIndex;
    }
    return 0;
}

// Collects the individual results of the whole block in one list, in TestResultIndex order,
// instead of one query per line. Rows that no line would show are left out by LineFilter.
int CsvExport::readIndividualResults(const std::vector<TestResultRecord>& block,
                                     std::vector<IndividualResultRecord>& out) {
    out.clear();
    // Without keys the IN list below would be empty.
    if (block.empty()) return 0;
    std::string in;
    for (const TestResultRecord& t : block) {
        if (!in.empty()) in += ',';
        in += std::to_string(t.TestResultIndex);
    }
    std::vector<IndividualResultRecord> page(kIndividualPage);
    std::vector<void*> c(8 * kIndividualPage);
    for (int i = 0; i < kIndividualPage; ++i) {
        IndividualResultRecord& x = page[i];
        void** p = &c[8 * i];
        p[0] = &x.IndividualTestIndex;
        p[1] = &x.Measurement;
        p[2] = &x.Number;
        p[3] = &x.Result;
        p[4] = &x.Subtype;
        p[5] = &x.TestLimit;
        p[6] = &x.TestResultIndex;
        p[7] = &x.VisualFailureCode;
    }
    // A block's results may have any number of individual results: read in
    // pages of what the buffer holds until a page comes back short, keeping
    // what the lines show.
    LineFilter filter;
    // The ROWID in the ORDER BY makes the order of rows definite, so that pages cut by OFFSET
    // neither repeat nor miss a row. 2000 rows are read at offsets 0, 900 and 1800, and the last
    // page of 200 ends the loop.
    for (long offset = 0;; offset += kIndividualPage) {
        // The pointers in `c` lead to the same records for each page, so these are cleared to keep
        // values of the page before from showing through.
        for (IndividualResultRecord& x : page) x = IndividualResultRecord();
        std::string sql =
            "SELECT IndividualTestIndex, Measurement, Number, Result, Subtype, TestLimit, TestResultIndex, "
            "VisualFailureCode FROM IndividualTestResult WHERE TestResultIndex IN (" +
            in + ") ORDER BY TestResultIndex, ROWID LIMIT " + std::to_string(kIndividualPage) + " OFFSET " +
            std::to_string(offset);
        int32_t rows = 0;
        int r = MoxDatabaseManager::getInstance().selectSql(MoxString(sql.c_str()),
                                                            MoxAssetDatabase::TableIndividualTestResult, c.data(),
                                                            &rows, DatabaseAsset, kIndividualPage);
        if (r != 0) return r;
        for (int i = 0; i < rows; ++i) {
            // One filter serves all pages of the block: a test result whose rows continue on the
            // next page keeps its counts and slots.
            if (filter.keep(page[i])) out.push_back(page[i]);
        }
        if (rows < kIndividualPage) return 0;
    }
}

// Searches the filled slots first and reads the table only for a location not among them. Null
// when the location cannot be read. The pointer holds until the ring comes round to its slot
// again.
const LocationRecord* CsvExport::findLocation(int32_t index) {
    for (int i = 0; i < locationSlots_; ++i) {
        if (locations_[i].LocationIndex == index) return &locations_[i];
    }
    // Read into a local record first, so that a failed read does not spoil a slot in use. The
    // index is compared as well, in case the read reports success with another record.
    LocationRecord read;
    read.LocationIndex = 0;
    if (MoxLocationTable::getInstance().readLocation(index, &read, false) != 0 || read.LocationIndex != index) {
        return nullptr;
    }
    LocationRecord& slot = locations_[nextLocationSlot_];
    slot = read;
    // The first 100 different locations fill slots 0 to 99, and the 101st goes into slot 0 again.
    nextLocationSlot_ = (nextLocationSlot_ + 1) % kLocationCacheSize;
    if (locationSlots_ < kLocationCacheSize) ++locationSlots_;
    return &slot;
}

// Follows the links from the test result to its asset, from the asset to its group and location,
// and from the location to its client. A missing link is logged and returns false, which ends the
// whole export rather than skipping the line.
bool CsvExport::findRowRecords(Row& row) {
    row.asset = AssetRecord();
    // One pointer per column, set by MoxAssetReader::bind to lead into row.asset; the select then
    // writes directly into the row.
    void* c[11];
    MoxAssetReader::bind(row.asset, c);
    DatabaseQuery q;
    q.kind = 1;
    q.index = row.result->AssetIndex;
    SelectStatus status;
    // The partition was mounted read-write at the start: no mount for each line.
    int r = MoxDatabaseManager::getInstance().selectRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &q, c, false,
                                                         &status, nullptr);
    if (r == 0 && status.rows == 0) r = err::NotFound;  // no such asset
    if (r != 0) {
        logLine("FAIL: getAsset (" + std::to_string(r) + ")");
        return false;
    }
    auto g = groups_.find(row.asset.TestGroupIndex);
    if (g == groups_.end()) {
        logLine("FAIL: findTestGroup");
        return false;
    }
    row.group = &g->second;
    row.location = findLocation(row.asset.LocationIndex);
    if (row.location == nullptr) {
        logLine("FAIL: findLocation");
        return false;
    }
    // The client belongs to the location; the asset's record is not asked for it.
    auto cl = clients_.find(row.location->ClientIndex);
    if (cl == clients_.end()) {
        logLine("FAIL: findClient");
        return false;
    }
    row.client = &cl->second;
    return true;
}

// Writes the first 30 fields in the order of kColumnTitles: 2 for the instrument, 6 client, 6
// location, 5 group, 9 asset, then date and time. The line is not ended here, as writeCsvTests
// adds the rest. Needs the Row's group, location and client set by findRowRecords.
void CsvExport::writeCsvHead(csv::Line& line, const Row& row) {
    line.instrumentText(model_);
    line.instrumentText(serial_);
    const ClientRow& client = *row.client;
    for (const MoxString* s :
         {&client.ClientId, &client.Address1, &client.Address2, &client.Address3, &client.Address4, &client.Postcode}) {
        line.userText(utf8(*s));
    }
    const LocationRecord& location = *row.location;
    for (const MoxString* s : {&location.LocationId, &location.Address1, &location.Address2, &location.Address3,
                               &location.Address4, &location.Postcode}) {
        line.userText(utf8(*s));
    }
    const TestGroupRecord& group = *row.group;
    line.userText(utf8(group.TestGroupId));
    line.number(group.VoltageOutput);
    // A class other than 2 is written as 1. A group of class 9 thus shows class 1 here and the
    // true text in the extension lead column two fields on.
    line.number(group.Class == 2 ? 2 : 1);
    line.userText(utf8(group.Description));
    line.text(group.Class == 9 ? true_ : false_);
    const AssetRecord& asset = row.asset;
    line.userText(utf8(asset.AssetId));
    line.userText(utf8(asset.SerialNumber));
    line.userText(utf8(asset.Description));
    line.number(asset.FuseRating);
    line.number(asset.LoadVARating);
    line.userText(utf8(asset.RoomId));
    // Up to 200 the value is itself a number of months: 12 gives "12", "M", "12". Larger values
    // stand for a pair of intervals from a table, where 201 is entry 0.
    if (asset.RetestFrequency <= 200) {
        line.number(asset.RetestFrequency);
        line.text("M");
        line.number(asset.RetestFrequency);
    } else {
        const RetestInterval* interval = MoxDatabaseManager::getRetestInterval(asset.RetestFrequency - 201);
        line.number(interval->firstCount);
        line.text(interval->firstUnit);
        line.number(interval->secondCount);
    }
    const std::time_t when = row.result->DateTime;
    struct tm local {};
    // The conversion fails for a time whose year does not fit. Two fields are still written, so
    // that the columns after them keep their places.
    if (localtime_r(&when, &local) == nullptr) {
        line.bare("");
        line.bare("");
        return;
    }
    char date[48], time[32];
    // struct tm counts months from 0 and years from 1900. Date and time are in the local time
    // zone.
    std::snprintf(date, sizeof date, "%02d/%02d/%04d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    std::snprintf(time, sizeof time, "%02d:%02d", local.tm_hour, local.tm_min);
    line.text(date);
    line.text(time);
}

// The first row of the kind in the order read, or null. Since LineFilter keeps the first row of
// kinds outside the leakage group, this is also the first one in the database.
const IndividualResultRecord* CsvExport::firstOf(const Row& row, int kind) const {
    for (size_t i = 0; i < row.testCount; ++i) {
        if (row.tests[i].IndividualTestIndex == kind) return &row.tests[i];
    }
    return nullptr;
}

// Writes the four leakage fields: type, limit, measurement and status. Kind 10 and kind 5 with
// subtype 2 are touch, kind 5 with subtype 1 is differential; kind 11 and the other subtypes of
// kind 5 keep the substitute text.
void CsvExport::writeLeakage(csv::Line& line, const IndividualResultRecord& r) {
    const std::string* type = &substitute_;
    if (r.IndividualTestIndex == KindTouchLeakage || (r.IndividualTestIndex == KindLeakage && r.Subtype == 2))
        type = &touch_;
    else if (r.IndividualTestIndex == KindLeakage && r.Subtype == 1)
        type = &differential_;
    line.text(*type);
    line.real(r.TestLimit);
    line.instrumentText(utf8(r.Measurement));
    line.text(statusText(r.Result));
}

// Writes the fields of one kind of test. A kind without a result gets as many empty fields as its
// result would have filled; both numbers must change together with kColumnTitles, or the columns
// after them shift.
void CsvExport::writeCsvTestKind(csv::Line& line, const Row& row, int kind) {
    if (kind == KindLeakage) {
        // Every leakage result of the line, as many groups as the header has.
        const int groups = multiLeak_ ? 2 : 1;
        int written = 0;
        // Takes the three leakage kinds in the order of the rows, without a fixed column group for
        // one of them.
        for (size_t i = 0; i < row.testCount && written < groups; ++i) {
            if (!isLeakage(row.tests[i].IndividualTestIndex)) continue;
            writeLeakage(line, row.tests[i]);
            ++written;
        }
        // Fills the groups without a result: with two groups and one result these are 4 fields,
        // with both written none.
        line.empty(kLeakageColumns * (groups - written));
        return;
    }
    const IndividualResultRecord* r = firstOf(row, kind);
    switch (kind) {
        case KindVisual:
            if (r == nullptr) return line.empty(9);
            // Each of the low eight bits is one check, bit 0 being the first visual column; a set
            // bit is written as 2, a clear one as 1. The code 5 gives 2, 1, 2, 1, 1, 1, 1, 1.
            for (int bit = 0; bit < 8; ++bit) line.number((r->VisualFailureCode >> bit) & 1 ? 2 : 1);
            line.text(statusText(r->Result));
            return;
        case KindBond:
        case KindContinuity: {
            // Bond has one field more than continuity, the test current: 1 + 1 + 10 + 10 against 1
            // + 10 + 10.
            if (r == nullptr) return line.empty(kind == KindBond ? 22 : 21);
            if (kind == KindBond) line.number(r->Subtype == 2 ? 25 : 10);
            // The limit of the first row of this kind serves for the ten slots, whatever number
            // that row has.
            line.real(r->TestLimit);
            // Slot n holds the result numbered n.
            const IndividualResultRecord* slot[kSlots] = {};
            // The first row of a number wins, the same rule by which LineFilter chose the rows. A
            // number outside 1..10 has no column and is passed over.
            for (size_t i = 0; i < row.testCount; ++i) {
                const IndividualResultRecord& x = row.tests[i];
                if (x.IndividualTestIndex == kind && x.Number >= 1 && x.Number <= kSlots &&
                    slot[x.Number - 1] == nullptr)
                    slot[x.Number - 1] = &x;
            }
            // The titles list ten measurements and then ten results, hence two passes over the
            // slots. A slot without a row gives an empty field in both.
            for (const IndividualResultRecord* x : slot) {
                if (x != nullptr)
                    line.instrumentText(utf8(x->Measurement));
                else
                    line.empty();
            }
            for (const IndividualResultRecord* x : slot) {
                if (x != nullptr)
                    line.text(statusText(x->Result));
                else
                    line.empty();
            }
            return;
        }
        case KindInsulation:
        case KindFlash:
            if (r == nullptr) return line.empty(4);
            // Subtype 2 is the higher voltage of the two tests, and other subtypes are written as
            // the lower.
            if (kind == KindInsulation)
                line.number(r->Subtype == 2 ? 500 : 250);
            else
                line.number(r->Subtype == 2 ? 3000 : 1500);
            line.real(r->TestLimit);
            line.instrumentText(utf8(r->Measurement));
            line.text(statusText(r->Result));
            return;
        case KindLoad:
            if (r == nullptr) return line.empty(3);
            line.real(r->TestLimit);
            line.instrumentText(utf8(r->Measurement));
            line.text(statusText(r->Result));
            return;
        case KindPolarity:
            // Polarity has no limit column, only the measurement and the status.
            if (r == nullptr) return line.empty(2);
            line.instrumentText(utf8(r->Measurement));
            line.text(statusText(r->Result));
            return;
        case KindRcd: {
            if (r == nullptr) return line.empty(4);
            line.text(r->Subtype == 2 ? full_ : std::string(kRcd30mA));
            // The limit as an integer; anything a conversion cannot take is
            // no passband of the list.
            long limit = 0;
            // Casting NaN or a number outside the range of long is undefined, so these leave 0,
            // which gives the blank text. The comparisons are strict because LONG_MAX may round up
            // when converted to floating point. The cast drops the fraction: 300.9 counts as 300.
            if (std::isfinite(r->TestLimit) && r->TestLimit > LONG_MIN && r->TestLimit < LONG_MAX)
                limit = static_cast<long>(r->TestLimit);
            const std::string* passband = &blank_;
            // The column shows a text instead of the number: -1 is the test button, and 2000, 300
            // and 40 have their own texts.
            if (limit == -1)
                passband = &testButton_;
            else if (limit == 2000)
                passband = &over2000ms_;
            else if (limit == 300)
                passband = &under300ms_;
            else if (limit == 40)
                passband = &under40ms_;
            line.text(*passband);
            line.instrumentText(utf8(r->Measurement));
            line.text(statusText(r->Result));
            return;
        }
        default:
            return;
    }
}

// Writes the second half of a line, the tests in column order and then notes, repair code, tester,
// overall status and licence. The line end is written here, so this must be the last call for a
// line.
void CsvExport::writeCsvTests(csv::Line& line, const Row& row) {
    for (int kind = KindVisual; kind <= KindRcd; ++kind) writeCsvTestKind(line, row, kind);
    const TestResultRecord& t = *row.result;
    line.wholeText(utf8(t.UserNotes));
    line.number(t.RepairCode);
    line.wholeText(utf8(t.UserName));
    // A negative overall result is written as an empty field; other codes get their status text.
    if (t.OverallResult < 0)
        line.empty();
    else
        line.text(statusText(t.OverallResult));
    line.wholeText(utf8(t.LicenceNumber));
    line.end();
}

// Writes the lines block by block until a block comes back short. Blocks start after the last key
// written, not at a row offset, so the cost of a read does not grow with the lines already
// written.
int CsvExport::writeCsvRowLoop() {
    std::vector<TestResultRecord> block;
    std::vector<IndividualResultRecord> tests;
    // Below every 32-bit key, so that INT32_MIN is read too.
    int64_t after = int64_t{INT32_MIN} - 1;
    long written = 0;
    for (;;) {
        logLine("getTestResults(indexOffset = " + std::to_string(written) + ",bGetBlock=1)");
        if (readTestResults(after, block) != 0) return kFailure;
        // Reached when the number of results is a multiple of 100, as the last full block cannot
        // show that it was the last.
        if (block.empty()) return kDone;
        if (readIndividualResults(block, tests) != 0) return kFailure;
        // Both lists are in TestResultIndex order: walk them together.
        size_t next = 0;
        for (const TestResultRecord& t : block) {
            while (next < tests.size() && tests[next].TestResultIndex < t.TestResultIndex) ++next;
            size_t end = next;
            while (end < tests.size() && tests[end].TestResultIndex == t.TestResultIndex) ++end;
            // A result without individual results gets testCount 0, and its test columns come out
            // empty. The null pointers are filled by findRowRecords before the writers use them.
            Row row{&t, tests.data() + next, end - next, AssetRecord(), nullptr, nullptr, nullptr};
            next = end;
            if (!findRowRecords(row)) return kFailure;
            csv::Line head;
            writeCsvHead(head, row);
            // `true` makes this half begin with a comma, because the head has already put fields
            // on the line.
            csv::Line rest(true);
            writeCsvTests(rest, row);
            if (!writeAll(head.str()) || !writeAll(rest.str())) return kFailure;
            ++written;
        }
        after = block.back().TestResultIndex;
        if (static_cast<int>(block.size()) < kBlockSize) return kDone;
    }
}

// The order matters: mounting comes before the queries, the texts before the first line, and
// groups and clients before the row loop, which looks them up for each line.
int CsvExport::run() {
    if (!prepareDatabase()) return kFailure;
    loadTexts();
    if (!writeCsvHeader()) return kFailure;
    DatabaseQuery count;
    count.kind = 11;
    int32_t results = 0;
    if (MoxDatabaseManager::getInstance().countRows(DatabaseAsset, MoxAssetDatabase::TableTestResult, &count, &results,
                                                    true) != 0) {
        logLine("FAIL: MoxFileSystemMounter");
        return kFailure;
    }
    int result = kDone;
    // Without results the output is the row of titles alone, and that counts as done.
    if (results > 0) {
        if (!checkTestResultKeys() || readTestGroups() != 0 || readClients() != 0) return kFailure;
        result = writeCsvRowLoop();
    }
    // Also reached after a failed row loop, whereas the failures above return without it.
    vfs::sync();
    return result;
}

}  // namespace

// Runs one export to `fd`, which stays open and belongs to the caller. multiLeak selects two
// leakage groups per line instead of one. Returns 1 when the export is done and 4 when it failed.
int MoxCsvExport_write(int fd, bool multiLeak) {
    // The records and the location cache are kept off the caller's stack.
    auto exporter = std::make_unique<CsvExport>(fd, multiLeak);
    return exporter->run();
}
