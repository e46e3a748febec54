#include "tests/system/shell/ShellSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"
#include "tests/support/TreePaths.h"

extern char** environ;

namespace shellsystem {

namespace fs = std::filesystem;

namespace {

constexpr int kPollMs = 20;

// Starts argv (looked up in PATH) with the file actions given: posix_spawnp's
// result. `preload`, when given, is preloaded into it besides what the
// environment preloads.
int spawnArgv(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* fa, pid_t* pid,
              const char* preload = nullptr) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (preload == nullptr) return ::posix_spawnp(pid, args[0], fa, nullptr, args.data(), environ);
    std::string preloads = std::string("LD_PRELOAD=") + preload;
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "LD_PRELOAD=", 11) == 0) {
            preloads += std::string(":") + (*e + 11);
        } else {
            env.push_back(*e);
        }
    }
    env.push_back(preloads.data());
    env.push_back(nullptr);
    return ::posix_spawnp(pid, args[0], fa, nullptr, args.data(), env.data());
}

// Runs a host program (PATH searched) with `argv`: its exit status, its
// standard output in `out` (standard error too).
int run(const std::vector<std::string>& argv, std::string* out) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 2);
    pid_t pid = -1;
    const int rc = spawnArgv(argv, &fa, &pid);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n > 0) {
            if (out != nullptr) out->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeFds[0]);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// The value of `key = value` in a settings file; "" when missing.
std::string settingOf(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string k = trimmed(line.substr(0, eq));
        while (!k.empty() && k.front() == ' ') k.erase(0, 1);
        if (k != key) continue;
        std::string v = line.substr(eq + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        return trimmed(v);
    }
    return "";
}

std::string randomWord(size_t n) {
    static const char kLetters[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device rd;
    std::mt19937 gen(rd());
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    std::string w;
    for (size_t i = 0; i < n; ++i) w += kLetters[pick(gen)];
    return w;
}

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

std::string shellProgramPath() {
    return testsupport::binDir() + "/moxshell_as";
}

bool shellProgramBuilt() {
    return ::access(shellProgramPath().c_str(), X_OK) == 0;
}

// ---- ShellInstrument --------------------------------------------------------

ShellInstrument::ShellInstrument(const std::string& model) {
    root_ = testsupport::makeScratchDir("moxshell");
    // As moxsim provision --model MODEL makes it (the build's factory root).
    std::string error;
    EXPECT_TRUE(testsupport::provisionRoot(root_, model, &error)) << error;
    const std::string conf = root_ + "/instrument.conf";
    password_ = settingOf(conf, "shell_password");
    if (password_.empty()) {
        // A root provisioned before the setting existed: give it one.
        password_ = randomWord(12);
        std::ofstream out(conf, std::ios::app);
        out << "shell_password = " << password_ << "\n";
    }
}

ShellInstrument::~ShellInstrument() {
    if (pid_ > 0) stop();
    std::error_code ec;
    if (!root_.empty() && !::testing::Test::HasFailure()) fs::remove_all(root_, ec);
}

void ShellInstrument::boot(const std::vector<std::string>& extra) {
    const std::string logPath = root_ + "/boot.log";
    const std::string path = testsupport::binDir() + "/moxsim";
    std::vector<std::string> argv = {path, "boot", "--root", root_};
    argv.insert(argv.end(), time_.begin(), time_.end());
    argv.insert(argv.end(), extra.begin(), extra.end());
    pid_ = ::fork();
    if (pid_ == 0) {
        const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) ::_exit(126);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(path.c_str(), args.data());
        ::_exit(127);
    }
}

void ShellInstrument::bootShellWith(const std::string& shellArgs) {
    const std::string bin = testsupport::binDir();
    boot({"--program", "main=" + bin + "/moxmain", "--program", "shell=" + shellProgramPath() + " " + shellArgs});
}

int ShellInstrument::stop() {
    if (pid_ <= 0) return -1;
    moxsim("stop");
    for (int waited = 0; waited <= 60000; waited += kPollMs) {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
        ::usleep(kPollMs * 1000);
    }
    // It did not stop: end it so that nothing is left running.
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
}

