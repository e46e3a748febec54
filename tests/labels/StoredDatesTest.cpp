// Test dates at the edges of the calendar the instrument can keep: a result
// saved with the clock at each date, then read back the three ways a user
// sees it (the main menu's results view, the CSV export, the ZPL label),
// each with the same test date and the right next-test-due date. Around
// 19 January 2038 the seconds since 1970 leave 32 bits; 31 December 1999 is
// a date the date window refuses but an older file may hold.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "clock/SystemClock.h"
#include "control/usb/MoxCsvExport.h"
#include "flows/velmor/VelmorMainMenuController.h"
#include "storage/MoxTestResultTable.h"
#include "storage/StorageClock.h"
#include "tests/labels/LabelFixture.h"
#include "tests/support/TimeZone.h"

namespace labeltest {
namespace {

using MM = VelmorMainMenuController;

struct DateCase {
    const char* name;
    int year, month, day, hour, minute, second;
    bool enterable;  // the clock takes it when the date is set
    int retest;      // months, on the asset
    const char* date;
    const char* time;
    const char* due;
};

// clang-format off
const DateCase kCases[] = {
    {"LastDayBefore2000", 1999, 12, 31, 12, 0, 0, false, 12, "31/12/1999", "12:00", "31/12/2000"},
    {"LastSecondOf32Bits", 2038, 1, 19, 3, 14, 7, true, 1, "19/01/2038", "03:14", "19/02/2038"},
    {"FirstSecondBeyond32Bits", 2038, 1, 19, 3, 14, 8, true, 1, "19/01/2038", "03:14", "19/02/2038"},
    {"FirstOfFebruary2038", 2038, 2, 1, 10, 30, 0, true, 12, "01/02/2038", "10:30", "01/02/2039"},
    // 2100 is no leap year: 31 February 2100 is 3 March.
    {"LastDayTheClockHolds", 2099, 12, 31, 23, 59, 0, true, 2, "31/12/2099", "23:59", "03/03/2100"},
};
// clang-format on

// The fields of a CSV line (quoted fields, "" for a quote inside one).
std::vector<std::string> csvFields(const std::string& line) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            out.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

// The text between `marker` and the next "^FS" in a ZPL label ("<none>" when the marker is missing).
std::string zplField(const std::string& zpl, const std::string& marker) {
    const size_t at = zpl.find(marker);
    if (at == std::string::npos) return "<none>";
    const size_t from = at + marker.size();
    return zpl.substr(from, zpl.find("^FS", from) - from);
}

class StoredDates : public FakeLabelTest {
protected:
    void SetUp() override {
        // The view and the export show local time, the label the date as stored.
        testsupport::TimeZone::pin("UTC0");
        FakeLabelTest::SetUp();
        if (HasFatalFailure()) return;
        scanner = std::make_unique<uitest::Recorder>();
        menu()->setItsMoxUiScreen(screen);
        menu()->setItsBarcodeScanner(scanner.get());
        MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, menu());
        screen->setController(menu());
    }
    void TearDown() override {
        menu()->setItsBarcodeScanner(nullptr);
        FakeLabelTest::TearDown();
        scanner.reset();
        timeZone_.restore();
    }

    static MM* menu() { return MM::getInstance(); }
    void toMenu(OMEvent* event) {
        menu()->gen(event);
        runFor(30);
    }
    bool inMenus(int sub) { return menu()->getCurrentState() == MM::Menus && menu()->getMenusState() == sub; }

    // The results view of an asset: its test-date line and its due-date line.
    std::pair<std::string, std::string> view(int asset, const char* id, int retest) {
        if (menu()->getCurrentState() == MM::WaitForMainMenu) {
            toMenu(new EvMoxUiMainMenuStart());
            EXPECT_TRUE(runUntil([] { return menu()->getCurrentState() == MM::MainMenu; }, 2000));
        }
        if (inMenus(MM::ResultsView)) toMenu(new EvMoxUiEscKey());
        if (!inMenus(MM::SelectAsset)) toMenu(new EvMoxUiSelectAsset());
        EXPECT_TRUE(inMenus(MM::SelectAsset));
        MoxString text(id);
        toMenu(new EvMoxUiViewTestResults(asset, &text, retest));
        EXPECT_TRUE(inMenus(MM::ResultsView));
        return {line(1), line(0)};
    }

    // The label of an asset as the ZPL printer gets it.
    std::string label(int asset) {
        const int sends = fake->count(UPC_RPC_SEND);
        EXPECT_EQ(printer()->startPrint(asset, 0), Printer::PrintInProgress);
        runFor(20);
        std::string zpl;
        for (const RpcCall& call : fake->calls())
            if (call.rpc == UPC_RPC_SEND) zpl.assign(call.payload.begin(), call.payload.end());
        EXPECT_EQ(fake->count(UPC_RPC_SEND), sends + 1);
        event(1, UPC_EVENT_READY);  // printed: ready for the next
        return zpl;
    }

