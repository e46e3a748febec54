/*
 * Drives the production-test window as an operator would and samples the target meanwhile. Opening
 * the window or tapping a key is followed by a stretch of running time, so the window can react
 * before a test reads a field. Reading or briefly changing a field holds the GUI lock; a Watcher
 * samples from its own task and takes no lock itself.
 */
#include "tests/control/prodtest/ProductionTestFixture.h"

#include "platform/gui/PegLock.h"
#include "storage/MoxUsbMassStorageDriver.h"
#include "ui/widgets/MoxUiPrompt.h"
#include "ui/windows/MoxUiProductionTestWindow.h"

namespace prodtest {

Error UsbKeyStub::readRegister(Value reg, Value& out) {
    if (reg != 9) return IllegalRegisterNumber;
    out = blockSize_;
    return Success;
}

Watcher::Watcher(std::function<void(int64_t)> sample, int periodUs) : sample_(std::move(sample)), periodUs_(periodUs) {
    // The task may run at once, so the members it reads must be initialised first; task_ is
    // declared last, which gives that order.
    task_ = std::make_unique<meastest::Helper>([this] {
        while (!stop_) {
            Time t{};
            GetClockTime(AddressSpaceClock, &t);
            sample_(TimeToNanoseconds(t));
            SleepMicroseconds(static_cast<Value>(periodUs_));
        }
    });
}

Watcher::~Watcher() {
    stop();
}

void Watcher::stop() {
    // The flag must be set before join(), or the loop would not end.
    stop_ = true;
    if (task_) task_->join();
}

MoxUiProductionTestWindow* ProductionTestTest::open(int mode) {
    screen->showProductionTestWindow(controller, mode);
    runFor(20);
    return window();
}

MoxUiProductionTestWindow* ProductionTestTest::window() {
    return dynamic_cast<MoxUiProductionTestWindow*>(currentWindow());
}

void ProductionTestTest::key(const std::string& name) {
    EXPECT_EQ(board->tapKey(name, 60), 0) << name;
    runFor(150);
}

std::string ProductionTestTest::field(int row) {
    PegLockGuard lock;
    MoxUiProductionTestWindow* w = window();
    MoxUiPrompt* f = w != nullptr ? w->getValueField(row) : nullptr;
    return f != nullptr ? controltest::utf8(f->GetText()) : std::string();
}

void ProductionTestTest::SetUp() {
    MoxUsbMassStorageDriver::resetInstance();
    SingleTestTest::SetUp();
}

void ProductionTestTest::serveKeyDevice() {
    usbKey = std::make_shared<UsbKeyStub>();
    target->server().addDevice("UsbKeyDevice", usbKey);
}

PngImage ProductionTestTest::fieldImageOf(int row, const char16_t* text) {
    PegLockGuard lock;
    MoxUiPrompt* f = window()->getValueField(row);
    // Keeps a copy of the old text, null counting as empty, to put back after the grab.
    const std::u16string was(f->GetText() != nullptr ? f->GetText() : u"");
    f->SetText(text);
    f->Redraw();
    PngImage image = grab(f->GetReal());
    f->SetText(was.c_str());
    f->Redraw();
    return image;
}

}  // namespace prodtest
