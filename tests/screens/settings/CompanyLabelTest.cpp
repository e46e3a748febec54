// The company details edited on the form are what the next label prints: a
// test group run on an asset, its results saved and the label printed on
// the simulated ZPL printer (USB host, printer driver program, label printer
// controller started as the start-up starts it).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "screens/MoxUsbLabelPrinter.h"
#include "sim/usb/Printers.h"
#include "sim/usb/UsbHost.h"
#include "tests/screens/settings/SettingsFixture.h"

namespace settingstest {
namespace {

class CompanyLabelTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        if (HasFatalFailure()) return;
        usb = sim::usb::UsbHost::install(target->server(), target->root());
        ASSERT_GT(target->spawn("upc", "MoxUsbPrinter_as"), 0);
        MoxUsbLabelPrinter* printer = MoxUsbLabelPrinter::getInstance();
        printer->setItsMoxUiScreen(screen);
        ASSERT_TRUE(printer->gen(new EvStart()));
        ASSERT_TRUE(runUntil([&] { return printer->isRunning(); }, 15000));
        zpl = sim::usb::makeZplPrinter({});
        std::string error;
        ASSERT_GT(usb->plug(zpl, &error), 0) << error;
        ASSERT_TRUE(runUntil(
            [&] {
                return printer->getPrinterState() == MoxUsbLabelPrinter::Ready &&
                       printer->getPrinterModel() == MoxUsbLabelPrinter::ModelZpl;
            },
            10000));
    }
    void TearDown() override {
        usb.reset();
        SettingsTest::TearDown();
    }
    // The printer's jobs that print `assetId`, as text.
    std::vector<std::string> labelsOf(const std::string& assetId) {
        std::vector<std::string> out;
        for (const std::vector<uint8_t>& job : zpl->jobs()) {
            std::string text(job.begin(), job.end());
            if (text.find(assetId) != std::string::npos) out.push_back(text);
        }
        return out;
    }

    std::shared_ptr<sim::usb::UsbHost> usb;
    std::shared_ptr<sim::usb::PrinterFunction> zpl;
};

TEST_F(CompanyLabelTest, TheNextLabelPrintsTheCompanyAsEdited) {
    openCompany();
    ASSERT_NE(companyForm(), nullptr);
    for (int i = 0; i < 7; ++i) tap("backspace");
    typeText("Acme Test Co");
    tap("up");
    typeText("Tel 0113 496");
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return homeShown(1); }, 2000));

    useAppliance("kettle");
    const int group = addGroup("LABEL-ME", {grouptest::storedTest(StoredInsulation, 2, 2.0, 2)});
    const int asset = addAsset("A-77", group);
    startByAsset(asset);
    ASSERT_TRUE(runToEnd());
    ASSERT_TRUE(tgc()->isPassed());
    tap("f4");  // save, then the label
    ASSERT_TRUE(runUntil([&] { return !labelsOf("A-77").empty(); }, 15000));
    const std::string label = labelsOf("A-77").front();
    EXPECT_NE(label.find("Acme Test Co"), std::string::npos) << label;
    EXPECT_NE(label.find("Tel 0113 496"), std::string::npos) << label;
}

}  // namespace
}  // namespace settingstest
