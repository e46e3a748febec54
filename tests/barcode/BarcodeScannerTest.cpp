// The barcode reader end to end: key messages sent on "KeyData" as the USB
// monitor sends them, texts read back as the current window gets them. The
// UK layout key by key, the 255-word cap, a full ring, texts split over
// polls, the four text buffers, the statechart (a start while connecting, a
// stop while scanning), "KeyData" registered late or never, and the
// monitor's end going away.
#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "platform/oxf/OMActivityHandler.h"
#include "tests/barcode/BarcodeFixture.h"
#include "tests/support/CaseName.h"

namespace bartest {
namespace {

using ScanTest = BarcodeTest;

// Registered, started and scanning, the first assembly done.
class ScanningTest : public BarcodeTest {
protected:
    void SetUp() override {
        BarcodeTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so without this check
        // the steps below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        registerKeyData();
        start();
        startScanning();
    }
};

// The releases carry the text: 4 with the Shift bit gives A, 30 gives 1 and 5 gives b. The presses
// and the two words of the Shift key add no character but are counted in the ten.
TEST_F(ScanningTest, ScannedTextReachesTheCurrentWindowAsOneMessage) {
    // Capital A (Left Shift held), digit 1, small b, Enter: ten words.
    const Words words = {
        kLeftShiftDown, kPress | kShift | 4, kShift | 4, kLeftShiftUp, kPress | 30, 30, kPress | 5, 5, kPress | 40, 40};
    send(words);
    EXPECT_EQ(nextPoll(), (Scans{{"A1b", 10}})) << "presses give nothing; Shift comes from the release word";
    EXPECT_EQ(nextPoll(), Scans{}) << "its words are consumed";
}

// 27 characters make 54 words. Shift is held for four runs (A, B_, @ and !), which adds 8, and
// Enter adds 2, so the window should report 64 words, well under the cap of 255.
TEST_F(ScanningTest, TextOfATypedCodeWithCapitalsAndMarks) {
    const Words words = typed("Asset-0042/B_x@site.org #1!") + enter();
    send(words);
    EXPECT_EQ(nextPoll(), (Scans{{"Asset-0042/B_x@site.org #1!", static_cast<int>(words.size())}}));
}

// ---- the UK layout --------------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    Words words;       // sent before the Enter
    std::string text;  // what the window gets (UTF-8)
};

// Builds release words without their presses, since a press gives no character. A single key in
// braces still picks this overload, because C++ prefers an initializer_list for a braced argument:
// releasesOf({32}, kShift) is key 32 with Shift, not a range starting at 32.
Words releasesOf(std::initializer_list<uint32_t> usages, uint32_t modifiers = 0) {
    Words out;
    for (uint32_t u : usages) out.push_back(modifiers | u);
    return out;
}
// Both ends are included: releasesOf(4, 29) gives 26 words, one for each letter.
Words releasesOf(uint32_t first, uint32_t last, uint32_t modifiers = 0) {
    Words out;
    for (uint32_t u = first; u <= last; ++u) out.push_back(modifiers | u);
    return out;
}

class Layout : public ScanningTest, public ::testing::WithParamInterface<LayoutCase> {};

// The 2 added to the count is the press and release of Enter; the 26 letters are thus reported as
// 28 words.
TEST_P(Layout, GivesTheCharactersOfItsKeys) {
    const LayoutCase& c = GetParam();
    send(c.words + enter());
    EXPECT_EQ(nextPoll(), (Scans{{c.text, static_cast<int>(c.words.size() + 2)}}));
}

// Bits that must not change the character. kCapsLed has the value of the modifier bit in
// kLeftShiftDown, yet the table expects kCapsLed | 4 to give a small a: capitals come from kShift
// alone.
constexpr uint32_t kCapsLed = 0x0200, kNumLed = 0x0100, kCtrl = 0x1000, kAlt = 0x4000, kGui = 0x8000;

// The keypad rows leave out usage 88, which is the keypad's Enter and would end the scan early.
// Rows expecting an empty text still expect a message, because the Enter added by the test posts
// it. The row for usages from 0x90 ends with a plain 4, so its "a" shows that the ignored words
// before it do not stop the assembly.
INSTANTIATE_TEST_SUITE_P(
    Table, Layout,
    ::testing::Values(
        LayoutCase{"letters", releasesOf(4, 29), "abcdefghijklmnopqrstuvwxyz"},
        LayoutCase{"letters with Shift", releasesOf(4, 29, kShift), "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        LayoutCase{"digit row", releasesOf(30, 39), "1234567890"},
        // The pound sign (Latin-1 0xA3) as UTF-8.
        LayoutCase{"digit row with Shift", releasesOf(30, 39, kShift), "!\"\xC2\xA3$%^&*()"},
        LayoutCase{"marks", releasesOf(43, 56), "\t -=[]\\#;'`,./"},
        // The not sign (Latin-1 0xAC) as UTF-8.
        LayoutCase{"marks with Shift", releasesOf(43, 56, kShift), "\t _+{}|~:@\xC2\xAC<>?"},
        LayoutCase{"pound sign", releasesOf({32}, kShift), "\xC2\xA3"},
        LayoutCase{"not sign", releasesOf({53}, kShift), "\xC2\xAC"},
        LayoutCase{"keypad", releasesOf({84, 85, 86, 87, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99}),
                   "/*-+1234567890."},
        LayoutCase{"keypad with Shift",
                   releasesOf({84, 85, 86, 87, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99}, kShift), "/*-+1234567890."},
        LayoutCase{"keys beyond the keypad", releasesOf({100, 103, 133, 134}), "\\=,="},
        LayoutCase{"keys beyond the keypad with Shift", releasesOf({100, 103, 133, 134}, kShift), "|=,="},
        LayoutCase{"presses give nothing", Words{kPress | 4, kPress | kShift | 5, kPress | 30, kPress | 44}, ""},
        LayoutCase{"usages from 0x90 give nothing",
                   Words{0x90, 0xA0, 0xE0, 0x2E1, 0xE1, 0xE4, 0xFF, kShift | 0x90, 0x04}, "a"},
        LayoutCase{"keys without a character",
                   releasesOf({0, 1, 2, 3, 41, 42, 57, 58, 69, 70, 79, 83, 101, 102, 104, 132, 135, 143}), ""},
        LayoutCase{"keys without a character with Shift", releasesOf({41, 42, 57, 83, 101, 135, 143}, kShift), ""},
        LayoutCase{"lock lights and other modifiers", Words{kCapsLed | 4, kNumLed | 89, kCtrl | 5, kAlt | 6, kGui | 7},
                   "a1bcd"}),
    testsupport::CaseName());

// K9 takes six words, two of them for Shift around the K, and the keypad's Enter adds two.
TEST_F(ScanningTest, KeypadEnterEndsAScan) {
    send(typed("K9") + key(kKeypadEnterUsage));
    EXPECT_EQ(nextPoll(), (Scans{{"K9", 8}}));
}

// ---- texts over polls -------------------------------------------------------------------------

TEST_F(ScanningTest, TwoCodesInOnePollGiveTwoMessagesOnTwoPolls) {
    // Both codes are waiting before the poll. An assembly ends at the first Enter, so 5 * 2 + 2 =
    // 12 words go on the first poll and 6 * 2 + 2 = 14 on the second.
    send(typed("first") + enter() + typed("second") + enter());
    EXPECT_EQ(nextPoll(), (Scans{{"first", 12}}));
    EXPECT_EQ(nextPoll(), (Scans{{"second", 14}}));
    EXPECT_EQ(nextPoll(), Scans{});
}

// A poll that finds no Enter must leave the words where they are. The final count shows it: 6
// words of "abc", 6 of "def" and 2 of Enter make 14.
TEST_F(ScanningTest, ScanWithoutEnterIsNotPostedAndALaterEnterPostsItWhole) {
    send(typed("abc"));
    EXPECT_EQ(nextPoll(), Scans{});
    EXPECT_EQ(nextPoll(), Scans{});
    send(typed("def") + enter());
    EXPECT_EQ(nextPoll(), (Scans{{"abcdef", 14}}));
}

// An empty text is still a message, which differs from no message at all: the expected list holds
// one scan of two words.
TEST_F(ScanningTest, EnterAloneGivesAnEmptyText) {
    send(enter());
    EXPECT_EQ(nextPoll(), (Scans{{"", 2}}));
}

// A window gets a pointer into a buffer that is used again, so it has to be done with a text, or
// have copied it, before the fourth one after it is posted. The addresses gathered here are
// compared and not read through.
TEST_F(ScanningTest, EachTextHasItsBufferUntilThreeMorePosted) {
    std::vector<const void*> buffers;
    for (const char* code : {"one", "two", "three", "four", "five"}) {
        send(typed(code) + enter());
        const Scans scans = nextPoll();
        // Has to be an ASSERT: scans[0] below would be out of range on an empty result.
        ASSERT_EQ(scans.size(), 1u) << code;
        EXPECT_EQ(scans[0].text, code);
        buffers.push_back(scans[0].buffer);
    }
    EXPECT_EQ(std::set<const void*>(buffers.begin(), buffers.begin() + 4).size(), 4u) << "four buffers in turn";
    EXPECT_EQ(buffers[4], buffers[0]) << "the fifth text reuses the first's buffer";
}

// ---- the 255-word cap and the ring ------------------------------------------------------------

struct CapCase {
    const char* name;
    int strays;     // words without a character sent first
    int length;     // letters of the code, two words each, then Enter
    int firstKept;  // its first letter in the text
    int words;      // words consumed
};

// The cap applies to the words of one assembly, whether or not they carry a character, so the
// cases count strays, presses and releases alike.
class Cap : public ScanningTest, public ::testing::WithParamInterface<CapCase> {};

// Letter i is sent as word 2i (press) and word 2i + 1 (release). Of 302 words the first 47 go,
// words 0 to 46; word 46 is the press of letter 23. Its release, word 47, is the oldest one kept,
// and as characters come from releases the text starts with letter 23.
TEST_P(Cap, KeepsTheNewest255WordsOfAPoll) {
    const CapCase& c = GetParam();
    std::string code;
    // Small letters need no Shift words, which keeps the count at exactly two per letter. The
    // alphabet repeats after 26, so letter 23 is x and letter 26 is a again.
    for (int i = 0; i < c.length; ++i) code += static_cast<char>('a' + i % 26);
    // A press of usage 0x90 takes a place in the count and gives no character, so strays move the
    // total by one at a time.
    const Words strays(static_cast<size_t>(c.strays), kPress | 0x90);
    send(strays + typed(code) + enter());
    EXPECT_EQ(nextPoll(), (Scans{{code.substr(static_cast<size_t>(c.firstKept)), c.words}}));
    // The words cut off by the cap are gone, not held back for the next poll.
    EXPECT_EQ(nextPoll(), Scans{});
}

// 126 letters and Enter are 254 words; one stray brings them to the cap exactly and a second goes
// one over. Dropping that stray leaves the text untouched, so firstKept stays 0.
INSTANTIATE_TEST_SUITE_P(Table, Cap,
                         ::testing::Values(CapCase{"254 words whole", 0, 126, 0, 254},
                                           CapCase{"255 words whole", 1, 126, 0, 255},
                                           // The oldest word, a stray, goes.
                                           CapCase{"256 words drop the oldest", 2, 126, 0, 255},
                                           // 302 words: 47 go, down to the press of letter 23.
                                           CapCase{"302 words keep the newest letters", 0, 150, 23, 255}),
                         testsupport::CaseName());

struct RingCase {
    const char* name;
    // Has to be at least 10, the size of "ring" with its Enter: the filler is total minus that
    // size in unsigned arithmetic, and a smaller total would wrap to a huge count.
    int total;  // words sent between two polls, the code and its Enter last
};

class Ring : public ScanningTest, public ::testing::WithParamInterface<RingCase> {};

// The filler is presses of key 4, which give no text, so the message is the same for each total.
// Its 255 words are the 10 of the code and the newest 245 of the filler. An overrun may cost old
// words but must not damage the newest or leave some for a second poll.
TEST_P(Ring, KeepsItsNewestWordsWhenOverrun) {
    const Words code = typed("ring") + enter();
    const Words filler(static_cast<size_t>(GetParam().total) - code.size(), kPress | 4);
    send(filler + code);
    EXPECT_EQ(nextPoll(), (Scans{{"ring", 255}}));
    EXPECT_EQ(nextPoll(), Scans{});
}

// The totals lie on both sides of the ring's limit and go round it twice, where a mistake in the
// wrap of its positions would show.
INSTANTIATE_TEST_SUITE_P(Table, Ring,
                         ::testing::Values(RingCase{"1023 words fill the ring", 1023},
                                           RingCase{"1024 words one more than it holds", 1024},
                                           RingCase{"1025 words", 1025}, RingCase{"2048 words two turns", 2048}),
                         testsupport::CaseName());

// ---- starting and stopping --------------------------------------------------------------------

TEST_F(ScanTest, KeysTypedBeforeScanningAreDropped) {
    registerKeyData();
    start();
    // The second text has no Enter on purpose: if an unfinished scan survived the start, the
    // window would get "oldernew" instead of "new".
    send(typed("old") + enter() + typed("older"));
    EXPECT_EQ(after(1200), Scans{}) << "nothing is posted while not scanning";
    startScanning();
    send(typed("new") + enter());
    EXPECT_EQ(nextPoll(), (Scans{{"new", 8}}));
}

// The poll counter is read once Ready is reached, so a poll made before the stop took effect is
// not held against it. The text typed meanwhile is complete with its Enter, so it would be posted
// after the restart if the start did not drop it.
TEST_F(ScanningTest, StopHaltsThePollsAndTheNextStartDropsWhatCameMeanwhile) {
    ASSERT_TRUE(driver()->gen(new EvMoxUsbStopBarcodeScanData()));
    ASSERT_TRUE(reaches(Driver::Ready));
    const int polls = driver()->getPolls();
    send(typed("typed") + enter());
    EXPECT_EQ(after(2000), Scans{});
    EXPECT_EQ(driver()->getPolls(), polls) << "no polls while stopped";
    startScanning();
    EXPECT_EQ(nextPoll(), Scans{});
    send(typed("again") + enter());
    EXPECT_EQ(nextPoll(), (Scans{{"again", 12}}));
}

// Starting from Ready drops waiting words, but a start while already scanning must not: otherwise
// the window would get "way" with 8 words instead of "halfway" with 16.
TEST_F(ScanningTest, StartWhileScanningChangesNothing) {
    send(typed("half"));
    ASSERT_TRUE(driver()->gen(new EvMoxUsbStartBarcodeScanData()));
    send(typed("way") + enter());
    EXPECT_EQ(nextPoll(), (Scans{{"halfway", 16}})) << "the pending words are kept";
    EXPECT_EQ(driver()->getState(), Driver::Scanning);
}

// Runs on the driver's own thread (an activity of its task): both events are
// queued there before the first is dispatched, so the start for scanning
// arrives while the driver is still connecting.
Object queueStartAndScanOn(Address, Activity, Error, Buffer**) {
    Driver::getInstance()->gen(new EvStart());
    Driver::getInstance()->gen(new EvMoxUsbStartBarcodeScanData());
    return 0;
}

// The semaphore starts at 0, so the activity on the driver's task waits until everything is set
// up, the screen included. Releasing it runs the handler there. Two gen() calls from the test's
// task would not do, as the driver could finish connecting between them.
TEST_F(ScanTest, StartThatComesWhileConnectingIsKept) {
    registerKeyData();
    driver()->setItsMoxUiScreen(screen);
    OMActivityHandler record{0, &queueStartAndScanOn};
    Semaphore go = NullObject;
    Activity onDriverThread = NullObject;
    ASSERT_EQ(CreateSemaphore(0, &go), Success);
    ASSERT_EQ(CreateActivity(driver()->getTask(), 100, false, record.id(), &onDriverThread), Success);
    ASSERT_EQ(AsynchronousReceive(onDriverThread, go, nullptr), Success);
    ASSERT_EQ(ReleaseSemaphore(go), Success);
    EXPECT_TRUE(reaches(Driver::Scanning)) << "state " << driver()->getState();
    // An if and not an ASSERT, so that a failure still reaches the two closes below.
    if (driver()->getState() == Driver::Scanning) {
        // Stands in for the wait in startScanning(): once a poll has passed, the words sent next
        // are not among those dropped on entering Scanning.
        nextPoll();
        send(typed("kept") + enter());
        EXPECT_EQ(nextPoll(), (Scans{{"kept", 10}}));
    }
    CloseActivity(onDriverThread);
    CloseSemaphore(go);
}

enum Step { Start, ScanOn, ScanOff, Shutdown };

struct StateCase {
    const char* name;
    bool keyData;  // "KeyData" registered
    std::vector<Step> steps;
    int state;
};

// Runs on the bare fixture and not on ScanningTest, since the cases choose for themselves whether
// "KeyData" exists and which events are sent.
class States : public BarcodeTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(States, AfterTheEvents) {
    const StateCase& c = GetParam();
    if (c.keyData) registerKeyData();
    driver()->setItsMoxUiScreen(screen);
    for (Step step : c.steps) {
        switch (step) {
            case Start:
                ASSERT_TRUE(driver()->gen(new EvStart()));
                break;
            case ScanOn:
                ASSERT_TRUE(driver()->gen(new EvMoxUsbStartBarcodeScanData()));
                break;
            case ScanOff:
                ASSERT_TRUE(driver()->gen(new EvMoxUsbStopBarcodeScanData()));
                break;
            case Shutdown:
                ASSERT_TRUE(driver()->gen(new EvShutdown()));
                break;
        }
        // Gives the driver time to handle one event before the next is sent, so the steps are
        // tested one by one. It is far shorter than the second between connection tries, so a case
        // without "KeyData" is still waiting when the state is read.
        SleepMilliseconds(20);
    }
    EXPECT_EQ(driver()->getState(), c.state);
}

constexpr int kIdle = Driver::Idle, kConnecting = Driver::Connecting, kReady = Driver::Ready,
              kScanning = Driver::Scanning, kStopped = Driver::Stopped;

// When a start for scanning comes decides its fate: before EvStart it is lost and the driver ends
// in Ready, while connecting it is remembered, and in Stopped it does nothing. Shutdown works from
// Ready and from Connecting but leaves Scanning as it is, so scanning has to be switched off
// first.
INSTANTIATE_TEST_SUITE_P(
    Table, States,
    ::testing::Values(StateCase{"nothing yet", true, {}, kIdle},
                      StateCase{"scan on before EvStart is dropped", true, {ScanOn, Start}, kReady},
                      StateCase{"EvStart connects", true, {Start}, kReady},
                      StateCase{"EvStart without KeyData keeps trying", false, {Start}, kConnecting},
                      StateCase{"without KeyData scan on waits", false, {Start, ScanOn}, kConnecting},
                      StateCase{"shutdown while waiting for KeyData", false, {Start, Shutdown}, kStopped},
                      StateCase{"without KeyData stopped is final", false, {Start, Shutdown, ScanOn}, kStopped},
                      StateCase{"second EvStart changes nothing", true, {Start, Start}, kReady},
                      StateCase{"scan off when not scanning changes nothing", true, {Start, ScanOff}, kReady},
                      StateCase{"scan on", true, {Start, ScanOn}, kScanning},
                      StateCase{"scan off", true, {Start, ScanOn, ScanOff}, kReady},
                      StateCase{"scan on again", true, {Start, ScanOn, ScanOff, ScanOn}, kScanning},
                      StateCase{"shutdown when ready", true, {Start, Shutdown}, kStopped},
                      StateCase{"shutdown is not handled while scanning", true, {Start, ScanOn, Shutdown}, kScanning},
                      StateCase{"stopped is final", true, {Start, Shutdown, ScanOn}, kStopped}),
    testsupport::CaseName());

// ---- waiting for the USB monitor ------------------------------------------------------------

// The monitor starts beside the main application and registers "KeyData"
// when it is up; the start of scanning that the main menu sends meanwhile is
// kept.
TEST_F(ScanTest, KeyDataRegisteredLaterIsFoundAndItsScansComeThrough) {
    // Connecting is named because the default state, Ready, cannot be reached before "KeyData" is
    // registered.
    start(Driver::Connecting);
    ASSERT_TRUE(driver()->gen(new EvMoxUsbStartBarcodeScanData()));
    // Three seconds at one try a second, with the first made at the start, give at least the three
    // tries expected below.
    SleepMilliseconds(3000);
    EXPECT_EQ(driver()->getState(), Driver::Connecting) << "not given up";
    EXPECT_GE(driver()->getConnectAttempts(), 3) << "asked again every second";
    registerKeyData();
    // Registration may come just after a try, so the wait covers two retry periods. The state goes
    // straight on to Scanning because the earlier start was kept.
    ASSERT_TRUE(reaches(Driver::Scanning, 2 * Driver::kConnectRetryMs)) << "state " << driver()->getState();
    const int attempts = driver()->getConnectAttempts();
    nextPoll();
    send(typed("Late-42") + enter());
    // Seven characters make 14 words, Shift for the L adds 2 and Enter 2, which gives 18.
    EXPECT_EQ(nextPoll(), (Scans{{"Late-42", 18}}));
    EXPECT_EQ(driver()->getConnectAttempts(), attempts) << "no more tries once connected";
}

TEST_F(ScanTest, WithoutKeyDataTheReaderGivesUpAfterTheLastRetryAndNothingIsEverScanned) {
    ::testing::internal::CaptureStdout();
    // Output is captured from before the start, as the first try is made there and its line is
    // counted below.
    start(Driver::Connecting);
    const bool stopped = reaches(Driver::Stopped, (Driver::kConnectRetries + 2) * Driver::kConnectRetryMs);
    // Taken before the ASSERT, so that stdout is restored and the text can be shown if the driver
    // did not stop.
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(stopped) << "state " << driver()->getState() << "\n" << out;
    // The first try is not a retry, hence the 1 added. The "11 tries" in the message below
    // therefore stands for ten retries and has to be changed along with kConnectRetries.
    EXPECT_EQ(driver()->getConnectAttempts(), 1 + Driver::kConnectRetries);
    size_t tries = 0;
    // Each search starts one character past the last hit, so the loop counts every line and ends
    // at npos.
    for (size_t at = out.find("cannot request \"KeyData\""); at != std::string::npos;
         at = out.find("cannot request \"KeyData\"", at + 1))
        ++tries;
    EXPECT_EQ(tries, static_cast<size_t>(1 + Driver::kConnectRetries)) << out;
    EXPECT_NE(out.find("no connection to the USB monitor after 11 tries"), std::string::npos) << out;
    // The monitor registers it too late: the driver has given up.
    registerKeyData();
    ASSERT_TRUE(driver()->gen(new EvMoxUsbStartBarcodeScanData()));
    // 40 is the release of Enter, the word that would end a scan if somebody took it.
    Buffer message{LastBuffer, 40, 0, 0};
    ASSERT_EQ(AsynchronousSend(sendActivity, monitorEnd, &message), Success);
    Activity done = NullObject;
    Address id = 0;
    Error status = Success;
    const Time limit = TimeFromMilliseconds(2000);
    EXPECT_EQ(TimedWaitForActivity(&done, &id, &status, &limit), OperationTimedOut) << "nobody receives";
    // The send is still waiting and refers to the local message, so the activity is reset before
    // the function returns.
    ResetActivity(sendActivity);
    EXPECT_EQ(after(100), Scans{});
    EXPECT_EQ(driver()->getState(), Driver::Stopped);
    EXPECT_EQ(driver()->getConnectAttempts(), 1 + Driver::kConnectRetries) << "no tries after giving up";
}

TEST_F(ScanTest, StoppedReceivesNoMoreKeys) {
    registerKeyData();
    start();
    ASSERT_TRUE(driver()->gen(new EvShutdown()));
    ASSERT_TRUE(reaches(Driver::Stopped));
    // Read after Stopped is reached, so words taken earlier do not matter; the comparison at the
    // end shows that the word sent below was not stored.
    const uint32_t received = driver()->getReceivedWords();
    Buffer message{LastBuffer, 4, 0, 0};
    ASSERT_EQ(AsynchronousSend(sendActivity, monitorEnd, &message), Success);
    Activity done = NullObject;
    Address id = 0;
    Error status = Success;
    const Time limit = TimeFromMilliseconds(2000);
    // Here the timeout is the pass: with no receive waiting, the send cannot complete.
    EXPECT_EQ(TimedWaitForActivity(&done, &id, &status, &limit), OperationTimedOut) << "the receive is closed";
    ResetActivity(sendActivity);
    EXPECT_EQ(driver()->getReceivedWords(), received);
}

TEST_F(ScanningTest, MonitorGoneStopsTheReceiveAndScanningGoesOn) {
    send(typed("before") + enter());
    EXPECT_EQ(nextPoll(), (Scans{{"before", 14}}));
    ASSERT_EQ(CloseConnection(monitorEnd), Success);
    // Tells TearDown that this end is already closed, so it is not closed a second time.
    monitorEnd = NullObject;
    // A receive armed again on a closed connection would fail at once, over
    // and over, and target time would stand still.
    const int polls = driver()->getPolls();
    EXPECT_EQ(after(2000), Scans{});
    // With polls about 500 ms apart, 2000 ms hold about four; asking for three leaves room for
    // where in the period the wait began.
    EXPECT_GE(driver()->getPolls(), polls + 3);
    EXPECT_EQ(driver()->getState(), Driver::Scanning);
}

}  // namespace
}  // namespace bartest
