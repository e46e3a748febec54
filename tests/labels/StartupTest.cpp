// The larger family's start-up starts the label printer: with the USB printer
// driver program running, the printer's interface is open once start-up is
// through, and a printer plugged in then is followed.
#include <gtest/gtest.h>

#include <memory>

#include "screens/MoxUsbLabelPrinter.h"
#include "sim/usb/Printers.h"
#include "sim/usb/UsbHost.h"
#include "tests/flows/velmorstart/VelmorStartFixture.h"

namespace labeltest {
namespace {

using Printer = MoxUsbLabelPrinter;

class StartupWithDriver : public velmorstart::VelmorStartTest {
protected:
    void SetUp() override {
        VelmorStartTest::SetUp();
        if (HasFatalFailure()) return;
        usb = sim::usb::UsbHost::install(target->server(), target->root());
        ASSERT_GT(target->spawn("upc", "MoxUsbPrinter_as"), 0);
    }
    void TearDown() override {
        usb.reset();
        VelmorStartTest::TearDown();
    }
    std::shared_ptr<sim::usb::UsbHost> usb;
};

TEST_F(StartupWithDriver, TheStartUpStartsTheLabelPrinter) {
    EXPECT_EQ(Printer::getInstance()->getCurrentState(), Printer::Idle);
    begin(velmorstart::VSC::StartupWarning);
    ASSERT_TRUE(runUntil([] { return Printer::getInstance()->isRunning(); }, 15000))
        << "state " << Printer::getInstance()->getCurrentState() << ", attempts "
        << Printer::getInstance()->getOpenAttempts();
    std::string error;
    ASSERT_GT(usb->plug(sim::usb::makeRasterPrinter(), &error), 0) << error;
    EXPECT_TRUE(runUntil(
        [] {
            return Printer::getInstance()->getPrinterState() == Printer::Ready &&
                   Printer::getInstance()->getPrinterModel() == Printer::ModelRaster;
        },
        10000));
}

}  // namespace
}  // namespace labeltest
