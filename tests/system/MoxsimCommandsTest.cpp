// Every moxsim command with good and bad arguments, as a script would call
// it: the exit status, what goes to stdout and the one-line error on stderr.
// The board commands run against a target booted by moxsim in a temporary
// root, in virtual time, with a small program in it that waits for keys.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace moxsimcommandstest {
namespace {

namespace fs = std::filesystem;

using testsupport::readAll;

using Result = testsupport::MoxsimResult;

Result moxsim(const std::string& args, const std::string& scratch) {
    return testsupport::runMoxsim(args, scratch);
}

struct Case {
    std::string args;    // after "moxsim"; ROOT stands for the instrument root
    int status;          // 0 done, 1 failed, 2 usage error
    std::string expect;  // in stdout when status is 0, else in the one stderr line
};

std::string withRoot(std::string s, const std::string& root) {
    for (size_t at; (at = s.find("ROOT")) != std::string::npos;) s.replace(at, 4, root);
    return s;
}

void check(const Case& c, const std::string& root) {
    std::string args = withRoot(c.args, root);
    // Board commands name the root; help and the local errors need none.
    if (c.args.find("--root") == std::string::npos) args += " --root " + root;
    Result r = moxsim(args, root + "/moxsim");
    SCOPED_TRACE("moxsim " + args);
    EXPECT_EQ(r.status, c.status) << "stdout: " << r.out << "stderr: " << r.err;
    if (c.status == 0) {
        EXPECT_NE(r.out.find(withRoot(c.expect, root)), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(withRoot(c.expect, root)), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("moxsim: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_EQ(r.out, "");
    }
}

struct TempRoot {
    TempRoot() { path = testsupport::makeScratchDir("moxsimcmd"); }
    ~TempRoot() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
};

const char* const kCommands[] = {"boot",  "provision", "status",     "stop",  "appliance", "mains",
                                 "fault", "key",       "screenshot", "board", "remote",    "help"};

TEST(MoxsimCommands, HelpListsEveryCommandAndUsageErrorsFail) {
    TempRoot root;
    for (const char* help : {"--help", "-h", "help"}) {
        Result r = moxsim(help, root.path + "/h");
        EXPECT_EQ(r.status, 0) << help;
        EXPECT_EQ(r.err, "") << help;
        for (const char* c : kCommands) EXPECT_NE(r.out.find(std::string("\nmoxsim ") + c), std::string::npos) << c;
    }
    // One command in detail, both ways; the options and argument words appear.
    const std::pair<const char*, const char*> details[] = {
        {"boot", "--strict"},
        {"provision", "Quorin"},
        {"appliance", "kettle"},
        {"mains", "VOLTS [HZ]"},
        {"fault", "rtc-battery"},
        {"key", "quicktest"},
        {"screenshot", "FILE.png"},
        {"board", "relays"},
        {"remote", "ShellTestInterface"},
        {"status", "--root DIR"},
        {"stop", "--root DIR"},
        {"help", "COMMAND"},
        // what clear leaves, what mains 0 keeps, what a second boot and another model get
        {"fault", "not the RCD's switch nor the leakage hardware"},
        {"mains", "keeps the voltage for `mains on`"},
        {"boot", "A target already running at\n  the root is refused (status 1)"},
        {"provision", "Another --model than its own is refused (status 1)"}};
    for (const auto& [c, word] : details) {
        for (const std::string& args : {std::string("help ") + c, std::string(c) + " --help"}) {
            Result r = moxsim(args, root.path + "/h");
            EXPECT_EQ(r.status, 0) << args << r.err;
            EXPECT_EQ(r.out.rfind(std::string("moxsim ") + c, 0), 0u) << args << r.out;
            EXPECT_NE(r.out.find(word), std::string::npos) << args << r.out;
        }
    }
    const Case cases[] = {
        {"", 2, "usage: moxsim COMMAND"},
        {"frobnicate", 2, "unknown command frobnicate"},
        {"board-frame", 2, "unknown command board-frame"},  // the panel's word, not a command
        {"help frobnicate", 2, "no command frobnicate"},
        {"status --bogus", 2, "status takes no option --bogus"},
        {"status extra", 2, "usage: moxsim status"},
        // A scale the target can run at, as a decimal number: the range is said.
        {"boot --scale fast", 2, "--scale wants a number from 0.01 to 1000"},
        {"boot --scale -2", 2, "--scale wants a number from 0.01 to 1000 (the target's time per host second), not -2"},
        {"boot --scale 1e-308", 2, "--scale wants a number from 0.01 to 1000"},
        {"boot --scale 0.005", 2, "--scale wants a number from 0.01 to 1000"},
        {"boot --scale 1001", 2, "--scale wants a number from 0.01 to 1000"},
        {"boot --scale 0x10", 2, "--scale wants a number from 0.01 to 1000"},
        {"boot --scale inf", 2, "--scale wants a number from 0.01 to 1000"},
        {"boot --program pong", 2, "--program wants"},
        // A model, a time and programs boot can act on, or its usage line or a
        // clear message; nothing is provisioned or booted (the roots checked below).
        {"provision --model '' --root ROOT/m1", 2, "--model wants a name: Halvet, Brisol"},
        {"boot --virtual-time --strict --model '' --program x=/bin/true --root ROOT/m2", 2, "--model wants a name"},
        {"boot --virtual-time --scale 10 --strict --program x=/bin/true --root ROOT/m3", 2,
         "--scale is for real time; --virtual-time runs at no scale"},
        {"boot --scale 10 --virtual-time --program x=/bin/true --root ROOT/m3", 2, "--scale is for real time"},
        {"boot --virtual-time --strict --program x=/nonexistent --root ROOT/m4", 1,
         "cannot start x: /nonexistent: No such file or directory"},
        {"boot --virtual-time --strict --program x=/bin/true --program y=ROOT --root ROOT/m4", 1,
         "cannot start y: ROOT: Permission denied"},
        {"boot --virtual-time --strict --program x= --root ROOT/m5", 2, "--program wants"},
        {"boot --virtual-time --strict --program =/bin/true --root ROOT/m5", 2, "--program wants"},
        {"boot --strict", 2, "--strict goes with --virtual-time"},
        {"boot --virtual-time --wait-idle", 2, "boot takes no option --wait-idle"},  // idle waiting is the default
        {"boot --root", 2, "--root wants a folder"},
        // --root before the command as well as after it
        {"--root", 2, "--root wants a folder"},
        {"--root ROOT", 2, "usage: moxsim COMMAND"},
        {"--root ROOT frobnicate", 2, "unknown command frobnicate"},
        {"--root ROOT status", 1, "no target is running at ROOT"},
        {"mains", 2, "usage: moxsim mains off|on|VOLTS [HZ]"},
        {"key", 2, "usage: moxsim key NAME"},
        {"screenshot", 2, "usage: moxsim screenshot FILE.png"},
        {"remote", 2, "usage: moxsim remote WORD..."},
        {"remote test --SELECT BOND", 2, "remote takes no option --SELECT"},
        {"fault relay 10 closed extra words", 2, "usage: moxsim fault"},
        {"provision --virtual-time", 2, "provision takes no option --virtual-time"},
        {"provision --model Nope --root ROOT/new", 2, "unknown model Nope"},
        // Commands for a target when none runs.
        {"status", 1, "no target is running at ROOT"},
        {"key f1", 1, "no target is running at ROOT"},
        {"screenshot ROOT/x.png", 1, "no target is running at ROOT"},
        {"remote test -SELECT BOND -CURRENT 25", 1, "no target is running at ROOT"},
    };
    for (const Case& c : cases) {
        // The usage errors with no argument at all are checked without --root too.
        if (c.args.empty()) {
            Result r = moxsim("", root.path + "/h");
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
            continue;
        }
        check(c, root.path);
    }
    EXPECT_FALSE(fs::exists(root.path + "/new/instrument.conf"));
    for (const char* refused : {"/m1", "/m2", "/m3", "/m4", "/m5"}) {
        EXPECT_FALSE(fs::exists(root.path + refused)) << refused;
    }
    check({"provision --model Quorin", 0, "provisioned Quorin instrument"}, root.path);
    EXPECT_NE(readAll(root.path + "/instrument.conf").find("model = Quorin"), std::string::npos);
}

// A root is provisioned once, as one model: asked again it says what it is and
// changes nothing, another model is refused, and only what is missing is
// written again.
TEST(MoxsimCommands, ProvisioningAnInstrumentAgainKeepsItsModelAndData) {
    TempRoot root;
    const std::string identity = root.path + "/config/mox_identification.db";
    const std::string modelQuery = "SELECT Value FROM Identification WHERE Name = 'ModelVariant';";
    check({"provision --model Quorin", 0, "provisioned Quorin instrument at ROOT"}, root.path);
    const std::string conf = readAll(root.path + "/instrument.conf");
    const std::string serial =
        testsupport::sqliteQuery(identity, "SELECT Value FROM Identification WHERE Name = 'SerialNumber';");
    const Case cases[] = {
        {"provision", 0, "ROOT is already provisioned as Quorin; nothing changed"},
        {"provision --model Quorin", 0, "ROOT is already provisioned as Quorin; nothing changed"},
        {"provision --model Halvet", 1, "ROOT is already provisioned as Quorin, not Halvet"},
        {"provision --model Nope", 2, "unknown model Nope"},
        // boot refuses before it starts anything
        {"boot --virtual-time --strict --model Halvet", 1, "ROOT is already provisioned as Quorin, not Halvet"},
    };
    for (const Case& c : cases) check(c, root.path);
    EXPECT_EQ(readAll(root.path + "/instrument.conf"), conf);
    EXPECT_EQ(testsupport::sqliteQuery(identity, modelQuery), "Quorin\n");
    EXPECT_EQ(testsupport::sqliteQuery(identity, "SELECT Value FROM Identification WHERE Name = 'SerialNumber';"),
              serial);
    EXPECT_FALSE(fs::exists(root.path + "/target.sock"));

    fs::remove(root.path + "/config/mox_calibration.db");
    check({"provision", 0, "ROOT is already provisioned as Quorin; wrote what was missing: config/mox_calibration.db"},
          root.path);
    EXPECT_TRUE(fs::exists(root.path + "/config/mox_calibration.db"));
    EXPECT_EQ(readAll(root.path + "/instrument.conf"), conf);

    // The identity database is what the firmware reads; it decides over the note in instrument.conf.
    fs::remove(root.path + "/instrument.conf");
    check({"provision --model Ambrel", 1, "ROOT is already provisioned as Quorin, not Ambrel"}, root.path);
    EXPECT_FALSE(fs::exists(root.path + "/instrument.conf"));
    check({"provision", 0, "ROOT is already provisioned as Quorin; wrote what was missing: instrument.conf"},
          root.path);
    EXPECT_NE(readAll(root.path + "/instrument.conf").find("model = Quorin"), std::string::npos);
}

const std::string kKeysProgram = "keys=" + testsupport::binDir() + "/key_waiter";

// Starts `moxsim boot` at `root` in virtual time with a program that waits for
// keys, its output in `log`; the pid, once the target answers and waits for
// keys (-1 when it did not within ten seconds of the host's).
pid_t startBoot(const std::string& root, const std::string& log) {
    pid_t pid = ::fork();
    if (pid == 0) {
        FILE* f = std::freopen(log.c_str(), "w", stdout);
        if (f == nullptr) ::_exit(126);
        ::dup2(::fileno(stdout), 2);
        std::string moxsimPath = testsupport::binDir() + "/moxsim";
        ::execl(moxsimPath.c_str(), "moxsim", "boot", "--root", root.c_str(), "--virtual-time", "--program",
                kKeysProgram.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Waits for the host to bring the target up; the target itself runs in virtual time.
    for (int i = 0; i < 1000; ++i) {
        Result up = moxsim("status --root " + root, root + "/s");
        if (up.out.find("idle: waiting for keys") != std::string::npos) return pid;
        ::usleep(10000);
    }
    return -1;
}

TEST(MoxsimCommands, BoardCommandsAgainstABootedTargetAnswerOrFailWithAStatus) {
    TempRoot root;
    std::string log = root.path + "/boot.log";
    pid_t pid = startBoot(root.path, log);
    ASSERT_GT(pid, 0) << readAll(log);

    std::ofstream(root.path + "/lamp.txt") << "# a lamp\nname = lamp\nconnected = yes\nload_va = 60\n";
    std::ofstream(root.path + "/broken.txt") << "name = broken\nthis is not a setting\n";
    fs::create_directories(root.path + "/folder.txt");
    const Case cases[] = {
        {"status", 0, "keys "},
        // A second boot on a running target is refused and leaves it running (status, keys below).
        {"boot --virtual-time --strict --program " + kKeysProgram, 1, "a target is already running at ROOT"},
        {"status", 0, "keys "},
        // --root before the command names the same target
        {"--root ROOT status", 0, "keys "},
        {"--root ROOT key f1", 0, "key f1"},
        {"--root ROOT/elsewhere status --root ROOT", 0, "keys "},  // the last one given counts
        {"--root ROOT status --root ROOT/elsewhere", 1, "no target is running at ROOT/elsewhere"},
        {"board", 0, "relays on:"},
        {"board", 0, "configuration record: family code 2 (the larger family)"},  // a new root is an Ambrel
        {"board extra", 2, "usage: moxsim board"},
        // appliance
        {"appliance kettle", 0, "appliance: class I kettle"},
        {"appliance show", 0, "name = class I kettle"},
        {"appliance", 0, "connected = yes"},
        {"appliance set load_va 60", 0, "ok"},
        {"appliance show", 0, "load_va = 60"},
        {"appliance set load_va banana", 2, "bad value for load_va: banana"},
        {"appliance set colour red", 2, "unknown key: colour"},
        {"appliance set load_va", 2, "usage: appliance set KEY VALUE"},
        {"appliance nonsense", 2, "unknown preset: nonsense; presets: none kettle"},
        {"appliance kettle drill", 2, "usage: appliance PRESET|FILE|show|set KEY VALUE"},
        {"appliance ROOT/lamp.txt", 0, "appliance: lamp"},
        {"appliance ROOT/broken.txt", 2, "not a key = value line: this is not a setting"},
        {"appliance ROOT/folder.txt", 1, "cannot read ROOT/folder.txt"},
        {"appliance show", 0, "name = lamp"},  // the refused file changed nothing
        // mains
        {"mains off", 0, "mains off"},
        {"appliance show", 0, "mains_present = no"},
        {"mains on", 0, "mains on"},
        {"mains 110 60", 0, "mains 110 V"},
        {"mains banana", 2, "usage: mains off|on|VOLTS [HZ]"},
        {"mains 230V", 2, "usage: mains off|on|VOLTS [HZ]"},
        {"mains 5000", 2, "usage: mains off|on|VOLTS [HZ]"},
        {"mains 230 banana", 2, "bad value for mains_frequency: banana"},
        // Decimal numbers only: 0x10 is no 16 V.
        {"mains 0x10", 2, "usage: mains off|on|VOLTS [HZ]"},
        {"mains 230 0x32", 2, "bad value for mains_frequency: 0x32"},
        {"mains nan", 2, "usage: mains off|on|VOLTS [HZ]"},
        {"appliance set load_va 0x10", 2, "bad value for load_va: 0x10"},
        {"appliance set earth_resistance 0x1", 2, "bad value for earth_resistance: 0x1"},
        {"fault adc-gain 3 0x2 0", 2, "usage: fault adc-gain"},
        {"mains off now", 2, "usage: mains off|on|VOLTS [HZ]"},
        {"appliance show", 0, "mains_voltage = 110\nmains_frequency = 60"},  // refusals changed nothing
        // 0 V is off: the supply comes back at the voltage it had.
        {"mains 0", 0, "mains off"},
        {"appliance show", 0, "mains_voltage = 110\nmains_frequency = 60\nmains_present = no"},
        {"mains on", 0, "mains on: 110 V 60 Hz"},
        // A supply with no voltage at all comes back at the nominal one.
        {"appliance set mains_voltage 0", 0, "ok"},
        {"mains off", 0, "mains off"},
        {"mains on", 0, "mains on: 230 V 60 Hz"},
        {"appliance show", 0, "mains_voltage = 230\nmains_frequency = 60\nmains_present = yes"},
        // fault
        {"fault relay 10 closed", 0, "ok"},
        {"fault relay 99", 2, "usage: fault relay N open|closed|ok"},
        {"fault relay 4 open", 2, "usage: fault relay N open|closed|ok"},
        {"fault relay 10 banana", 2, "usage: fault relay N open|closed|ok"},
        {"fault relay 1O open", 2, "usage: fault relay N open|closed|ok"},
        {"board", 0, "relays on: 10  (stuck open 0x0, closed 0x400)"},  // the refusals kept relay 10 stuck
        {"fault fuse blown", 0, "ok"},
        {"board", 0, "faults: fuse-blown"},
        {"fault fuse sideways", 2, "usage: fault fuse blown|ok"},
        {"fault clip abc", 2, "usage: fault clip CHANNEL|off"},
        {"fault clip 26", 2, "usage: fault clip CHANNEL|off"},
        {"fault clip 3", 0, "ok"},
        {"fault device NoSuchDevice", 2, "unknown device: NoSuchDevice"},
        {"fault device Spi1Dev1 many", 2, "usage: fault device NAME [COUNT [ERROR]]"},
        {"fault rcd maybe", 2, "usage: fault rcd trip|reset"},
        {"fault nonsense", 2, "unknown fault nonsense; faults: relay fuse"},
        // No RCD, no switch to trip.
        {"board", 0, "rcd: none"},
        {"fault rcd trip", 1, "no RCD is connected"},
        {"fault rcd reset", 1, "no RCD is connected"},
        {"board", 0, "rcd: none"},
        {"fault rtc-battery low", 0, "ok"},
        {"board", 0, "faults: fuse-blown clip-3 rtc-battery-low\n"},
        // clear: every fault with an ok state, the clock's battery too
        {"fault clear", 0, "ok"},
        {"board", 0, "faults:\n"},
        {"board", 0, "relays on:\n"},
        // The RCD's switch is the connected RCD's, not a board fault: clear leaves it.
        {"appliance rcd-30ma", 0, "appliance: RCD 30 mA"},
        {"fault rcd trip", 0, "ok"},
        {"fault clear", 0, "ok"},
        {"board", 0, "rcd: off (tripped)"},
        {"fault rcd reset", 0, "ok"},
        {"board", 0, "rcd: on"},
        // key
        {"key f1 press", 0, "key f1"},
        {"board", 0, "keys down: f1\n"},
        {"key f1 release", 0, "key f1"},
        {"key enter", 0, "key enter"},
        {"key nonsense", 2, "unknown key nonsense; keys: test power"},
        {"key f1 sideways", 2, "usage: key NAME [press|release]"},
        // screenshot
        {"screenshot ROOT/shot.png", 0, ""},
        {"screenshot ROOT/no/such/folder/shot.png", 1, "cannot write ROOT/no/such/folder/shot.png"},
        {"screenshot a.png b.png", 2, "usage: moxsim screenshot FILE.png"},
        {"frobnicate", 2, "unknown command frobnicate"},
    };
    for (const Case& c : cases) check(c, root.path);
    EXPECT_GT(fs::file_size(root.path + "/shot.png"), 0u);

    check({"stop", 0, "stopping"}, root.path);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << readAll(log);
    // The two presses reached the program; idle, the target waited for them.
    EXPECT_NE(readAll(log).find("[keys] key_waiter: key 1\n[keys] key_waiter: key 2\n"), std::string::npos)
        << readAll(log);
    EXPECT_EQ(readAll(log).find("deadlock"), std::string::npos) << readAll(log);
    check({"status", 1, "no target is running at ROOT"}, root.path);
    check({"stop", 1, "no target is running at ROOT"}, root.path);
}

// Impossible values are refused with the key, the value and its range, and
// an argument longer than the target takes with its length and the limit:
// status 2, one line, and the scenario in force unchanged.
TEST(MoxsimCommands, ImpossibleValuesAndOverlongArgumentsAreRefusedAndChangeNothing) {
    TempRoot root;
    std::string log = root.path + "/boot.log";
    pid_t pid = startBoot(root.path, log);
    ASSERT_GT(pid, 0) << readAll(log);
    check({"appliance kettle", 0, "appliance: class I kettle"}, root.path);
    check({"mains 110 60", 0, "mains 110 V"}, root.path);
    const std::string before = moxsim("appliance show --root " + root.path, root.path + "/s").out;
    ASSERT_NE(before.find("mains_frequency = 60"), std::string::npos) << before;

    // Each number key below, above its range and not a number.
    const struct {
        const char* key;
        const char* below;
        const char* above;
        const char* range;
    } keys[] = {
        {"load_va", "-1", "1e6", "0 to 10000"},          {"power_factor", "-0.1", "2", "0 to 1"},
        {"rated_voltage", "0", "1e308", "1 to 500"},     {"leakage_ma", "-3", "5000", "0 to 1000"},
        {"touch_ma", "-1", "1001", "0 to 1000"},         {"flash_ma", "-1", "1e9", "0 to 1000"},
        {"rcd_rated_ma", "0", "2000", "1 to 1000"},      {"rcd_trip_fraction", "0", "1000", "0.01 to 100"},
        {"rcd_trip_ms_1x", "-1", "20000", "0 to 10000"}, {"rcd_trip_ms_5x", "-5", "1e7", "0 to 10000"},
        {"rcd_auto_reset_s", "-1", "1e6", "0 to 86400"}, {"mains_voltage", "-230", "1e308", "0 to 500"},
        {"mains_frequency", "0", "1e9", "1 to 1000"},
    };
    std::vector<Case> cases;
    for (const auto& k : keys) {
        for (const char* v : {k.below, k.above}) {
            const std::string line = std::string("bad value for ") + k.key + ": " + v + " (allowed " + k.range + ")";
            cases.push_back({std::string("appliance set ") + k.key + " " + v, 2, line});
            // The same in a scenario file refuses the whole file.
            const std::string file = root.path + "/bad_" + k.key + (v == k.below ? "_low" : "_high") + ".txt";
            std::ofstream(file) << "name = bad\nconnected = yes\n" << k.key << " = " << v << "\n";
            cases.push_back({"appliance " + file, 2, line});
        }
        cases.push_back(
            {std::string("appliance set ") + k.key + " twelve", 2, std::string("bad value for ") + k.key + ": twelve"});
    }
    const std::string huge(20000, 'x');
    const std::string longScan(10000, 'u');
    std::ofstream(root.path + "/long.txt") << "# " << std::string(5000, '-') << "\nname = long\n";
    const Case more[] = {
        {"mains 230 -50", 2, "bad value for mains_frequency: -50 (allowed 1 to 1000)"},
        {"mains 230 0", 2, "bad value for mains_frequency: 0 (allowed 1 to 1000)"},
        {"mains 230 1e9", 2, "bad value for mains_frequency: 1e9 (allowed 1 to 1000)"},
        {"mains 600", 2, "bad value for mains_voltage: 600 (allowed 0 to 500)"},
        {"mains 600 50", 2, "bad value for mains_voltage: 600 (allowed 0 to 500)"},
        // No supply gives a fraction of a volt: 0 is none.
        {"mains 1e-308", 2, "bad value for mains_voltage: 1e-308 (no supply is below 1 V: 0 for none, or 1 to 500)"},
        {"mains 0.5 60", 2, "bad value for mains_voltage: 0.5 (no supply is below 1 V"},
        {"appliance set mains_voltage 1e-308", 2, "bad value for mains_voltage: 1e-308 (no supply is below 1 V"},
        // A device's failure is a kernel error above Success, for none or more requests.
        {"fault device Spi1Dev2 1 -5", 2,
         "usage: fault device NAME [COUNT [ERROR]] (COUNT 0 or more, ERROR a kernel error number above 0)"},
        {"fault device Spi1Dev2 1 0", 2, "usage: fault device NAME [COUNT [ERROR]]"},
        {"fault device Spi1Dev2 -1", 2, "usage: fault device NAME [COUNT [ERROR]]"},
        {"appliance " + huge, 2, "argument 2 too long: 20000 characters (at most 4096)"},
        {"usb scan " + longScan, 2, "argument 3 too long: 10000 characters (at most 4096)"},
        {"appliance ROOT/long.txt", 2, "scenario file ROOT/long.txt too long: 5015 bytes (at most 4096)"},
    };
    cases.insert(cases.end(), std::begin(more), std::end(more));
    for (const Case& c : cases) check(c, root.path);
    EXPECT_EQ(moxsim("appliance show --root " + root.path, root.path + "/s").out, before);

    check({"stop", 0, "stopping"}, root.path);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
}

// The settings file holds the passwords: it is made readable by its owner
// only, whatever the caller's umask.
TEST(MoxsimCommands, TheSettingsFileIsTheOwnersOnly) {
    TempRoot root;
    const mode_t old = ::umask(0);
    check({"provision --model Halvet", 0, "provisioned Halvet instrument"}, root.path);
    ::umask(old);
    EXPECT_EQ(fs::status(root.path + "/instrument.conf").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// The board is built for the provisioned model: a smaller-family model's
// configuration record says so. A target killed without a stop leaves its
// sockets behind; nobody answers on them, and the next boot replaces them.
TEST(MoxsimCommands, ASmallerModelsBoardAndABootAfterAKilledTarget) {
    TempRoot root;
    check({"provision --model Halvet", 0, "provisioned Halvet instrument"}, root.path);
    std::string log = root.path + "/boot.log";
    pid_t first = startBoot(root.path, log);
    ASSERT_GT(first, 0) << readAll(log);
    check({"board", 0, "configuration record: family code 1 (the smaller family)"}, root.path);

    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_EQ(::waitpid(first, nullptr, 0), first);
    ASSERT_TRUE(fs::exists(root.path + "/target.sock"));
    ASSERT_TRUE(fs::exists(root.path + "/target.ctl"));
    check({"status", 1, "no target is running at ROOT"}, root.path);

    std::string log2 = root.path + "/boot2.log";
    pid_t second = startBoot(root.path, log2);
    ASSERT_GT(second, 0) << readAll(log2);
    check({"board", 0, "configuration record: family code 1 (the smaller family)"}, root.path);
    check({"stop", 0, "stopping"}, root.path);
    int st = 0;
    ASSERT_EQ(::waitpid(second, &st, 0), second);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << readAll(log2);
    EXPECT_FALSE(fs::exists(root.path + "/target.sock"));
    EXPECT_FALSE(fs::exists(root.path + "/target.ctl"));
}

}  // namespace
}  // namespace moxsimcommandstest
