// The service shell's own part on a simulated target in virtual time: the
// program's options, the prompt and help at each level, the service
// password, the command table and its dispatcher with the notice to the main
// application, reboot, and the remote test commands against a stand-in
// server registered under the connection's name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/vfs/Vfs.h"
#include "shell/core/RemoteTestClient.h"
#include "shell/core/ShellCore.h"
#include "shell/lineedit/LineEditor.h"
#include "shell/serialfd/PosixFd.h"
#include "tests/shell/ShellLine.h"
#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/StubServer.h"
#include "tests/support/TestRoot.h"

namespace {

using namespace std::string_literals;
using testsupport::SimTarget;

const std::string kNotice = "ResetDatabase"s + std::string(80 - 13, '\0');
const std::string kLinkFailed =
    "connectToRhapsody:ERROR - Could not establish link to MOX application\n"
    "Please ensure MOX application is running\n";

// ---- The stand-in server ------------------------------------------------------

using Answer = testsupport::StubServer::Answer;
testsupport::StubServer stub;

// ---- Typed input on descriptor 0 ------------------------------------------------

class TypedInput : public posixfd::Routines {
public:
    explicit TypedInput(std::string text) : text_(std::move(text)) {}
    int read(void* data, size_t* count, int) override {
        size_t n = std::min(*count, text_.size() - at_);
        std::memcpy(data, text_.data() + at_, n);
        at_ += n;
        *count = n;
        return 0;
    }
    int write(const void*, size_t*) override { return 0; }
    int duplicate() override { return 0; }
    int close() override { return 0; }
    int getAttributes(posixfd::Attributes*) override { return 0; }
    int setAttributes(int, const posixfd::Attributes&) override { return 0; }
    int control(int) override { return 0; }
    size_t consumed() const { return at_; }

private:
    std::string text_;
    size_t at_ = 0;
};

// The console line reader of the nested loop (the "shell" command).
int loopInput = -1;
std::unique_ptr<shellfw::LineInput> openLoopInput() {
    return moxshell::openConsoleLineInput(loopInput, 1);
}

using shelltest::Ran;

class ShellCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("MOX_SHELL_PASSWORD");
        target = std::make_unique<SimTarget>();
        char* none[] = {nullptr};
        moxshell::parseShellArguments(0, none);
        moxshell::setAccessLevel(1);
        moxshell::setCommandProviders(nullptr);
        stub.reset();
    }
    void TearDown() override {
        if (posixfd::isOurs(0)) posixfd::close(0);
        ::unsetenv("MOX_SHELL_PASSWORD");
        moxshell::setCommandProviders(nullptr);
        target.reset();
    }

    // Registers the stand-in server's end under the connection's name.
    void startServer() { ASSERT_NO_FATAL_FAILURE(stub.start(moxshell::kRemoteInterfaceName, target->password())); }
    // The end is with the resource manager again, under the password.
    void expectEndGivenBack() {
        Connection end;
        ASSERT_EQ(RequestResource(&end, moxshell::kRemoteInterfaceName, target->password().c_str()), Success)
            << "the end was not given back";
        EXPECT_EQ(RegisterResource(end, moxshell::kRemoteInterfaceName, target->password().c_str()), Success);
    }

    // Runs one line through the dispatcher (or `handler` when given).
    Ran run(const std::string& line, int (*handler)(int, char**) = moxshell::dispatchCommand) {
        return shelltest::runLine(handler, line);
    }

    // The lines the nested loop reads: `typed` in a pipe whose other end is
    // closed, behind the console's line reader (the test closes loopInput).
    void typeIntoLoop(const std::string& typed) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        ASSERT_EQ(::write(pipeFds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        ::close(pipeFds[1]);
        loopInput = pipeFds[0];
        shellfw::ShellHooks hooks;
        hooks.openLineInput = openLoopInput;
        shellfw::setShellHooks(hooks);
    }

    std::shared_ptr<TypedInput> typeIn(const std::string& text) {
        auto input = std::make_shared<TypedInput>(text);
        int fd = posixfd::reserve();
        EXPECT_TRUE(posixfd::bind(fd, input));
        EXPECT_EQ(posixfd::dup2(fd, 0), 0);
        posixfd::close(fd);
        return input;
    }

    int notices() {
        std::vector<std::string> s = stub.seen();
        return static_cast<int>(std::count(s.begin(), s.end(), kNotice));
    }

    std::unique_ptr<SimTarget> target;
};

std::string usageLine(const std::string& name) {
    return name +
           ": Usage: [--help] -iodev <SerialDev0|SerialDev1 .. SerialDevN> -level "
           "<ACCESS_LEVEL_NONE|ACCESS_LEVEL_TEST_GEAR_DEPT|ACCESS_LEVEL_AUTHORISED_SERVICER|ACCESS_LEVEL_SERVICE_DEPT|"
           "ACCESS_LEVEL_ENGINEERING_DEPT>\r\n";
}

// ---- Options ----------------------------------------------------------------------

