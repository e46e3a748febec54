// The I/O filter's tasks: on a target, tasks of the target ("InTask" and
// "OutTask", priority 128), so that the target knows them before the shell's
// own task waits for what they copy; without one (a host run), threads of the
// program. The console's streams read in short slices and end once the
// filter is stopped; the stop closes the program's end of the pair, which
// ends the copy from the pair once what the program wrote is out. So
// stopping ends both tasks, the one that waits for console input included:
// none is left reading the console, taking what is typed to the shell
// afterwards.
#include "shell/lineedit/IoFilter.h"

#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "platform/kernel/Kernel.h"
#include "platform/shellfw/Shell.h"
#include "shell/serialfd/PosixFd.h"

namespace moxshell {

namespace {

// How long a read of the filter waits before it looks whether the filter is stopped.
constexpr int kReadSliceMs = 50;
// The tasks on a target.
constexpr Value kTaskPriority = 128;
constexpr Value kTaskStack = 4096;
// How long the stop waits for each task to end (a read slice, and a copy that was under way).
constexpr int kTaskEndWaitMs = 5000;

}  // namespace

struct IoFilter {
    struct Shared {
        int pair[2] = {-1, -1};  // [0] the shell's end, [1] the program's
        // The pair is this layer's (posixfd) when the console is: the program's
        // end can then stand in for the shell's standard descriptors.
        bool ourPair = false;
        FILE* consoleIn = nullptr;
        FILE* consoleOut = nullptr;
        FILE* socketIn = nullptr;
        FILE* socketOut = nullptr;
        IoCopyRoutine copyIn = nullptr;
        IoCopyRoutine copyOut = nullptr;
        std::atomic<int> uses{2};
        std::atomic<bool> stopping{false};
        std::mutex lock;
        bool closed = false;

