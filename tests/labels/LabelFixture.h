// Label printing on the simulated instrument: the larger family's test-group
// fixture (assets, test groups, the run driven by keys, saved results), the
// label printer controller started as the family start-up starts it, and
// either the USB host with the printer driver program and simulated printers
// (DriverLabelTest) or a stand-in driver that the test drives event by event
// (FakeLabelTest). The label-printing window is read back as the user sees
// it: the status box's text.
#pragma once

#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "screens/MoxUsbLabelPrinter.h"
#include "screens/PrinterManagementInterface.h"
#include "screens/VelmorUiLabelPrintingWindow.h"
#include "sim/usb/Printers.h"
#include "sim/usb/UsbHost.h"
#include "tests/flows/group/GroupFixture.h"
#include "tests/labels/FakeUpcDriver.h"
#include "tests/ui/UiFixture.h"

namespace labeltest {

using Printer = MoxUsbLabelPrinter;
using grouptest::text;

// The status texts of the window.
inline const std::string kInProgress = "PRINT\nIN PROGRESS";
inline const std::string kNotConnected = "PRINTER\nNOT CONNECTED";
inline const std::string kNoPaper = "PRINTER\nOUT OF PAPER";
inline const std::string kError = "PRINTER\nERROR";

// The device IDs of the simulated printers' models.
inline const std::string kZplDeviceId = "MFG:Zebra Technologies;CMD:ZPL;MDL:TLP 2824;CLS:PRINTER;";
inline const std::string kRasterDeviceId = "MFG:Brother;CMD:PT-CBP;MDL:PT-P700;CLS:PRINTER;";

// "dd/mm/yyyy" of a time in seconds since 1970, in UTC.
inline std::string dayOf(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%02d/%02d/%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    return out;
}

// Seconds since 1970 of a UTC calendar time.
inline int64_t utcSeconds(int year, int month, int day, int hour = 10) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    return static_cast<int64_t>(timegm(&tm));
}

class LabelTest : public grouptest::GroupTest {
protected:
    void SetUp() override {
        GroupTest::SetUp();
        if (HasFatalFailure()) return;
        owner = std::make_unique<uitest::Recorder>();
    }
    void TearDown() override {
        // A printer event still being handled on the framework's thread posts
        // to the screen: let it finish before the screen goes with the kit.
        runFor(100);
        GroupTest::TearDown();
        owner.reset();
    }

    static Printer* printer() { return Printer::getInstance(); }

    // EvStart, as the family start-up sends it; waits until the interface is open.
    void startPrinter(int maxMs = 15000) {
        printer()->setItsMoxUiScreen(screen);
        ASSERT_TRUE(printer()->gen(new EvStart()));
        ASSERT_TRUE(runUntil([] { return printer()->isRunning(); }, maxMs))
            << "attempts " << printer()->getOpenAttempts();
    }
    bool stateIs(int state) {
        return runUntil([&] { return printer()->getPrinterState() == state; }, 5000);
    }

    // ---- records ------------------------------------------------------------------
    // An asset at the default location (whose client prints both dates).
    int addLabelAsset(const char* id, int retestFrequency = 12, int location = 1, int group = 0) {
        AssetRecord a;
        a.AssetId = text(id);
        a.Description = text(id);
        a.LocationIndex = location;
        a.RetestFrequency = retestFrequency;
        a.TestGroupIndex = group;
        void* c[11];
        MoxAssetReader::bind(a, c);
        DatabaseQuery q;
        q.kind = 7;
        EXPECT_EQ(MoxDatabaseManager::getInstance().writeRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &q, c), 0);
        return dbInt("SELECT MAX(AssetIndex) FROM Asset;");
    }
    // A stored test result of an asset.
    void addResult(int asset, int64_t dateTime, int overall = 1, const char* user = "default",
                   const char* licence = "L-1") {
        int32_t key = 0, assetIndex = asset, result = overall, repair = 0;
        int64_t when = dateTime;
        MoxString notes, userName = text(user), licenceNumber = text(licence);
        void* c[8] = {&key, &assetIndex, &when, &result, &repair, &notes, &userName, &licenceNumber};
        DatabaseQuery q;
        q.kind = 7;
        EXPECT_EQ(MoxDatabaseManager::getInstance().writeRows(DatabaseAsset, MoxAssetDatabase::TableTestResult, &q, c),
                  0);
    }
    // An asset with a passed result: its index.
    int assetWithResult(const char* id = "LBL-7") {
        const int asset = addLabelAsset(id);
        addResult(asset, utcSeconds(2025, 3, 5));
        return asset;
    }

    // ---- the window ---------------------------------------------------------------
    // Opened as a controller opens it (the print starts in its constructor).
    void showLabelWindow(int asset, int option = 0) {
        MoxUiScreen::Lock guard(*screen);
        screen->showVelmorLabelPrintingWindow(owner.get(), asset, option);
    }
    VelmorUiLabelPrintingWindow* labelWindow() {
        return dynamic_cast<VelmorUiLabelPrintingWindow*>(screen->getCurrentWindow());
    }
    // The label window is on screen and has sent its ending.
    bool labelWindowEnded() {
        VelmorUiLabelPrintingWindow* w = labelWindow();
        return w != nullptr && !w->isActive();
    }
    // The printer's condition as the screen shows it: the status text among
    // the display's texts ("<no status>" when none is shown).
    std::string status() {
        for (const std::string& t : screenTexts())
            for (const std::string* s : {&kInProgress, &kNotConnected, &kNoPaper, &kError})
                if (t == *s) return t;
        return "<no status>";
    }
    bool showsStatus(const std::string& expected, int maxMs = 5000) {
        return runUntil([&] { return status() == expected; }, maxMs);
    }

    std::unique_ptr<uitest::Recorder> owner;  // the controller of the window
};