TEST(ShellOptions, ParsedAsMainSeesThem) {
    struct Case {
        std::vector<std::string> args;  // argv, program name first
        int parsed;                     // parseShellArguments
        int status;                     // checkShellArguments (main's exit status)
        std::string out;                // what checking printed
        std::string device;             // getSerialPortName
        int requested;
        int level;  // the level set while parsing (never above 1)
    };
    const std::string usage = usageLine("moxshell");
    const std::vector<Case> cases = {
        // No arguments at all, and a host start with only an empty name.
        {{}, 0, 0, "", "SerialDev3", 4, 1},
        {{""}, 0, 0, "", "SerialDev3", 4, 1},
        {{"moxshell"}, 0, 1, usage, "UnknownSerialPort", 0, 1},
        {{"moxshell", "-iodev", "SerialDev1"}, 0, 1, usage, "SerialDev1", 0, 1},
        {{"moxshell", "-level", "1"}, 0, 1, usage, "UnknownSerialPort", 1, 1},
        {{"moxshell", "-iodev", "SerialDev1", "-level", "1"}, 0, 0, "", "SerialDev1", 1, 1},
        {{"moxshell", "-iodev", "SerialDev1", "-level", "0"}, 0, 0, "", "SerialDev1", 0, 0},
        {{"moxshell", "-level", "0x2", "-iodev", "SerialDev2"}, 0, 0, "", "SerialDev2", 2, 1},
        {{"moxshell", "-iodev", "SerialDev1", "-level", "03"}, 0, 0, "", "SerialDev1", 3, 1},
        {{"moxshell", "-iodev", "SerialDev1", "-level", "2abc"}, 0, 0, "", "SerialDev1", 2, 1},
        {{"moxshell", "-iodev", "SerialDev1", "-level", "4", "--help"}, 0, 1, usage, "SerialDev1", 4, 1},
        {{"moxshell", "--help"}, 0, 1, usage, "UnknownSerialPort", 0, 1},
        {{"moxshell", "-iodev", "1SerialDev", "-level", "1"}, 1, 1, "-iodev parse error\n" + usage, "", 0, 1},
        {{"moxshell", "-level", "1", "-iodev"}, 1, 1, "-iodev parse error\n" + usage, "", 1, 1},
        {{"moxshell", "-iodev", "SerialDev1", "-level", "5"}, 1, 1, "-level parse error\n" + usage, "", 0, 1},
        {{"moxshell", "-iodev", "SerialDev1", "-level", "010"}, 1, 1, "-level parse error\n" + usage, "", 0, 1},
        {{"moxshell", "-iodev", "SerialDev1", "-level", "-1"}, 1, 1, "-level parse error\n" + usage, "", 0, 1},
        {{"moxshell", "-iodev", "SerialDev1", "-level", "-99999999999999999999"},
         1,
         1,
         "-level parse error\n" + usage,
         "",
         0,
         1},
        {{"moxshell", "-iodev", "SerialDev1", "-level"}, 1, 1, "-level parse error\n" + usage, "", 0, 1},
        {{"moxshell", "-iodev", "SerialDev1", "-verbose", "-level", "1"},
         1,
         1,
         "moxshell: arg -verbose not recognised\n" + usage,
         "",
         0,
         1},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += "[" + a + "]";
        SCOPED_TRACE(line);
        std::vector<std::string> words = c.args;
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        const int argc = static_cast<int>(words.size());
        moxshell::setAccessLevel(1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(moxshell::parseShellArguments(argc, argv.data()), c.parsed);
        std::string parseOut = testing::internal::GetCapturedStdout();
        if (c.parsed == 0) {
            EXPECT_EQ(parseOut, "");
            EXPECT_STREQ(moxshell::getSerialPortName(), c.device.c_str());
            EXPECT_EQ(moxshell::requestedAccessLevel(), c.requested);
            EXPECT_EQ(moxshell::getAccessLevel(), c.level);
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(moxshell::checkShellArguments(argc, argv.data()), c.status);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_STREQ(moxshell::getShellName(), argc == 0 || c.args[0].empty() ? "moxshell" : c.args[0].c_str());
    }
    // The default vector is the boot image's.
    std::vector<std::string> defaults;
    for (int i = 0; moxshell::kDefaultArguments[i] != nullptr; i++) defaults.push_back(moxshell::kDefaultArguments[i]);
    EXPECT_EQ(defaults, (std::vector<std::string>{"moxshell", "-iodev", "SerialDev3", "-level", "4"}));
}

// ---- Prompt and help --------------------------------------------------------------------

TEST(ShellPrompt, NamesTheLevelTheShellAndThePort) {
    char* none[] = {nullptr};
    moxshell::parseShellArguments(0, none);
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "NOT APPLICABLE@moxshell.3> "}, {1, "testgear@moxshell.3> "}, {2, "authservice@moxshell.3> "},
        {3, "servicing@moxshell.3> "},      {4, "engineer@moxshell.3> "}, {5, "UnknownLevel@moxshell.3> "},
        {-1, "UnknownLevel@moxshell.3> "},
    };
    for (const auto& [level, prompt] : cases) {
        moxshell::setAccessLevel(level);
        EXPECT_EQ(moxshell::buildShellPrompt(nullptr), 1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(moxshell::printShellPrompt(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), prompt) << level;
        EXPECT_EQ(moxshell::editorPromptLength(), static_cast<int>(prompt.size())) << level;
    }
    // Another port, another name.
    std::string args[] = {"svc", "-iodev", "SerialDev1", "-level", "1"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(), nullptr};
    ASSERT_EQ(moxshell::parseShellArguments(5, argv), 0);
    moxshell::buildShellPrompt(nullptr);
    testing::internal::CaptureStdout();
    moxshell::printShellPrompt();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "testgear@svc.1> ");
}

// The table in its order with the level of each entry.
const std::vector<std::pair<std::string, int>> kExpectedTable = {
    {"mancal", 1},
    {"screendump", 1},
    // Root log-in and starting programs: engineering level only.
    {"sutoroot", 4},
    {"fixchmod", 4},
    {"system_status", 4},
    {"scrawl", 4},
    {"info", 0},
    {"version", 1},
    {"config", 1},
    {"ioport", 1},
    {"relay", 1},
    {"moxtest", 1},
    {"xmodem", 1},
    {"ymodem", 1},
    {"md5", 1},
    {"rtc", 1},
    {"adc_sample", 1},
    {"adc_rms", 1},
    {"dac_ramp", 0},
    {"dac_sin", 0},
    {"dac_val", 0},
    {"dac_stop", 0},
    {"get_frequency", 0},
    {"buzzer", 0},
    {"stop_buzzer", 0},
    {"rcd", 0},
    {"identity", 1},
    {"moxshell_version", 1},
    {"test", 0},
    {"ftp", 0},
    {"host", 0},
    {"date", 1},
    {"reboot", 1},
    {"mount", 1},
    {"tar", 1},
    {"cat", 1},
    {"cd", 1},
    {"chgrp", 1},
    {"chmod", 1},
    {"chown", 1},
    {"chroot", 1},
    {"cp", 1},
    {"df", 1},
    {"ln", 1},
    {"ls", 1},
    {"lstat", 1},
    {"mkdir", 1},
    {"mkfifo", 1},
    {"mknod", 1},
    {"mv", 1},
    {"pathconf", 1},
    {"pwd", 1},
    {"rm", 1},
    {"rmdir", 1},
    {"stat", 1},
    {"statvfs", 1},
    {"sync", 1},
    {"touch", 1},
    {"truncate", 1},
    {"umount", 1},
    {"unmount", 1},
    {".setargs", 1},
    {".getargs", 1},
    {".setfds", 1},
    {".getfds", 1},
    {"load", 1},
    {"unload", 1},
    {"netload", 1},
    {"run", 1},
    {"shell", 0},
    {"echo", 1},
    {"error", 0},
    {".errno", 0},
    {"ping", 0},
    {"tftp", 0},
    {".nichefile", 0},
    {"infs", 0},
    {"audio", 0},
    {"compact", 0},
    {"pci", 0},
};

