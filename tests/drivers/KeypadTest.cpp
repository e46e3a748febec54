// The keypad driver against the board's key matrix in virtual time: what
// reaches the GUI kit's queue, when, with which modifier flags, and the
// clicks on the buzzer line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/KeypadAccess.h"
#include "drivers/Buzzer.h"
#include "measurement/Keypad.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegMessageQueue.h"
#include "sim/board/KeyMap.h"
#include "tests/drivers/DriverTestFixture.h"
#include "tests/support/CaseName.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace keypadtest {
namespace {

// Drives key positions and the TEST key on the simulated board and compares the key messages and
// clicks that come out. A case changes the board, then calls settle(), which lets virtual time run
// and moves key messages from the GUI queue into `messages`; without it nothing is collected.
// codes() and clicks() reduce the collected messages and the board's tone log to what is compared.
// KeypadLayoutTest sends a table of key sequences along this path, KeypadAccessTest replaces the
// start-up through startDriver(), and the KeypadTables cases look up the tables with no target at
// all.
constexpr int64_t kMs = 1000000;

struct KeyMessage {
    int code;
    int flags;
    // Target time at which settle() took the message from the queue, so up to a millisecond after
    // it was sent.
    int64_t atNs;
};

class KeypadTest : public drivertest::DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // Has to come before startDriver(), so that the driver does not begin with a layout or
        // Caps Lock state from the previous case.
        kpd_forget_state();
        ASSERT_EQ(PegKit::Start(), 0);
        ASSERT_EQ(Buzzer_Init(), 0);
        startDriver();
        // Lets the start-up finish and drops whatever it queued, so that messages[0] belongs to
        // the case.
        settle(10);
        messages.clear();
    }
    void TearDown() override {
        // The GUI kit is run down while the target still exists; the base class then destroys the
        // board and the target.
        PegKit::RunDown();
        DriverTest::TearDown();
    }
    // The step a derived fixture replaces. It is called from SetUp(), not from a constructor, so
    // the override takes effect; the GUI kit and the buzzer are already up by then.
    virtual void startDriver() {
        ASSERT_EQ(KPD_Init(), 0);
        KPD_Enable(true);
    }

    // Lets `ms` of target time pass, taking every key message as it comes
    // (to the millisecond).
    void settle(int ms) {
        // Sleeping in steps of 1 ms is what gives atNs its resolution; one long sleep would stamp
        // all the messages with its end. Messages of other types are taken off the queue and
        // dropped.
        for (int i = 0; i < ms; ++i) {
            SleepMilliseconds(1);
            PegMessage m;
            while (PegKit::Queue()->TryPop(&m))
                if (m.wType == PM_KEY) messages.push_back({m.iData, static_cast<int>(m.lUserData[1]), nowNs()});
        }
    }
    // A failed ASSERT here leaves only this helper, and the calling case carries on.
    void matrix(int s, int d, bool down) { ASSERT_EQ(board->setMatrixKey(s, d, down), 0); }
    // 40 ms covers two scans at 20 ms and stays far below the 500 ms at which a held key starts to
    // repeat, so a tap gives one press at most.
    void tap(int s, int d) {
        matrix(s, d, true);
        settle(40);
        matrix(s, d, false);
        settle(40);
    }
    std::vector<int> codes() const {
        std::vector<int> out;
        for (const auto& m : messages) out.push_back(m.code);
        return out;
    }
    // Counts tones around the 4186 Hz of the key click over the whole case; clearing `messages`
    // does not reset it.
    int clicks() {
        int n = 0;
        for (const auto& t : board->tones())
            if (t.hz > 4000 && t.hz < 4400) ++n;
        return n;
    }

    std::vector<KeyMessage> messages;
};

