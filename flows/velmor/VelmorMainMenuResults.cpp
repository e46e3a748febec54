// The main menu's results view: the latest stored test result of an asset,
// one table row per run of results of one test kind, with the test date and
// the date the asset is due for its next test.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "control/results/MoxResultUtil.h"
#include "core/DatabaseQuery.h"
#include "core/ErrorNumbers.h"
#include "core/MoxIdentification.h"
#include "flows/velmor/VelmorMainMenuController.h"
#include "platform/gui/PegTextTable.h"
#include "screens/VelmorTestGroupResultsWindow.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"

// Stored times are 64-bit seconds; the C library's calendar must take them whole.
static_assert(sizeof(time_t) >= sizeof(int64_t), "a stored time past 2038 needs a 64-bit time_t");

namespace {

constexpr int16_t kBlank = txt::Space;
constexpr int16_t kTextTestResults = txt::TestResults;
constexpr int16_t kTextAssetId = txt::AssetId;
constexpr int16_t kTextTestedBy = txt::TestedBy;
constexpr int16_t kTextTestDate = txt::TestDate;
constexpr int16_t kTextTime = txt::Time;
constexpr int16_t kTextDueDate = txt::TestDueDate;
constexpr int16_t kTextFailed = txt::Failed;
constexpr int16_t kTextPassed = txt::Passed;
constexpr int kTableWidth = 270;
constexpr int kLineFont = 35;
const PegRect kAssetLine(6, 193, 275, 206);
const PegRect kDateLine(6, 207, 275, 220);
const PegRect kDueLine(6, 221, 275, 234);

// These kinds are compared with a row's IndividualTestIndex, and less one they pick the block in
// kHeadings, so kRcd (9) uses the ninth. Renumbering one means moving its block too.
constexpr int kVisual = 1;
constexpr int kBond = 2;
constexpr int kContinuity = 3;
constexpr int kInsulation = 4;
constexpr int kRcd = 9;
constexpr int kPassed = 1;
constexpr int kFailed = 2;
constexpr double kOhmsPerMegohm = 1000000.0;

// Row headings by kind (1..11) and subtype (1..3): the plain name, then the
// symbol name of the international keypad.
const int16_t kHeadings[11][3][2] = {
    {{txt::Visual, txt::Visual}, {kBlank, kBlank}, {kBlank, kBlank}},
    {{txt::Bond10A640, txt::Rpe10A}, {txt::Bond25A642, txt::Rpe25A}, {kBlank, kBlank}},
    {{txt::Continuity, txt::Continuity}, {kBlank, kBlank}, {kBlank, kBlank}},
    {{txt::Insulation250V, txt::Riso250V635}, {txt::Insulation500V, txt::Riso500V637}, {kBlank, kBlank}},
    {{txt::LeakageDiff, txt::IpeDiff}, {txt::LeakageTouch652, txt::IpeTouch}, {txt::LeakageSubs, txt::IpeSubs}},
    {{txt::Load, txt::Va}, {kBlank, kBlank}, {kBlank, kBlank}},
    {{txt::Flash1500V, txt::Flash1500V}, {txt::Flash3000V, txt::Flash3000V}, {kBlank, kBlank}},
    {{txt::IecPolarity, txt::IecPolarity}, {kBlank, kBlank}, {kBlank, kBlank}},
    {{txt::Rcd30mA, txt::Rcd30mA}, {txt::RcdFull, txt::RcdFull}, {kBlank, kBlank}},
    {{txt::LeakageTouch652, txt::IpeTouch}, {kBlank, kBlank}, {kBlank, kBlank}},
    {{txt::LeakageSubs, txt::IpeSubs}, {kBlank, kBlank}, {kBlank, kBlank}},
};

// An id without a text gives an empty string, so callers can join the result without a null check.
std::u16string uiText(int16_t id) {
    const PEGCHAR* t = lookupUiText(id);
    return t != nullptr ? std::u16string(t) : std::u16string();
}

std::u16string wide(const char* narrow) {
    std::u16string out;
    // The step through unsigned char matters where char is signed: byte 0xE9 would otherwise widen
    // to 0xFFE9 instead of 0x00E9.
    for (const char* c = narrow; *c != 0; ++c) out += static_cast<char16_t>(static_cast<unsigned char>(*c));
    return out;
}

std::u16string text(const MoxString& s) {
    const unsigned short* b = s.getBuffer();
    return b != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(b), static_cast<size_t>(s.length()))
                        : std::u16string();
}