TEST(CommandTable, HoldsTheEightyCommandsInOrderWithTheirLevels) {
    std::vector<std::pair<std::string, int>> table;
    for (const shellfw::ShellCommand* const* c = moxshell::commandTable(); *c != nullptr; ++c) {
        table.emplace_back((*c)->name, (*c)->minimumLevel);
        EXPECT_NE((*c)->handler, nullptr) << (*c)->name;
    }
    EXPECT_EQ(table.size(), 80u);
    EXPECT_EQ(table, kExpectedTable);
}

int providerHelps = 0;
std::vector<std::string> providerSaw;
const shellfw::ShellCommandProvider testProvider = {
    [] {
        providerHelps++;
        std::printf("\tdebugthing\n");
    },
    [](int argc, char** argv, int* result) {
        providerSaw.emplace_back(argv[0]);
        if (argc > 0 && std::strcmp(argv[0], "debugthing") == 0) {
            std::printf("debug ran\n");
            *result = 7;
            return 0;
        }
        return 1;
    },
};
const shellfw::ShellCommandProvider* const testProviders[] = {&testProvider, nullptr};

TEST(ShellHelp, ListsWhatTheLevelPermitsAndTheProvidersOnlyAtFour) {
    moxshell::setCommandProviders(testProviders);
    struct Case {
        int level;
        size_t entries;
        int providerHelps;
    };
    for (const Case& c : {Case{0, 20, 0}, Case{1, 70, 0}, Case{4, 74, 1}}) {
        SCOPED_TRACE(c.level);
        providerHelps = 0;
        moxshell::setAccessLevel(c.level);
        testing::internal::CaptureStdout();
        moxshell::printCommandHelp();
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(out.rfind("\nCommands:\n", 0), 0u) << out;
        std::vector<std::string> listed;
        std::istringstream in(out.substr(11));
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            ASSERT_EQ(line[0], '\t') << line;
            listed.push_back(line.substr(1));
        }
        if (c.level == 4) {
            ASSERT_FALSE(listed.empty());
            EXPECT_EQ(listed.back(), "debugthing");
            listed.pop_back();
        }
        EXPECT_EQ(listed.size(), c.entries);
        EXPECT_EQ(providerHelps, c.providerHelps);
        EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
        // Table order, only permitted, never hidden.
        std::vector<std::string> expected;
        for (const auto& [name, level] : kExpectedTable) {
            if (level <= c.level && name[0] != '.') expected.push_back(name);
        }
        EXPECT_EQ(listed, expected);
        EXPECT_EQ(std::find(listed.begin(), listed.end(), "setargs"), listed.end());
    }
    moxshell::setCommandProviders(nullptr);
}

// ---- Dispatch and the notice -----------------------------------------------------------------