    // The export's lines after the header, by asset id: the test date and time.
    std::map<std::string, std::pair<std::string, std::string>> exported() {
        const std::string path = target->root() + "/export.csv";
        const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_APPEND, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(MoxCsvExport_write(fd, false), 1);
        ::close(fd);
        std::string all = testsupport::readAll(path);
        if (all.rfind("\xEF\xBB\xBF", 0) == 0) all.erase(0, 3);
        std::vector<std::vector<std::string>> lines;
        for (size_t from = 0; from < all.size();) {
            size_t end = all.find("\r\n", from);
            if (end == std::string::npos) end = all.size();
            lines.push_back(csvFields(all.substr(from, end - from)));
            from = end + 2;
        }
        std::map<std::string, std::pair<std::string, std::string>> out;
        if (lines.empty()) return out;
        auto column = [&](const char* title) {
            for (size_t i = 0; i < lines[0].size(); ++i)
                if (lines[0][i] == title) return i;
            ADD_FAILURE() << "no column " << title;
            return size_t{0};
        };
        const size_t id = column("Asset ID"), date = column("Test Date"), time = column("Test Time");
        for (size_t i = 1; i < lines.size(); ++i)
            if (lines[i].size() > std::max({id, date, time})) out[lines[i][id]] = {lines[i][date], lines[i][time]};
        return out;
    }

    std::unique_ptr<uitest::Recorder> scanner;

private:
    testsupport::TimeZone timeZone_;
};

TEST_F(StoredDates, ReadBackTheSameInTheResultsViewTheExportAndTheLabel) {
    readyPrinter(1);
    const int group = addGroup("EDGES", grouptest::fourTests());
    SystemClock& clock = SystemClock::getInstance();
    std::vector<int> assets;
    for (const DateCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const int asset = addLabelAsset(c.name, c.retest, 1, group);
        assets.push_back(asset);
        const DateTimeRecord at(0, static_cast<unsigned char>(c.day), c.month - 1, c.year,
                                static_cast<unsigned char>(c.hour), static_cast<unsigned char>(c.minute),
                                static_cast<unsigned char>(c.second), 0);
        // Setting the date refuses what the real-time clock cannot hold; the
        // kernel clocks alone take it, as a file written elsewhere may.
        EXPECT_EQ(clock.setDateTime(at, true), c.enterable ? 0 : 116);
        ASSERT_EQ(clock.setDateTime(at, false), 0);
        const int64_t seconds = utcSeconds(c.year, c.month, c.day, c.hour) + 60 * c.minute + c.second;
        EXPECT_EQ(storageNow(), seconds);
        IndividualResultRecord bond;
        bond.IndividualTestIndex = StoredBond;
        bond.Measurement = text("0.20");
        bond.Number = 1;
        bond.Result = 1;
        bond.Subtype = 1;
        bond.TestLimit = 0.5;
        TestResultRecord result;
        result.AssetIndex = asset;
        result.OverallResult = 1;
        ASSERT_EQ(MoxTestResultTable::insertResult(1, &bond, result), 0);
        EXPECT_EQ(
            db("SELECT DateTime, typeof(DateTime) FROM TestResult WHERE AssetIndex = " + std::to_string(asset) + ";"),
            std::to_string(seconds) + "|integer\n");
    }

    for (size_t i = 0; i < std::size(kCases); ++i) {
        const DateCase& c = kCases[i];
        SCOPED_TRACE(c.name);
        const auto [dateLine, dueLine] = view(assets[i], c.name, c.retest);
        EXPECT_EQ(dateLine, std::string("Test Date : ") + c.date + ", Time: " + c.time);
        EXPECT_EQ(dueLine, std::string("Test Due Date : ") + c.due);
        const std::string zpl = label(assets[i]);
        EXPECT_EQ(zplField(zpl, "TEST DATE:^FS^FT295,57^A0I,24,24^FD"), c.date) << zpl;
        EXPECT_EQ(zplField(zpl, "NEXT TEST DUE:^FS^FT145,57^A0I,24,24^FD"), c.due) << zpl;
    }

    const auto lines = exported();
    EXPECT_EQ(lines.size(), std::size(kCases));
    for (const DateCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto line = lines.find(c.name);
        ASSERT_NE(line, lines.end());
        EXPECT_EQ(line->second, std::make_pair(std::string(c.date), std::string(c.time)));
    }
}

}  // namespace
}  // namespace labeltest
