// Work handed to the target's loop from other threads (TargetServer::call):
// it runs exactly once and the caller is back only when it has, also when
// the loop stops with the call still waiting in its queue.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "sim/target/TargetServer.h"
#include "tests/support/TestRoot.h"

namespace {

namespace fs = std::filesystem;

class TargetCall : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = testsupport::makeScratchDir("moxcall");
        cfg_.socketPath = root_ + "/target.sock";
        cfg_.controlPath = root_ + "/target.ctl";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string root_;
    sim::TargetConfig cfg_;
};

// Another thread calls in a loop while the target stops: every call it
// made ran once, with the caller's frame still there, and each came back;
// one left in the queue as the loop ended would keep its caller waiting.
TEST_F(TargetCall, CallsRacingTheStopEachRunOnceAndComeBack) {
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        sim::TargetServer server(cfg_);
        ASSERT_TRUE(server.open());
        server.start();
        std::atomic<int> made{0}, ran{0};
        std::atomic<bool> loopEnded{false}, done{false};
        std::thread caller([&] {
            for (bool last = false; !last;) {
                last = loopEnded.load();
                int one = 1;
                server.call([&] { ran += one; });
                ++made;
            }
            done = true;
        });
        ::usleep(static_cast<useconds_t>(round % 7) * 300);
        server.stop();
        server.join();
        loopEnded = true;
        for (int waited = 0; waited < 5000 && !done; ++waited) ::usleep(1000);
        if (!done) {
            caller.detach();  // it waits for ever on a call nobody will run
            FAIL() << "a call made as the loop stopped never came back";
        }
        caller.join();
        EXPECT_EQ(ran.load(), made.load());
    }
}

// Two threads that each hand in their next call while the other's runs keep
// the queue from ever being empty: the loop still comes back to itself
// between them, so a stop asked meanwhile ends it within a call or two, not
// once the threads have stopped calling.
TEST_F(TargetCall, AStopEndsTheLoopWhileOtherThreadsKeepCalling) {
    sim::TargetServer server(cfg_);
    ASSERT_TRUE(server.open());
    server.start();
    std::thread::id loop;
    server.call([&] { loop = std::this_thread::get_id(); });
    constexpr int kCalls = 1000;
    struct Caller {
        std::atomic<int> begun{0}, ran{0};
        std::atomic<bool> done{false};
    };
    Caller callers[2];
    std::atomic<bool> stopAsked{false};
    std::atomic<int> ranAfterStop{0};
    auto calling = [&](int me) {
        Caller& self = callers[me];
        Caller& other = callers[1 - me];
        for (int i = 0; i < kCalls; ++i) {
            ++self.begun;
            server.call([&] {
                ++self.ran;
                if (std::this_thread::get_id() != loop) return;
                if (stopAsked) ++ranAfterStop;
                // Back only once the other thread's next call is on its way.
                while (other.begun.load() == other.ran.load() && !other.done.load()) std::this_thread::yield();
                for (int y = 0; y < 20; ++y) std::this_thread::yield();
            });
        }
        self.done = true;
    };
    std::thread a(calling, 0), b(calling, 1);
    while (callers[0].ran.load() + callers[1].ran.load() < 20) std::this_thread::yield();
    stopAsked = true;
    server.stop();
    server.join();
    a.join();
    b.join();
    EXPECT_LT(ranAfterStop.load(), 10) << "calls the loop ran after the stop was asked";
    EXPECT_EQ(callers[0].ran.load(), kCalls);
    EXPECT_EQ(callers[1].ran.load(), kCalls);
}

TEST_F(TargetCall, CallsBeforeAndAfterTheLoopRunOnTheCallersThread) {
    sim::TargetServer server(cfg_);
    ASSERT_TRUE(server.open());
    std::thread::id where;
    server.call([&] { where = std::this_thread::get_id(); });
    EXPECT_EQ(where, std::this_thread::get_id());
    server.start();
    server.call([&] { where = std::this_thread::get_id(); });
    EXPECT_NE(where, std::this_thread::get_id()) << "on the loop's thread while it runs";
    server.stop();
    server.join();
    server.call([&] { where = std::this_thread::get_id(); });
    EXPECT_EQ(where, std::this_thread::get_id());
}

}  // namespace