TEST_F(KeypadTest, AHeldKeyRepeatsAfter500MsThenEvery150MsWithAClickEachUntilReleased) {
    int64_t pressed = nowNs();
    matrix(3, 7, true);  // a
    // Holding for 1000 ms takes in the press and the repeats at 500, 650, 800 and 950 ms; the next
    // would be due at 1100 ms.
    settle(1000);
    matrix(3, 7, false);
    // Longer than both the first delay and the repeat interval, so a repeat that outlived the
    // release would show up as a sixth code.
    settle(600);
    ASSERT_EQ(codes(), (std::vector<int>{'a', 'a', 'a', 'a', 'a'}));
    // Seen to the millisecond after the event; the scan answers the interrupt at once.
    const int64_t expected[] = {0, 500, 650, 800, 950};
    for (size_t i = 0; i < messages.size(); ++i) {
        int64_t after = messages[i].atNs - pressed;
        EXPECT_GE(after, expected[i] * kMs) << i;
        // settle() alone can add up to a millisecond, hence an upper bound 2 ms past the nominal
        // time.
        EXPECT_LE(after, (expected[i] + 2) * kMs) << i;
    }
    EXPECT_EQ(clicks(), 5);
    // 15 / 4186 s is about 3.58 ms; the tolerance is 0.1 ms.
    for (const auto& t : board->tones()) EXPECT_NEAR(t.durationNs, 15 * 1e9 / 4186, 1e5);  // 16 edges, 15 ticks apart
}

TEST_F(KeypadTest, AnyReleaseStopsTheRepeatEvenWithAnotherKeyHeld) {
    matrix(3, 7, true);  // a
    settle(50);
    // Pressing s takes the repeat over from a, whose own would have been due 500 ms after its
    // press. Counted from a's press, s comes at 50 ms and repeats at 550 ms.
    matrix(4, 0, true);  // s: repeats from now on
    settle(600);
    // At 650 ms, before the repeat of s due at 700 ms. Although s stays down for another 800 ms,
    // no further code may come.
    matrix(3, 7, false);
    settle(800);
    EXPECT_EQ(codes(), (std::vector<int>{'a', 's', 's'}));  // s at its press and 500 ms later
    matrix(4, 0, false);
    settle(50);
}

TEST_F(KeypadTest, KeysWithoutRepeatAreSentOnceAndModifiersAloneSendNothing) {
    matrix(5, 0, true);  // Enter
    settle(1000);
    matrix(5, 0, false);
    settle(50);
    tap(5, 1);  // Shift
    tap(6, 5);  // Alt
    tap(3, 6);  // Caps Lock
    EXPECT_EQ(codes(), (std::vector<int>{13}));
    // The one click is Enter's: modifier keys send no message and make no sound either.
    EXPECT_EQ(clicks(), 1);
}

struct Step {
    int s, d;
    bool down;
};
struct LayoutCase {
    const char* what;
    int layout;
    std::vector<Step> steps;
    std::vector<int> codes;
    // Flags of the last message only. They are the modifiers in force when that key was pressed,
    // so releases later in `steps` do not change them.
    int lastFlags;
};

constexpr Step press(int s, int d) {
    return {s, d, true};
}
constexpr Step release(int s, int d) {
    return {s, d, false};
}
// Positions by their QWERTY names.
#define SHIFT 5, 1
#define ALT 6, 5
#define CAPS 3, 6
// Variadic because SHIFT, ALT and CAPS each expand to two numbers: TAP(CAPS) passes a single macro
// argument and TAP(3, 7) two, and both must end up as press(s, d), release(s, d).
#define TAP(...) press(__VA_ARGS__), release(__VA_ARGS__)

class KeypadLayoutTest : public KeypadTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(KeypadLayoutTest, GivesTheCodesAndFlags) {
    const LayoutCase& c = GetParam();
    KPD_Layout(c.layout);
    for (const Step& st : c.steps) {
        matrix(st.s, st.d, st.down);
        // Each step gets its own 40 ms, so a press and its release fall into different scans and
        // the order of modifiers and letters is kept.
        settle(40);
    }
    EXPECT_EQ(codes(), c.codes) << c.what;
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().flags, c.lastFlags) << c.what;
}