Outcome ShellInstrument::moxsim(const std::string& args) const {
    testsupport::MoxsimResult r = testsupport::runMoxsim(args + " --root " + root_, root_ + "/moxsim");
    return {r.status, r.out, r.err};
}

std::string ShellInstrument::command(const std::string& args) const {
    Outcome r;
    // The target may still be coming up (no control socket yet).
    for (int waited = 0; waited < 20000; waited += kPollMs) {
        r = moxsim(args);
        if (r.status == 0 || r.err.find("no target is running") == std::string::npos) break;
        ::usleep(kPollMs * 1000);
    }
    EXPECT_EQ(r.status, 0) << "moxsim " << args << ": " << r.err << "\nboot log:\n" << log();
    return r.out;
}

::testing::AssertionResult ShellInstrument::bringMainHome() {
    // The forms of a first start wait for their key with every task at rest;
    // a key is given once the target rests on a frame other than the one the
    // last key was given on. The home page does not rest (its live readings
    // keep running): it is recognised by the server's answer once the last
    // form has had its key. The server answers from the end of the
    // measurement's set-up on, before the start-up's mains and relay checks
    // and before the power-down controller takes the supply it watches:
    // a mains loss a case plans from there would strike the start-up.
    static const char kIdle[] = "idle: waiting for keys or board commands";
    const char* const keys[] = {"enter", "f5", "enter"};
    const std::string shot = root_ + "/frame.png";
    std::string lastFrame;
    // Counted across calls: once home, moxmain stays there.
    size_t& next = formKeysGiven_;
    Outcome r, st;
    for (int waited = 0; waited <= 60000; waited += kPollMs) {
        if (next == std::size(keys)) {
            // The last key has acted (its tap let go) before the server is
            // asked: a key still waiting would act after the caller's next
            // look at the board.
            const Outcome b = moxsim("board");
            if (b.status == 0 && b.out.find("keys waiting:") == std::string::npos) {
                r = moxsim("remote ResetDatabase");
                if (r.status == 0 && r.out.rfind("OK", 0) == 0) return ::testing::AssertionSuccess();
            }
        }
        st = moxsim("status");
        if (next < std::size(keys) && st.out.find(kIdle) != std::string::npos &&
            moxsim("screenshot " + shot).status == 0) {
            const std::string frame = testsupport::readAll(shot);
            if (frame != lastFrame) {
                const Outcome k = moxsim(std::string("key ") + keys[next]);
                if (k.status != 0) {
                    return ::testing::AssertionFailure() << "moxsim key " << keys[next] << ": " << k.err;
                }
                lastFrame = frame;
                ++next;
                continue;
            }
        }
        ::usleep(kPollMs * 1000);
    }
    return ::testing::AssertionFailure() << "moxmain's remote test server does not answer (" << next
                                         << " keys given): " << r.out << r.err << "\nmoxsim status:\n"
                                         << st.out << "\nboot log:\n"
                                         << log();
}

std::string ShellInstrument::board() const {
    return command("board");
}

std::string ShellInstrument::boardLine(const std::string& prefix) const {
    std::istringstream in(board());
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) return line;
    }
    return "";
}

std::string ShellInstrument::serialPath() const {
    return trimmed(command("serial"));
}

std::string ShellInstrument::log() const {
    return testsupport::readAll(root_ + "/boot.log");
}

// ---- TerminalSession ---------------------------------------------------------

TerminalSession::TerminalSession(const std::string& ptyPath, const std::string& scratch) {
    static std::atomic<int> counter{0};
    socket_ = "moxshell-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const std::string conf = scratch + "/tmux-" + socket_ + ".conf";
    {
        std::ofstream out(conf);
        // Nothing scrolls away for good; a picocom that ends leaves its screen.
        out << "set -g history-limit 100000\nset -g remain-on-exit on\nset -g status off\n";
    }
    // picocom: no escape key (Ctrl-A is the line editor's), Backspace sent as
    // BS as a VT100 sends it, no local echo and no other mapping (its
    // defaults). Not quiet: "Terminal ready" says it has the line, and only
    // bytes that come after that show (it flushes the line when it opens it).
    const std::string picocom = "picocom --baud 115200 --no-escape --omap delbs --nolock " + quoted(ptyPath);
    std::string out;
    const int rc =
        run({"tmux", "-L", socket_, "-f", conf, "new-session", "-d", "-x", "120", "-y", "50", "-s", "shell", picocom},
            &out);
    EXPECT_EQ(rc, 0) << "tmux did not start: " << out;
    started_ = rc == 0;
    if (started_) {
        EXPECT_TRUE(waitFor("Terminal ready", 10000));
    }
}

