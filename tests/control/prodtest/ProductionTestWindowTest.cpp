// The factory production test run by keys on the board's keypad, in the
// layouts of both families: the key echo, each check's outcome on the screen,
// what the board sees of the backlight, the buzzer and the clock, the USB
// key's presence kept up by the timer, and a window that leaves nothing
// queued behind when it goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/MoxStartupController.h"
#include "clock/MoxRtc.h"
#include "core/DateTimeRecord.h"
#include "core/MoxEvents.h"
#include "drivers/Buzzer.h"
#include "measurement/DAC.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMessageQueue.h"
#include "platform/gui/PegTextBox.h"
#include "platform/vfs/Vfs.h"
#include "tests/control/prodtest/ProductionTestFixture.h"
#include "ui/widgets/MoxUiPrompt.h"
#include "ui/windows/MoxUiProductionTestWindow.h"

namespace prodtest {
namespace {

using Window = MoxUiProductionTestWindow;
constexpr int64_t kMs = 1000000;

// ---- layout ------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    int mode;
    int rows;
    const char* help;  // the instructions' first line (null: no instructions)
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

const LayoutCase kLayouts[] = {
    {"Full", 3, 3, "Press key 1 to clear all fields."},
    {"Reduced", 2, 1, "Press key 1 to test the LCD backlight."},
    {"UnknownMode", 4, 0, nullptr},
};

class LayoutTest : public ProductionTestTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, RowsInstructionsAndTimerOfTheMode) {
    const LayoutCase& c = GetParam();
    Window* w = open(c.mode);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getTabTextId(), 703);
    const char* const labels[] = {"Key Pressed:", "RTC Test:", "USB Test:"};
    const PegRect& origin = w->GetReal();
    for (int row = 0; row < Window::kMaxRows; ++row) {
        SCOPED_TRACE(labels[row]);
        MoxUiPrompt* value = w->getValueField(row);
        EXPECT_EQ(onScreen(labels[row]), row < c.rows);
        ASSERT_EQ(value != nullptr, row < c.rows);
        if (value == nullptr) continue;
        const PegRect& r = value->GetReal();
        EXPECT_EQ(r.wLeft - origin.wLeft, 97);
        EXPECT_EQ(r.wTop - origin.wTop, 10 + 18 * row);
        EXPECT_EQ(r.wRight - origin.wLeft, 222);
        EXPECT_EQ(r.wBottom - origin.wTop, 26 + 18 * row);
        EXPECT_EQ(value->Id(), 2 * row + 2);
    }
    PegTextBox* help = w->getHelpText();
    ASSERT_EQ(help != nullptr, c.help != nullptr);
    if (help != nullptr) {
        EXPECT_EQ(controltest::utf8(help->GetText()).rfind(c.help, 0), 0u) << controltest::utf8(help->GetText());
        EXPECT_EQ(help->GetReal().wTop - origin.wTop, 26 + 18 * c.rows);
        EXPECT_EQ(help->Id(), 2 * c.rows + 1);
    }
    // Only the full layout keeps the USB row up to date.
    EXPECT_EQ(PegKit::Queue()->HasTimers(), c.mode == 3);
    if (c.mode == 3) {
        EXPECT_EQ(field(Window::RtcRow), "Not Tested");
        EXPECT_EQ(field(Window::UsbRow), "Device Not Present");
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, LayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

// ---- key echo ------------------------------------------------------------------

struct EchoKey {
    const char* key;
    const char* shown;
};
// Keys 1 to 8 of the instructions.
const EchoKey kEchoKeys[] = {{"power", "1"}, {"home", "2"}, {"esc", "3"}, {"f1", "4"},
                             {"f2", "5"},    {"f3", "6"},   {"f4", "7"},  {"f5", "8"}};

class EchoTest : public ProductionTestTest, public ::testing::WithParamInterface<int> {};

TEST_P(EchoTest, EveryFunctionKeyShowsItsNumberAndNoneLeavesTheWindow) {
    const int mode = GetParam();
    Window* w = open(mode);
    ASSERT_NE(w, nullptr);
    for (const EchoKey& k : kEchoKeys) {
        SCOPED_TRACE(k.key);
        key(k.key);
        ASSERT_EQ(window(), w) << "the window stays";
        EXPECT_EQ(field(Window::KeyRow), k.shown);
    }
    // Home and power are keys of the test here: the window manager, the
    // main menu and the power-button controller hear nothing of them.
    EXPECT_TRUE(controller->take().empty());
    EXPECT_TRUE(tesskaMainMenu->take().empty());
    EXPECT_TRUE(powerButton->take().empty());
    DateTimeRecord now;
    ASSERT_EQ(MoxRtc::getInstance().getDate(now), 0);
    // Key 4 ran the clock check in the full layout only.
    EXPECT_EQ(now.getYear() == 2011, mode == 3);
    if (mode == 3) {
        // Key 1 clears the fields but not the key just shown.
        key("power");
        EXPECT_EQ(field(Window::KeyRow), "1");
        EXPECT_EQ(field(Window::RtcRow), "Not Tested");
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, EchoTest, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& i) { return "Mode" + std::to_string(i.param); });

// ---- the clock ------------------------------------------------------------------

struct ClockCase {
    const char* name;
    const char* before;  // a fault set before the check ("battery", "device"), or null
    bool faultDuringWait;
    const char* shown;
    bool clockSet;  // the clock took the test's date (and the check waited its second)
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.name;
}

const ClockCase kClockCases[] = {
    {"GoodClock", nullptr, false, "Passed", true},
    {"FlatBattery", "battery", false, "Failed", true},
    {"ClockRefusesTheDate", "device", false, "Failed", false},
    {"ClockUnreadableAfterTheRollOver", nullptr, true, "Failed", true},
};

class ClockTest : public ProductionTestTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockTest, KeyFourShowsPleaseWaitThenTheOutcomeAndLogsTheClockChange) {
    const ClockCase& c = GetParam();
    ASSERT_NE(open(3), nullptr);
    MoxRtc::getInstance();  // set up before any fault
    std::string answer;
    const std::string before = c.before != nullptr ? c.before : "";
    if (before == "battery") {
        ASSERT_EQ(board->fault({"rtc-battery", "low"}, &answer), 0) << answer;
    }
    if (before == "device") {
        ASSERT_EQ(board->failDevice("Spi1Dev1", 1, WriteFailed), 0);
    }
    // What the field shows while the check sleeps (the kit's task waits then).
    std::vector<PngImage> seen;
    const int64_t start = nowNs();
    bool injected = false;
    // (The window manager's lock is the kit's, held while the check runs:
    // the watcher reads the display alone.)
    const PegRect rtcField = window()->getValueField(Window::RtcRow)->GetReal();
    Watcher watcher(
        [&](int64_t now) {
            PngImage image = grab(rtcField);
            if (seen.empty() || seen.back().pixels != image.pixels) seen.push_back(image);
            if (c.faultDuringWait && !injected && now - start >= 500 * kMs) {
                injected = true;
                board->failDevice("Spi1Dev1", 1, Failure);
            }
        },
        1000);
    key("f1");
    watcher.stop();
    EXPECT_EQ(field(Window::KeyRow), "4");
    EXPECT_EQ(field(Window::RtcRow), c.shown);
    const PngImage wait = fieldImageOf(Window::RtcRow, u"Please Wait...");
    if (c.clockSet) {
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const PngImage& i) { return i.pixels == wait.pixels; }))
            << "\"Please Wait...\" while the clock check runs";
    }
    if (c.clockSet) {
        // Left on the test's date, as the factory expects; the log says so.
        MoxRtc::restart();
        DateTimeRecord now;
        ASSERT_EQ(MoxRtc::getInstance().getDate(now), 0);
        EXPECT_EQ(now.getYear(), 2011);
        EXPECT_EQ(now.getMonth(), 0);
        EXPECT_EQ(now.getDay(), 1);
    }
    flushLog();
    const std::string row = std::string("|Production Test - RTC Test|") + c.shown +
                            (c.clockSet ? " <--> clock set to 31/12/2010 23:59:59" : "");
    const std::vector<std::string> log = generalLog();
    EXPECT_NE(std::find(log.begin(), log.end(), row), log.end()) << testing::PrintToString(log);
}