// Layout 0 is QWERTZ, 1 QWERTY and 2 AZERTY. Caps Lock and Shift together cancel out for letters,
// and an empty layer falls back to the plain code. A dead key sends nothing itself and acts on the
// next key only: diaeresis then a gives 228, and a second a is plain again. With space the accent
// itself is sent, 168; with a key it cannot combine with, the accent is lost and the plain code is
// sent. The SHIFT and CAPS macros do not fit AZERTY, where 5,1 is w and 3,6 is q.
INSTANTIATE_TEST_SUITE_P(
    Layouts, KeypadLayoutTest,
    ::testing::Values(
        LayoutCase{"plain letter", 1, {TAP(3, 7)}, {'a'}, 0},
        LayoutCase{"shift letter", 1, {press(SHIFT), TAP(3, 7), release(SHIFT)}, {'A'}, KF_SHIFT},
        LayoutCase{"shift with an empty shifted layer", 1, {press(SHIFT), TAP(2, 2), release(SHIFT)}, {8}, KF_SHIFT},
        LayoutCase{"caps lock letter", 1, {TAP(CAPS), TAP(3, 7)}, {'A'}, KF_CAPS},
        LayoutCase{
            "caps lock and shift", 1, {TAP(CAPS), press(SHIFT), TAP(3, 7), release(SHIFT)}, {'a'}, KF_CAPS | KF_SHIFT},
        LayoutCase{"caps lock leaves digits", 1, {TAP(CAPS), TAP(1, 0)}, {'1'}, KF_CAPS},
        LayoutCase{"caps lock off again", 1, {TAP(CAPS), TAP(CAPS), TAP(3, 7)}, {'a'}, 0},
        LayoutCase{"caps lock and alt: the alternate layer",
                   1,
                   {TAP(CAPS), press(ALT), TAP(4, 0), release(ALT)},
                   {223},
                   KF_CAPS | KF_ALT},
        LayoutCase{"alt with an empty alternate layer", 1, {press(ALT), TAP(3, 7), release(ALT)}, {'a'}, KF_ALT},
        LayoutCase{"dead diaeresis then Y",
                   1,
                   {press(ALT), TAP(1, 7), release(ALT), press(SHIFT), TAP(3, 1), release(SHIFT)},
                   {376},
                   KF_SHIFT},
        LayoutCase{"dead diaeresis then space", 1, {press(ALT), TAP(1, 7), release(ALT), TAP(6, 6)}, {168}, 0},
        LayoutCase{"dead diaeresis then a digit", 1, {press(ALT), TAP(1, 7), release(ALT), TAP(1, 0)}, {'1'}, 0},
        LayoutCase{"dead key used up", 1, {press(ALT), TAP(1, 7), release(ALT), TAP(3, 7), TAP(3, 7)}, {228, 'a'}, 0},
        LayoutCase{"dead cedilla then c", 1, {press(ALT), TAP(1, 3), release(ALT), TAP(5, 4)}, {231}, 0},
        LayoutCase{"QWERTY y at 3,1", 1, {TAP(3, 1), TAP(5, 2)}, {'y', 'z'}, 0},
        LayoutCase{"QWERTZ swaps y and z", 0, {TAP(3, 1), TAP(5, 2)}, {'z', 'y'}, 0},
        LayoutCase{"AZERTY letters",
                   2,
                   {TAP(2, 3), TAP(2, 4), TAP(3, 6), TAP(5, 1), TAP(4, 7), TAP(3, 5)},
                   {'a', 'z', 'q', 'w', 'm', 9},
                   0},
        LayoutCase{
            "AZERTY dead acute then i loses the accent", 2, {press(ALT), TAP(1, 5), release(ALT), TAP(3, 2)}, {'i'}, 0},
        LayoutCase{"AZERTY dead circumflex then e", 2, {press(ALT), TAP(2, 0), release(ALT), TAP(2, 5)}, {234}, 0},
        LayoutCase{"AZERTY shift and caps lock moved",
                   2,
                   {TAP(6, 1), press(6, 2), TAP(3, 7), release(6, 2)},
                   {'s'},
                   KF_CAPS | KF_SHIFT},
        LayoutCase{"soft keys, home and power",
                   1,
                   {TAP(0, 3), TAP(0, 7), TAP(0, 1), TAP(0, 0), TAP(7, 1)},
                   {654, 658, 660, 661, 659},
                   0}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return testsupport::caseName(info.param.what); });