TerminalSession::~TerminalSession() {
    run({"tmux", "-L", socket_, "kill-server"}, nullptr);
}

void TerminalSession::type(const std::string& text) {
    std::string out;
    EXPECT_EQ(run({"tmux", "-L", socket_, "send-keys", "-t", "shell", "-l", "--", text}, &out), 0) << out;
}

void TerminalSession::key(const std::string& name) {
    std::string out;
    EXPECT_EQ(run({"tmux", "-L", socket_, "send-keys", "-t", "shell", name}, &out), 0) << out;
}

std::string TerminalSession::screen() const {
    std::string out;
    run({"tmux", "-L", socket_, "capture-pane", "-p", "-J", "-S", "-", "-t", "shell"}, &out);
    return out;
}

std::string TerminalSession::sinceMark() const {
    std::string s = screen();
    return mark_ < s.size() ? s.substr(mark_) : "";
}

::testing::AssertionResult TerminalSession::waitFor(const std::string& text, int wallMs) {
    std::string s;
    for (int waited = 0; waited <= wallMs; waited += kPollMs) {
        s = screen();
        const size_t at = s.find(text, std::min(mark_, s.size()));
        if (at != std::string::npos) {
            mark_ = at + text.size();
            return ::testing::AssertionSuccess();
        }
        ::usleep(kPollMs * 1000);
    }
    return ::testing::AssertionFailure() << "the terminal did not show \"" << text << "\" after the mark (at " << mark_
                                         << "); the screen:\n"
                                         << trimmed(s);
}

::testing::AssertionResult TerminalSession::waitForPattern(const std::string& pattern, std::string* found, int wallMs) {
    const std::regex re(pattern);
    std::string s;
    for (int waited = 0; waited <= wallMs; waited += kPollMs) {
        s = screen();
        std::smatch m;
        const std::string rest = s.substr(std::min(mark_, s.size()));
        if (std::regex_search(rest, m, re)) {
            if (found != nullptr) *found = m.str(0);
            mark_ += static_cast<size_t>(m.position(0) + m.length(0));
            return ::testing::AssertionSuccess();
        }
        ::usleep(kPollMs * 1000);
    }
    return ::testing::AssertionFailure() << "the terminal did not show /" << pattern
                                         << "/ after the mark; the screen:\n"
                                         << trimmed(s);
}

std::string TerminalSession::takeUntil(const std::string& text, int wallMs) {
    const size_t from = mark_;
    ::testing::AssertionResult r = waitFor(text, wallMs);
    EXPECT_TRUE(r);
    if (!r) return sinceMark();
    const std::string s = screen();
    const size_t end = mark_ - text.size();
    return end > from ? s.substr(from, end - from) : "";
}

// ---- SerialLine -------------------------------------------------------------

SerialLine::SerialLine(const std::string& ptyPath) {
    // The target keeps the terminal raw; this end leaves its modes alone.
    fd_ = ::open(ptyPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(fd_, 0) << "cannot open " << ptyPath << ": " << std::strerror(errno);
}

SerialLine::SerialLine(int fd) : fd_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)) {
    EXPECT_GE(fd_, 0) << "cannot take descriptor " << fd << ": " << std::strerror(errno);
}

SerialLine::~SerialLine() {
    while (!relays_.empty()) endRelay(relays_.begin()->first);
    if (fd_ >= 0) ::close(fd_);
}

void SerialLine::write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ASSERT_GT(n, 0) << std::strerror(errno);
        done += static_cast<size_t>(n);
    }
}

