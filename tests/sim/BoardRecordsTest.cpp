// The board's records stay within their bounds however long a target runs,
// and what they keep still answers what the tests ask of them: the buzzer's
// last tones with a count of all, the safety observer's last intervals with
// a summary per item that no wrap loses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "drivers/Board.h"
#include "sim/board/Board.h"
#include "sim/board/BoardState.h"
#include "sim/board/SafetyObserver.h"
#include "tests/board/BoardTestFixture.h"

namespace {

using sim::BoardState;
using sim::SafetyObserver;

constexpr int64_t kMs = 1000000;
constexpr size_t kKept = SafetyObserver::kKeptIntervals;

// The observer on its own: relays switched by hand at chosen instants.
class ObserverRecord : public ::testing::Test {
protected:
    void relay(int n, bool on, int64_t at) {
        if (on)
            state.latch |= 1u << n;
        else
            state.latch &= ~(1u << n);
        observer.update(state, at);
    }
    // `count` intervals of relay 13, 1 ms on and 1 ms off each, from `from`;
    // returns the instant after the last.
    int64_t toggles(size_t count, int64_t from) {
        for (size_t i = 0; i < count; ++i) {
            relay(13, true, from);
            relay(13, false, from + kMs);
            from += 2 * kMs;
        }
        return from;
    }
    BoardState state;
    SafetyObserver observer;
};

TEST_F(ObserverRecord, KeepsItsLastIntervalsAndCountsEveryOneInTheSummary) {
    const int64_t end = toggles(3 * kKept, 0);
    const std::vector<sim::EnergisedInterval> kept = observer.intervals();
    ASSERT_EQ(kept.size(), kKept);
    EXPECT_EQ(observer.forgotten(), 2 * kKept);
    // The newest, in the order they went on.
    EXPECT_EQ(kept.back().startNs, end - 2 * kMs);
    EXPECT_EQ(kept.front().startNs, end - static_cast<int64_t>(2 * kKept) * kMs);
    const sim::EnergisedSummary s = observer.summaryOf(SafetyObserver::relayName(13));
    EXPECT_EQ(s.intervals, 3 * kKept);
    EXPECT_EQ(s.longestNs, kMs);
    EXPECT_EQ(s.lastEndNs, end - kMs);
    EXPECT_FALSE(s.onNow);
    EXPECT_EQ(observer.allOffSince(), end - kMs);
}

// Evidence a safety check needs must survive however many intervals follow.
struct WrapCase {
    const char* name;
    int relay;
    bool endsAfterTheWrap;  // still on while the others come and go
};
void PrintTo(const WrapCase& c, std::ostream* os) {
    *os << c.name;
}

class ObserverWrap : public ObserverRecord, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(ObserverWrap, AnUnsafeIntervalIsStillSeenAfterTheRecordWrapped) {
    const WrapCase& c = GetParam();
    const std::string what = SafetyObserver::relayName(c.relay);
    const int64_t longOn = 10000 * kMs;
    relay(c.relay, true, kMs);
    if (!c.endsAfterTheWrap) relay(c.relay, false, kMs + longOn);
    const int64_t after = toggles(2 * kKept, kMs + longOn + kMs);
    EXPECT_GT(observer.forgotten(), 0u);
    if (c.endsAfterTheWrap) {
        EXPECT_EQ(observer.onNow(), std::vector<std::string>{what});
        EXPECT_EQ(observer.allOffSince(), -1);
        relay(c.relay, false, after);
        // Listed whole: it went on first and ended last.
        std::vector<sim::EnergisedInterval> of = observer.intervalsOf(what);
        ASSERT_EQ(of.size(), 1u);
        EXPECT_EQ(of[0].startNs, kMs);
        EXPECT_EQ(of[0].endNs, after);
    }
    const sim::EnergisedSummary s = observer.summaryOf(what);
    EXPECT_EQ(s.intervals, 1u);
    EXPECT_GE(s.longestNs, longOn);
    EXPECT_EQ(s.lastEndNs, c.endsAfterTheWrap ? after : kMs + longOn);
    EXPECT_EQ(observer.allOffSince(), c.endsAfterTheWrap ? after : after - kMs);
}

INSTANTIATE_TEST_SUITE_P(Intervals, ObserverWrap,
                         ::testing::Values(WrapCase{"FlashRelayOnAcrossTheWrap", 7, true},
                                           WrapCase{"FlashRelayEndedBeforeTheWrap", 7, false},
                                           WrapCase{"InsulationRelayOnAcrossTheWrap", 24, true}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(ObserverRecord, ALineSwitchedWithinOneInstantIsNoIntervalAfterTheWrapEither) {
    const int64_t end = toggles(kKept + 5, 0);
    relay(9, true, end);
    relay(9, false, end);
    EXPECT_TRUE(observer.intervalsOf(SafetyObserver::relayName(9)).empty());
    EXPECT_EQ(observer.summaryOf(SafetyObserver::relayName(9)).intervals, 0u);
    EXPECT_EQ(observer.allOffSince(), end - kMs);
    EXPECT_EQ(observer.summaryOf("relay 99").intervals, 0u) << "not watched";
}

// The buzzer on the board: a tone is a run of edges on port A line 20 that a
// quiet spell of more than 20 ms ends.
class BuzzerRecord : public boardtest::BoardTest {
protected:
    int64_t now() { return target->now(); }
    // One tone of three edges 1 ms apart; its start.
    int64_t tone() {
        const int64_t start = now();
        for (bool high : {true, false, true}) {
            EXPECT_EQ(drv->pin(20, high), Success);
            SleepMilliseconds(1);
        }
        EXPECT_EQ(drv->pin(20, false), Success);
        SleepMilliseconds(30);
        return start;
    }
};

TEST_F(BuzzerRecord, KeepsTheLastTonesCountsEveryOneAndGivesATestItsOwn) {
    constexpr size_t kKeptTones = sim::Board::kKeptTones;
    std::vector<int64_t> starts;
    const size_t total = kKeptTones + 40;
    for (size_t i = 0; i < total; ++i) starts.push_back(tone());
    // A tone is closed by the first edge after its quiet spell: the last
    // one is still open, and counted.
    const uint64_t mark = board->toneCount();
    EXPECT_EQ(mark, total);
    std::vector<sim::BuzzerTone> all = board->tones();
    ASSERT_EQ(all.size(), kKeptTones + 1) << "the kept tones and the one not yet closed";
    EXPECT_EQ(all.front().startNs, starts[total - 1 - kKeptTones]);
    EXPECT_EQ(all.back().startNs, starts.back());
    EXPECT_TRUE(board->tonesSince(mark).empty());

    const int64_t mine = tone();
    EXPECT_EQ(board->toneCount(), mark + 1);
    std::vector<sim::BuzzerTone> since = board->tonesSince(mark);
    ASSERT_EQ(since.size(), 1u);
    EXPECT_EQ(since[0].startNs, mine);
    EXPECT_EQ(board->tonesSince(mark - 1).size(), 2u);
    EXPECT_EQ(board->tones().size(), kKeptTones + 1);
}

}  // namespace

namespace {

// Key commands from outside (`moxsim key`) sent faster than they are typed
// wait their turn, each on the target's timers: a bounded number of them.
TEST_F(BuzzerRecord, KeyCommandsPastTheBoundAreRefusedUntilTheQueueMoves) {
    constexpr int kMax = sim::Board::kMaxWaitingKeys;
    for (int i = 0; i < kMax; ++i) ASSERT_EQ(board->commandKey("down", 0), 0) << i;
    EXPECT_EQ(board->commandKey("down", 0), sim::Board::kQueueFull);
    EXPECT_EQ(board->commandKey("shift", 1), sim::Board::kQueueFull) << "a press waits behind the taps too";
    auto refused = board->command({"key", "down"});
    EXPECT_EQ(refused.status, ResourceNotAvailable);
    EXPECT_NE(refused.text.find("key queue full"), std::string::npos) << refused.text;
    // The first tap released (100 ms): one more may wait.
    SleepMilliseconds(120);
    EXPECT_EQ(board->commandKey("down", 0), 0);
    EXPECT_EQ(board->commandKey("down", 0), sim::Board::kQueueFull);
    // Once every tap has been typed, a press and a release act at once and wait for nothing.
    SleepMilliseconds(150 * (kMax + 2));
    for (int i = 0; i < 2 * kMax; ++i) ASSERT_EQ(board->commandKey("shift", i % 2 == 0 ? 1 : 2), 0) << i;
}

// The board says how many key commands have not yet acted, a tap until it
// is let go, so that a caller can wait for its keys before it looks.
TEST_F(BuzzerRecord, TheBoardShowsTheKeyCommandsNotYetDone) {
    auto waiting = [this] {
        const std::string text = board->describe();
        const auto at = text.find("keys waiting: ");
        return at == std::string::npos ? std::string("none") : text.substr(at + 14, text.find('\n', at) - at - 14);
    };
    EXPECT_EQ(waiting(), "none");
    ASSERT_EQ(board->commandKey("down", 0), 0);
    ASSERT_EQ(board->commandKey("up", 0), 0);
    EXPECT_EQ(waiting(), "2") << "the first tap held down, the second waiting its turn";
    EXPECT_NE(board->describe().find("keys down: down"), std::string::npos);
    SleepMilliseconds(120);
    EXPECT_EQ(waiting(), "1") << "the first let go";
    SleepMilliseconds(300);
    EXPECT_EQ(waiting(), "none");
    EXPECT_NE(board->describe().find("keys down:\n"), std::string::npos);
}

}  // namespace

// The supervisor's clean-up of the shared record when a program ends: it
// reads the record, switches the board off and then changes the words it
// must, while the live programs write the page in place. What they wrote
// between the read and the change is not lost: a claim, a relay, a DAC level.
namespace endedrecord {

constexpr size_t kWords = sizeof(MoxBoardRecord) / sizeof(uint32_t);

struct Case {
    const char* name;
    bool owned;                          // the ended program owned the outputs
    MoxBoardRecord seen;                 // the record as the clean-up read it
    void (*meanwhile)(MoxBoardRecord&);  // what a live program wrote since
    uint32_t owner, relays;              // the record after the clean-up
    uint32_t dac[4];
};

MoxBoardRecord record(uint32_t owner, uint32_t relays, uint32_t dac0, uint32_t dac3) {
    MoxBoardRecord r{};
    r.magic = BOARD_RECORD_MAGIC;
    r.owner = owner;
    r.relays = relays;
    r.dac[0] = dac0;
    r.dac[3] = dac3;
    return r;
}

const Case kCases[] = {
    {"nothing written meanwhile",
     true,
     record(BOARD_SHELL, 0x206, 0, 200),
     [](MoxBoardRecord&) {},
     BOARD_NOBODY,
     0,
     {0, 0, 0, 0}},
    // The shell's program ended with all off but the record not yet
    // cleared; the main application's claim came in between.
    {"a claim written meanwhile",
     true,
     record(BOARD_SHELL, 0x206, 0, 0),
     [](MoxBoardRecord& r) { r.owner = BOARD_TESTS; },
     BOARD_TESTS,
     0,
     {0, 0, 0, 0}},
    {"a claim over outputs nobody owned",
     false,
     record(BOARD_NOBODY, 0x4, 0, 0),
     [](MoxBoardRecord& r) { r.owner = BOARD_TESTS; },
     BOARD_TESTS,
     0,
     {0, 0, 0, 0}},
    {"a relay noted meanwhile",
     true,
     record(BOARD_SHELL, 0x206, 0, 0),
     [](MoxBoardRecord& r) {
         r.owner = BOARD_TESTS;
         r.relays |= 1u << 13;
     },
     BOARD_TESTS,
     1u << 13,
     {0, 0, 0, 0}},
    {"a DAC level noted meanwhile",
     true,
     record(BOARD_SHELL, 0, 0, 200),
     [](MoxBoardRecord& r) {
         r.owner = BOARD_TESTS;
         r.dac[0] = 150;
         r.dac[3] = 120;
     },
     BOARD_TESTS,
     0,
     {150, 0, 0, 120}},
};

TEST(EndedProgramRecord, WhatLiveProgramsWroteSinceTheReadIsKept) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        uint32_t page[kWords + 4] = {};
        MoxBoardRecord live = c.seen;
        live.othersOffs = 3;
        c.meanwhile(live);
        std::memcpy(page, &live, sizeof live);
        sim::Board::releaseEndedRecord(reinterpret_cast<uint8_t*>(page), c.seen, c.owned);
        MoxBoardRecord after{};
        std::memcpy(&after, page, sizeof after);
        EXPECT_EQ(after.owner, c.owner);
        EXPECT_EQ(after.relays, c.relays);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(after.dac[i], c.dac[i]) << "channel " << i;
        // The words it does not change stay as the live programs wrote them.
        EXPECT_EQ(after.magic, BOARD_RECORD_MAGIC);
        EXPECT_EQ(after.othersOffs, 3u);
    }
}

}  // namespace endedrecord
