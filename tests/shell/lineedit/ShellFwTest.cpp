// The shell framework's loop with stand-in hooks over the console line
// reader, the stock commands on an instrument root, and the I/O filter.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/shellfw/Shell.h"
#include "platform/vfs/Vfs.h"
#include "shell/lineedit/IoFilter.h"
#include "shell/lineedit/LineEditor.h"
#include "tests/shell/lineedit/Console.h"

namespace {

using shelltest::Console;

struct Calls {
    int built = 0;
    int prompts = 0;
    int helps = 0;
    std::vector<std::vector<std::string>> dispatched;
    int consoleIn = -1;
};
// The hooks capture nothing, so this global is how they report to the test and how the test hands
// them the console's descriptor.
Calls calls;

const shellfw::ShellHooks standIns = [] {
    shellfw::ShellHooks h;
    h.buildShellPrompt = [](void*) {
        calls.built++;
        // The editor needs the same text that printShellPrompt prints, because it counts the
        // prompt's width and repeats it on a redraw.
        moxshell::setEditorPrompt("p> ");
        return 1;
    };
    h.printShellPrompt = [] {
        calls.prompts++;
        std::printf("p> ");
        return 0;
    };
    h.printCommandHelp = [] {
        calls.helps++;
        std::printf("HELP\n");
    };
    h.dispatchCommand = [](int argc, char** argv) {
        // Copied into strings because the tests look at the words after the loop has returned,
        // when argv can no longer be relied on.
        calls.dispatched.emplace_back(argv, argv + argc);
        std::printf("ran %s\n", argv[0]);
        return 0;
    };
    // Reads consoleIn when the loop opens its input, so it must be set before the loop starts.
    h.openLineInput = [] { return moxshell::openConsoleLineInput(calls.consoleIn, 1); };
    return h;
}();

// Runs "shell" with `args` on a console holding `input`; its output.
std::string runLoop(std::vector<std::string> args, const std::string& input, int* result = nullptr) {
    // Comes before consoleIn is set: clearing the record afterwards would put the descriptor back
    // to -1.
    calls = Calls{};
    Console console(input);
    calls.consoleIn = console.in;
    shellfw::setShellHooks(standIns);
    std::vector<char*> argv;
    // The pointers lead into `args`, which this function owns, so the words stay writable and
    // alive through the loop. No null pointer is added; the count alone ends this list.
    for (auto& a : args) argv.push_back(&a[0]);
    console.captureStdout();
    int rc = shellfw::runShellLoop(static_cast<int>(argv.size()), argv.data());
    // Flushes what is still buffered into the console's file and puts standard output back, so
    // that later test messages are not captured.
    console.restoreStdout();
    if (result != nullptr) *result = rc;
    return console.output();
}

TEST(ShellLoop, TreatsItsBuiltInWordsAndDispatchesTheRest) {
    int rc = -1;
    std::string out = runLoop({"shell", "bogus", "echo"},
                              "help\n"
                              "foo a \"b c\"\n"
                              "echo \"open\n"
                              "\n"
                              "reboot\n"
                              "history\n"
                              "echooff\n"
                              "bar\n"
                              "echoon\n"
                              "quit now\n"
                              "never\n",
                              &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(calls.built, 1);
    // help, foo, the unterminated echo, the blank line, reboot, history, echooff, bar, echoon and
    // quit make ten: blank and refused lines get a prompt too.
    EXPECT_EQ(calls.prompts, 10);  // one before each line read, up to quit
    EXPECT_EQ(calls.helps, 1);
    // Only foo and bar reach the hook. The loop handles its own words itself and drops the line
    // whose quote is left open.
    ASSERT_EQ(calls.dispatched.size(), 2u);
    EXPECT_EQ(calls.dispatched[0], (std::vector<std::string>{"foo", "a", "b c"}));
    EXPECT_EQ(calls.dispatched[1], (std::vector<std::string>{"bar"}));
    // A bad argument is reported but does not stop the loop, and the "echo" after it still takes
    // effect. The width selection is written between the complaint and the first prompt.
    const std::string start = "Unrecognized argument: bogus\n\x1b[?3lp> ";
    EXPECT_EQ(out.substr(0, start.size()), start);
    EXPECT_NE(out.find(shellfw::ShellParseFailureLine), std::string::npos);
    EXPECT_NE(out.find("reboot: not available on this target\n"), std::string::npos);
    // The blank line gets no number, while the line that failed to parse does. "history" lists
    // itself, so a line is stored before it is carried out.
    EXPECT_NE(out.find("    1  help\n    2  foo a \"b c\"\n    3  echo \"open\n    4  reboot\n    5  history\n"),
              std::string::npos);
    // Echo off: "bar" and "echoon" are not shown, the output of bar is.
    EXPECT_NE(out.find("p> ran bar\n"), std::string::npos);
    // The first prompt belongs to "echoon", which was typed while echo was still off; the second
    // is followed by its line again. The extra word after quit does not keep the loop from ending.
    EXPECT_NE(out.find("p> p> quit now\n"), std::string::npos);
    EXPECT_EQ(out.find("never"), std::string::npos);
}

TEST(ShellLoop, EndsAtTheEndOfTheInputAndRefusesTooManyWords) {
    std::string many = "cmd";
    // Makes 201 words with "cmd", well over the limit of 128.
    for (int i = 0; i < 200; i++) many += " w";
    int rc = -1;
    std::string out = runLoop({"shell"}, many + "\nexit\n", &rc);
    EXPECT_EQ(rc, 0);
    // The refused line must not reach the hook even in part, and the loop goes on to read "exit".
    EXPECT_TRUE(calls.dispatched.empty());
    EXPECT_NE(out.find("Parse error: too many words (at most 128)\n"), std::string::npos);
    EXPECT_EQ(out.find(" w w"), std::string::npos);  // echo is off without "echo"

    runLoop({"shell"}, "one\ntwo", &rc);  // the last line never ends
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(calls.dispatched.size(), 1u);
    // The second prompt was printed before the read that met the end of the input; "two" was never
    // completed and so is not dispatched.
    EXPECT_EQ(calls.prompts, 2);

    shellfw::setShellHooks(shellfw::ShellHooks{});
    Console console("");
    // Not restored by hand: the Console's destructor puts standard output back when the test ends.
    console.captureStdout();
    char name[] = "shell";
    char* argv[] = {name, nullptr};
    // With no hooks installed the loop ends with 1 instead of 0.
    EXPECT_EQ(shellfw::runShellLoop(1, argv), 1);
}

// ---- Stock commands ----------------------------------------------------

class StockCommands : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be an array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/shellfw-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        setenv("MOX_ROOT", root_.c_str(), 1);
        // Done after MOX_ROOT is set, so that nothing the file layer holds from an earlier root is
        // carried into this test.
        vfs::reset();
        // The shell keeps its own current directory for the whole process; without this a `cd` in
        // one test would move the relative paths of the next.
        shellfw::setCurrentDirectory("/");
    }
    void TearDown() override {
        vfs::reset();
        unsetenv("MOX_ROOT");
        std::string command = "rm -rf " + root_;
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    // Runs one stock command; its result, its output in *out.
    int run(std::vector<std::string> words, std::string* out) {
        shellfw::ShellCommandHandler handler = shellfw::stockCommand(words[0].c_str());
        EXPECT_NE(handler, nullptr) << words[0];
        // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a
        // value, so a missing handler has to be caught here before the call.
        if (handler == nullptr) return -99;
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(&w[0]);
        // Ends the list as a program's argv ends; the count passed to the handler comes from
        // `words` and leaves it out.
        argv.push_back(nullptr);
        // A new console for each command, so *out holds the output of this one alone.
        Console console("");
        console.captureStdout();
        int rc = handler(static_cast<int>(words.size()), argv.data());
        console.restoreStdout();
        *out = console.output();
        return rc;
    }
    std::string root_;
};

TEST_F(StockCommands, TableHoldsTheFiftyOneNamesInOrder) {
    std::vector<std::string> names;
    // The table has no count of its own; an entry with a null name ends it.
    for (const shellfw::StockCommand* c = shellfw::stockCommands(); c->name != nullptr; c++) names.push_back(c->name);
    ASSERT_EQ(names.size(), 51u);
    EXPECT_EQ(names.front(), "ftp");
    EXPECT_EQ(names[40], "shell");
    EXPECT_EQ(names.back(), "pci");
    // Names must match in full: the table has ".setargs" with its dot, and the bare word finds
    // nothing.
    EXPECT_EQ(shellfw::stockCommand("setargs"), nullptr);
    EXPECT_NE(shellfw::stockCommand(".setargs"), nullptr);
    int result = 0;
    // With no words and a null argv there is nothing to look up, and a nonzero answer says so.
    EXPECT_NE(shellfw::debugCommandProvider()->dispatch(0, nullptr, &result), 0);
}

TEST_F(StockCommands, WorkOnFilesBelowTheRoot) {
    std::string out;
    EXPECT_EQ(run({"mkdir", "work"}, &out), 0);
    EXPECT_EQ(run({"cd", "work"}, &out), 0);
    EXPECT_EQ(run({"pwd"}, &out), 0);
    EXPECT_EQ(out, "/work\n");
    // Written through the host's path, which shows that the shell's /work is work below root_. The
    // temporary stream closes at the end of the statement, so the bytes are in the file before
    // `cp` reads it.
    std::ofstream(root_ + "/work/a.txt") << "hello\n";
    EXPECT_EQ(run({"cp", "a.txt", "b.txt"}, &out), 0);
    EXPECT_EQ(run({"cat", "b.txt"}, &out), 0);
    EXPECT_EQ(out, "hello\n");
    EXPECT_EQ(run({"touch", "c"}, &out), 0);
    EXPECT_EQ(run({"mv", "c", "d"}, &out), 0);
    EXPECT_EQ(run({"ls", "-l"}, &out), 0);
    // "hello\n" is 6 bytes, set right in a column ten wide; d is the empty file that `touch` made
    // under the name c.
    EXPECT_NE(out.find("         6  a.txt\n"), std::string::npos);
    EXPECT_NE(out.find("b.txt\n"), std::string::npos);
    EXPECT_NE(out.find("         0  d\n"), std::string::npos);
    EXPECT_EQ(run({"rm", "a.txt", "d"}, &out), 0);
    EXPECT_EQ(run({"cd", ".."}, &out), 0);
    EXPECT_EQ(run({"ls", "work"}, &out), 0);
    EXPECT_EQ(out, "b.txt\n");
    EXPECT_EQ(run({"echo", "a", "b"}, &out), 0);
    EXPECT_EQ(out, "a b\n");
}

TEST_F(StockCommands, RefuseBadPathsAndWhatThisTargetLacks) {
    struct Case {
        std::vector<std::string> words;
        std::string output;
    };
    // The messages repeat the path as it was typed. Climbing above the root is refused as an
    // invalid path before any file is looked for, and "9x" is not an octal mode, so chmod prints
    // its usage.
    const Case cases[] = {
        {{"cat", "../../etc/passwd"}, "cat: ../../etc/passwd: invalid path\n"},
        {{"cd", "nowhere"}, "cd: nowhere: No such file or directory\n"},
        {{"rm", "nothing"}, "rm: nothing: No such file or directory\n"},
        {{"cp", "one"}, "Usage: cp <from> <to>\n"},
        {{"chmod", "9x", "f"}, "Usage: chmod <octal mode> <path>\n"},
        {{"mount", "msdos", "UsbKeyDevice:0", "/usbkey"}, "mount: /usbkey: Operation not permitted\n"},
        {{"run", "-filtered", "prog"}, "run: not available on this target\n"},
        {{"ftp", "host"}, "ftp: not available on this target\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_NE(run(c.words, &out), 0) << c.words[0];
        EXPECT_EQ(out, c.output) << c.words[0];
    }
    // The failed `cd nowhere` must leave the directory as it was.
    EXPECT_EQ(shellfw::currentDirectory(), "/");
}

// ---- I/O filter --------------------------------------------------------

int copyAll(FILE* from, FILE* to) {
    // An int, so that EOF stays distinct from every byte value.
    int c;
    while ((c = std::fgetc(from)) != EOF) {
        std::fputc(c, to);
        // Flushing at each line end passes a line on while the copy still runs. Otherwise it would
        // sit in the stream's buffer until the input ended, and a test that waits for "typed"
        // before any end of input would hang.
        if (c == '\n') std::fflush(to);
    }
    std::fflush(to);
    return 0;
}

std::string readUntilEnd(int fd) {
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

TEST(IoFilter, CopiesBothWaysAndEndsTheProgramsInputWithQuit) {
    int console[2];  // [0] the filter's console, [1] the terminal
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, console), 0);
    moxshell::IoFilter* filter = nullptr;
    int program = -1;
    ASSERT_EQ(moxshell::startIoFilter(&filter, &program, console[0], copyAll, copyAll), 0);
    ::close(console[0]);  // the filter holds its own copies
    // The test plays the program here: what it writes to this descriptor must come out at the
    // terminal.
    ASSERT_EQ(::write(program, "out\n", 4), 4);
    ASSERT_EQ(::write(console[1], "typed\n", 6), 6);
    ::shutdown(console[1], SHUT_WR);  // the terminal's input ends
    char buffer[16];
    ASSERT_EQ(::read(console[1], buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "out\n");
    ::shutdown(program, SHUT_WR);
    // Stops after 11 bytes, 6 for "typed\n" and 5 for "quit\n", so it need not wait for the
    // program's descriptor to reach its end.
    std::string fromConsole;
    while (fromConsole.size() < 11 && ::read(program, buffer, 1) == 1) fromConsole += buffer[0];
    // Nobody typed "quit": the filter adds it once the console's input has ended, so that the
    // program ends as well.
    EXPECT_EQ(fromConsole, "typed\nquit\n");
    EXPECT_EQ(moxshell::stopIoFilter(filter), 0);
    // The terminal sees the end only when every copy of console[0] is closed, so this read would
    // not return if the stopped filter still held one. It also shows that nothing but "out" was
    // sent.
    EXPECT_EQ(readUntilEnd(console[1]), "");
    ::close(console[1]);

    EXPECT_EQ(moxshell::startIoFilter(nullptr, &program, 0, copyAll, copyAll), shellfw::ShellNullArgument);
    EXPECT_EQ(moxshell::stopIoFilter(nullptr), shellfw::ShellNullArgument);
}

// The threads of this process named `name`.
int threadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // A thread may end between the listing and this open; the read then fails and it is not
        // counted.
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) count++;
    }
    return count;
}