::testing::AssertionResult SerialLine::readUntil(const std::string& text, int wallMs) {
    for (int waited = 0; waited <= wallMs;) {
        const size_t at = received_.find(text, mark_);
        if (at != std::string::npos) {
            taken_ = received_.substr(mark_, at - mark_);
            mark_ = at + text.size();
            return ::testing::AssertionSuccess();
        }
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, kPollMs);
        if (r > 0 && (p.revents & POLLIN) != 0) {
            char buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) received_.append(buf, static_cast<size_t>(n));
        } else {
            waited += kPollMs;
        }
    }
    return ::testing::AssertionFailure() << "the line did not give \"" << text << "\"; after the mark came:\n"
                                         << received_.substr(std::min(mark_, received_.size()));
}

pid_t SerialLine::spawnPeer(const std::vector<std::string>& argv, const std::string& errPath, const std::string& dir) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        ADD_FAILURE() << "socketpair: " << std::strerror(errno);
        return -1;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = -1;
    // On the pair, lrzsz's flush of its input after each answer works as on a
    // serial line (see SocketLineFlush.c).
    const int rc = spawnArgv(argv, &fa, &pid, testsupport::buildPath(MOX_SOCKET_LINE_FLUSH).c_str());
    posix_spawn_file_actions_destroy(&fa);
    ::close(sv[1]);
    EXPECT_EQ(rc, 0) << "cannot start " << argv[0] << ": " << std::strerror(rc);
    if (rc != 0) {
        ::close(sv[0]);
        return -1;
    }
    // The relay carries bytes both ways between the line and the peer until
    // the peer has ended (its end of the pair is closed) or is given up.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const int line = fd_, peer = sv[0];
    std::thread relay([line, peer, stop] {
        auto copy = [](int from, int to, bool toSocket) {
            char buf[4096];
            const ssize_t n = ::read(from, buf, sizeof buf);
            if (n <= 0) return n < 0 && errno == EINTR;
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = toSocket ? ::send(to, buf + done, static_cast<size_t>(n - done), MSG_NOSIGNAL)
                                           : ::write(to, buf + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return false;
                done += w;
            }
            return true;
        };
        for (;;) {
            pollfd p[2] = {{peer, POLLIN, 0}, {line, POLLIN, 0}};
            const int ready = ::poll(p, 2, 100);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) break;
            // The peer's answers first: once it has ended, what it wrote last
            // is still in the pair and goes to the line before the relay stops.
            if (p[0].revents != 0 && !copy(peer, line, false)) break;
            if (stop->load()) {
                if (p[0].revents == 0) break;
                continue;
            }
            if (p[1].revents != 0 && !copy(line, peer, true)) break;
        }
        ::close(peer);
    });
    relays_[pid] = Relay{std::move(relay), stop};
    return pid;
}

pid_t SerialLine::spawnOnTerminal(const std::vector<std::string>& argv, const std::string& ptyPath,
                                  const std::string& errPath, const std::string& dir) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, ptyPath.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_adddup2(&fa, 0, 1);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = -1;
    const int rc = spawnArgv(argv, &fa, &pid);
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0) << "cannot start " << argv[0] << ": " << std::strerror(rc);
    return rc == 0 ? pid : -1;
}

void SerialLine::endRelay(pid_t pid) {
    auto it = relays_.find(pid);
    if (it == relays_.end()) return;
    it->second.stop->store(true);
    if (it->second.thread.joinable()) it->second.thread.join();
    relays_.erase(it);
}

int SerialLine::waitPeer(pid_t pid, int wallMs) {
    const int status = waitProcess(pid, wallMs);
    // Ended: its end of the pair is closed once the relay has copied all it wrote.
    if (status >= 0) endRelay(pid);
    return status;
}

int SerialLine::waitProcess(pid_t pid, int wallMs) {
    if (pid <= 0) return -1;
    for (int waited = 0; waited <= wallMs; waited += kPollMs) {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) {
            if (WIFEXITED(st)) return WEXITSTATUS(st);
            return WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
        }
        ::usleep(kPollMs * 1000);
    }
    return -1;
}

// ---- files ------------------------------------------------------------------

std::string hostMd5(const std::string& path) {
    std::string out;
    if (run({"md5sum", path}, &out) != 0 || out.size() < 32) return "";
    return out.substr(0, 32);
}

bool writeNoiseFile(const std::string& path, size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(gen() & 0xff);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

long long fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace shellsystem