TEST_F(ShellCoreTest, DispatchFindsPermittedCommandsAndSendsTheNoticeAfterEachTableCommand) {
    startServer();
    moxshell::setCommandProviders(testProviders);
    struct Case {
        int level;
        std::string line;
        int result;       // -2: anything but -1
        std::string out;  // expected output; "~x": contains x
        int notices;      // sent after it
        int providerCalls;
    };
    const std::vector<Case> cases = {
        {1, "moxshell_version", 0, "Moxshell Version: 1.70\n", 1, 0},
        // A hidden command by its name without the dot; not with the dot.
        {1, "setargs", -2, "~setargs", 1, 0},
        {1, ".setargs", -1, ".setargs: Command not found.\n", 0, 0},
        // Present but above the level.
        {0, "version", -1, "version: Command not found.\n", 0, 0},
        {0, "ls", -1, "ls: Command not found.\n", 0, 0},
        {3, "sutoroot", -1, "sutoroot: Command not found.\n", 0, 0},
        // A command that succeeds, one that fails: the notice either way.
        {1, "ls /", 0, "", 1, 0},  // the simulator's own files are not listed
        {1, "pwd", 0, "/\n", 1, 0},
        {1, "cat /no/such/file", 1, "cat: /no/such/file: No such file or directory\n", 1, 0},
        {0, "echo", -1, "echo: Command not found.\n", 0, 0},
        {0, "error 2", 0, "~2: ", 1, 0},
        // Unmatched: the providers at level 4 only, without the notice.
        {4, "debugthing", 7, "debug ran\n", 0, 1},
        {4, "frobnicate", -1, "frobnicate: Command not found.\n", 0, 1},
        {1, "debugthing", -1, "debugthing: Command not found.\n", 0, 0},
        // Case matters.
        {4, "LS", -1, "LS: Command not found.\n", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + " at level " + std::to_string(c.level));
        moxshell::setAccessLevel(c.level);
        const int before = notices();
        providerSaw.clear();
        Ran r = run(c.line);
        if (c.result == -2) {
            EXPECT_NE(r.result, -1);
        } else {
            EXPECT_EQ(r.result, c.result);
        }
        if (c.out.rfind("~", 0) == 0) {
            EXPECT_NE(r.out.find(c.out.substr(1)), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(notices() - before, c.notices);
        EXPECT_EQ(static_cast<int>(providerSaw.size()), c.providerCalls);
    }
    // Nothing but notices went to the server, and the end is back.
    for (const std::string& s : stub.seen()) EXPECT_EQ(s, kNotice);
    expectEndGivenBack();
    // No words: nothing runs.
    char* none[] = {nullptr};
    EXPECT_EQ(moxshell::dispatchCommand(0, none), 0);
}

TEST_F(ShellCoreTest, TheShellCommandIsFollowedByTheNoticeOnceItEnds) {
    startServer();
    ASSERT_NO_FATAL_FAILURE(typeIntoLoop("moxshell_version\nfrobnicate\nhelp\nquit\n"));
    moxshell::installShellHooks();
    EXPECT_EQ(shellfw::shellHooks().openLineInput, openLoopInput) << "the console's line reader is kept";
    moxshell::setAccessLevel(1);
    Ran r = run("shell");
    ::close(loopInput);
    EXPECT_EQ(r.result, 0);
    EXPECT_NE(r.out.find("testgear@moxshell.3> "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Moxshell Version: 1.70\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frobnicate: Command not found.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nCommands:\n"), std::string::npos) << r.out;
    // One for moxshell_version, one when shell ended; none for the rest.
    EXPECT_EQ(notices(), 2);
    EXPECT_EQ(stub.seen().size(), 2u);
    shellfw::setShellHooks(shellfw::ShellHooks{});
}

TEST_F(ShellCoreTest, WithoutTheMainApplicationCommandsRunAndTheNoticeSaysSo) {
    // Nothing is registered under the name.
    moxshell::setAccessLevel(1);
    Ran r = run("moxshell_version");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "Moxshell Version: 1.70\n" + kLinkFailed);
    EXPECT_NE(moxshell::sendResetDatabaseNotice(), 0);
    // test: its own two lines and FAIL, then the notice's line.
    moxshell::setAccessLevel(0);
    r = run("test a");
    EXPECT_EQ(r.result, ResourceNotAvailable);
    EXPECT_EQ(r.out, kLinkFailed + "connectToRhapsody:ERROR - RequestResource ResourceNotAvailable\n" + "FAIL\n" +
                         kLinkFailed);
}

// While the main application is starting (its mark registered, its server
// not yet), the commands say so instead of asking whether it runs at all.
TEST_F(ShellCoreTest, WhileTheMainApplicationStartsTheCommandsSaySo) {
    const std::string starting =
        "connectToRhapsody:ERROR - MOX application is starting: its remote test interface is not up yet\n"
        "Please try again once it has started\n";
    Semaphore mark = NullObject;
    ASSERT_EQ(CreateSemaphore(0, &mark), Success);
    ASSERT_EQ(RegisterResource(mark, moxshell::kRemoteStartingName, target->password().c_str()), Success);
    moxshell::setAccessLevel(1);
    for (const char* line : {"test a", "mancal", "screendump"}) {
        SCOPED_TRACE(line);
        Ran r = run(line);
        EXPECT_EQ(r.result, ResourceNotAvailable);
        EXPECT_EQ(r.out, starting + "FAIL\n" + starting);
    }
    // Any other command: the notice says it too.
    Ran r = run("moxshell_version");
    EXPECT_EQ(r.out, "Moxshell Version: 1.70\n" + starting);
    // Its mark gone (the application ended, or serves): not running.
    ASSERT_EQ(UnregisterResource(moxshell::kRemoteStartingName, target->password().c_str()), Success);
    r = run("moxshell_version");
    EXPECT_EQ(r.out, "Moxshell Version: 1.70\n" + kLinkFailed);
    CloseSemaphore(mark);
}

// ---- The remote test commands -------------------------------------------------------------------

TEST_F(ShellCoreTest, ForwardingCommandsSendTheirWordsAndPrintTheReply) {
    startServer();
    struct Case {
        std::string line;
        std::string sent;
        std::string reply;
        std::string out;
    };
    const std::string note = "Note:Screen dumps are stored in /data0/screens/\n";
    const std::vector<Case> cases = {
        {"test a b", "test\0a\0b\0"s, "PASS 1.23\n\0"s, "PASS 1.23\n"},
        {"test", "test\0"s, "OK\n\0"s, "OK\n"},
        {"mancal -start", "mancal\0-start\0"s, "line one\nline two\n\0"s, "line one\nline two\n"},
        {"screendump", "screendump\0"s, "saved scr001.bmp\n\0"s, note + "saved scr001.bmp\n"},
        // A reply without its NUL is printed up to its end; text after a NUL is not.
        {"test x", "test\0x\0"s, "no nul"s, "no nul"},
        {"test y", "test\0y\0"s, "shown\0hidden"s, "shown"},
    };
    moxshell::setAccessLevel(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        stub.forget();
        stub.expect(Answer::Reply, c.reply);
        Ran r = run(c.line);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.out, c.out);
        // The command's message, then the dispatcher's notice.
        EXPECT_EQ(stub.seen(), (std::vector<std::string>{c.sent, kNotice}));
    }
    expectEndGivenBack();
}

TEST_F(ShellCoreTest, OverLongCommandLinesAreRefusedBeforeAnythingIsSent) {
    startServer();
    // 80 bytes: "test" NUL and a word of 74 characters with its NUL.
    const std::string fits = "test " + std::string(74, 'a');
    Ran r = run(fits, moxshell::test);
    EXPECT_EQ(r.result, 0);
    ASSERT_EQ(stub.seen().size(), 1u);
    EXPECT_EQ(stub.seen()[0].size(), 80u);
    const std::string tooLong = "test " + std::string(75, 'a');
    r = run(tooLong, moxshell::test);
    EXPECT_EQ(r.result, SizeIsTooLarge);
    EXPECT_EQ(r.out, "test: command line too long for the MOX application (81 bytes, at most 80)\nFAIL\n");
    // Many short words add up.
    std::string words = "mancal";
    for (int i = 0; i < 40; i++) words += " x";
    r = run(words, moxshell::mancal);
    EXPECT_EQ(r.result, SizeIsTooLarge);
    EXPECT_EQ(r.out.substr(r.out.size() - 5), "FAIL\n");
    EXPECT_EQ(stub.seen().size(), 1u) << "nothing more was sent";
    expectEndGivenBack();
}

TEST_F(ShellCoreTest, AMainApplicationThatDoesNotAnswerHoldsTheShellOnlyUpToTheTimeLimit) {
    startServer();
    stub.expect(Answer::Silent);
    const int64_t start = target->now();
    Ran r = run("test a", moxshell::test);
    const int64_t waited = target->now() - start;
    EXPECT_EQ(r.result, OperationTimedOut);
    EXPECT_EQ(r.out, "recieveFromRhapsody:ERROR - Receive OperationTimedOut\nFAIL\n");
    EXPECT_GE(waited, int64_t{600} * 1000000000);
    EXPECT_LT(waited, int64_t{601} * 1000000000);
    expectEndGivenBack();
    // The next exchange works (the stand-in answers again).
    r = run("test b", moxshell::test);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "OK\n");
    // The notice is bounded the same way, and silent about it.
    stub.expect(Answer::Silent);
    testing::internal::CaptureStdout();
    EXPECT_EQ(moxshell::sendResetDatabaseNotice(), OperationTimedOut);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    expectEndGivenBack();
}

TEST_F(ShellCoreTest, ASendNobodyTakesEndsAtTheTimeLimit) {
    // An end registered under the name whose other end nobody reads.
    Connection client, server;
    ASSERT_EQ(CreateConnection(&client, &server), Success);
    ASSERT_EQ(RegisterResource(client, moxshell::kRemoteInterfaceName, target->password().c_str()), Success);
    const int64_t start = target->now();
    Ran r = run("mancal", moxshell::mancal);
    EXPECT_EQ(r.result, OperationTimedOut);
    EXPECT_EQ(r.out, "sendToRhapsody:ERROR - Send OperationTimedOut\nFAIL\n");
    EXPECT_GE(target->now() - start, int64_t{600} * 1000000000);
    expectEndGivenBack();
}

TEST_F(ShellCoreTest, ABrokenConnectionGivesTheStepsErrorLine) {
    // The server takes the request and goes away: the receive fails.
    startServer();
    stub.expect(Answer::CloseOnceTaken);
    Ran r = run("screendump", moxshell::screendump);
    EXPECT_NE(r.result, 0);
    EXPECT_EQ(r.out.rfind("recieveFromRhapsody:ERROR - Receive ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 5), "FAIL\n");
    EXPECT_EQ(r.out.find("Note:"), std::string::npos);
    // The next send finds the other end closed.
    r = run("test", moxshell::test);
    EXPECT_NE(r.result, 0);
    EXPECT_EQ(r.out.rfind("sendToRhapsody:ERROR - Send ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 5), "FAIL\n");
    expectEndGivenBack();
}

// ---- The service password ------------------------------------------------------------------

TEST_F(ShellCoreTest, LevelsAboveOneNeedTheServicePassword) {
    const std::string secret = "Qv7wPm3xRt9kLs2";
    const std::string refused = "Service password not accepted: access level 1 (testgear) granted.\n";
    const std::string prompt = "Service password: ";
    struct Case {
        const char* name;
        bool set;
        int requested;
        std::string typed;
        int granted;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"right", true, 4, secret + "\n", 4, prompt + "\nAccess level 4 (engineer) granted.\n"},
        {"right with CR", true, 2, secret + "\r", 2, prompt + "\nAccess level 2 (authservice) granted.\n"},
        {"wrong then right", true, 3, "nope\n" + secret + "\n", 3,
         prompt + "\nWrong password.\n" + prompt + "\nAccess level 3 (servicing) granted.\n"},
        {"wrong three times", true, 4, "a\nb\n" + secret + "x\n" + secret + "\n", 1,
         prompt + "\nWrong password.\n" + prompt + "\nWrong password.\n" + prompt + "\n" + refused},
        {"backspace", true, 4, secret + "Z\x7f\n", 4, prompt + "\nAccess level 4 (engineer) granted.\n"},
        {"backspace BS", true, 4, "X\b" + secret + "\n", 4, prompt + "\nAccess level 4 (engineer) granted.\n"},
        {"prefix", true, 4, secret.substr(0, 14) + "\n" + secret.substr(0, 14) + "\n" + secret.substr(0, 1) + "\n", 1,
         prompt + "\nWrong password.\n" + prompt + "\nWrong password.\n" + prompt + "\n" + refused},
        // A bare Enter is no try: the password is asked for again.
        {"bare Enters", true, 4, "\n\n\n\n" + secret + "\n", 4,
         prompt + "\n" + prompt + "\n" + prompt + "\n" + prompt + "\n" + prompt +
             "\nAccess level 4 (engineer) granted.\n"},
        {"bare Enters between wrong ones", true, 3, "a\n\nb\n\n" + secret + "\n", 3,
         prompt + "\nWrong password.\n" + prompt + "\n" + prompt + "\nWrong password.\n" + prompt + "\n" + prompt +
             "\nAccess level 3 (servicing) granted.\n"},
        {"bare Enters to the end of input", true, 4, "\n\n\n", 1,
         prompt + "\n" + prompt + "\n" + prompt + "\n" + prompt + "\n" + refused},
        {"cancelled", true, 4, secret.substr(0, 5) + "\x03" + secret + "\n", 4,
         prompt + "\nWrong password.\n" + prompt + "\nAccess level 4 (engineer) granted.\n"},
        {"long input", true, 4, std::string(100000, 'a') + "\n" + secret + "\n", 4,
         prompt + "\nWrong password.\n" + prompt + "\nAccess level 4 (engineer) granted.\n"},
        {"end of input", true, 4, "nope\n", 1, prompt + "\nWrong password.\n" + prompt + "\n" + refused},
        {"none set", false, 4, secret + "\n", 1,
         "No service password is set on this instrument: access level 1 (testgear) granted.\n"},
        {"level 1 asks nothing", true, 1, "", 1, ""},
        {"level 0 asks nothing", true, 0, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on an instrument that has counted no wrong password yet.
        vfs::unlink(moxshell::kPasswordGuardFile);
        if (c.set) {
            ::setenv("MOX_SHELL_PASSWORD", secret.c_str(), 1);
        } else {
            ::unsetenv("MOX_SHELL_PASSWORD");
        }
        auto input = typeIn(c.typed);
        moxshell::setAccessLevel(0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(moxshell::grantAccessLevel(c.requested), c.granted);
        std::fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(moxshell::getAccessLevel(), c.granted);
        if (std::string(c.name) == "none set") {
            // The settings name the missing setting first, with the file.
            const std::string named = "instrument.conf: shell_password is not set\n";
            const size_t at = out.find(named);
            ASSERT_NE(at, std::string::npos) << out;
            EXPECT_EQ(out.rfind("settings: ", 0), 0u) << out;
            out.erase(0, at + named.size());
        }
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(out.find(secret), std::string::npos) << "the password was shown";
        if (std::string(c.name) == "none set") {
            EXPECT_EQ(input->consumed(), 0u) << "nothing read when no password is set";
        }
        posixfd::close(0);
    }
    EXPECT_EQ(target->server().consoleLog().find(secret), std::string::npos);
}

// The service password's count of wrong tries on the flash of a provisioned
// instrument that has counted none yet; one session asks for level 4.
class ServicePasswordGuard : public ShellCoreTest {
protected:
    void SetUp() override {
        ShellCoreTest::SetUp();
        // The user-data partition of a provisioned instrument.
        std::filesystem::create_directories(target->root() + "/data0");
        vfs::useBootMounts();
        vfs::unlink(moxshell::kPasswordGuardFile);
        ::setenv("MOX_SHELL_PASSWORD", secret.c_str(), 1);
    }
    // What the session printed, `typed` at the console; it grants `granted`.
    std::string session(const std::string& typed, int granted) {
        typeIn(typed);
        moxshell::setAccessLevel(0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(moxshell::grantAccessLevel(4), granted);
        std::fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        posixfd::close(0);
        return out;
    }
    std::string kept() const {
        return testsupport::readAll(target->root() + "/data0/configuration/shell_password.tries");
    }
    const std::string secret = "Qv7wPm3xRt9kLs2";
    const std::string prompt = "Service password: ";
};

TEST_F(ServicePasswordGuard, WrongPasswordsCountForTheInstrumentNotTheSession) {
    // Three wrong tries in one session: level 1, and the count is kept.
    session("a\nb\nc\n", 1);
    // A reconnect gives no fresh tries: the wait the third one set comes
    // first, and each further wrong password doubles it.
    EXPECT_EQ(session("d\n" + secret + "\n", 4), "Too many wrong passwords: the next try in 5 s.\n" + prompt +
                                                     "\nWrong password.\n" +
                                                     "Too many wrong passwords: the next try in 10 s.\n" + prompt +
                                                     "\nAccess level 4 (engineer) granted.\n");
    // The right password ended the count: the next session asks at once.
    EXPECT_EQ(session(secret + "\n", 4), prompt + "\nAccess level 4 (engineer) granted.\n");
    // Kept on the instrument's flash, so a restart of the shell (or of the
    // target) finds the count as it was left.
    session("e\nf\ng\n", 1);
    EXPECT_EQ(kept(), "3 5\n") << "the count and what remains of the wait";
}

// Bare Enters are no wrong passwords: nothing is counted, so they neither
// use up the session's tries nor make a later session wait.
TEST_F(ServicePasswordGuard, BareEntersCountNothing) {
    EXPECT_EQ(session("\n\n\n\n", 1), prompt + "\n" + prompt + "\n" + prompt + "\n" + prompt + "\n" + prompt + "\n" +
                                          "Service password not accepted: access level 1 (testgear) granted.\n");
    EXPECT_EQ(kept(), "") << "counted";
    EXPECT_EQ(session(secret + "\n", 4), prompt + "\nAccess level 4 (engineer) granted.\n");
}

// The wait runs on the time since power-up: setting the clock a year ahead
// (as `rtc -s` does, and the test-gear level may) does not end it. The file
// keeps what remains of it, as set and as it is sat out.
TEST_F(ServicePasswordGuard, TheWaitIsNotShortenedBySettingTheClock) {
    auto seconds = [] {
        Time t{0, 0};
        GetClockTime(AddressSpaceClock, &t);
        return TimeToNanoseconds(t) / 1000000000.0;
    };
    // Six wrong passwords in two sessions: the next try waits 40 s.
    session("a\nb\nc\n", 1);
    EXPECT_EQ(kept(), "3 5\n");
    session("d\ne\nf\n", 1);
    EXPECT_EQ(kept(), "6 40\n");
    Time now{0, 0};
    ASSERT_EQ(GetClockTime(PrimaryClock, &now), Success);
    ASSERT_EQ(StepClockTo(PrimaryClock, now.Seconds + 366 * 86400), Success);
    const double before = seconds();
    EXPECT_EQ(session(secret + "\n", 4),
              "Too many wrong passwords: the next try in 40 s.\n" + prompt + "\nAccess level 4 (engineer) granted.\n");
    EXPECT_GE(seconds() - before, 40.0);
    EXPECT_EQ(kept(), "0 0\n");
}

// ---- What the test-gear level may not change -----------------------------------------------

// A provisioned instrument's user-data partition with the count of wrong
// service passwords and the user database, the shell's hooks installed.
class ProtectedFiles : public ShellCoreTest {
protected:
    void SetUp() override {
        ShellCoreTest::SetUp();
        startServer();
        moxshell::installShellHooks();
        config = target->root() + "/data0/configuration";
        std::filesystem::create_directories(config);
        vfs::useBootMounts();
        put(config + "/shell_password.tries", "3 5\n");
        put(config + "/user.db", "the users");
        put(target->root() + "/data0/other.db", "another file");
        put(target->root() + "/data0/user.db", "a user database from elsewhere");
    }
    void TearDown() override {
        shellfw::setCurrentDirectory("/");
        shellfw::setShellHooks(shellfw::ShellHooks{});
        ShellCoreTest::TearDown();
    }
    static void put(const std::string& path, const std::string& text) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // The folder's files and their contents, and what else /data0 holds.
    std::string state() const {
        std::string s;
        for (const auto& e : std::filesystem::recursive_directory_iterator(target->root() + "/data0")) {
            s += e.path().string().substr(target->root().size()) + (e.is_directory() ? "/" : "");
            if (e.is_regular_file()) s += "=" + testsupport::readAll(e.path().string());
            s += std::to_string(static_cast<unsigned>(e.status().permissions())) + "\n";
        }
        std::vector<std::string> lines;
        std::istringstream in(s);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        std::sort(lines.begin(), lines.end());
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }
    std::string config;
};

// At the test-gear level no file command and no transfer removes, replaces,
// truncates, renames or changes the mode of the count of wrong passwords or
// the user database, nor of a folder that holds them, by whatever name:
// each is refused with a line that says why, and nothing changes. (Removed,
// the next start would give three fresh tries, or a default supervisor
// without a PIN.)
TEST_F(ProtectedFiles, TheTestGearLevelCannotUndoTheCountOrTheUsers) {
    const std::string tries =
        "the service password's count of wrong tries cannot be changed at access level 1 "
        "(testgear)\n";
    const std::string users = "the user database cannot be changed at access level 1 (testgear)\n";
    const std::string holds =
        "holds the service password's count of wrong tries, which cannot be changed at access "
        "level 1 (testgear)\n";
    struct Case {
        const char* line;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"rm /data0/configuration/shell_password.tries", "rm: /data0/configuration/shell_password.tries: " + tries},
        {"rm /data0/configuration/user.db", "rm: /data0/configuration/user.db: " + users},
        {"rm //data0/./configuration/../configuration/user.db", "rm: /data0/configuration/user.db: " + users},
        {"rm configuration/user.db", "rm: /data0/configuration/user.db: " + users},  // from /data0
        {"rmdir /data0/configuration", "rmdir: /data0/configuration: " + holds},
        {"mv /data0/configuration/shell_password.tries /data0/t",
         "mv: /data0/configuration/shell_password.tries: " + tries},
        {"mv /data0/configuration /data0/moved", "mv: /data0/configuration: " + holds},
        {"mv /data0 /moved", "mv: /data0: " + holds},
        {"mv /data0/other.db /data0/configuration/user.db", "mv: /data0/configuration/user.db: " + users},
        {"mv /data0/user.db /data0/configuration", "mv: /data0/configuration/user.db: " + users},
        {"cp /data0/other.db /data0/configuration/shell_password.tries",
         "cp: /data0/configuration/shell_password.tries: " + tries},
        {"cp /data0/user.db /data0/configuration", "cp: /data0/configuration/user.db: " + users},
        {"cp /data0/other.db /data0/configuration/user.db-journal",
         "cp: /data0/configuration/user.db-journal: the user database's journal cannot be changed at access level 1 "
         "(testgear)\n"},
        {"truncate /data0/configuration/user.db 0", "truncate: /data0/configuration/user.db: " + users},
        {"chmod 0 /data0/configuration/shell_password.tries",
         "chmod: /data0/configuration/shell_password.tries: " + tries},
        {"chmod 0 /data0/configuration", "chmod: /data0/configuration: " + holds},
        {"mkdir /data0/configuration/user.db-journal",
         "mkdir: /data0/configuration/user.db-journal: the user database's journal cannot be changed at access "
         "level 1 (testgear)\n"},
        {"touch /data0/configuration/user.db-wal",
         "touch: /data0/configuration/user.db-wal: the user database's log cannot be changed at access level 1 "
         "(testgear)\n"},
        {"xmodem -d 1 -r /data0/configuration/user.db", "xmodem: /data0/configuration/user.db: " + users},
    };
    const std::string before = state();
    moxshell::setAccessLevel(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        shellfw::setCurrentDirectory("/data0");
        const int noticesBefore = notices();
        Ran r = run(c.line);
        EXPECT_NE(r.result, 0);
        std::string out = r.out;
        // The transfer's lines end in CR LF.
        for (size_t at; (at = out.find("\r\n")) != std::string::npos;) out.erase(at, 1);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(state(), before);
        EXPECT_EQ(notices(), noticesBefore + 1) << "a refused command is still a command";
    }
    // Beside them the level keeps its file commands.
    EXPECT_EQ(run("cp /data0/other.db /data0/configuration/other.db").out, "");
    EXPECT_EQ(run("mv /data0/configuration/other.db /data0/configuration/kept.db").out, "");
    EXPECT_EQ(run("rm /data0/configuration/kept.db").out, "");
    EXPECT_EQ(run("rm /data0/user.db").out, "");
    EXPECT_EQ(testsupport::readAll(config + "/user.db"), "the users");
    // Above it, the password given, they are the engineer's to change.
    moxshell::setAccessLevel(2);
    EXPECT_EQ(run("rm /data0/configuration/shell_password.tries").out, "");
    EXPECT_FALSE(std::filesystem::exists(config + "/shell_password.tries"));
    EXPECT_EQ(run("mv /data0/configuration/user.db /data0/configuration/user.old").out, "");
    EXPECT_EQ(testsupport::readAll(config + "/user.old"), "the users");
}

// Nor does any command read them at that level: a copy of the user
// database gives up its PINs (four digits under a known salt) in moments.
// cat, cp from it, md5 and both transfers' sending are refused with a line
// that says why, under every name the file has, and nothing is read or
// made; the level still lists the folder, and above it they read as before.
TEST_F(ProtectedFiles, TheTestGearLevelCannotReadTheUsersOrTheCount) {
    std::filesystem::create_symlink(config + "/user.db", target->root() + "/data0/users.link");
    const std::string users = "the user database cannot be read at access level 1 (testgear)\n";
    const std::string tries =
        "the service password's count of wrong tries cannot be read at access level 1 (testgear)\n";
    struct Case {
        const char* line;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"cp /data0/configuration/user.db /data0/ucopy", "cp: /data0/configuration/user.db: " + users},
        {"cp configuration/user.db /data0", "cp: /data0/configuration/user.db: " + users},  // from /data0
        {"cp //data0/./configuration/../configuration//user.db /data0/ucopy",
         "cp: /data0/configuration/user.db: " + users},
        {"cp /data0/users.link /data0/ucopy", "cp: /data0/users.link: " + users},
        {"cat /data0/configuration/user.db", "cat: /data0/configuration/user.db: " + users},
        {"cat /data0/other.db configuration/../configuration/user.db",
         "another filecat: /data0/configuration/user.db: " + users},
        {"cat /data0/configuration/shell_password.tries", "cat: /data0/configuration/shell_password.tries: " + tries},
        {"cat /data0/configuration/user.db-journal",
         "cat: /data0/configuration/user.db-journal: the user database's journal cannot be read at access level 1 "
         "(testgear)\n"},
        {"md5 configuration/user.db", "md5: /data0/configuration/user.db: " + users},
        {"md5 /data0/users.link", "md5: /data0/users.link: " + users},
        {"xmodem -s /data0/configuration/user.db", "xmodem: /data0/configuration/user.db: " + users},
        {"xmodem -s configuration//user.db", "xmodem: /data0/configuration//user.db: " + users},
        {"ymodem -s /data0/other.db ../data0/configuration/user.db",
         "ymodem: /data0/../data0/configuration/user.db: " + users},
    };
    const std::string before = state();
    moxshell::setAccessLevel(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        shellfw::setCurrentDirectory("/data0");
        const int noticesBefore = notices();
        Ran r = run(c.line);
        EXPECT_NE(r.result, 0);
        std::string out = r.out;
        for (size_t at; (at = out.find("\r\n")) != std::string::npos;) out.erase(at, 1);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(state(), before);
        EXPECT_EQ(notices(), noticesBefore + 1);
    }
    // The level reads everything else and lists the folder.
    shellfw::setCurrentDirectory("/");
    EXPECT_EQ(run("cat /data0/other.db").out, "another file");
    EXPECT_NE(run("ls /data0/configuration").out.find("user.db\n"), std::string::npos);
    EXPECT_EQ(run("ls /data0/configuration/user.db").out, "/data0/configuration/user.db\n");
    EXPECT_EQ(run("cp /data0/other.db /data0/ocopy").out, "");
    EXPECT_EQ(testsupport::readAll(target->root() + "/data0/ocopy"), "another file");
    // Above it they are the engineer's to read.
    moxshell::setAccessLevel(2);
    EXPECT_EQ(run("cat /data0/configuration/user.db").out, "the users");
    EXPECT_EQ(run("cp /data0/configuration/user.db /data0/ucopy").out, "");
    EXPECT_EQ(testsupport::readAll(target->root() + "/data0/ucopy"), "the users");
}

TEST_F(ShellCoreTest, TheSessionAsksForThePasswordBeforeTheLoop) {
    startServer();
    ::setenv("MOX_SHELL_PASSWORD", "s3cret-pass", 1);
    std::string args[] = {"moxshell", "-iodev", "SerialDev3", "-level", "4"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(), nullptr};
    ASSERT_EQ(moxshell::checkShellArguments(5, argv), 0);
    EXPECT_EQ(moxshell::getAccessLevel(), 1) << "nothing above 1 before the password";
    typeIn("wrong\nwrong\nwrong\n");
    ASSERT_NO_FATAL_FAILURE(typeIntoLoop("sutoroot\nquit\n"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(moxshell::runShellSession(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    ::close(loopInput);
    EXPECT_NE(out.find("Service password not accepted: access level 1 (testgear) granted.\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("testgear@moxshell.3> "), std::string::npos) << out;
    EXPECT_NE(out.find("sutoroot: Command not found.\n"), std::string::npos) << out;
    EXPECT_EQ(moxshell::getAccessLevel(), 1);
    shellfw::setShellHooks(shellfw::ShellHooks{});
}

TEST(ServicePasswordSetting, ProvisioningMakesOneForEachInstrument) {
    std::vector<std::string> made;
    for (int i = 0; i < 2; i++) {
        const std::string root = testsupport::makeScratchDir("moxshellcore");
        std::string out;
        ASSERT_EQ(testsupport::runCommand(testsupport::binDir() + "/moxsim provision --root " + root + "/i", &out), 0)
            << out;
        const std::string conf = testsupport::readAll(root + "/i/instrument.conf");
        const size_t at = conf.find("\nshell_password = ");
        ASSERT_NE(at, std::string::npos) << conf;
        const size_t from = at + std::strlen("\nshell_password = ");
        const std::string value = conf.substr(from, conf.find('\n', from) - from);
        EXPECT_EQ(value.size(), 15u) << value;
        EXPECT_EQ(out.find(value), std::string::npos) << "provisioning showed the password";
        made.push_back(value);
        testsupport::runCommand("rm -rf " + root, &out);
    }
    EXPECT_NE(made[0], made[1]);
}

// ---- Reboot -------------------------------------------------------------------------------------

TEST_F(ShellCoreTest, RebootWorksFromLevelOneOnly) {
    moxshell::installShellHooks();
    ASSERT_EQ(shellfw::shellHooks().reboot, moxshell::rebootShell);
    moxshell::setAccessLevel(0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(shellfw::shellHooks().reboot(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "reboot: Command not found.\n");
    Ran r = run("reboot");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out, "reboot: Command not found.\n");
    EXPECT_EQ(target->server().consoleLog().find("target reset"), std::string::npos);
    moxshell::setAccessLevel(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(shellfw::shellHooks().reboot(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Rebooting...\n");
    EXPECT_NE(target->server().consoleLog().find("target reset: reboot from the service shell (access level 1)"),
              std::string::npos)
        << target->server().consoleLog();
    shellfw::setShellHooks(shellfw::ShellHooks{});
}

}  // namespace