// The longest leading run of digits and '.' of a measurement, as a number.
double leadingNumber(const MoxString& measurement) {
    // The run ends at the first other character, so "0.25 x" gives 0.25, while a reading that
    // opens with "<" or "-" leaves the run empty and atof returns 0. Of "1.2.3" atof takes 1.2.
    std::string run;
    const unsigned short* b = measurement.getBuffer();
    for (int i = 0; b != nullptr && i < measurement.length(); ++i) {
        const unsigned short c = b[i];
        if (!((c >= '0' && c <= '9') || c == '.')) break;
        run += static_cast<char>(c);
    }
    return std::atof(run.c_str());
}

}  // namespace

// Subtype 0 counts as the first. The range check must stay ahead of the lookup because both
// numbers come from stored rows and index the array directly. Keypad type 0 takes the second name
// of a pair, any other type the first: kind 4, subtype 2, keypad 0 reads kHeadings[3][1][1],
// Riso500V637.
int16_t VelmorMainMenuController::rowHeadingId(int kind, int subtype, int keypadType) {
    if (subtype == 0) subtype = 1;
    if (kind < 1 || kind > 11 || subtype < 1 || subtype > 3) return kBlank;
    return kHeadings[kind - 1][subtype - 1][keypadType == 0 ? 1 : 0];
}

// Adds the retest period to the local date of the test. The three outputs are written only when it
// returns true; a code of 0 or less means there is no due date, and the caller then leaves the
// line out.
bool VelmorMainMenuController::dueDate(int64_t tested, int code, int* day, int* month, int* year) {
    if (code <= 0) return false;
    const time_t t = tested;
    struct tm date {};
    if (localtime_r(&t, &date) == nullptr) return false;
    int months = code;
    // Codes up to 200 are the number of months themselves. Above that they select a retest
    // interval counted from 0, so 201 is entry 0, and its secondCount is used as months.
    if (code > 200) months = MoxDatabaseManager::getRetestInterval(code - 201)->secondCount;
    // The year goes first because it needs the month before the next line wraps it. November (10)
    // plus 6 gives 16: one year on, and month 4, which is May.
    date.tm_year += (date.tm_mon + months) / 12;
    date.tm_mon = (date.tm_mon + months) % 12;
    // Summer time is that of the due date, not of the test date: a test just
    // after midnight in summer must not fall due the evening before in winter.
    date.tm_isdst = -1;
    // mktime works on a copy, so a failed attempt leaves the date as it was for the next try, one
    // day earlier. A success is copied back with the day normalised: 31 January plus one month
    // comes out as 2 or 3 March.
    for (int attempt = 0; attempt < kDueDateAttempts; ++attempt) {
        struct tm trial = date;
        if (mktime(&trial) != static_cast<time_t>(-1)) {
            date = trial;
            break;
        }
        if (date.tm_mday > 1) --date.tm_mday;
    }
    *day = date.tm_mday;
    *month = date.tm_mon + 1;
    *year = date.tm_year + 1900;
    return true;
}

// The order is fixed: loadResults fills testResult and resultRows, buildRows condenses them into
// rowHeadings, rowResult and resultRowCount, and displayResults draws from all of these.
void VelmorMainMenuController::resultsView() {
    loadResults();
    buildRows();
    displayResults();
}

