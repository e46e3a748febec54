// Label printing end to end: the label printer controller, the USB printer
// driver program and simulated printers on the target's USB host. A saved
// test-group run prints its label on the ZPL and the raster printer; no
// printer, paper out, unplugging during a print and a printer error each show
// in the window, and the label prints once the printer is back; Esc leaves at
// once; the driver started late; the driver killed; the connections given
// back at the end.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "sim/usb/RasterDecoder.h"
#include "tests/labels/LabelFixture.h"

namespace labeltest {
namespace {

using Ids = std::vector<int>;
using grouptest::storedTest;

std::string asText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class LabelPrinting : public DriverLabelTest {};

struct FormatCase {
    const char* name;
    bool raster;
};

class SavedRun : public LabelPrinting, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(SavedRun, PrintsTheLabelOfTheSavedResult) {
    const bool raster = GetParam().raster;
    auto device = plug(raster);
    useAppliance("kettle");
    const int group = addGroup("LABEL-ME", {storedTest(StoredInsulation, 2, 2.0, 2)});
    const int asset = addLabelAsset("A-55", 12, 1, group);
    startByAsset(asset);
    ASSERT_TRUE(runToEnd());
    ASSERT_TRUE(tgc()->isPassed());
    tap("f4");  // save, then the label
    ASSERT_TRUE(labelsArrive(device, 1, "A-55")) << driverLog();
    // The printer's next ready report ends the window: the run hands back once.
    ASSERT_TRUE(runUntil([&] { return inState(grouptest::TGC::Idle) && !tgc()->isRunEnded(); }, 5000));
    runFor(6000);
    EXPECT_EQ(velmorMenu->take(), Ids{EvMoxUiBack::Id});
    const std::vector<std::vector<uint8_t>> labels = labelsOf(device, "A-55");
    ASSERT_EQ(labels.size(), 1u);
    const std::vector<uint8_t>& job = labels[0];
    if (raster) {
        ASSERT_GE(job.size(), 3u);
        EXPECT_EQ(job[0], 0x1B);
        EXPECT_EQ(job[1], 0x40);
        EXPECT_EQ(job.back(), 0x1A);
        // The printer read it as a label.
        auto* decoded = dynamic_cast<sim::usb::RasterLabels*>(device.get());
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(decoded->rasterErrors(), 0);
        ASSERT_TRUE(decoded->lastLabel().has_value());
        EXPECT_FALSE(decoded->lastLabel()->lines.empty());
        return;
    }
    const std::string zpl = asText(job);
    const int64_t tested =
        std::stoll(db("SELECT DateTime FROM TestResult WHERE AssetIndex = " + std::to_string(asset) + ";"));
    EXPECT_NE(zpl.find("A-55"), std::string::npos) << zpl;
    EXPECT_NE(zpl.find("TESTED TO AS/NZS 3760"), std::string::npos) << zpl;
    EXPECT_NE(zpl.find(dayOf(tested)), std::string::npos) << "test date " << dayOf(tested) << "\n" << zpl;
    const std::string due = dayOf(tested).substr(0, 6) + std::to_string(std::stoi(dayOf(tested).substr(6)) + 1);
    EXPECT_NE(zpl.find(due), std::string::npos) << "next test due " << due << "\n" << zpl;
}

INSTANTIATE_TEST_SUITE_P(Printers, SavedRun, ::testing::Values(FormatCase{"Zpl", false}, FormatCase{"Raster", true}),
                         testsupport::CaseName());

TEST_F(LabelPrinting, WithoutAPrinterTheWindowWaitsAndPrintsWhenOneIsPluggedIn) {
    showLabelWindow(assetWithResult());
    EXPECT_TRUE(showsStatus(kNotConnected));
    runFor(6000);
    EXPECT_EQ(owner->take(), Ids{}) << "it waits";
    auto device = plug(false, false);
    ASSERT_TRUE(labelsArrive(device, 1)) << driverLog();
    ASSERT_TRUE(runUntil([&] { return labelWindowEnded(); }, 5000));
    EXPECT_EQ(owner->take(), Ids{EvMoxUiBack::Id});
}

struct PaperCase {
    const char* name;
    bool outBeforeThePrint;  // else it runs out during the print
    size_t jobs;             // labels the printer took in the end
};

class PaperOut : public LabelPrinting, public ::testing::WithParamInterface<PaperCase> {};

TEST_P(PaperOut, ShowsOutOfPaperAndPrintsOncePaperIsLoaded) {
    const PaperCase& c = GetParam();
    std::shared_ptr<sim::usb::PrinterFunction> device;
    if (c.outBeforeThePrint) {
        device = sim::usb::makeZplPrinter();
        device->setPaper(false);
        std::string error;
        ASSERT_GT(usb->plug(device, &error), 0) << error;
        ASSERT_TRUE(stateIs(Printer::NoPaper));
    } else {
        device = plug();
        device->setPaper(false);
    }
    showLabelWindow(assetWithResult());
    ASSERT_TRUE(showsStatus(kNoPaper)) << status();
    runFor(5000);
    EXPECT_EQ(status(), kNoPaper);
    EXPECT_EQ(owner->take(), Ids{}) << "it waits for paper";
    device->setPaper(true);
    // The ready report that comes with the paper starts the print again; the
    // window ends on the one after it, when its label has reached the printer.
    ASSERT_NE(labelWindow(), nullptr);
    ASSERT_TRUE(runUntil([&] { return labelWindowEnded(); }, 10000)) << driverLog();
    EXPECT_EQ(labelsOf(device).size(), c.jobs) << "the window ended before its label arrived";
    EXPECT_EQ(owner->take(), Ids{EvMoxUiBack::Id});
    // The printer is ready for the next label at once.
    EXPECT_EQ(printer()->startPrint(assetWithResult("LBL-8"), 0), Printer::PrintInProgress);
    EXPECT_TRUE(labelsArrive(device, 1, "LBL-8")) << driverLog();
    EXPECT_EQ(labelsOf(device).size(), c.jobs);
}

INSTANTIATE_TEST_SUITE_P(Paper, PaperOut,
                         ::testing::Values(PaperCase{"BeforeThePrint", true, 1}, PaperCase{"DuringThePrint", false, 2}),
                         testsupport::CaseName());

TEST_F(LabelPrinting, UnpluggedDuringThePrintItWaitsAndPrintsOnThePrinterPluggedInNext) {
    auto first = plug();
    const int asset = assetWithResult();
    // The job is handed over and on its way when the printer is pulled.
    showLabelWindow(asset);
    ASSERT_EQ(usb->unplug(port), 0);
    ASSERT_TRUE(showsStatus(kNotConnected)) << status();
    EXPECT_EQ(printer()->getPrinterState(), Printer::NotConnected);
    runFor(6000);
    EXPECT_EQ(owner->take(), Ids{});
    auto second = plug(false, false);
    ASSERT_TRUE(labelsArrive(second, 1)) << driverLog();
    ASSERT_NE(labelWindow(), nullptr);
    ASSERT_TRUE(runUntil([&] { return labelWindowEnded(); }, 5000));
    EXPECT_EQ(owner->take(), Ids{EvMoxUiBack::Id});
}

TEST_F(LabelPrinting, AFailedSendIsResetAndPrintedAgain) {
    auto device = plug();
    device->stallOut(1);
    showLabelWindow(assetWithResult());
    ASSERT_TRUE(labelsArrive(device, 1)) << driverLog();
    ASSERT_NE(labelWindow(), nullptr);
    ASSERT_TRUE(runUntil([&] { return labelWindowEnded(); }, 5000));
    EXPECT_EQ(owner->take(), Ids{EvMoxUiBack::Id});
    EXPECT_GE(device->softResets(), 1);
}

TEST_F(LabelPrinting, APrinterInErrorShowsItUntilAnotherPrinterIsPluggedIn) {
    auto device = plug();
    device->stallOut(1000);  // every send fails
    showLabelWindow(assetWithResult());
    // The window tries again on every ready report until the driver gives the printer up.
    ASSERT_TRUE(runUntil([&] { return driverLog().find("giving up") != std::string::npos; }, 20000)) << driverLog();
    runFor(3000);
    EXPECT_EQ(status(), kError);
    EXPECT_EQ(printer()->getPrinterState(), Printer::Error);
    EXPECT_TRUE(labelsOf(device).empty());
    EXPECT_EQ(owner->take(), Ids{});
    ASSERT_EQ(usb->unplug(port), 0);
    ASSERT_TRUE(showsStatus(kNotConnected));
    auto good = plug(false, false);
    ASSERT_TRUE(labelsArrive(good, 1)) << driverLog();
    ASSERT_NE(labelWindow(), nullptr);
    ASSERT_TRUE(runUntil([&] { return labelWindowEnded(); }, 5000));
    EXPECT_EQ(owner->take(), Ids{EvMoxUiBack::Id});
}

TEST_F(LabelPrinting, EscLeavesAtOnceAndTheLabelHandedOverStillPrints) {
    auto device = plug();
    showLabelWindow(assetWithResult());
    tap("esc");
    EXPECT_EQ(owner->take(), Ids{EvMoxUiBack::Id});
    ASSERT_TRUE(labelsArrive(device, 1));
    runFor(6000);
    EXPECT_EQ(owner->take(), Ids{}) << "one ending only";
}

TEST_F(LabelPrinting, AtTheEndBothConnectionsGoBackUnderTheResourcePassword) {
    auto device = plug();
    ASSERT_TRUE(printer()->gen(new EvShutdown()));
    ASSERT_TRUE(runUntil([] { return printer()->getCurrentState() == Printer::Closed; }, 5000));
    EXPECT_FALSE(printer()->isRunning());
    EXPECT_EQ(printer()->startPrint(assetWithResult(), 0), Printer::PrintError);
    EXPECT_TRUE(runUntil(
        [&] { return driverLog().find("Successfully terminated connection from RPC peer") != std::string::npos; },
        2000))
        << driverLog();
    for (const char* name : {UpcRpcConnectionName, UpcEventConnectionName}) {
        Object end = 0;
        EXPECT_EQ(RequestResource(&end, name, ""), ResourceNotAvailable) << name;
        ASSERT_EQ(RequestResource(&end, name, target->password().c_str()), Success) << name;
        EXPECT_EQ(RegisterResource(end, name, target->password().c_str()), Success) << name;
    }
}

// The driver program started after the label printer's start.
class LateDriver : public DriverLabelTest {
protected:
    bool startsPrinter() override { return false; }
    bool startsDriver() override { return false; }
};

TEST_F(LateDriver, TheInterfaceOpensOnARetry) {
    ::testing::internal::CaptureStdout();
    printer()->setItsMoxUiScreen(screen);
    ASSERT_TRUE(printer()->gen(new EvStart()));
    // Without the driver the first attempt fails and another is made.
    ASSERT_TRUE(runUntil([] { return printer()->getOpenAttempts() >= 2; }, 5000));
    EXPECT_FALSE(printer()->isRunning());
    const int failed = printer()->getOpenAttempts();
    ASSERT_GT(target->spawn("upc", "MoxUsbPrinter_as"), 0);
    ASSERT_TRUE(runUntil([] { return printer()->isRunning(); }, 12000));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_GT(printer()->getOpenAttempts(), failed) << "opened on a later attempt";
    EXPECT_LE(printer()->getOpenAttempts(), 1 + Printer::kOpenRetries);
    EXPECT_NE(out.find("] Printer management interface successfully opened"), std::string::npos) << out;
    auto device = plug();
    showLabelWindow(assetWithResult());
    EXPECT_TRUE(labelsArrive(device, 1));
}

// The driver program killed while a printer is followed: the printer is
// gone with it, and the window says so instead of waiting for ever.
class KilledDriver : public DriverLabelTest {
protected:
    bool startsDriver() override { return false; }
    bool startsPrinter() override { return false; }
};

TEST_F(KilledDriver, TheFollowedPrinterIsNotConnectedAndTheWindowSaysSo) {
    const int pid = target->spawn("upc", "MoxUsbPrinter_as");
    ASSERT_GT(pid, 0);
    startPrinter();
    auto device = plug();
    device->setPaper(false);
    showLabelWindow(assetWithResult());
    ASSERT_TRUE(showsStatus(kNoPaper)) << status();
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    const bool gone = stateIs(Printer::NotConnected);
    const bool shown = showsStatus(kNotConnected);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(gone) << "state " << printer()->getPrinterState() << "\n" << out;
    EXPECT_TRUE(shown) << status();
    EXPECT_EQ(printer()->getPrinterId(), 0u);
    EXPECT_NE(out.find("USB printer class driver is gone"), std::string::npos) << out;
    EXPECT_EQ(owner->take(), Ids{}) << "it waits for a printer";
    // A window opened now says the same; the shutdown still ends.
    showLabelWindow(assetWithResult("LBL-8"));
    EXPECT_EQ(status(), kNotConnected);
    ASSERT_TRUE(printer()->gen(new EvShutdown()));
    EXPECT_TRUE(runUntil([] { return printer()->getCurrentState() == Printer::Closed; }, 5000));
}

}  // namespace
}  // namespace labeltest