// Stopped while the console's input goes on, the filter halts its input task
// too: none is left waiting for the console, to take what is typed next.
TEST(IoFilter, StoppingItEndsTheTaskThatWaitsForTheConsole) {
    int console[2];  // [0] the filter's console, [1] the terminal
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, console), 0);
    // The count after the stop is compared with this one, so a task left by something else would
    // not be blamed on this filter.
    const int before = threadsNamed("InTask");
    moxshell::IoFilter* filter = nullptr;
    int program = -1;
    // console[0] stays open in the test this time, because the last step reads from it directly.
    ASSERT_EQ(moxshell::startIoFilter(&filter, &program, console[0], copyAll, copyAll), 0);
    // What the program gets from the console before the stop.
    ASSERT_EQ(::write(console[1], "typed\n", 6), 6);
    char buffer[16];
    std::string got;
    while (got.size() < 6 && ::read(program, buffer, 1) == 1) got += buffer[0];
    // Having passed this line on, the input task has nothing left to copy and the terminal's side
    // is still open, so no end of input will wake it.
    EXPECT_EQ(got, "typed\n");
    // Must return although the console's input has not ended; waiting for the input task to finish
    // by itself would block here.
    EXPECT_EQ(moxshell::stopIoFilter(filter), 0);
    // (Left behind, it would take the next line: nothing more is read then.)
    ASSERT_EQ(threadsNamed("InTask"), before) << "the input task outlived the filter";
    EXPECT_EQ(threadsNamed("OutTask"), 0);
    // What is typed now stays for whoever reads the console next.
    ASSERT_EQ(::write(console[1], "after\n", 6), 6);
    // Read on the console's own descriptor: the whole line must still be there, with none of it
    // taken by the stopped filter.
    ASSERT_EQ(::read(console[0], buffer, 6), 6);
    EXPECT_EQ(std::string(buffer, 6), "after\n");
    ::close(console[0]);
    ::close(console[1]);
}

}  // namespace
