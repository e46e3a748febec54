// The service shell of a booted instrument as a technician reaches it: a
// terminal program (picocom) on the serial port's pseudo-terminal, run inside
// a tmux session of its own so that keys can be sent and the screen read
// back; and a direct line on the same pseudo-terminal for the file transfer
// programs of lrzsz (sx, rx, sb, rb), which take the line as their standard
// input and output.
//
// The target runs in interactive virtual time unless a case sets another
// time (ShellInstrument::setTime): it stands still until typed bytes
// arrive. Every wait here polls for output with a bound on host time; none
// sleeps to let target time pass.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace shellsystem {

struct Outcome {
    int status = -1;
    std::string out, err;
};

// The shell program beside moxsim in the build's bin folder.
std::string shellProgramPath();
bool shellProgramBuilt();

// The same check as a GTEST_SKIP for the cases that need the shell.
#define SKIP_WITHOUT_SHELL_PROGRAM()                                                                         \
    do {                                                                                                     \
        if (!::shellsystem::shellProgramBuilt()) {                                                           \
            GTEST_SKIP() << "moxshell_as is not built beside moxsim: " << ::shellsystem::shellProgramPath(); \
        }                                                                                                    \
    } while (0)

// A provisioned instrument booted by moxsim in a fresh folder under /tmp.
class ShellInstrument {
public:
    explicit ShellInstrument(const std::string& model = "Ambrel");
    // Stops the target when it runs; removes the folder when the test passed.
    ~ShellInstrument();
    ShellInstrument(const ShellInstrument&) = delete;
    ShellInstrument& operator=(const ShellInstrument&) = delete;

    const std::string& root() const { return root_; }
    // The service password (instrument.conf's shell_password).
    const std::string& password() const { return password_; }

    // moxsim boot in the time set (--virtual-time unless told) with `extra`
    // words after it (each one argument, e.g. "--program",
    // "main=/path/moxmain"); output to log().
    void boot(const std::vector<std::string>& extra = {});
    // The boot's time words for the next boot: {"--scale", "10"} for real time
    // ten times as fast, {"--virtual-time"} (the default).
    void setTime(std::vector<std::string> words) { time_ = std::move(words); }
    // The boot with moxmain and the shell given this argument list (the
    // shell's argv[0] is its path, as moxsim passes it).
    void bootShellWith(const std::string& shellArgs);
    // moxmain through a first start to its home page: the language confirmed,
    // the date form taken as it stands, the warning confirmed (the start-up
    // complete: its mains and relay checks done, the power-down controller
    // watching the supply), and its remote test server answering (the
    // shell's notice after each command and its test command go there),
    // checked with a notice of our own.
    ::testing::AssertionResult bringMainHome();
    // moxsim stop and the boot's exit status (-1 when it did not exit).
    int stop();
    bool running() const { return pid_ > 0; }

    // moxsim ARGS --root ROOT (ARGS go through the host shell).
    Outcome moxsim(const std::string& args) const;
    // A moxsim command that must succeed (retried while the target starts).
    std::string command(const std::string& args) const;
    // The board as moxsim board shows it, and one of its lines by its start
    // ("relays on:", "dac:", "mux channel:"); "" when missing.
    std::string board() const;
    std::string boardLine(const std::string& prefix) const;
    // The pseudo-terminal of the serial port (waits until moxsim serial answers).
    std::string serialPath() const;
    std::string log() const;
    // The host path of a target path ("/data0/f.bin" -> ROOT/data0/f.bin).
    std::string hostPath(const std::string& targetPath) const { return root_ + targetPath; }

private:
    std::string root_;
    std::string password_;
    std::vector<std::string> time_ = {"--virtual-time"};
    pid_t pid_ = -1;
    size_t formKeysGiven_ = 0;  // keys bringMainHome gave the first start's forms
};

