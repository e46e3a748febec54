// A long run of a booted instrument, as one left on the bench for a week of
// tests sees it: `moxsim boot --virtual-time` with every firmware program,
// driven from outside by remote test requests (load, bond, insulation and a
// mains reading, then the mode ended), key taps and mains cycles. Reported:
// the target process's private memory and RSS after the boot and at the end,
// which should not grow with the number of rounds.
//
//   build/bin/soak_bench                       # a few rounds (what bench-smoke runs)
//   build/bin/soak_bench --soak_rounds=400     # full length: 400 rounds, about 3,500 requests
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

int g_rounds = 5;
std::string g_moxsim;
std::string g_root;

std::string binDir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string self(buf, static_cast<size_t>(n));
    return self.substr(0, self.rfind('/'));
}

// Starts `moxsim ARGS --root ROOT`; its output to `out` (a file, or /dev/null).
pid_t start(const std::vector<std::string>& args, const std::string& out) {
    std::vector<std::string> words{g_moxsim};
    words.insert(words.end(), args.begin(), args.end());
    words.insert(words.end(), {"--root", g_root});
    pid_t pid = fork();
    if (pid != 0) return pid;
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

int finish(pid_t pid) {
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// One moxsim command to its end: its status, its output in `text`.
int moxsim(const std::vector<std::string>& args, std::string* text = nullptr) {
    const std::string out = g_root + ".out";
    int rc = finish(start(args, out));
    std::ifstream in(out);
    std::ostringstream os;
    os << in.rdbuf();
    if (text != nullptr) *text = os.str();
    if (rc != 0 && args[0] != "status")
        std::fprintf(stderr, "moxsim %s: status %d: %s", args[0].c_str(), rc, os.str().c_str());
    return rc;
}

// A process's memory in kB: its private pages (clean: code and files read;
// dirty: its heap and other memory written), and its RSS.
struct Memory {
    double privateKb = 0, dirtyKb = 0, rssKb = 0;
};
bool memoryOf(pid_t pid, Memory* m) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    if (!in) return false;
    *m = Memory{};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        double kb = 0;
        if (!(words >> key >> kb)) continue;  // the first line names the range
        if (key == "Rss:") m->rssKb = kb;
        if (key == "Private_Clean:" || key == "Private_Dirty:") m->privateKb += kb;
        if (key == "Private_Dirty:") m->dirtyKb = kb;
    }
    return m->rssKb > 0;
}

// Waits (wall clock, up to `seconds`) until the target waits for outside input.
bool waitIdle(int seconds) {
    std::string status;
    int rc = -1;
    for (int i = 0; i < seconds * 20; ++i) {
        rc = moxsim({"status"}, &status);
        if (rc == 0 && status.find("idle") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "moxsim status (%d): %s\n", rc, status.c_str());
    return false;
}

// A remote request that must be answered.
bool remote(const std::vector<std::string>& words, std::string* why) {
    std::vector<std::string> args{"remote"};
    args.insert(args.end(), words.begin(), words.end());
    std::string reply;
    if (moxsim(args, &reply) == 0 && !reply.empty()) return true;
    *why = "remote " + words.back() + ": " + reply;
    return false;
}

// One round: four remote tests, the mode ended, two keys, and every fifth
// round the mains taken away and given back.
bool round(int n, std::string* why) {
    static const std::vector<std::vector<std::string>> requests = {
        {"test", "-SELECT", "LOAD", "-SKT", "230", "-TEST", "LN"},
        {"test", "-SELECT", "BOND", "-CURRENT", "25", "-TIME", "1"},
        {"test", "-SELECT", "INS_R", "-SKT", "230", "-CLASS", "1", "-VINS", "550", "-TIME", "1"},
        {"test", "-SELECT", "MAINS_V"},
        {"end"},
    };
    for (const auto& r : requests)
        if (!remote(r, why)) return false;
    for (const char* key : {"down", "up"}) {
        if (moxsim({"key", key}) != 0) {
            *why = std::string("key ") + key;
            return false;
        }
    }
    if (n % 5 == 4) {
        if (moxsim({"mains", "off"}) != 0 || moxsim({"mains", "on"}) != 0) {
            *why = "mains cycle";
            return false;
        }
    }
    return true;
}

void BM_SoakRemoteKeysAndMains(benchmark::State& state) {
    const char* base = std::getenv("MOX_TEST_TMPDIR");
    std::string templ = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/mox-soak.XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string scratch = templ;
    g_root = scratch + "/root";
    auto cleanUp = [&] { std::system(("rm -rf '" + scratch + "'").c_str()); };

    if (moxsim({"provision", "--model", "Dorvan"}) != 0) {
        state.SkipWithError("provision failed");
        cleanUp();
        return;
    }
    pid_t boot = start({"boot", "--virtual-time"}, scratch + "/boot.log");
    // Through the first start's language and warning pages, where the target
    // waits for a key, to the home page, whose readings keep time running.
    bool up = waitIdle(120) && moxsim({"key", "enter"}) == 0 && waitIdle(60) && moxsim({"key", "enter"}) == 0;
    up = up && moxsim({"appliance", "kettle"}) == 0;
    std::string why;
    // The first round, with a mains cycle, runs every path once: code first
    // touched then is not growth.
    up = up && round(4, &why);
    Memory first, half, last;
    if (!up || !memoryOf(boot, &first)) {
        state.SkipWithError(("the instrument did not come up: " + why).c_str());
    } else {
        int n = 0;
        const int64_t rounds = state.max_iterations;
        for (auto _ : state) {
            if (!round(++n, &why)) {
                state.SkipWithError(why.c_str());
                break;
            }
            if (n == (rounds + 1) / 2) memoryOf(boot, &half);
        }
        memoryOf(boot, &last);
        state.counters["rounds"] = n;
        state.counters["private_start_kB"] = first.privateKb;
        state.counters["private_half_kB"] = half.privateKb;
        state.counters["private_end_kB"] = last.privateKb;
        state.counters["dirty_start_kB"] = first.dirtyKb;
        state.counters["dirty_half_kB"] = half.dirtyKb;
        state.counters["dirty_end_kB"] = last.dirtyKb;
        state.counters["rss_start_kB"] = first.rssKb;
        state.counters["rss_end_kB"] = last.rssKb;
    }
    if (moxsim({"stop"}) != 0) kill(boot, SIGTERM);
    finish(boot);
    cleanUp();
}

}  // namespace

int main(int argc, char** argv) {
    // --soak_rounds=N: the rounds of the run (default 5, a few seconds).
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--soak_rounds=", 14) == 0)
            g_rounds = std::max(1, std::atoi(argv[i] + 14));
        else
            rest.push_back(argv[i]);
    }
    int n = static_cast<int>(rest.size());
    g_moxsim = binDir() + "/moxsim";
    benchmark::RegisterBenchmark("BM_SoakRemoteKeysAndMains", BM_SoakRemoteKeysAndMains)
        ->Iterations(g_rounds)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&n, rest.data());
    if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
