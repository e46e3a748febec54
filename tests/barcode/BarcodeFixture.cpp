/*
 * Brings up a simulated target with the framework, the GUI kit and a probe page, then drives the
 * barcode driver from the test's own task. Text becomes key words, the words go to the driver one
 * at a time, and a wait on the driver's poll counter is followed by a run of the GUI queue, which
 * fills the probe. The kit's hook has to be set before the kit starts, and the driver is taken
 * down before the connection, GUI and framework.
 */
#include "tests/barcode/BarcodeFixture.h"

#include <cstring>
#include <map>
#include <utility>

#include "platform/gui/PegKit.h"
#include "platform/gui/PegTextTable.h"
#include "platform/oxf/OXF.h"
#include "ui/MoxLanguageTables.h"

namespace bartest {

namespace {

void initializeGui(PegPresentationManager* pm) {
    PegTextTable::Install(MoxLanguageTables::tables(), MoxLanguageTables::kEnglish);
    new MoxUiScreen(pm);
}

// The keys of the UK layout the tests type: usage and whether Shift is held.
std::pair<uint32_t, bool> ukKey(char c) {
    if (c >= 'a' && c <= 'z') return {4u + static_cast<uint32_t>(c - 'a'), false};
    if (c >= 'A' && c <= 'Z') return {4u + static_cast<uint32_t>(c - 'A'), true};
    // '1' to '9' are usages 30 to 38, while '0' follows at 39 and so needs its own entry in the
    // table.
    if (c >= '1' && c <= '9') return {30u + static_cast<uint32_t>(c - '1'), false};
    static const std::map<char, std::pair<uint32_t, bool>> marks = {
        {'0', {39, false}}, {' ', {44, false}}, {'-', {45, false}}, {'_', {45, true}},  {'/', {56, false}},
        {'.', {55, false}}, {'!', {30, true}},  {'@', {52, true}},  {'#', {50, false}}, {'~', {50, true}},
    };
    auto it = marks.find(c);
    // An unknown character fails the test without stopping it; usage 0 is returned so the caller
    // can go on.
    if (it == marks.end()) ADD_FAILURE() << "no key for '" << c << "' in the tests' keyboard";
    return it == marks.end() ? std::make_pair(0u, false) : it->second;
}

}  // namespace

// Shift words are sent where the state changes, not per letter: "B_x" gives Shift down, two words
// for B, two for _, Shift up and two for x, eight in all.
Words typed(const std::string& text) {
    Words out;
    bool shiftHeld = false;
    for (char c : text) {
        const auto [usage, shift] = ukKey(c);
        // Per report the monitor sends the modifier change first.
        if (shift != shiftHeld) {
            out.push_back(shift ? kLeftShiftDown : kLeftShiftUp);
            shiftHeld = shift;
        }
        out = out + key(usage, shift ? kShift : 0);
    }
    if (shiftHeld) out.push_back(kLeftShiftUp);
    return out;
}

std::ostream& operator<<(std::ostream& out, const Scan& scan) {
    out << "{\"";
    // unsigned char keeps bytes from 0x80 up positive, so a pound sign prints as \xc2\xa3 and not
    // as ffffffc2.
    for (unsigned char c : scan.text) {
        if (c >= 0x20 && c < 0x7F)
            out << c;
        else
            out << "\\x" << std::hex << static_cast<int>(c) << std::dec;
    }
    return out << "\", " << scan.words << " words}";
}

ScanProbe::ScanProbe() : MoxUiWindow(MoxUiScreen::kRect280, FF_NONE) {}

int ScanProbe::Message(const PegMessage& msg) {
    if (msg.wType == Driver::kScanMessage) {
        const char* text = static_cast<const char*>(msg.pData);
        // The text is copied at once because the driver reuses its buffers; the raw pointer is
        // kept for comparing addresses.
        scans_.push_back(Scan{text != nullptr ? std::string(text) : std::string("<null>"), msg.iData, msg.pData});
        return 0;
    }
    return MoxUiWindow::Message(msg);
}

Scans ScanProbe::take() {
    Scans out;
    out.swap(scans_);
    return out;
}

void BarcodeTest::SetUp() {
    target = std::make_unique<testsupport::SimTarget>();
    ASSERT_TRUE(OXF::init());
    OXF::start(true);
    PegKit::SetInitializeHook(&initializeGui);
    ASSERT_EQ(PegKit::Start(), 0);
    pm = PegKit::Presentation();
    screen = MoxUiScreen::getInstance();
    ASSERT_NE(screen, nullptr);
    {
        MoxUiScreen::Lock guard(*screen);
        probe = new ScanProbe;
        screen->setWindowCount(1);
        probe->setScreen(screen);
        screen->setWindow(0, probe);
        screen->setCurrentIndex(0);
        screen->display();
    }
    pm->DispatchPending();
    ASSERT_EQ(CreateActivity(CurrentTask(), 100, false, 0, &sendActivity), Success);
}

void BarcodeTest::TearDown() {
    Driver::resetInstance();
    // The checks cover a SetUp that stopped early and a test that closed the monitor's end itself.
    if (sendActivity != NullObject) CloseActivity(sendActivity);
    if (monitorEnd != NullObject) CloseConnection(monitorEnd);
    PegKit::RunDown();
    PegKit::SetInitializeHook(nullptr);
    OXF::end();
    target.reset();
}

void BarcodeTest::registerKeyData() {
    ASSERT_EQ(CreateConnection(&monitorEnd, &clientEnd), Success);
    ASSERT_EQ(RegisterResource(clientEnd, "KeyData", target->password().c_str()), Success);
}

void BarcodeTest::start(int state) {
    driver()->setItsMoxUiScreen(screen);
    ASSERT_TRUE(driver()->gen(new EvStart()));
    ASSERT_TRUE(reaches(state)) << "state " << driver()->getState();
}

void BarcodeTest::startScanning() {
    // Read before the event is sent; read later, the count could already include the first
    // assembly and the wait below would fail.
    const int polls = driver()->getPolls();
    ASSERT_TRUE(driver()->gen(new EvMoxUsbStartBarcodeScanData()));
    ASSERT_TRUE(reaches(Driver::Scanning)) << "state " << driver()->getState();
    for (int i = 0; i < 100 && driver()->getPolls() == polls; ++i) SleepMilliseconds(1);
    ASSERT_GT(driver()->getPolls(), polls) << "no assembly on entering Scanning";
}

bool BarcodeTest::reaches(int state, int maxMs) {
    // The state is tested before the time limit, so a state already reached gives true even with
    // maxMs 0.
    for (int waited = 0; driver()->getState() != state; waited += 5) {
        if (waited >= maxMs) return false;
        SleepMilliseconds(5);
    }
    return true;
}

void BarcodeTest::send(const Words& words) {
    for (uint32_t word : words) {
        Buffer message{LastBuffer, word, 0, 0};
        ASSERT_EQ(AsynchronousSend(sendActivity, monitorEnd, &message), Success);
        Activity done = NullObject;
        Address id = 0;
        Error status = Success;
        // A limit per word turns a driver that does not receive into a failure rather than a hang.
        const Time limit = TimeFromMilliseconds(5000);
        ASSERT_EQ(TimedWaitForActivity(&done, &id, &status, &limit), Success) << "key word not taken";
        ASSERT_EQ(status, Success);
    }
    // The driver's thread stores the last one once every task waits.
    SleepMilliseconds(1);
}

Scans BarcodeTest::nextPoll() {
    const int polls = driver()->getPolls();
    for (int waited = 0; waited < 2 * Driver::kPollMs && driver()->getPolls() == polls; waited += 5)
        SleepMilliseconds(5);
    EXPECT_GT(driver()->getPolls(), polls) << "no poll";
    // Posted scans sit in the kit's queue until this task runs it; without this line the probe
    // would not have recorded them.
    pm->DispatchPending();
    return probe->take();
}

Scans BarcodeTest::after(int ms) {
    SleepMilliseconds(static_cast<Value>(ms));
    pm->DispatchPending();
    return probe->take();
}

}  // namespace bartest
