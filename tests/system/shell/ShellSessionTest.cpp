// The service shell of a booted instrument, used as a technician uses it: a
// terminal program on the serial port, keys typed, the screen read; the board
// read back through moxsim.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/system/shell/ShellSession.h"

namespace shellsystem {
namespace {

constexpr char kPasswordPrompt[] = "Service password: ";
constexpr char kEngineerPrompt[] = "engineer@moxshell.3> ";
constexpr char kTestGearPrompt[] = "testgear@moxshell.3> ";

// The relays the board shows on ("relays on: 1 9  (stuck ...)" -> "1 9").
std::string relaysOn(const std::string& line) {
    std::string s = line.substr(line.find(':') + 1);
    s = s.substr(0, s.find('('));
    std::istringstream in(s);
    std::string w, out;
    while (in >> w) out += (out.empty() ? "" : " ") + w;
    return out;
}

// The text with the blanks at the end of each line taken off: the terminal
// keeps the blanks the line editor wrote over erased characters.
std::string withoutTrailingBlanks(const std::string& text) {
    std::string out, line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

// The words of a help listing: the lines after "Commands:".
std::set<std::string> helpWords(const std::string& out) {
    std::set<std::string> words;
    const size_t at = out.find("Commands:");
    if (at == std::string::npos) return words;
    std::istringstream in(out.substr(at + 9));
    std::string w;
    while (in >> w) words.insert(w);
    return words;
}

class ShellConsole : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SHELL_PROGRAM();
        inst_ = std::make_unique<ShellInstrument>();
    }

    // Types the password attempts on the line as the shell asks for them,
    // then waits for a prompt that begins with `levelName@`; the shell's first
    // words come before any terminal program could open the line (picocom
    // drops what waits on a line it opens), so the log-in goes through a line
    // of our own. `prompt` gets the prompt as shown.
    void logIn(const std::vector<std::string>& attempts, const std::string& levelName) {
        pty_ = inst_->serialPath();
        SerialLine line(pty_);
        ASSERT_TRUE(line.open());
        for (const std::string& a : attempts) {
            ASSERT_TRUE(line.readUntil(kPasswordPrompt)) << inst_->log();
            line.write(a + "\r");
        }
        ASSERT_TRUE(line.readUntil(levelName + "@")) << inst_->log();
        ASSERT_TRUE(line.readUntil(".3> "));
        prompt_ = levelName + "@" + line.lastTaken() + ".3> ";
        // The password is never shown.
        if (!inst_->password().empty()) {
            EXPECT_EQ(line.received().find(inst_->password()), std::string::npos) << line.received();
        }
        loginText_ = line.received();
    }
    // picocom on the line; an empty line gives a fresh prompt.
    void openTerminal() {
        term_ = std::make_unique<TerminalSession>(pty_, inst_->root());
        ASSERT_TRUE(term_->started());
        term_->key("Enter");
        ASSERT_TRUE(term_->waitFor(prompt_)) << inst_->log();
    }
    // The boot image with moxmain at its home page, so that the shell's
    // notice after each command and its remote tests reach the server.
    void bootAndLogIn() {
        inst_->boot();
        ASSERT_TRUE(inst_->bringMainHome());
        ASSERT_NO_FATAL_FAILURE(logIn({inst_->password()}, "engineer"));
        ASSERT_NO_FATAL_FAILURE(openTerminal());
    }
    // The boot image with moxmain still waiting in its first-start form. At
    // its home page moxmain moves the multiplexer for its supply readings
    // between two of the shell's commands (each command holds the front end
    // only while it runs), so the board cases that read the front end back
    // run while moxmain leaves the board alone. Each command's notice then fails, and run() leaves its two
    // lines out.
    void bootAndLogInWithMainWaiting() {
        inst_->boot();
        ASSERT_NO_FATAL_FAILURE(logIn({inst_->password()}, "engineer"));
        ASSERT_NO_FATAL_FAILURE(openTerminal());
        mainWaiting_ = true;
    }
    // The same for a command that waits for a peer on the line where none
    // will come (a transfer): the bytes typed hold the target's time for a
    // peer that answers on the host's clock; once the shell has taken the
    // whole line (the port has sent its echo and the line's end), that hold
    // ends, and the shell's waits for the peer run out in the target's time.
    std::string runWithNobodyOnTheLine(const std::string& text) {
        term_->line(text);
        // The line's end echoed: CR LF, or LF alone from a console the
        // transfer has made raw already.
        const std::string taken = text + "\\x0";
        std::string sent;
        bool took = false;
        for (int waited = 0; waited < 30000 && !took; waited += 20) {
            sent = inst_->command("serial sent");
            took = sent.find(taken) != std::string::npos;
            if (!took) ::usleep(20000);
        }
        EXPECT_TRUE(took) << sent;
        inst_->command("serial release");
        return outputUntilPrompt();
    }
    // Types a command line and Enter; what it printed before the next prompt
    // (its echoed line left out).
    std::string run(const std::string& text) {
        term_->line(text);
        return outputUntilPrompt();
    }
    // What the command typed last printed before the next prompt.
    std::string outputUntilPrompt() {
        std::string out = term_->takeUntil(prompt_);
        const size_t nl = out.find('\n');
        out = nl == std::string::npos ? "" : out.substr(nl + 1);
        // moxmain is starting: its remote test server is not up yet.
        static const std::string kNoticeFailed =
            "connectToRhapsody:ERROR - MOX application is starting: its remote test interface is not up yet\n"
            "Please try again once it has started\n";
        if (mainWaiting_ && out.size() >= kNoticeFailed.size() &&
            out.compare(out.size() - kNoticeFailed.size(), kNoticeFailed.size(), kNoticeFailed) == 0) {
            out.erase(out.size() - kNoticeFailed.size());
        }
        return out;
    }

