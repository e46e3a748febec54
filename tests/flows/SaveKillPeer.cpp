// A program of the build for the kill test of the result save: it sets up
// the storage as the firmware does (the program's hooks, the only user logged
// in) and saves test-group results in a loop, each with ROWS individual
// results whose values name the run:
//   TestResult.RepairCode = run number, UserNotes = "run <k>",
//   IndividualTestResult.Number = 1..ROWS, Measurement = "R<k>-<number>".
//
//   flows_save_peer PROGRESS FIRST_RUN ROWS STOP_AT FROM
//
// Every change the database engine makes to a file (a write, a truncation, an
// unlink) is counted; the STOP_AT-th one (counted from the start with FROM
// "setup", from the first save with "saves") is not made: the program stops
// itself there (SIGSTOP) and waits for the test to kill it. Before and after
// each save it appends "begin <k> <changes so far>" and "end <k> <result>
// <changes so far>" to the host file PROGRESS.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/MoxHooks.h"
#include "flows/velmor/MoxTestResultRecord.h"
#include "storage/MoxUserManager.h"

namespace {

std::atomic<long> changes{0};
std::atomic<bool> counting{false};
long stopAt = 0;

void change() {
    if (!counting.load()) return;
    if (changes.fetch_add(1) + 1 == stopAt) {
        // Frozen before the change: the test kills the program in this state.
        ::raise(SIGSTOP);
        // Never resumed by the test; should it be, nothing more is written.
        ::_exit(4);
    }
}

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
using Write = ssize_t (*)(int, const void*, size_t);
using Ftruncate = int (*)(int, off_t);
using Unlink = int (*)(const char*);

Pwrite realPwrite = nullptr;
Pwrite realPwrite64 = nullptr;
Write realWrite = nullptr;
Ftruncate realFtruncate = nullptr;
Unlink realUnlink = nullptr;

ssize_t countedPwrite(int fd, const void* b, size_t n, off_t o) {
    change();
    return realPwrite(fd, b, n, o);
}
ssize_t countedPwrite64(int fd, const void* b, size_t n, off_t o) {
    change();
    return realPwrite64(fd, b, n, o);
}
ssize_t countedWrite(int fd, const void* b, size_t n) {
    change();
    return realWrite(fd, b, n);
}
int countedFtruncate(int fd, off_t n) {
    change();
    return realFtruncate(fd, n);
}
int countedUnlink(const char* path) {
    change();
    return realUnlink(path);
}

template <typename F>
void wrap(sqlite3_vfs* vfs, const char* name, F& real, F counted) {
    sqlite3_syscall_ptr p = vfs->xGetSystemCall(vfs, name);
    if (p == nullptr) return;
    real = reinterpret_cast<F>(p);
    vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(counted));
}

// The engine's own file calls, before any database is opened.
bool countFileChanges() {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr || vfs->iVersion < 3) return false;
    wrap<Pwrite>(vfs, "pwrite", realPwrite, countedPwrite);
    wrap<Pwrite>(vfs, "pwrite64", realPwrite64, countedPwrite64);
    wrap<Write>(vfs, "write", realWrite, countedWrite);
    wrap<Ftruncate>(vfs, "ftruncate", realFtruncate, countedFtruncate);
    wrap<Unlink>(vfs, "unlink", realUnlink, countedUnlink);
    return realWrite != nullptr || realPwrite != nullptr || realPwrite64 != nullptr;
}

void note(int fd, const std::string& line) {
    std::string l = line + "\n";
    if (::write(fd, l.data(), l.size()) < 0) std::perror("progress");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: flows_save_peer PROGRESS FIRST_RUN ROWS STOP_AT setup|saves\n");
        return 2;
    }
    const int firstRun = std::atoi(argv[2]);
    const int rows = std::atoi(argv[3]);
    stopAt = std::atol(argv[4]);
    const bool fromSetup = std::strcmp(argv[5], "setup") == 0;
    int progress = ::open(argv[1], O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (progress < 0 || rows < 1 || rows > MoxTestResultRecord::kMaxResults || !countFileChanges()) {
        std::fprintf(stderr, "flows_save_peer: bad arguments or no file calls to count\n");
        return 2;
    }
    counting = fromSetup;

    // As the program starts: the hooks make the database manager the row
    // store; the larger family logs its only user in when no PIN is set.
    MoxHooks::install();
    bool loginRequired = false;
    if (int r = MoxUserManager::getInstance().isLoginRequired(loginRequired)) {
        std::fprintf(stderr, "flows_save_peer: user database %d\n", r);
        return 3;
    }

    counting = true;
    MoxTestResultRecord record;
    for (int k = firstRun; k < firstRun + 1000; ++k) {
        record.clear();
        for (int n = 1; n <= rows; ++n) {
            std::string text = "R" + std::to_string(k) + "-" + std::to_string(n);
            record.addResult(MoxString(text.c_str()), n, 1 + n % 2, n % 3, 0.5 * n, 1 + n % 11);
        }
        record.setRepairCode(MoxString(("run " + std::to_string(k)).c_str()), k);
        record.setOverallResult(1 + k % 2);
        note(progress, "begin " + std::to_string(k) + " " + std::to_string(changes.load()));
        int r = record.save(1 + k % 5);
        note(progress, "end " + std::to_string(k) + " " + std::to_string(r) + " " + std::to_string(changes.load()));
        if (r != 0) {
            std::fprintf(stderr, "flows_save_peer: save of run %d gave %d\n", k, r);
            return 1;
        }
    }
    return 0;
}