INSTANTIATE_TEST_SUITE_P(Clocks, ClockTest, ::testing::ValuesIn(kClockCases),
                         [](const ::testing::TestParamInfo<ClockCase>& i) { return std::string(i.param.name); });

TEST_F(ProductionTestTest, AClockThatFailedOnceFailsAgainWithoutBeingTouched) {
    ASSERT_NE(open(3), nullptr);
    MoxRtc::getInstance();
    ASSERT_EQ(board->failDevice("Spi1Dev1", 1, WriteFailed), 0);
    key("f1");
    ASSERT_EQ(field(Window::RtcRow), "Failed");
    // The fault is over, but the clock stays suspect for the rest of the run.
    key("power");
    ASSERT_EQ(field(Window::RtcRow), "Not Tested");
    key("f1");
    EXPECT_EQ(field(Window::RtcRow), "Failed");
    flushLog();
    const std::vector<std::string> log = generalLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "|Production Test - RTC Test|Failed"), 2)
        << testing::PrintToString(log);
}

// ---- the backlight ------------------------------------------------------------------

struct BacklightCase {
    const char* name;
    int mode;
    const char* key;
    int found;      // the backlight's level before the check (0: none set)
    int failAbove;  // a DAC write fails once the level passed this (-1: none)
};

void PrintTo(const BacklightCase& c, std::ostream* os) {
    *os << c.name;
}

