// The I/O filter's tasks are threads of the program.
#include "shell/lineedit/IoFilter.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "platform/shellfw/Shell.h"

namespace moxshell {

struct IoFilter {
    struct Shared {
        int pair[2] = {-1, -1};  // [0] the shell's end, [1] the program's
        FILE* consoleIn = nullptr;
        FILE* consoleOut = nullptr;
        FILE* socketIn = nullptr;
        FILE* socketOut = nullptr;
        IoCopyRoutine copyIn = nullptr;
        IoCopyRoutine copyOut = nullptr;
        std::atomic<int> uses{2};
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
        ~Shared() {
            closeStreams();
            for (int fd : pair) {
                if (fd >= 0) ::close(fd);
            }
        }
    };
    std::shared_ptr<Shared> shared;
    std::thread inTask;
    std::thread outTask;
};

namespace {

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
    std::fputs("quit\n", s->socketOut);
    std::fflush(s->socketOut);
    release(s);
}

void outTask(std::shared_ptr<IoFilter::Shared> s) {
    quietTask("OutTask");
    s->copyOut(s->socketIn, s->consoleOut);
    std::fflush(s->consoleOut);
    release(s);
}

FILE* streamOn(int fd) {
    int copy = ::dup(fd);
    if (copy < 0) return nullptr;
    FILE* f = ::fdopen(copy, "r+");
    if (f == nullptr) ::close(copy);
    return f;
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
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s.pair) != 0) return 1;
    s.consoleIn = streamOn(consoleFd);
    s.consoleOut = streamOn(consoleFd);
    s.socketIn = streamOn(s.pair[0]);
    s.socketOut = streamOn(s.pair[0]);
    if (s.consoleIn == nullptr || s.consoleOut == nullptr || s.socketIn == nullptr || s.socketOut == nullptr) {
        return 1;  // the record's release closes what was made
    }
    try {
        f->inTask = std::thread(inTask, f->shared);
        try {
            f->outTask = std::thread(outTask, f->shared);
        } catch (...) {
            ::shutdown(s.pair[0], SHUT_RDWR);
            f->inTask.detach();
            return 1;
        }
    } catch (...) {
        return 1;
    }
    *programFd = s.pair[1];
    *filter = f.release();
    return 0;
}

int stopIoFilter(IoFilter* filter) {
    if (filter == nullptr) return shellfw::ShellNullArgument;
    ::shutdown(filter->shared->pair[0], SHUT_RDWR);
    ::shutdown(filter->shared->pair[1], SHUT_RDWR);
    if (filter->outTask.joinable()) filter->outTask.join();
    if (filter->inTask.joinable()) filter->inTask.detach();
    delete filter;
    return 0;
}

}  // namespace moxshell
