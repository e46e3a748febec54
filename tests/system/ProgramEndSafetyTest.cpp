// A program that ends leaves nothing on: the main application killed in the
// middle of a remote insulation test, the service shell killed while it holds
// relays and a DAC level. The target (the instrument's supervisor) switches off
// what the ended program owned on the board at once and releases its claim;
// a live program's outputs stay as they are; a lock held at the kill is given
// back. Both families' boards, the programs of the boot image on a target in
// this process, so that the safety observer's intervals and the target's time
// can be read; the remote test and its client are a `moxsim remote` of their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "drivers/Board.h"
#include "platform/kernel/Settings.h"
#include "sim/board/Board.h"
#include "sim/board/SafetyObserver.h"
#include "sim/serial/SerialDevice.h"
#include "sim/target/TargetServer.h"
#include "tests/support/CaseName.h"
#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kMs = 1000000;
// The supervisor's bound: everything the ended program owned off within this
// much of the target's time from the kill.
constexpr int64_t kOffWithinNs = 100 * kMs;
constexpr int kWallMs = 120000;
constexpr int kPollMs = 5;

struct Family {
    const char* name;
    const char* model;
    int boardCode;
    // The first start's forms, one key each: the language, (the date), the warning.
    std::vector<const char*> firstStartKeys;
};

void PrintTo(const Family& f, std::ostream* os) {
    *os << f.name;
}

const Family kSmaller{"Smaller", "Dorvan", 1, {"enter", "enter"}};
const Family kLarger{"Larger", "Ambrel", 2, {"enter", "f5", "enter"}};

// moxmain and the service shell (level 1, no password) on the board of a
// family, in interactive virtual time, with the control socket for moxsim.
class Instrument {
public:
    explicit Instrument(const Family& family) : family_(family) {
        root_ = testsupport::makeScratchDir("moxprogramend");
        std::string error;
        EXPECT_TRUE(testsupport::provisionRoot(root_, family.model, &error)) << error;
        sim::TargetConfig cfg;
        cfg.socketPath = root_ + "/target.sock";
        cfg.controlPath = root_ + "/target.ctl";
        cfg.virtualTime = true;
        cfg.allowIdle = true;
        cfg.echoConsole = std::getenv("MOX_TEST_ECHO") != nullptr;
        cfg.resourcePassword = settings::readFile(root_ + "/instrument.conf", "rm_password");
        // What moxsim boot gives its programs.
        ::setenv("MOX_ROOT", root_.c_str(), 1);
        ::setenv("MOX_RM_PASSWORD", cfg.resourcePassword.c_str(), 1);
        server_ = std::make_unique<sim::TargetServer>(cfg);
        std::string err;
        EXPECT_TRUE(server_->open(&err)) << err;
        sim::BoardOptions options;
        options.family = family.boardCode;
        board_ = sim::Board::install(*server_, options);
        serial_ = sim::SerialPort::install(*server_, "SerialDev3", 8000, 500);
    }
    ~Instrument() {
        if (line_ >= 0) ::close(line_);
        server_->stop();
        server_->join();
        serial_.reset();
        board_.reset();
        server_.reset();
        std::error_code ec;
        if (!::testing::Test::HasFailure()) fs::remove_all(root_, ec);
    }

    // Starts the programs; the target runs on a thread of its own.
    void start(bool withMain = true) {
        if (withMain) mainPid_ = server_->spawn("moxmain", {testsupport::binDir() + "/moxmain"});
        shellPid_ = server_->spawn("moxshell_as",
                                   {testsupport::binDir() + "/moxshell_as", "-iodev", "SerialDev3", "-level", "1"});
        server_->start();
    }