// With the USB host and the printer driver program.
class DriverLabelTest : public LabelTest {
protected:
    void SetUp() override {
        LabelTest::SetUp();
        if (HasFatalFailure()) return;
        usb = sim::usb::UsbHost::install(target->server(), target->root());
        if (startsDriver()) {
            ASSERT_GT(target->spawn("upc", "MoxUsbPrinter_as"), 0);
        }
        if (startsPrinter()) startPrinter();
    }
    void TearDown() override {
        usb.reset();
        LabelTest::TearDown();
    }
    virtual bool startsDriver() { return true; }
    virtual bool startsPrinter() { return true; }

    // Plugs a simulated printer; with `ready`, waits until the controller
    // follows it, ready with its model known.
    std::shared_ptr<sim::usb::PrinterFunction> plug(bool raster = false, bool ready = true,
                                                    sim::usb::PrinterOptions options = {}) {
        auto p = raster ? sim::usb::makeRasterPrinter(options) : sim::usb::makeZplPrinter(options);
        std::string error;
        port = usb->plug(p, &error);
        EXPECT_GT(port, 0) << error;
        if (ready) {
            const int model = raster ? Printer::ModelRaster : Printer::ModelZpl;
            EXPECT_TRUE(runUntil(
                [&] { return printer()->getPrinterState() == Printer::Ready && printer()->getPrinterModel() == model; },
                10000))
                << "state " << printer()->getPrinterState() << ", model " << printer()->getPrinterModel();
        }
        return p;
    }
    // The labels of an asset among a printer's jobs: each raster job is one;
    // of the ZPL jobs (a printer takes everything up to each ^XZ as one), those
    // that print the asset id.
    static std::vector<std::vector<uint8_t>> labelsOf(const std::shared_ptr<sim::usb::PrinterFunction>& p,
                                                      const std::string& assetId = "LBL-7") {
        std::vector<std::vector<uint8_t>> labels;
        for (const std::vector<uint8_t>& job : p->jobs()) {
            const std::string text(job.begin(), job.end());
            if ((!job.empty() && job[0] == 0x1B) || text.find(assetId) != std::string::npos) labels.push_back(job);
        }
        return labels;
    }
    bool labelsArrive(const std::shared_ptr<sim::usb::PrinterFunction>& p, size_t count,
                      const std::string& assetId = "LBL-7", int maxMs = 10000) {
        return runUntil([&] { return labelsOf(p, assetId).size() >= count; }, maxMs);
    }
    // Lines of the driver program's output.
    std::string driverLog() {
        std::string out;
        std::istringstream in(target->server().programOutput());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("[upc] ", 0) == 0) out += line.substr(6) + "\n";
        return out;
    }

    std::shared_ptr<sim::usb::UsbHost> usb;
    int port = 0;
};

// With a stand-in driver.
class FakeLabelTest : public LabelTest {
protected:
    void SetUp() override {
        LabelTest::SetUp();
        if (HasFatalFailure()) return;
        fake = std::make_unique<FakeUpcDriver>(target->password());
        fake->setDeviceId(1, kZplDeviceId);
        fake->setDeviceId(2, kRasterDeviceId);
        startPrinter();
    }
    void TearDown() override {
        // The interface closed while the stand-in still answers.
        if (printer()->getCurrentState() == Printer::Running) {
            printer()->gen(new EvShutdown());
            runUntil([] { return printer()->getCurrentState() == Printer::Closed; }, 2000);
        }
        fake.reset();
        LabelTest::TearDown();
    }

    // One event from the driver, handled.
    void event(uint32_t printerId, uint32_t code) {
        ASSERT_EQ(fake->event(printerId, code), Success);
        runFor(20);
    }
    // Printer `id` connected and ready with its model read.
    void readyPrinter(uint32_t id = 1) {
        event(id, UPC_EVENT_CONNECTED);
        event(id, UPC_EVENT_READY);
    }

    std::unique_ptr<FakeUpcDriver> fake;
};

}  // namespace labeltest