// picocom on a pseudo-terminal inside a tmux server of its own (fixed size).
class TerminalSession {
public:
    // `scratch`: a folder for the session's socket-free files (logs).
    TerminalSession(const std::string& ptyPath, const std::string& scratch);
    // tmux kill-server on its own socket.
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Types the text literally (tmux send-keys -l).
    void type(const std::string& text);
    // One key by its tmux name: Enter, Up, Down, Left, Right, BSpace, C-a, C-e, C-k, C-c...
    void key(const std::string& name);
    // Types the line and Enter.
    void line(const std::string& text) {
        type(text);
        key("Enter");
    }

    // Waits until `text` shows on the screen after what earlier waits have
    // already taken; on success the mark moves past it. On failure after
    // `wallMs` of host time the message holds the screen.
    ::testing::AssertionResult waitFor(const std::string& text, int wallMs = 30000);
    // The same for a regular expression (ECMAScript); `found` gets the match.
    ::testing::AssertionResult waitForPattern(const std::string& pattern, std::string* found = nullptr,
                                              int wallMs = 30000);
    // Everything the terminal shows and has scrolled away, wrapped lines joined.
    std::string screen() const;
    // What came after the mark (the output of the last command so far).
    std::string sinceMark() const;
    // The text between the mark and the next `text`, moving the mark past it;
    // what a command printed before its next prompt.
    std::string takeUntil(const std::string& text, int wallMs = 30000);
    bool started() const { return started_; }

private:
    std::string socket_;
    size_t mark_ = 0;
    bool started_ = false;
};

// A line of the host's own on the pseudo-terminal, for programs that take it
// as standard input and output.
class SerialLine {
public:
    explicit SerialLine(const std::string& ptyPath);
    // The line on a descriptor the caller has (the line takes a copy of it):
    // the other end of a pseudo-terminal, whose peer goes through a relay the same way.
    explicit SerialLine(int fd);
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    bool open() const { return fd_ >= 0; }
    void write(const std::string& bytes);
    // Reads what the line gives until `text` has come after the mark; the
    // mark moves past it. On failure the message holds what came.
    ::testing::AssertionResult readUntil(const std::string& text, int wallMs = 30000);
    // The bytes read between the mark before the last readUntil and its text.
    const std::string& lastTaken() const { return taken_; }
    const std::string& received() const { return received_; }

    // Starts a host program with the line as its standard input and output
    // (its standard error to `errPath`), in `dir` when not empty. The peer
    // reaches the line through a socket pair and a relay, not the
    // pseudo-terminal itself: lrzsz flushes its terminal after every answer
    // and as it exits, and on a pseudo-terminal that throws away bytes still
    // on their way in either direction (the next block, its last ACK), where
    // a serial line would have carried them.
    pid_t spawnPeer(const std::vector<std::string>& argv, const std::string& errPath, const std::string& dir = "");
    // Starts a host program on the pseudo-terminal itself (`ptyPath` as its
    // standard input and output), as a technician starts lrzsz on the
    // instrument's terminal: its flushes then act on the terminal (wait for
    // it with waitProcess).
    static pid_t spawnOnTerminal(const std::vector<std::string>& argv, const std::string& ptyPath,
                                 const std::string& errPath, const std::string& dir = "");
    // Waits for the peer to end: its exit status, 128+signal, or -1 after
    // `wallMs`; once it has ended, its last output is on the line.
    int waitPeer(pid_t pid, int wallMs);
    // The same for a program started otherwise (no relay).
    static int waitProcess(pid_t pid, int wallMs);

private:
    struct Relay {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> stop;
    };
    void endRelay(pid_t pid);

    std::map<pid_t, Relay> relays_;
    int fd_ = -1;
    std::string received_;
    std::string taken_;
    size_t mark_ = 0;
};

// The md5 of a host file as md5sum prints it ("" when it cannot be read).
std::string hostMd5(const std::string& path);
// Writes `size` bytes of seeded noise to a host file.
bool writeNoiseFile(const std::string& path, size_t size, unsigned seed);
// Size of a host file, -1 when missing.
long long fileSize(const std::string& path);

}  // namespace shellsystem