TEST_F(KeypadTest, AnInvalidLayoutIsRefusedAndKeepsTheOneInForce) {
    KPD_Layout(0);
    KPD_Layout(3);
    KPD_Layout(-1);
    EXPECT_EQ(KPD_CurrentLayout(), 0);
    // The code sent confirms what KPD_CurrentLayout() reports: position 3,1 is z on layout 0 but y
    // on layout 1.
    tap(3, 1);
    EXPECT_EQ(codes(), (std::vector<int>{'z'}));
    EXPECT_NE(target->server().consoleLog().find("ERROR in KPD_Layout(): invalid layout 3\n"), std::string::npos);
}

TEST_F(KeypadTest, ModifiersAndAPendingDeadKeySurviveALayoutChange) {
    matrix(ALT, true);
    settle(40);
    tap(1, 7);  // dead diaeresis
    matrix(ALT, false);
    settle(40);
    // The accent was entered on the old layout and its letter is looked up on the new one: 3,0
    // gives y on AZERTY, and diaeresis with y composes to 255.
    KPD_Layout(2);
    tap(3, 0);  // y in AZERTY
    EXPECT_EQ(codes(), (std::vector<int>{255}));
}

TEST_F(KeypadTest, WithKeyInputOffOnlyEscAndTheTestKeyPassAndDroppedKeysDoNotClick) {
    KPD_Enable(false);
    tap(3, 7);
    tap(0, 2);  // Esc
    tap(0, 3);  // soft key 1
    ASSERT_EQ(board->setTestKey(true), 0);
    settle(40);
    ASSERT_EQ(board->setTestKey(false), 0);
    settle(40);
    EXPECT_EQ(codes(), (std::vector<int>{27, 651, 652}));
    // The two TEST key codes pass the block but do not click, and the dropped letter and soft key
    // are silent as well.
    EXPECT_EQ(clicks(), 1);  // Esc only
    // Modifier state still follows the keys while input is off.
    tap(CAPS);
    KPD_Enable(true);
    tap(3, 7);
    ASSERT_FALSE(messages.empty());
    // Caps Lock was tapped while input was off, so the capital shows that the driver kept
    // following it.
    EXPECT_EQ(messages.back().code, 'A');
}

TEST_F(KeypadTest, TheTestKeyGives651And652WithoutAClickAndALostReleaseGivesNoSecondPress) {
    ASSERT_EQ(board->setTestKey(true), 0);
    settle(40);
    ASSERT_EQ(board->setTestKey(false), 0);
    settle(40);
    EXPECT_EQ(codes(), (std::vector<int>{651, 652}));
    EXPECT_EQ(clicks(), 0);

    // Press, then release and press again while the interrupt is off: one
    // latched edge, the level unchanged.
    ASSERT_EQ(board->setTestKey(true), 0);
    settle(40);
    ASSERT_EQ(KPD_EnableTestKey(false), 0);
    ASSERT_EQ(board->setTestKey(false), 0);
    ASSERT_EQ(board->setTestKey(true), 0);
    settle(10);
    // Enabling delivers the latched edge, but the driver finds the level it last saw, down. It
    // logs a warning and sends neither a release nor a second press.
    ASSERT_EQ(KPD_EnableTestKey(true), 0);
    settle(40);
    // The last 651 is from the press made before the interrupt went off; the change made while it
    // was off adds nothing.
    EXPECT_EQ(codes(), (std::vector<int>{651, 652, 651}));
    EXPECT_NE(target->server().consoleLog().find("Warning in ProcessTestKey(): missed an event!\n"), std::string::npos);
    EXPECT_TRUE(KPD_IsTestKeyEnabled());  // enabled again after every event
}

TEST_F(KeypadTest, EachChangeGivesOneWordAndTheMatrixInterruptIsOnAgainAfterEveryScan) {
    ASSERT_TRUE(KPD_IsInterruptEnabled());
    matrix(3, 7, true);
    // Held for 200 ms, well short of the first repeat, so the press gives exactly one code.
    settle(200);
    matrix(3, 7, false);
    settle(100);
    EXPECT_TRUE(KPD_IsInterruptEnabled());
    EXPECT_EQ(board->describe().find("keys down: a"), std::string::npos);
    tap(4, 0);  // seen through the interrupt again
    EXPECT_EQ(codes(), (std::vector<int>{'a', 's'}));
}