    // moxmain through its first start to its home page: a form's key once
    // the target rests on a frame the last key was not given on, then its
    // remote test server answering and, start-up over, the battery supply
    // on (the server answers during start-up's checks too, and a remote
    // request then leaves the battery supply off until the power-down watch
    // runs).
    ::testing::AssertionResult home() {
        size_t next = 0;
        std::vector<uint8_t> last;
        bool answered = false;
        for (int waited = 0; waited < kWallMs; waited += 20) {
            if (next == family_.firstStartKeys.size()) {
                std::string out;
                if (!answered) answered = moxsim("remote ResetDatabase", &out) == 0 && out.rfind("OK", 0) == 0;
                if (answered && board_->pin(1)) return ::testing::AssertionSuccess();
            } else if (server_->waitingForInput()) {
                std::vector<uint8_t> frame = board_->displayedFrame();
                if (frame != last) {
                    board_->commandKey(family_.firstStartKeys[next++], 0);
                    last = std::move(frame);
                    continue;
                }
            }
            ::usleep(20000);
        }
        return ::testing::AssertionFailure() << "no home page (" << next << " keys given)\n" << server_->consoleLog();
    }

    // A line typed on the service shell's terminal, once the shell prompts
    // for it (what is typed before it has opened its port is lost, as on a line).
    void type(const std::string& text) {
        if (line_ < 0) line_ = ::open(serial_->path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(line_, 0) << serial_->path();
        for (int waited = 0; waited < kWallMs && !prompted(); waited += kPollMs) ::usleep(kPollMs * 1000);
        ASSERT_TRUE(prompted()) << "the shell does not prompt; it said: " << said_;
        said_.clear();
        const std::string bytes = text + "\r";
        ASSERT_EQ(::write(line_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // moxsim ARGS on this instrument (a program of its own on the target).
    int moxsim(const std::string& args, std::string* out) const {
        return testsupport::runCommand(testsupport::binDir() + "/moxsim " + args + " --root " + root_, out);
    }
    // The same without waiting for it; its pid.
    pid_t moxsimInBackground(const std::vector<std::string>& args) const {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            std::vector<std::string> words{testsupport::binDir() + "/moxsim"};
            words.insert(words.end(), args.begin(), args.end());
            words.insert(words.end(), {"--root", root_});
            std::vector<char*> argv;
            for (auto& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    // Waits (host time) until everything in `items` is energised per the safety observer.
    ::testing::AssertionResult energised(const std::vector<std::string>& items) {
        std::vector<std::string> now;
        for (int waited = 0; waited < kWallMs; waited += kPollMs) {
            now = board_->energisedNow();
            bool all = true;
            for (const auto& i : items) all = all && std::find(now.begin(), now.end(), i) != now.end();
            if (all) return ::testing::AssertionSuccess();
            ::usleep(kPollMs * 1000);
        }
        std::string shown;
        for (const auto& i : now) shown += " " + i;
        return ::testing::AssertionFailure() << "energised now:" << shown << "\n" << server_->consoleLog();
    }

    // Kills a program of the target as `kill -9` does; the target's time then.
    int64_t kill(pid_t pid) {
        const int64_t at = server_->now();
        EXPECT_EQ(::kill(pid, SIGKILL), 0);
        return at;
    }

    // Every interval of the safety observer that was on at `at` ended within
    // the bound after it.
    ::testing::AssertionResult offWithinBoundOf(int64_t at) {
        for (int waited = 0; waited < kWallMs && !board_->energisedNow().empty(); waited += kPollMs)
            ::usleep(kPollMs * 1000);
        std::string late;
        for (const sim::EnergisedInterval& i : board_->energised()) {
            if (i.startNs > at || (i.endNs >= 0 && i.endNs <= at)) continue;
            if (i.endNs < 0)
                late += "\n  " + i.what + " still on";
            else if (i.endNs - at > kOffWithinNs)
                late += "\n  " + i.what + " off " + std::to_string((i.endNs - at) / kMs) + " ms after the kill";
        }
        if (late.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << late << "\n" << server_->consoleLog();
    }

    // What the shell said since the last line typed ends in its prompt.
    bool prompted() {
        char buf[4096];
        for (ssize_t n; (n = ::read(line_, buf, sizeof buf)) > 0;) said_.append(buf, static_cast<size_t>(n));
        return said_.size() >= 2 && said_.compare(said_.size() - 2, 2, "> ") == 0;
    }

    sim::Board& board() { return *board_; }
    sim::TargetServer& server() { return *server_; }
    pid_t mainPid() const { return mainPid_; }
    pid_t shellPid() const { return shellPid_; }
    std::string console() { return server_->consoleLog(); }

private:
    Family family_;
    std::string root_;
    std::unique_ptr<sim::TargetServer> server_;
    std::shared_ptr<sim::Board> board_;
    std::shared_ptr<sim::SerialPort> serial_;
    pid_t mainPid_ = -1, shellPid_ = -1;
    int line_ = -1;
    std::string said_;
};

class ProgramEnd : public ::testing::TestWithParam<Family> {};

TEST_P(ProgramEnd, TheMainApplicationKilledMidTestLeavesNothingOn) {
    Instrument inst(GetParam());
    inst.start();
    ASSERT_TRUE(inst.home());
    ASSERT_EQ(inst.board().loadPreset("kettle"), 0);
    const pid_t client = inst.moxsimInBackground(
        {"remote", "test", "-SELECT", "INS_R", "-SKT", "230", "-CLASS", "1", "-VINS", "550", "-TIME", "10"});
    ASSERT_GT(client, 0);
    ASSERT_TRUE(inst.energised({"relay 13", "relay 24", "dac channel 3"}));
    const int64_t killed = inst.kill(inst.mainPid());
    EXPECT_TRUE(inst.offWithinBoundOf(killed));
    int st = 0;
    ::waitpid(client, &st, 0);
    const std::string console = inst.console();
    EXPECT_NE(console.find("moxmain ended owning the outputs (the main application's claim): switched off relay "),
              std::string::npos)
        << console;
    // The claim went with it: the shell may switch on again.
    inst.type("relay -set 13");
    EXPECT_TRUE(inst.energised({"relay 13"}));
    inst.type("relay -reset all");
}

TEST_P(ProgramEnd, TheShellKilledHoldingRelaysAndADacLevelLeavesNothingOn) {
    Instrument inst(GetParam());
    inst.start();
    ASSERT_TRUE(inst.home());
    inst.type("relay -set 9,13");
    inst.type("dac_val 4 1 200");
    ASSERT_TRUE(inst.energised({"relay 9", "relay 13", "dac channel 3"}));
    const int64_t killed = inst.kill(inst.shellPid());
    EXPECT_TRUE(inst.offWithinBoundOf(killed));
    EXPECT_NE(inst.console().find("moxshell_as ended owning the outputs (the shell's claim): switched off relay 9, "
                                  "relay 13"),
              std::string::npos)
        << inst.console();
    // Released: a test of the main application runs (not refused with 43).
    ASSERT_EQ(inst.board().loadPreset("kettle"), 0);
    std::string reply;
    EXPECT_EQ(inst.moxsim("remote test -SELECT CONTINUITY -TIME 1", &reply), 0) << reply;
    EXPECT_EQ(reply.find("FAIL"), std::string::npos) << reply;
}

// The shell killed in the middle of a long paced reading of the
// converter. The reading's run on the converter is the ended program's; the
// main application's readings afterwards must be its own, so its tests run.
TEST_P(ProgramEnd, TheShellKilledDuringALongReadingLeavesTheConverterToTheMainApplication) {
    Instrument inst(GetParam());
    inst.start();
    ASSERT_TRUE(inst.home());
    ASSERT_EQ(inst.board().loadPreset("kettle"), 0);
    const std::string test = "remote test -SELECT INS_R -SKT 230 -CLASS 1 -VINS 550 -TIME 2";
    std::string reply;
    ASSERT_EQ(inst.moxsim(test, &reply), 0) << reply;
    ASSERT_EQ(reply.find("FAIL"), std::string::npos) << "before the kill: " << reply;
    reply.clear();
    // 1300 s at 100 Hz: it runs for the whole case.
    inst.type("adc_rms 1300000 100");
    ::usleep(500000);
    ASSERT_FALSE(inst.prompted()) << "the reading ended before the kill";
    inst.kill(inst.shellPid());
    for (int i = 0; i < 6000 && inst.console().find("moxshell_as ended by signal 9") == std::string::npos; ++i)
        ::usleep(10000);
    ASSERT_NE(inst.console().find("moxshell_as ended by signal 9"), std::string::npos) << inst.console();
    for (int run = 0; run < 2; ++run) {
        reply.clear();
        ASSERT_EQ(inst.moxsim(test, &reply), 0) << reply;
        EXPECT_EQ(reply.find("FAIL"), std::string::npos) << "run " << run << " after the kill: " << reply;
    }
}

INSTANTIATE_TEST_SUITE_P(Families, ProgramEnd, ::testing::Values(kSmaller, kLarger), testsupport::CaseName());

// The shell owns the outputs and the main application ends: what the shell
// switched on stays on, for the shell to switch off. The battery supply the
// main application kept on at its home page is let go: nobody is left to
// switch the instrument off once it is unplugged.
TEST(ProgramEndOfAnother, LeavesALiveProgramsOutputsOn) {
    Instrument inst(kSmaller);
    inst.start();
    ASSERT_TRUE(inst.home());
    ASSERT_TRUE(inst.board().pin(1)) << "the battery supply on at the home page";
    inst.type("relay -set 13");
    ASSERT_TRUE(inst.energised({"relay 13"}));
    inst.kill(inst.mainPid());
    // Its address space gone (the supervisor has looked at the board by then).
    auto mainGone = [&] {
        for (const auto& t : inst.server().tasks())
            if (t.program == "moxmain") return false;
        return inst.console().find("moxmain ended by signal 9") != std::string::npos;
    };
    for (int i = 0; i < 6000 && !mainGone(); ++i) ::usleep(10000);
    ASSERT_TRUE(mainGone()) << inst.console();
    EXPECT_EQ(inst.board().energisedNow(), std::vector<std::string>{"relay 13"});
    EXPECT_EQ(inst.console().find("switched off"), std::string::npos) << inst.console();
    EXPECT_FALSE(inst.board().pin(1)) << "the battery supply stays on with nobody to switch it off";
    EXPECT_NE(inst.console().find("moxmain ended keeping the battery supply on: the battery switch let go"),
              std::string::npos)
        << inst.console();
    inst.type("relay -reset all");
}

// A program killed while it holds the relays' lock: the lock is given back
// at once, and the shell's next relay write goes through without waiting
// for it (a write waits at most a second, then fails).
TEST(ProgramEndOfAnother, GivesBackTheRelaysLockItHeld) {
    Instrument inst(kSmaller);
    inst.start(false);
    // The shell has the board's objects first (its relays written once).
    inst.type("relay -reset all");
    for (int i = 0; i < 6000 && inst.board().relayStrobes() == 0; ++i) ::usleep(10000);
    ASSERT_GT(inst.board().relayStrobes(), 0) << inst.console();
    const pid_t holder =
        inst.server().spawn("holder", {testsupport::binDir() + "/drivers_peer", "hold-relays", "600000", "20"});
    ASSERT_GT(holder, 0);
    for (int i = 0; i < 6000 && inst.server().programOutput().find("peer holds the relays") == std::string::npos; ++i)
        ::usleep(10000);
    ASSERT_NE(inst.server().programOutput().find("peer holds the relays"), std::string::npos)
        << inst.server().programOutput();
    const int64_t killed = inst.kill(holder);
    inst.type("relay -set 13");
    ASSERT_TRUE(inst.energised({"relay 13"}));
    int64_t on = -1;
    for (const sim::EnergisedInterval& i : inst.board().energised()) {
        if (i.what == "relay 13") on = i.startNs;
    }
    EXPECT_LT(on - killed, static_cast<int64_t>(BOARD_LOCK_WAIT_MS) * kMs) << "the write waited for the lock";
    const std::string console = inst.console();
    EXPECT_NE(console.find("\"RelayDriverMutex\" given back: holder ended holding it"), std::string::npos) << console;
    inst.type("relay -reset all");
}

}  // namespace