    std::unique_ptr<ShellInstrument> inst_;
    std::string pty_, prompt_, loginText_;
    std::unique_ptr<TerminalSession> term_;
    bool mainWaiting_ = false;
};

TEST_F(ShellConsole, BootImageAsksThePasswordThenGivesTheEngineerShell) {
    ASSERT_NO_FATAL_FAILURE(bootAndLogIn());
    EXPECT_EQ(prompt_, kEngineerPrompt);
    const std::string help = run("help");
    EXPECT_EQ(help.rfind("\nCommands:\n", 0), 0u) << help;
    const std::set<std::string> words = helpWords(help);
    for (const char* w :
         {"mancal",           "screendump", "info", "version", "ioport",  "relay",  "moxtest", "xmodem",
          "ymodem",           "md5",        "rtc",  "adc_rms", "dac_val", "buzzer", "rcd",     "identity",
          "moxshell_version", "test",       "ls",   "cat",     "echo",    "reboot", "pci"}) {
        EXPECT_EQ(words.count(w), 1u) << w << "\n" << help;
    }
    // Hidden commands stay out of the listing, dot or not.
    for (const char* w : {".setargs", "setargs", ".errno", "errno", ".nichefile"}) {
        EXPECT_EQ(words.count(w), 0u) << w;
    }
    EXPECT_NE(run("moxshell_version").find("1.70"), std::string::npos);
    EXPECT_EQ(run("nosuchcommand"), "nosuchcommand: Command not found.\n");
    // Commands compare case-sensitively.
    EXPECT_EQ(run("HELPX"), "HELPX: Command not found.\n");
}

TEST_F(ShellConsole, ThreeWrongPasswordsGiveTheTestGearShell) {
    inst_->boot();
    // A bare Enter is no try: asked again, not counted.
    ASSERT_NO_FATAL_FAILURE(logIn({"guess", "", inst_->password() + "x", "letmein"}, "testgear"));
    EXPECT_EQ(prompt_, kTestGearPrompt);
    // Asked four times: three tries and the bare Enter.
    size_t asked = 0;
    for (size_t at = loginText_.find(kPasswordPrompt); at != std::string::npos;
         at = loginText_.find(kPasswordPrompt, at + 1)) {
        ++asked;
    }
    EXPECT_EQ(asked, 4u) << loginText_;
    ASSERT_NO_FATAL_FAILURE(openTerminal());
    const std::string help = run("help");
    EXPECT_EQ(helpWords(help).count("relay"), 1u) << help;
    EXPECT_NE(run("moxshell_version").find("1.70"), std::string::npos);
    // moxmain waits in its first-start forms, so its remote test server is not
    // up yet: a remote test says that it is starting, and so does the notice after it.
    const std::string linkFailed =
        "connectToRhapsody:ERROR - MOX application is starting: its remote test interface is not up yet\n"
        "Please try again once it has started\n";
    const std::string out = run("test -SELECT BOND -CURRENT 25");
    EXPECT_EQ(out, linkFailed + "FAIL\n" + linkFailed) << out;
    // The count of wrong passwords is out of this level's reach, so a
    // restart gives no fresh tries: the next start makes the next try wait.
    EXPECT_EQ(run("rm /data0/configuration/shell_password.tries"),
              "rm: /data0/configuration/shell_password.tries: the service password's count of wrong tries cannot be "
              "changed at access level 1 (testgear)\n" +
                  linkFailed);
    term_->line("reboot");
    EXPECT_TRUE(term_->waitFor("Too many wrong passwords: the next try in 5 s.", 60000)) << inst_->log();
    EXPECT_TRUE(term_->waitFor(kPasswordPrompt, 60000)) << inst_->log();
}

// Levels given on the shell's command line: a level above 1 still needs the
// password; the prompt and the listing follow the level.
TEST_F(ShellConsole, LevelsFromTheCommandLine) {
    struct Case {
        const char* args;
        bool asksPassword;
        const char* levelName;
        const char* listed;
        const char* notListed;  // nullptr: none to check
    } cases[] = {
        {"-iodev SerialDev3 -level 0", false, "NOT APPLICABLE", "dac_val", "relay"},
        {"-iodev SerialDev3 -level 1", false, "testgear", "relay", nullptr},
        {"-iodev SerialDev3 -level 2", true, "authservice", "identity", nullptr},
        {"-iodev SerialDev3 -level 0x3", true, "servicing", "xmodem", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // A fresh instrument for each command line.
        term_.reset();
        inst_ = std::make_unique<ShellInstrument>();
        inst_->bootShellWith(c.args);
        std::vector<std::string> attempts;
        if (c.asksPassword) attempts.push_back(inst_->password());
        ASSERT_NO_FATAL_FAILURE(logIn(attempts, c.levelName));
        if (!c.asksPassword) {
            EXPECT_EQ(loginText_.find(kPasswordPrompt), std::string::npos) << loginText_;
        }
        ASSERT_NO_FATAL_FAILURE(openTerminal());
        const std::string help = run("help");
        EXPECT_EQ(helpWords(help).count(c.listed), 1u) << help;
        if (c.notListed != nullptr) {
            EXPECT_EQ(helpWords(help).count(c.notListed), 0u) << help;
            const std::string before = inst_->board();
            EXPECT_EQ(run(std::string(c.notListed) + " -set 1"), std::string(c.notListed) + ": Command not found.\n");
            EXPECT_EQ(inst_->board(), before);
        }
    }
}

TEST_F(ShellConsole, LineEditingWithArrowsAndHistory) {
    ASSERT_NO_FATAL_FAILURE(bootAndLogIn());
    // The echoed line and the output up to the next prompt.
    auto edited = [this] { return withoutTrailingBlanks(term_->takeUntil(prompt_)); };
    // Cursor moved left into the word, a letter inserted there.
    term_->type("echo wrld");
    for (int i = 0; i < 3; ++i) term_->key("Left");
    term_->type("o");
    term_->key("Enter");
    EXPECT_EQ(edited(), "echo world\nworld\n");
    // Backspace takes letters off the end; Right at the end does nothing.
    term_->type("echo zzz");
    for (int i = 0; i < 3; ++i) term_->key("BSpace");
    term_->key("Right");
    term_->type("done");
    term_->key("Enter");
    EXPECT_EQ(edited(), "echo done\ndone\n");
    // Ctrl-A to the start, Ctrl-E to the end, Ctrl-K cuts the rest.
    term_->type("cho hi");
    term_->key("C-a");
    term_->type("e");
    term_->key("C-e");
    term_->type("! tail");
    for (int i = 0; i < 5; ++i) term_->key("Left");
    term_->key("C-k");
    term_->key("Enter");
    EXPECT_EQ(edited(), "echo hi!\nhi!\n");
    // Ctrl-C drops the line: nothing runs. moxmain is brought to its home
    // page first, its start-up relay check behind it (on a busy host it can
    // still be under way here); its supply readings there move the
    // multiplexer meanwhile: its line is left out.
    ASSERT_TRUE(inst_->bringMainHome());
    auto relaysAndOutputs = [this] {
        std::string text = inst_->board();
        const std::string::size_type at = text.find("mux channel:");
        if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
        return text;
    };
    const std::string board = relaysAndOutputs();
    term_->type("relay -set 1");
    term_->key("C-c");
    EXPECT_TRUE(term_->waitFor(prompt_));
    EXPECT_EQ(relaysAndOutputs(), board);
    // Up recalls the lines before, newest first; Down comes back.
    term_->key("Up");
    term_->key("Up");
    term_->key("Up");
    term_->key("Down");
    term_->key("Enter");
    EXPECT_EQ(edited(), "echo done\ndone\n");
    // A recalled line edited before it runs.
    term_->key("Up");
    for (int i = 0; i < 4; ++i) term_->key("BSpace");
    term_->type("again");
    term_->key("Enter");
    EXPECT_EQ(edited(), "echo again\nagain\n");
    const std::string history = run("history");
    for (const char* l : {"echo world", "echo done", "echo hi!", "echo again"}) {
        EXPECT_NE(history.find(l), std::string::npos) << l << "\n" << history;
    }
}

TEST_F(ShellConsole, EveryCommandFamilyActsOnTheSimulatedBoard) {
    ASSERT_NO_FATAL_FAILURE(bootAndLogInWithMainWaiting());
    // Relays: on the board, in the listing, off again.
    EXPECT_EQ(relaysOn(inst_->boardLine("relays on:")), "");
    EXPECT_EQ(run("relay -set 1"), "");
    EXPECT_EQ(relaysOn(inst_->boardLine("relays on:")), "1");
    const std::string status = run("relay -status");
    EXPECT_NE(status.find(" 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5"), std::string::npos) << status;
    EXPECT_NE(status.find(" 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"), std::string::npos) << status;
    run("relay -reset all");
    EXPECT_EQ(relaysOn(inst_->boardLine("relays on:")), "");
    // An insulation relay is one the safety observer watches.
    EXPECT_EQ(inst_->boardLine("energised (safety observer):"), "energised (safety observer): nothing");
    EXPECT_EQ(run("relay -set 13"), "");
    EXPECT_EQ(inst_->boardLine("energised (safety observer):"), "energised (safety observer): relay 13");
    run("relay -reset 13");
    EXPECT_EQ(inst_->boardLine("energised (safety observer):"), "energised (safety observer): nothing");

    // Multiplexer and converter on a known supply: 110 V sensed as 1.1 V RMS.
    inst_->command("mains 110 60");
    EXPECT_EQ(run("moxtest -select inpl_v -gain 1 -status"), "moxtest: Current signals: test:INPL_V gain:1\n");
    EXPECT_EQ(inst_->boardLine("mux channel:").rfind("mux channel: 2, gain code: 0", 0), 0u) << inst_->board();
    double rms = 0;
    const std::string adc = run("adc_rms 100 2000");
    ASSERT_EQ(std::sscanf(adc.c_str(), "ADC: rms = %lf", &rms), 1) << adc;
    EXPECT_NEAR(rms, 1.1, 0.03);
    inst_->command("mains 230 50");
    ASSERT_EQ(std::sscanf(run("adc_rms 100 2000").c_str(), "ADC: rms = %lf", &rms), 1);
    EXPECT_NEAR(rms, 2.3, 0.03);
    EXPECT_NE(run("get_frequency").find("Frequency = 50.0"), std::string::npos);

    // The clock set and read back.
    EXPECT_EQ(run("rtc -s 2407151120000"), "Mon  15/07/24 12:00:00.00\n");
    EXPECT_EQ(run("rtc").rfind("Mon  15/07/24 12:00:0", 0), 0u);

    // A DAC level on the board, and off.
    const std::string dacIdle = inst_->boardLine("dac:");
    run("dac_val 2 1 128");
    EXPECT_NE(inst_->boardLine("dac:"), dacIdle);
    run("dac_stop");
    EXPECT_EQ(inst_->boardLine("dac:"), dacIdle);

    // The ports, the buzzer, the information commands, the files.
    EXPECT_EQ(run("ioport -port a -status").rfind("Port:A status:", 0), 0u);
    const std::string buzz = run("buzzer 1000 100");
    EXPECT_EQ(buzz.find("Buzzer"), std::string::npos) << buzz;
    for (const char* c : {"info", "version", "identity", "config"}) {
        const std::string out = run(c);
        EXPECT_EQ(out.find("Command not found"), std::string::npos) << c << "\n" << out;
        EXPECT_FALSE(out.empty()) << c;
    }
    { std::ofstream(inst_->hostPath("/data0/known.txt")) << "abc"; }
    EXPECT_EQ(run("md5 /data0/known.txt"), "900150983cd24fb0d6963f7d28e17f72\n");
    EXPECT_NE(run("ls /data0").find("known.txt"), std::string::npos);
    EXPECT_EQ(relaysOn(inst_->boardLine("relays on:")), "");
}

// How often the boot's log holds `text`.
size_t countIn(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

TEST_F(ShellConsole, OnBatteryTheShellSwitchesNothingOnAndTheMainsReturnFindsTheBoardAtRest) {
    ASSERT_NO_FATAL_FAILURE(bootAndLogIn());
    const std::string keysOff = "[moxmain] Disabled TEST key interrupt",
                      keysOn = "[moxmain] Enabled TEST key interrupt";
    // The main application on battery: its hold stands before it turns the keys off.
    size_t before = countIn(inst_->log(), keysOff);
    inst_->command("mains off");
    for (int i = 0; i < 3000 && countIn(inst_->log(), keysOff) == before; ++i) usleep(10000);
    ASSERT_GT(countIn(inst_->log(), keysOff), before) << inst_->log();

    for (const char* line : {"relay -set 9,13,20", "dac_val 4 1 200", "ioport -port a -pins 5 -func o -data 0",
                             "moxtest -select LIVE_V -gain 6"}) {
        const std::string out = run(line);
        EXPECT_NE(out.find("refused: the instrument is on battery"), std::string::npos) << line << "\n" << out;
    }
    EXPECT_EQ(relaysOn(inst_->boardLine("relays on:")), "");
    EXPECT_EQ(inst_->boardLine("energised (safety observer):"), "energised (safety observer): nothing");

    // The mains back: the hold goes, nothing was left on, and the shell may switch again.
    before = countIn(inst_->log(), keysOn);
    inst_->command("mains on");
    for (int i = 0; i < 3000 && countIn(inst_->log(), keysOn) == before; ++i) usleep(10000);
    ASSERT_GT(countIn(inst_->log(), keysOn), before) << inst_->log();
    EXPECT_EQ(inst_->boardLine("energised (safety observer):"), "energised (safety observer): nothing");
    EXPECT_EQ(inst_->log().find("Outputs left on"), std::string::npos);
    EXPECT_EQ(run("relay -set 13"), "");
    EXPECT_EQ(inst_->boardLine("energised (safety observer):"), "energised (safety observer): relay 13");
    run("relay -reset all");
    EXPECT_EQ(inst_->boardLine("energised (safety observer):"), "energised (safety observer): nothing");
}

TEST_F(ShellConsole, RemoteTestFromTheShellGivesItsResult) {
    ASSERT_NO_FATAL_FAILURE(bootAndLogIn());
    inst_->command("appliance kettle");
    const std::string out = run("test -SELECT BOND -CURRENT 25");
    double ohms = -1;
    ASSERT_EQ(std::sscanf(out.c_str(), "%lf", &ohms), 1) << out;
    // The same request straight to the server measures the same bond.
    double direct = -1;
    ASSERT_EQ(std::sscanf(inst_->command("remote test -SELECT BOND -CURRENT 25").c_str(), "%lf", &direct), 1);
    EXPECT_NEAR(ohms, direct, 0.02);
    EXPECT_NEAR(ohms, 0.07, 0.05);
    // An unknown test is the server's refusal; nothing stays switched.
    EXPECT_NE(run("test -SELECT NOPE").find("INVALID"), std::string::npos);
    EXPECT_EQ(relaysOn(inst_->boardLine("relays on:")), "");
    EXPECT_NE(inst_->boardLine("power switch:").find("off"), std::string::npos);
}

TEST_F(ShellConsole, MalformedCommandsAreRefusedWithTheBoardUntouched) {
    ASSERT_NO_FATAL_FAILURE(bootAndLogInWithMainWaiting());
    // A board in a known, not idle state.
    run("relay -set 1");
    run("moxtest -select batt_chk -gain 6");
    run("dac_val 3 1 40");
    const std::string before = inst_->board();
    struct Case {
        std::string line;
        const char* says;           // a line the refusal prints ("" when only the board counts)
        bool waitsForPeer = false;  // a transfer that runs, with nobody on the line
    } cases[] = {
        {"relay -set 99", "each relay is a number up to 31"},
        {"relay -set 4", "relay: Error - Couldn't SET relay:4"},
        {"relay -set 1,99999999999", "each relay is a number up to 31"},
        {"relay -set " + std::string(200, '1'), "each relay is a number up to 31"},
        {"relay -on 3", "relay: arg -on not recognised"},
        {"ioport -port z -data 1", "-port parse error"},
        {"ioport -port a -pins 32 -data 1", "-pins parse error: 32"},
        {"moxtest -select nothing", "moxtest [-status] [-select <GROUND"},
        {"moxtest -gain 3", "[-gain <1|2|6|22>]"},
        {"dac_val 9 9 9", "Please specify a channel (c)"},
        {"dac_val 1 1 256", "Please specify a value between 0 and 255 (a)"},
        {"dac_sin 1 1 3 1000000 0 100 255 0", "Frequency too high for the resolution (f)"},
        {"dac_ramp 1 1 10 1000 0 256", "Value of steps exceed the range of the DAC"},
        {"buzzer 1 1", "Minimum frequency = 100"},
        {"buzzer 9000 10", "Maximum frequency = 8000"},
        {"rcd 1 2 0 100 64 0 90", "polarity"},
        {"rtc -s 2413151120000", "Invalid date"},
        {"adc_sample 1000000", "Invalid argument: 1000000"},
        {"xmodem -r ../x", "", true},
        {"xmodem -r /data0/x -s /data0/y", "Use either -r or -s, not both"},
        {"md5 ../../etc/passwd", "Failed to open file"},
        {"cat ../../../etc/hostname", ""},
        {"test " + std::string(120, 'W'), ""},
        {"nosuch -set 1", "nosuch: Command not found."},
        {"echo \"unterminated", "Parse error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string out = c.waitsForPeer ? runWithNobodyOnTheLine(c.line) : run(c.line);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(inst_->board(), before);
    }
    // Nothing was written outside the instrument's folders.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(inst_->root()).parent_path() / "x"));
    EXPECT_FALSE(std::filesystem::exists(inst_->hostPath("/x")));
    // The shell still answers.
    EXPECT_EQ(run("echo still here"), "still here\n");
    run("dac_stop");
    run("relay -reset all");
}

}  // namespace
}  // namespace shellsystem