// Two reads: the asset's latest test result, then the individual results that belong to it. A
// return of 0 does not mean that something was found; a failed read ends in 0 as well, and only
// the contents of resultRows tell the difference.
int VelmorMainMenuController::loadResults() {
    if (assetIndex == 0) return err::DbParam;
    // buildRows reads until a test index of 0, so rows left from an earlier asset would be taken
    // for this one's.
    for (IndividualResultRecord& r : resultRows) r = IndividualResultRecord();
    testResult = TestResultRecord();

    MoxDatabaseManager& db = MoxDatabaseManager::getInstance();
    DatabaseQuery latest;
    latest.kind = 12;
    latest.subKind = 15;
    latest.index = assetIndex;
    // The targets are untyped pointers, so the compiler cannot catch a wrong order or type here or
    // in the columns below.
    void* head[8] = {&testResult.TestResultIndex, &testResult.AssetIndex,   &testResult.DateTime,
                     &testResult.OverallResult,   &testResult.RepairCode,   &testResult.UserNotes,
                     &testResult.UserName,        &testResult.LicenceNumber};
    SelectStatus status;
    if (db.selectRows(DatabaseAsset, MoxAssetDatabase::TableTestResult, &latest, head, true, &status, nullptr) != 0 ||
        testResult.TestResultIndex == 0)
        return 0;

    DatabaseQuery rows;
    rows.kind = 3;
    rows.subKind = 0;
    rows.column = 6;
    // The key is passed by address and was filled by the first read, which therefore has to come
    // before this one.
    rows.value = &testResult.TestResultIndex;
    // Never more rows than there is room for.
    rows.maxRows = kResultRows;
    void* columns[8 * kResultRows];
    for (int i = 0; i < kResultRows; ++i) {
        IndividualResultRecord& r = resultRows[i];
        // The pointers lie row after row in one flat array, eight to a row: row 2 owns slots 16 to
        // 23.
        void** c = columns + 8 * i;
        c[0] = &r.IndividualTestIndex;
        c[1] = &r.Measurement;
        c[2] = &r.Number;
        c[3] = &r.Result;
        c[4] = &r.Subtype;
        c[5] = &r.TestLimit;
        c[6] = &r.TestResultIndex;
        c[7] = &r.VisualFailureCode;
    }
    SelectStatus read;
    if (db.selectRows(DatabaseAsset, MoxAssetDatabase::TableIndividualTestResult, &rows, columns, true, &read,
                      nullptr) != 0) {
        // Half a read is no result: nothing is shown rather than part of it.
        for (IndividualResultRecord& r : resultRows) r = IndividualResultRecord();
    }
    return 0;
}

// Condenses neighbouring results of one kind into a single table row, where rowResult holds the
// index of the result that represents it. A failed result beats a passed one, and among failures
// the last wins. Passed bond and continuity readings compete by value; for other kinds the last
// result wins.
void VelmorMainMenuController::buildRows() {
    const int keypad = MoxIdentification::getInstance().getKeypadType();
    for (int k = 0; k < kTableRows; ++k) {
        rowHeadings[k] = 0;
        rowResult[k] = -1;
    }
    int row = 0;
    bool taken = false;
    // Below any reading leadingNumber can return, so a first reading of 0 is still taken. It is
    // set back for each new run.
    double maximum = -1.0;
    for (int i = 0; i < kResultRows; ++i) {
        const IndividualResultRecord& r = resultRows[i];
        const int kind = r.IndividualTestIndex;
        if (kind == 0) break;
        // Only a change of kind opens a row, so kinds 2, 2, 4, 2 give three rows. A change of
        // subtype does not: the heading follows whichever result is chosen.
        if (i > 0 && kind != resultRows[i - 1].IndividualTestIndex) {
            // The table is full: the remaining runs are dropped and the rows built so far stay.
            if (row + 1 >= kTableRows) break;
            ++row;
            maximum = -1.0;
        }
        // A passed result never hides a failed one of the same test.
        const int shown = rowResult[row];
        if (shown >= 0 && resultRows[shown].Result == kFailed && r.Result != kFailed) continue;
        if ((kind == kBond || kind == kContinuity) && r.Result != kFailed && r.Measurement.length() > 0) {
            // The highest passed bond reading stands for the run.
            const double v = leadingNumber(r.Measurement);
            // With passed readings 0.10, 0.25 and 0.18 the row keeps 0.25. An equal reading leaves
            // the earlier one in place.
            if (v <= maximum) continue;
            maximum = v;
        }
        rowHeadings[row] = rowHeadingId(kind, r.Subtype, keypad);
        rowResult[row] = i;
        taken = true;
    }
    // row is an index and is 0 both for one row and for none; taken tells the two apart.
    resultRowCount = taken ? row + 1 : 0;
}

// Returns null for a kind or subtype outside the table, which limitText turns into an empty text.
const MoxResultUtil* VelmorMainMenuController::formatterOf(int kind, int subtype) const {
    // Subtype 0 (polarity, visual) counts as the first, as for the headings.
    if (subtype == 0) subtype = 1;
    if (kind < 1 || kind > 11 || subtype < 1 || subtype > 3) return nullptr;
    return formatterTable[kind - 1][subtype - 1];
}

std::u16string VelmorMainMenuController::limitText(const IndividualResultRecord& row) const {
    const MoxResultUtil* f = formatterOf(row.IndividualTestIndex, row.Subtype);
    if (f == nullptr) return std::u16string();
    // Insulation limits are stored in megohms, the formatter takes ohms.
    return f->limitText(row.IndividualTestIndex == kInsulation ? row.TestLimit * kOhmsPerMegohm : row.TestLimit);
}