        void closeStreams() {
            std::lock_guard<std::mutex> guard(lock);
            if (closed) return;
            closed = true;
            for (FILE* f : {consoleIn, consoleOut, socketIn, socketOut}) {
                if (f != nullptr) std::fclose(f);
            }
        }
        void closePair() {
            for (int& fd : pair) {
                if (fd >= 0) posixfd::close(fd);
                fd = -1;
            }
        }
        ~Shared() {
            closeStreams();
            closePair();
        }
    };
    std::shared_ptr<Shared> shared;
    // On a target: its tasks, and the semaphore each releases when it ends.
    Task tasks[2] = {NullObject, NullObject};
    Semaphore ended = NullObject;
    int running = 0;
    // Without one: threads.
    std::thread inTask;
    std::thread outTask;
};

namespace {

// A stream's descriptor (its own duplicate) and the filter it belongs to;
// a console stream's reads end at the stop (the pair's end when the
// program's end is closed, after what the program wrote).
struct StreamCookie {
    int fd;
    IoFilter::Shared* filter;
    bool console;
};

ssize_t streamRead(void* cookie, char* data, size_t size) {
    auto* c = static_cast<StreamCookie*>(cookie);
    for (;;) {
        if (c->console && c->filter->stopping) return 0;
        ssize_t n = posixfd::readTimed(c->fd, data, size, kReadSliceMs);
        if (n >= 0) return n;
        if (errno == ETIMEDOUT || errno == EINTR) continue;
        return -1;
    }
}

ssize_t streamWrite(void* cookie, const char* data, size_t size) {
    auto* c = static_cast<StreamCookie*>(cookie);
    size_t done = 0;
    while (done < size) {
        ssize_t n = posixfd::write(c->fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int streamClose(void* cookie) {
    auto* c = static_cast<StreamCookie*>(cookie);
    int rc = posixfd::close(c->fd);
    delete c;
    return rc;
}

// A stream ("r+") on a duplicate of `fd`.
FILE* streamOn(int fd, IoFilter::Shared* filter, bool console) {
    int copy = posixfd::dup(fd);
    if (copy < 0) return nullptr;
    auto* cookie = new (std::nothrow) StreamCookie{copy, filter, console};
    if (cookie == nullptr) {
        posixfd::close(copy);
        return nullptr;
    }
    cookie_io_functions_t io{};
    io.read = streamRead;
    io.write = streamWrite;
    io.close = streamClose;
    FILE* f = fopencookie(cookie, "r+", io);
    if (f == nullptr) {
        streamClose(cookie);
        return nullptr;
    }
    return f;
}

// A copy that writes to a pair already shut down gets EPIPE, not a signal.
void quietTask(const char* name) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_setname_np(pthread_self(), name);
}

void release(const std::shared_ptr<IoFilter::Shared>& s) {
    if (--s->uses == 0) s->closeStreams();
}

void inTask(std::shared_ptr<IoFilter::Shared> s) {
    quietTask("InTask");
    s->copyIn(s->consoleIn, s->socketOut);
    // The console's input ended: the program is told to end. Stopped, it is gone already.
    if (!s->stopping) {
        std::fputs("quit\n", s->socketOut);
        std::fflush(s->socketOut);
    }
    release(s);
}

void outTask(std::shared_ptr<IoFilter::Shared> s) {
    quietTask("OutTask");
    s->copyOut(s->socketIn, s->consoleOut);
    std::fflush(s->consoleOut);
    release(s);
}

// A target task's entry: its identification is the filter, which the stop
// keeps until the task has released `ended`.
template <void (*Body)(std::shared_ptr<IoFilter::Shared>)>
void taskEntry() {
    Address id = 0;
    if (GetTaskIdentification(CurrentTask(), &id) != Success || id == 0) return;
    IoFilter* filter = reinterpret_cast<IoFilter*>(id);
    Body(filter->shared);
    ReleaseSemaphore(filter->ended);
}

// Creates and runs a target task; false when it cannot.
bool runTask(IoFilter* f, int slot, const char* name, TaskEntry entry) {
    Task task = NullObject;
    if (CreateANSICTask(name, entry, kTaskPriority, kTaskStack, &task) != Success) return false;
    if (SetTaskIdentification(task, reinterpret_cast<Address>(f)) != Success || RunTask(task) != Success) {
        CloseTask(task);
        return false;
    }
    f->tasks[slot] = task;
    f->running++;
    return true;
}

// Waits for the target tasks to end, then lets them go.
void endTasks(IoFilter* f) {
    const Time limit = TimeFromMilliseconds(kTaskEndWaitMs);
    for (; f->running > 0; f->running--) {
        if (TimedWaitForSemaphore(f->ended, &limit) != Success) break;
    }
    for (Task& task : f->tasks) {
        if (task == NullObject) continue;
        // One that did not end in time is halted where it is.
        if (f->running > 0) HaltTask(task);
        CloseTask(task);
        task = NullObject;
    }
    if (f->ended != NullObject) CloseSemaphore(f->ended);
    f->ended = NullObject;
}

}  // namespace

int startIoFilter(IoFilter** filter, int* programFd, int consoleFd, IoCopyRoutine copyIn, IoCopyRoutine copyOut) {
    if (filter == nullptr || programFd == nullptr || copyIn == nullptr || copyOut == nullptr) {
        return shellfw::ShellNullArgument;
    }
    *filter = nullptr;
    std::unique_ptr<IoFilter> f(new (std::nothrow) IoFilter);
    if (!f) return shellfw::ShellAllocationFailed;
    f->shared = std::make_shared<IoFilter::Shared>();
    IoFilter::Shared& s = *f->shared;
    s.copyIn = copyIn;
    s.copyOut = copyOut;
    s.ourPair = posixfd::isOurs(consoleFd);
    if ((s.ourPair ? posixfd::socketPair(s.pair) : ::socketpair(AF_UNIX, SOCK_STREAM, 0, s.pair)) != 0) {
        s.pair[0] = s.pair[1] = -1;
        return 1;
    }
    s.consoleIn = streamOn(consoleFd, &s, true);
    s.consoleOut = streamOn(consoleFd, &s, true);
    s.socketIn = streamOn(s.pair[0], &s, false);
    s.socketOut = streamOn(s.pair[0], &s, false);
    if (s.consoleIn == nullptr || s.consoleOut == nullptr || s.socketIn == nullptr || s.socketOut == nullptr) {
        return 1;  // the record's release closes what was made
    }
    if (CurrentTask() != NullObject) {
        if (CreateSemaphore(0, &f->ended) != Success) {
            f->ended = NullObject;
            return 1;
        }
        if (!runTask(f.get(), 0, "InTask", taskEntry<inTask>) || !runTask(f.get(), 1, "OutTask", taskEntry<outTask>)) {
            s.stopping = true;
            s.closePair();
            endTasks(f.get());
            return 1;
        }
    } else {
        try {
            f->inTask = std::thread(inTask, f->shared);
            try {
                f->outTask = std::thread(outTask, f->shared);
            } catch (...) {
                s.stopping = true;
                f->inTask.join();
                return 1;
            }
        } catch (...) {
            return 1;
        }
    }
    *programFd = s.pair[1];
    *filter = f.release();
    return 0;
}

int stopIoFilter(IoFilter* filter) {
    if (filter == nullptr) return shellfw::ShellNullArgument;
    IoFilter::Shared& s = *filter->shared;
    // Both tasks end within a read slice: the input task's wait for the
    // console ends with the filter, it is not left behind.
    s.stopping = true;
    if (s.ourPair) {
        // The program's end goes first: a copy to or from it ends (EPIPE, end of data).
        if (s.pair[1] >= 0) posixfd::close(s.pair[1]);
        s.pair[1] = -1;
    } else {
        ::shutdown(s.pair[1], SHUT_RDWR);
    }
    if (filter->ended != NullObject) endTasks(filter);
    if (filter->outTask.joinable()) filter->outTask.join();
    if (filter->inTask.joinable()) filter->inTask.join();
    s.closeStreams();
    s.closePair();
    delete filter;
    return 0;
}

}  // namespace moxshell