// The power key switches both interrupts off from another task while a key
// is held: the scans that keep running and a TEST key edge must not switch
// them on again.
TEST_F(KeypadTest, ASwitchOffDuringScansAndTestKeyEventsStaysOff) {
    matrix(3, 7, true);  // held: the scan clock runs every 20 ms
    settle(30);
    ASSERT_EQ(KPD_EnableInterrupt(false), 0);
    ASSERT_EQ(KPD_EnableTestKey(false), 0);
    // Time for ten scans at 20 ms, each of which would end by switching the matrix interrupt on if
    // it ignored the switch-off.
    settle(200);
    EXPECT_FALSE(KPD_IsInterruptEnabled());
    EXPECT_FALSE(KPD_IsTestKeyEnabled());
    // The release ends the scanning, and that last scan must leave the interrupt off too.
    matrix(3, 7, false);
    settle(100);
    EXPECT_FALSE(KPD_IsInterruptEnabled());

    // Switched on again, scans unmask as before.
    ASSERT_EQ(KPD_EnableInterrupt(true), 0);
    ASSERT_EQ(KPD_EnableTestKey(true), 0);
    // Drops the a sent before the switch-off, so that only the key tapped from here on is
    // compared.
    messages.clear();
    tap(4, 0);
    EXPECT_TRUE(KPD_IsInterruptEnabled());
    EXPECT_EQ(codes(), (std::vector<int>{'s'}));
}

TEST(KeypadTables, EveryLayoutHasSixtyFourPositionsAndTheDeadKeysCompose) {
    struct Row {
        int layout, s, d, layer;
        uint16_t code, flags;
    };
    // Layer 0 is the plain one, 1 the Shift layer and 2 the Alt layer. For example, 5,2 on layout
    // 0 gives 89, Y, in layer 1, and 1,3 on layout 1 gives the cedilla, 184, in layer 2.
    const Row rows[] = {
        {1, 1, 3, 2, 184, 0x8000}, {1, 1, 4, 2, 96, 1},   {2, 1, 4, 2, 96, 0x8000}, {1, 2, 3, 0, 9, 1},
        {2, 2, 3, 0, 97, 3},       {2, 2, 6, 2, 36, 0},   {0, 3, 1, 0, 122, 3},     {0, 5, 2, 1, 89, 3},
        {1, 1, 0, 2, 937, 1},      {1, 1, 3, 1, 8364, 1}, {2, 6, 2, 0, 612, 0},     {1, 7, 7, 0, 0, 0},
        {2, 5, 6, 2, 181, 0},      {1, 6, 0, 2, 181, 1},  {1, 7, 3, 0, 608, 1},     {2, 4, 5, 2, 0, 1},
    };
    for (const Row& r : rows) {
        // Preset to a value no row expects, so flags that were never written fail the comparison.
        uint16_t flags = 0xFFFF;
        EXPECT_EQ(kpd_layout_code(r.layout, r.s, r.d, r.layer, &flags), r.code) << r.layout << " " << r.s << "," << r.d;
        EXPECT_EQ(flags, r.flags) << r.layout << " " << r.s << "," << r.d;
    }
    // A position or layout out of range gives 0, the same as an empty position such as 7,7, so the
    // result does not tell them apart.
    EXPECT_EQ(kpd_layout_code(1, 8, 0, 0), 0);
    EXPECT_EQ(kpd_layout_code(3, 0, 0, 0), 0);
    EXPECT_EQ(kpd_compose(168, 'Y'), 376);
    EXPECT_EQ(kpd_compose(168, 'y'), 255);
    // 0 means that the pair has no composed character; the driver then sends the plain letter, as
    // the AZERTY acute and i case shows.
    EXPECT_EQ(kpd_compose(180, 'i'), 0);
    EXPECT_EQ(kpd_compose(94, 'U'), 219);
    EXPECT_EQ(kpd_compose(96, 'o'), 0);
    // The top bit says that the key is down, the second-lowest byte holds the sense line, 3, and
    // the lowest the drive line, 7.
    EXPECT_EQ(kpd_position_word(3, 7, true), 0x80000307u);
}

