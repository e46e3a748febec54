// The table's "run": no program is loaded on this target, but "run
// -filtered" runs one of the shell's own commands with its console through
// the I/O filter, and the filter's tasks end with it: what is typed after the
// command is the shell's again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/shellfw/Shell.h"
#include "shell/core/ShellCore.h"
#include "shell/lineedit/LineEditor.h"
#include "shell/serialfd/PosixFd.h"
#include "tests/shell/ShellLine.h"
#include "tests/support/SimTarget.h"

namespace {

using shelltest::Ran;
using testsupport::SimTarget;

class RunCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("MOX_SHELL_PASSWORD");
        target = std::make_unique<SimTarget>();
        char* none[] = {nullptr};
        moxshell::parseShellArguments(0, none);
        moxshell::setAccessLevel(1);
        moxshell::installShellHooks();
        shellfw::ShellHooks hooks = shellfw::shellHooks();
        hooks.openLineInput = [] { return moxshell::openConsoleLineInput(0, 1); };
        shellfw::setShellHooks(hooks);
    }
    void TearDown() override {
        takeConsoleDown();
        if (terminalIn >= 0) posixfd::close(terminalIn);
        shellfw::setShellHooks(shellfw::ShellHooks{});
        target.reset();
    }

    // The shell's console as the serial console makes it: descriptors 0, 1
    // and 2 of the shell's own, the terminal at the other ends of two pipes.
    void setUpConsole() {
        int in[2], out[2];
        ASSERT_EQ(posixfd::pipe(in), 0);
        ASSERT_EQ(posixfd::pipe(out), 0);
        ASSERT_EQ(posixfd::dup2(in[0], 0), 0);
        ASSERT_EQ(posixfd::dup2(out[1], 1), 1);
        ASSERT_EQ(posixfd::dup2(out[1], 2), 2);
        posixfd::close(in[0]);
        posixfd::close(out[1]);
        terminalOut = in[1];
        terminalIn = out[0];
        ASSERT_TRUE(posixfd::useStandardStreams());
        consoleUp = true;
    }
    void type(const std::string& text) {
        ASSERT_EQ(posixfd::write(terminalOut, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Runs `line` through the dispatcher, on the console.
    int dispatch(const std::string& line) {
        std::vector<std::string> words = shelltest::splitWords(line);
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        int result = moxshell::dispatchCommand(static_cast<int>(words.size()), argv.data());
        std::fflush(stdout);
        return result;
    }
    // The first free descriptor number of the shell's own: the same again
    // once everything is closed, or a descriptor was left open.
    static int firstFree() {
        const int fd = posixfd::reserve();
        posixfd::release(fd);
        return fd;
    }
    // Everything the console showed, once the shell's side of it is closed.
    std::string shown() {
        takeConsoleDown();
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = posixfd::read(terminalIn, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }
    void takeConsoleDown() {
        if (!consoleUp) return;
        consoleUp = false;
        posixfd::restoreStandardStreams();
        for (int fd : {0, 1, 2}) {
            if (posixfd::isOurs(fd)) posixfd::close(fd);
        }
        if (terminalOut >= 0) posixfd::close(terminalOut);
        terminalOut = -1;
    }

    std::unique_ptr<SimTarget> target;
    int terminalOut = -1;  // what the terminal types
    int terminalIn = -1;   // what it shows
    bool consoleUp = false;
};

TEST_F(RunCommand, AProgramIsNotAvailableNorIsAnythingButTheShellsOwnCommands) {
    struct Case {
        const char* line;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"run", "run: not available on this target\n"},
        {"run /bin/moxmain", "run: not available on this target\n"},
        {"run -filtered", "Usage: run -filtered <command> [arguments]\n"},
        {"run -filtered /bin/moxmain", "run: /bin/moxmain: not available on this target\n"},
        // The engineering level's commands are not run for the test-gear level.
        {"run -filtered sutoroot", "run: sutoroot: not available on this target\n"},
    };
    moxshell::setAccessLevel(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Through the command table, as typed (the notice to the main application follows).
        Ran r = shelltest::runLine(moxshell::dispatchCommand, c.line);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    }
}

TEST_F(RunCommand, FilteredRunsANestedLoopThroughTheFilterAndGivesTheConsoleBack) {
    const int free = firstFree();
    ASSERT_NO_FATAL_FAILURE(setUpConsole());
    // The nested loop reads these through the filter; its "quit" ends it.
    ASSERT_NO_FATAL_FAILURE(type("echo through the filter\nquit\n"));
    EXPECT_EQ(dispatch("run -filtered shell"), 0);
    // Typed now: the shell's own input, not taken by a task the filter left behind.
    ASSERT_NO_FATAL_FAILURE(type("after\n"));
    char buffer[16] = {};
    EXPECT_EQ(posixfd::readTimed(0, buffer, sizeof buffer - 1, 2000), 6);
    EXPECT_EQ(std::string(buffer), "after\n");
    const std::string out = shown();
    EXPECT_NE(out.find("testgear@moxshell.3> "), std::string::npos) << out;
    EXPECT_NE(out.find("through the filter\n"), std::string::npos) << out;
    posixfd::close(terminalIn);
    terminalIn = -1;
    EXPECT_EQ(firstFree(), free) << "the filter left a descriptor open";
}

TEST_F(RunCommand, TheConsolesEndEndsTheFilteredLoopWithQuit) {
    ASSERT_NO_FATAL_FAILURE(setUpConsole());
    ASSERT_NO_FATAL_FAILURE(type("echo last words\n"));
    // The terminal goes: the filter tells the nested loop "quit".
    posixfd::close(terminalOut);
    terminalOut = -1;
    EXPECT_EQ(dispatch("run -filtered shell"), 0);
    const std::string out = shown();
    EXPECT_NE(out.find("last words\n"), std::string::npos) << out;
}

}  // namespace