const BacklightCase kBacklights[] = {
    {"FullLayoutKeyTwo", 3, "home", 180, -1},
    {"ReducedLayoutKeyOne", 2, "power", 180, -1},
    {"NeverSet", 3, "home", 0, -1},
    {"DacFailsOnTheWayUp", 3, "home", 180, 100},
};

class BacklightTest : public ProductionTestTest, public ::testing::WithParamInterface<BacklightCase> {};

TEST_P(BacklightTest, RampsUpAndDownAndEndsAtTheLevelFound) {
    const BacklightCase& c = GetParam();
    ASSERT_NE(open(c.mode), nullptr);
    if (c.found != 0) {
        ASSERT_EQ(DAC::getInstance()->writeValue(0, 1024, c.found), 0);
    }
    struct Level {
        int value;
        int64_t at;
    };
    std::vector<Level> levels;
    bool ramping = false, injected = false;
    Watcher watcher(
        [&](int64_t now) {
            const int v = board->dac(2);
            if (levels.empty() || levels.back().value != v) levels.push_back({v, now});
            ramping = ramping || v == 0;
            if (c.failAbove >= 0 && ramping && !injected && v > c.failAbove) {
                injected = true;
                board->failDevice("SSC1IODevice", 1, WriteFailed);
            }
        },
        1000);
    key(c.key);
    runFor(100);
    watcher.stop();
    std::vector<int> seen;
    for (const Level& l : levels) seen.push_back(l.value);
    // With no level on record the check ends at full light.
    const int after = c.found != 0 ? c.found : 255;
    std::vector<int> expected;
    if (c.found != 0) expected.push_back(c.found);
    if (c.failAbove < 0) {
        for (int v = 0; v <= 254; v += 2) expected.push_back(v);
        expected.push_back(255);
        for (int v = 253; v >= 1; v -= 2) expected.push_back(v);
        expected.push_back(0);
        expected.push_back(after);
        EXPECT_EQ(seen, expected);
        // The top level is held for a second before the way down.
        auto top = std::find_if(levels.begin(), levels.end(), [](const Level& l) { return l.value == 255; });
        ASSERT_NE(top, levels.end());
        ASSERT_NE(top + 1, levels.end());
        EXPECT_GE((top + 1)->at - top->at, 1000 * kMs);
    } else {
        // The ramp stops at the failed write; the screen is not left dark.
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), after);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 255), 0);
        ASSERT_GE(seen.size(), 3u);
        EXPECT_LE(*std::max_element(seen.begin() + 1, seen.end() - 1), c.failAbove + 4);
    }
    EXPECT_EQ(board->dac(2), after);
}

INSTANTIATE_TEST_SUITE_P(Ramps, BacklightTest, ::testing::ValuesIn(kBacklights),
                         [](const ::testing::TestParamInfo<BacklightCase>& i) { return std::string(i.param.name); });

// ---- the buzzer ------------------------------------------------------------------

struct BuzzerCase {
    const char* name;
    int mode;
    const char* key;
};

void PrintTo(const BuzzerCase& c, std::ostream* os) {
    *os << c.name;
}

// Edges the board has seen on the buzzer line so far, and the time of the last.
struct Edges {
    int64_t count = 0;
    int64_t lastNs = 0;
};

Edges edgesSoFar(sim::Board& board) {
    Edges e;
    for (const sim::BuzzerTone& t : board.tones()) {
        e.count += std::llround(static_cast<double>(t.durationNs) * t.hz / 1e9) + 1;
        e.lastNs = t.startNs + t.durationNs;
    }
    return e;
}