// Finds the results window only while it is window 0 and belongs to this controller; another kind
// of window, or the same kind opened by another controller, gives null.
VelmorTestGroupResultsWindow* VelmorMainMenuController::resultsWindow() {
    MoxUiScreen* s = screen();
    if (s == nullptr) return nullptr;
    auto* w = dynamic_cast<VelmorTestGroupResultsWindow*>(s->getWindow(0));
    return w != nullptr && w->getController() == this ? w : nullptr;
}

// Holds the screen lock from opening the window to the last row, so that the window fetched below
// is the one just shown. Without rows the asset and tester lines are still written, but no dates.
void VelmorMainMenuController::displayResults() {
    MoxUiScreen* s = screen();
    if (s == nullptr) return;
    MoxUiScreen::Lock guard(*s);
    const int rows = resultRowCount;
    s->showVelmorTestGroupResultsWindow(this, kTextTestResults, columnHeadings, kColumns, rowHeadings, rows);
    VelmorTestGroupResultsWindow* w = resultsWindow();
    if (w == nullptr) return;
    if (rows > 0) {
        w->setColumnWidths(kTableWidth, kColumns);
        w->setSoftKeysKey5();
    } else {
        s->closePopUp();
    }

    std::u16string line = uiText(kTextAssetId) + u" " + text(assetText);
    w->moveTextMessage2(kAssetLine);
    w->setTextMessage2Font(kLineFont);
    w->setTextMessage2(line.c_str());
    line = uiText(kTextTestedBy) + u" : ";
    if (testResult.UserName.length() > 0) line += text(testResult.UserName);
    w->setTextMessage3(line.c_str());

    const time_t tested = testResult.DateTime;
    struct tm date {};
    // With no rows testResult may still be the cleared record, whose time is not a test date.
    if (rows > 0 && localtime_r(&tested, &date) != nullptr) {
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, " : %02d/%02d/%04d, ", date.tm_mday, date.tm_mon + 1, date.tm_year + 1900);
        line = uiText(kTextTestDate) + wide(buffer) + uiText(kTextTime);
        std::snprintf(buffer, sizeof buffer, " %02d:%02d", date.tm_hour, date.tm_min);
        line += wide(buffer);
        w->moveTextMessage1(kDateLine);
        w->setTextMessage1Font(kLineFont);
        w->setTextMessage1(line.c_str());
        int day = 0, month = 0, year = 0;
        if (dueDate(testResult.DateTime, retestCode, &day, &month, &year)) {
            std::snprintf(buffer, sizeof buffer, " : %02d/%02d/%04d", day, month, year);
            line = uiText(kTextDueDate) + wide(buffer);
            w->moveTextMessage0(kDueLine);
            w->setTextMessage0Font(kLineFont);
            w->setTextMessage0(line.c_str());
        }
    }

    for (int k = 0; k < rows; ++k) {
        const int i = rowResult[k];
        // A row for which no result was chosen still holds -1, which must not index resultRows.
        if (i < 0 || i >= kResultRows) continue;
        const IndividualResultRecord& r = resultRows[i];
        const unsigned row = static_cast<unsigned>(k);
        if (r.IndividualTestIndex == kVisual) {
            w->setResultData(row, 1, r.Result == kFailed ? kTextFailed : kTextPassed);
        } else {
            const std::u16string value = text(r.Measurement);
            w->setResultData(row, 1, value.c_str());
        }
        if (r.IndividualTestIndex == kRcd) {
            int16_t id = kBlank;
            // For this kind the limit is a code for a fixed text, not a value to format. The cast
            // drops any fraction, as a switch needs an integer; 40 shows N40ms, and a value not
            // listed leaves the cell blank.
            switch (static_cast<int>(r.TestLimit)) {
                case -1:
                    id = txt::TestButton;
                    break;
                case 2000:
                    id = txt::N2000ms;
                    break;
                case 300:
                    id = txt::N300ms;
                    break;
                case 40:
                    id = txt::N40ms;
                    break;
                default:
                    break;
            }
            w->setResultData(row, 2, id);
        } else {
            const std::u16string limit = limitText(r);
            w->setResultData(row, 2, limit.c_str());
        }
        // A result that is neither failed nor passed keeps the row uncoloured.
        if (r.Result == kFailed)
            w->highlightRowRed(row);
        else if (r.Result == kPassed)
            w->highlightRowGreen(row);
    }
}