// KeypadAccess is one object per program, built on the target of the first
// case that uses it: each case forgets it at its end.
class KeypadAccessTest : public KeypadTest {
protected:
    void startDriver() override {
        // The backend goes in before instance() builds the object, which then starts the driver in
        // place of the direct KPD_Init() call.
        KPD_InstallBackend();
        KeypadAccess::instance();
        KeypadAccess::enableKeys(true);
    }
    void TearDown() override {
        // The object goes first, while its backend is still installed and its target still exists;
        // the base class takes the target down afterwards.
        KeypadAccess::resetInstance();
        KeypadAccess::setBackend(nullptr);
        KeypadTest::TearDown();
    }
};

TEST_F(KeypadAccessTest, StartsTheDriverSelectsLayoutsByKeypadTypeAndCountsNothing) {
    EXPECT_TRUE(KeypadAccess::keypadInterruptEnabled());
    EXPECT_TRUE(KeypadAccess::testKeyInterruptEnabled());
    EXPECT_EQ(KeypadAccess::layout(), KPD_LAYOUT_QWERTY);
    // Unlike KPD_Layout(), which refuses a bad number, an unknown keypad type selects layout 0.
    // The table ends on type 2 so that setLayout(3) below has to move away from AZERTY to give z.
    const struct { int type, layout; } types[] = {{1, 1}, {2, 2}, {0, 0}, {3, 0}, {-1, 0}, {2, 2}};
    for (const auto& t : types) {
        KeypadAccess::setLayout(t.type);
        EXPECT_EQ(KeypadAccess::layout(), t.layout) << t.type;
    }
    KeypadAccess::setLayout(3);
    tap(3, 1);  // QWERTZ: z
    EXPECT_EQ(codes(), (std::vector<int>{'z'}));

    // Switched off twice and on once, input is on: the switch is a plain state, not a count.
    KeypadAccess::enableKeys(false);
    KeypadAccess::enableKeys(false);
    KeypadAccess::enableKeys(true);
    EXPECT_TRUE(KeypadAccess::keysEnabled());
    tap(3, 7);
    EXPECT_EQ(codes(), (std::vector<int>{'z', 'a'}));

    KeypadAccess::enableKeypadInterrupt(false);
    EXPECT_FALSE(KeypadAccess::keypadInterruptEnabled());
    tap(3, 7);  // no interrupt, no scan
    EXPECT_EQ(codes().size(), 2u);
    KeypadAccess::enableKeypadInterrupt(true);
    settle(40);  // the latched edge gives a scan that finds nothing down
    ASSERT_EQ(codes().size(), 2u);
    KeypadAccess::enableTestKeyInterrupt(false);
    EXPECT_FALSE(KeypadAccess::testKeyInterruptEnabled());
    ASSERT_EQ(board->setTestKey(true), 0);
    settle(40);
    EXPECT_EQ(codes().back(), 'a');  // the TEST key held back
    // The TEST key is still down from before, so its latched press is delivered now as 651.
    KeypadAccess::enableTestKeyInterrupt(true);
    settle(40);
    EXPECT_EQ(codes().back(), 651);
}

}  // namespace
}  // namespace keypadtest

// The board's key names (moxsim key, the panel, the tests) name the key the
// firmware's layout puts there.
TEST(KeypadTables, TheBoardsKeyNamesGiveTheirKeysOnEveryLayout) {
    const std::pair<const char*, int> keys[] = {{"up", 606},   {"down", 607}, {"left", 608},      {"right", 609},
                                                {"enter", 13}, {"esc", 27},   {"quicktest", 659}, {"space", 32}};
    // KeyMap::find() takes no layout, so one position has to give the same plain code on all
    // three.
    for (int layout = 0; layout < 3; ++layout) {
        for (const auto& [name, code] : keys) {
            sim::KeyPosition p;
            ASSERT_EQ(sim::KeyMap::find(name, &p), 0) << name;
            EXPECT_EQ(kpd_layout_code(layout, p.sense, p.drive, 0), code) << name << " on layout " << layout;
        }
    }
}