const int kSweepHz[] = {200, 400, 600, 800, 1000, 1200, 1400, 1200, 1000, 800, 600, 400};
const int kSweepTicks[] = {50, 60, 70, 80, 90, 100, 110, 100, 90, 80, 70, 60};
// n ticks toggle the line n + 1 times (the first at the tone's start).
constexpr int64_t kEdgesPerTone(int ticks) {
    return ticks + 1;
}
constexpr int64_t kSweepEdges = [] {
    int64_t n = 0;
    for (int t : kSweepTicks) n += kEdgesPerTone(t);
    return n;
}();

class BuzzerTest : public ProductionTestTest, public ::testing::WithParamInterface<BuzzerCase> {};

TEST_P(BuzzerTest, TwelveTonesUpTo1400HzAndBackDown) {
    const BuzzerCase& c = GetParam();
    ASSERT_NE(open(c.mode), nullptr);
    // The tones follow each other without a pause, so the board hears one
    // sound: the edges, counted as they come, show where each tone ends.
    std::vector<Edges> curve;
    Watcher watcher(
        [&](int64_t) {
            const Edges e = edgesSoFar(*board);
            if (curve.empty() || curve.back().count != e.count) curve.push_back(e);
        },
        1000);
    EXPECT_EQ(board->tapKey(c.key, 60), 0);
    SleepMilliseconds(100);  // the key's click is over before the window gets the key
    const Edges before = edgesSoFar(*board);
    runFor(300);
    watcher.stop();
    // The time the sweep reached `edges` edges of its own.
    auto timeAt = [&](int64_t edges) {
        for (const Edges& e : curve)
            if (e.count - before.count >= edges) return e.lastNs;
        return curve.back().lastNs;
    };
    int64_t first = 1;
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const int64_t n = kEdgesPerTone(kSweepTicks[i]);
        const int64_t from = timeAt(first), to = timeAt(first + n - 1);
        ASSERT_GT(to, from);
        EXPECT_NEAR(1e9 * static_cast<double>(n - 1) / static_cast<double>(to - from), kSweepHz[i], kSweepHz[i] * 0.04);
        first += n;
    }
    EXPECT_EQ(edgesSoFar(*board).count - before.count, kSweepEdges) << "nothing but the twelve tones";
}

const BuzzerCase kBuzzers[] = {{"FullLayoutKeyThree", 3, "esc"}, {"ReducedLayoutKeyTwo", 2, "home"}};

INSTANTIATE_TEST_SUITE_P(Sweeps, BuzzerTest, ::testing::ValuesIn(kBuzzers),
                         [](const ::testing::TestParamInfo<BuzzerCase>& i) { return std::string(i.param.name); });

TEST_F(ProductionTestTest, ASweepStartedWhileAToneSoundsKeepsItsFirstTone) {
    ASSERT_NE(open(3), nullptr);
    const int64_t before = edgesSoFar(*board).count;
    // A tone nobody waits for (as the key's click is) still sounds when the
    // window gets the key; the key's own click is refused meanwhile.
    ASSERT_EQ(Buzzer_BeepNoWait(4000, 400), 0);
    key("esc");
    runFor(300);
    EXPECT_EQ(field(Window::KeyRow), "3");
    // (Within an edge where the two sounds meet; a lost first tone would be 51 short.)
    EXPECT_NEAR(static_cast<double>(edgesSoFar(*board).count - before),
                static_cast<double>(kEdgesPerTone(400) + kSweepEdges), 1.0);
}

// ---- the USB key ------------------------------------------------------------------

TEST_F(ProductionTestTest, PresenceFollowsTheKeyAtEachTimerTick) {
    serveKeyDevice();
    ASSERT_NE(open(3), nullptr);
    EXPECT_EQ(field(Window::UsbRow), "Device Not Present");
    for (bool present : {true, false, true}) {
        SCOPED_TRACE(present);
        usbKey->plug(present);
        runFor(1100);
        EXPECT_EQ(field(Window::UsbRow), present ? "Device Present" : "Device Not Present");
    }
}

TEST_F(ProductionTestTest, KeyFiveWithoutAKeyDoesNothingMore) {
    // No USB monitor serves a key device at all: no key can be there.
    Window* w = open(3);
    ASSERT_NE(w, nullptr);
    key("f2");
    EXPECT_EQ(field(Window::KeyRow), "5");
    EXPECT_EQ(field(Window::UsbRow), "Device Not Present");
    EXPECT_FALSE(w->isResultShown());
}

TEST_F(ProductionTestTest, UsbResultStaysUntilTheKeyIsPulledOrTheFieldsAreCleared) {
    serveKeyDevice();
    usbKey->plug(true);
    Window* w = open(3);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(field(Window::UsbRow), "Device Present");
    // Nothing serves the key's blocks here, so its file system cannot be
    // mounted: the check fails and leaves /usbkey unmounted.
    key("f2");
    EXPECT_EQ(field(Window::KeyRow), "5");
    EXPECT_EQ(field(Window::UsbRow), "Failed");
    EXPECT_TRUE(w->isResultShown());
    vfs::MountStatus status;
    ASSERT_EQ(vfs::statfs("/usbkey", &status), 0);
    EXPECT_EQ(status.mountedOn, "/");
    // The timer goes on after the check and leaves the result alone.
    runFor(2500);
    EXPECT_EQ(field(Window::UsbRow), "Failed");
    usbKey->plug(false);
    runFor(1100);
    EXPECT_EQ(field(Window::UsbRow), "Device Not Present");
    EXPECT_FALSE(w->isResultShown());
    usbKey->plug(true);
    runFor(1100);
    EXPECT_EQ(field(Window::UsbRow), "Device Present");
    // Key 1 clears a result as well.
    key("f2");
    ASSERT_EQ(field(Window::UsbRow), "Failed");
    key("power");
    EXPECT_EQ(field(Window::UsbRow), "Device Present");
    EXPECT_FALSE(w->isResultShown());
}

// ---- going ------------------------------------------------------------------

TEST_F(ProductionTestTest, AReplacedWindowLeavesNoTimerAndNoQueuedMessage) {
    serveKeyDevice();
    Window* old = open(3);
    ASSERT_NE(old, nullptr);
    runFor(1100);
    const int live = MoxUiWindow::liveCount();
    PegMessageQueue* queue = PegKit::Queue();
    {
        PegLockGuard lock;
        // Presence updates on their way to the window.
        PegKit::Post(PegMessage(PM_TIMER, old, Window::kTimerId));
        PegKit::Post(PegMessage(PM_TIMER, old, Window::kTimerId));
        screen->showProductionTestWindow(controller, 2);
        EXPECT_EQ(MoxUiWindow::liveCount(), live);
        EXPECT_NE(window(), old);
        EXPECT_FALSE(queue->HasTimers());
        std::vector<PegMessage> left;
        for (PegMessage m; queue->TryPop(&m);) left.push_back(m);
        for (const PegMessage& m : left) {
            EXPECT_NE(m.pTarget, static_cast<PegThing*>(old)) << "message " << m.wType;
            queue->Push(m);
        }
    }
    usbKey->plug(true);
    runFor(2500);
    EXPECT_EQ(window()->getMode(), 2);
}

// ---- reached at start-up ------------------------------------------------------------------

struct StartCase {
    const char* name;
    int boardFamily;  // the configuration record's family code
    int mode;
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class StartTest : public ProductionTestTest, public ::testing::WithParamInterface<StartCase> {
protected:
    sim::BoardOptions boardOptions() override {
        sim::BoardOptions o;
        o.family = GetParam().boardFamily;
        o.productionStrap = true;
        return o;
    }
};

TEST_P(StartTest, TheJigOpensTheWindowOfTheBoardsFamily) {
    const StartCase& c = GetParam();
    MoxStartupController* dispatcher = MoxStartupController::getInstance();
    dispatcher->setItsMoxUiScreen(screen);
    ASSERT_TRUE(dispatcher->gen(new EvMoxUiStartupBegin()));
    ASSERT_TRUE(runUntil([&] { return window() != nullptr; }, 2000));
    EXPECT_EQ(window()->getMode(), c.mode);
    EXPECT_EQ(dispatcher->getActiveState(), MoxStartupController::ProductionTest);
    key("f5");
    EXPECT_EQ(field(Window::KeyRow), "8");
}

const StartCase kStarts[] = {{"SmallerFamily", 1, 2}, {"LargerFamily", 2, 3}};

INSTANTIATE_TEST_SUITE_P(Families, StartTest, ::testing::ValuesIn(kStarts),
                         [](const ::testing::TestParamInfo<StartCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace prodtest
