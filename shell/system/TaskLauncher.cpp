/*
 * Starts a program of the instrument as a child process and reads small text files into caller
 * buffers. launchTasks runs the request's hooks, resolves the descriptor into a Spawn, then has
 * runSpawn start it, either on the calling thread or on a joined launcher thread. Both ways report
 * back through the result and exit status in that Spawn. Descriptors and requests go through their
 * init functions before their fields are set.
 */
#include "shell/system/TaskLauncher.h"

#include <limits.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/vfs/Vfs.h"

extern char** environ;

namespace launcher {

namespace {

constexpr size_t kDefaultStack = 4096;

void say(const ModuleDescriptor& m, const char* prefix, const char* what, const char* detail) {
    if (m.verbose == 0) return;
    std::printf("%sLauncher [%i]: %s %s\n", prefix, static_cast<int>(m.verbose), what, detail != nullptr ? detail : "");
}

// What one spawn needs, prepared before the launcher starts.
struct Spawn {
    // Borrowed, like the strings argv points to: the descriptor must stay in place until the
    // launch returns.
    const ModuleDescriptor* module = nullptr;
    std::string hostPath;
    std::vector<char*> argv;
    bool wait = false;
    // Stays a failure until runSpawn records a start, so a launcher thread that never gets there
    // reports LaunchFailed.
    int result = LaunchFailed;
    int exitStatus = -1;
};

void runSpawn(Spawn* s) {
    const ModuleDescriptor& m = *s->module;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int fds[3] = {m.stdinFd, m.stdoutFd, m.stderrFd};
    for (int i = 0; i < 3; ++i) {
        // A negative descriptor leaves the child the inherited one. With stdoutFd 7, the child's
        // descriptor 1 becomes a copy of 7.
        if (fds[i] >= 0 && fds[i] != i) posix_spawn_file_actions_adddup2(&actions, fds[i], i);
    }
    pid_t pid = 0;
    int rc = posix_spawn(&pid, s->hostPath.c_str(), &actions, nullptr, s->argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the text comes from rc and not from errno.
    if (rc != 0) {
        say(m, "Error ", "could not start", std::strerror(rc));
        s->result = LaunchFailed;
        return;
    }
    say(m, "", "started", m.path);
    s->result = LaunchOk;
    if (!s->wait) return;
    int status = 0;
    pid_t w;
    do {
        w = ::waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    // An exit with code 3 gives 3; a program ended by a signal, or a failed wait, gives -1.
    s->exitStatus = w == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    say(m, "", "ended", m.path);
}

// The POSIX way: a launcher thread is handed the spawn through a mutex and
// a condition variable and is joined.
struct HandOver {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    Spawn* spawn = nullptr;
    // Tested under the mutex, so a signal sent before the thread waits is not lost and a spurious
    // wake-up does not pass.
    bool given = false;
};

void* launcherThread(void* arg) {
    auto* h = static_cast<HandOver*>(arg);
    pthread_mutex_lock(&h->mutex);
    while (!h->given) pthread_cond_wait(&h->cond, &h->mutex);
    Spawn* s = h->spawn;
    // Released before the spawn, so the mutex is not held while the program runs.
    pthread_mutex_unlock(&h->mutex);
    runSpawn(s);
    return nullptr;
}

int launchOnThread(const LaunchRequest& request, Spawn* s) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    size_t stack = request.stackSize != 0 ? request.stackSize : kDefaultStack;
    if (stack < static_cast<size_t>(PTHREAD_STACK_MIN)) stack = PTHREAD_STACK_MIN;
    // posix_spawn and waitpid need more than the instrument's small stacks here.
    if (stack < 65536) stack = 65536;
    pthread_attr_setstacksize(&attr, stack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    HandOver h;
    pthread_t thread;
    LaunchEntry entry = request.entry != nullptr ? request.entry : launcherThread;
    int rc = pthread_create(&thread, &attr, entry, &h);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        say(*s->module, "Error ", "could not create the launcher thread:", std::strerror(rc));
        return LaunchFailed;
    }
    pthread_mutex_lock(&h.mutex);
    h.spawn = s;
    h.given = true;
    pthread_cond_signal(&h.cond);
    pthread_mutex_unlock(&h.mutex);
    // h and the Spawn live on callers' stacks: the join keeps them valid for the thread and makes
    // the result readable without the lock.
    pthread_join(thread, nullptr);
    return s->result;
}

}  // namespace

void initModuleDescriptor(ModuleDescriptor* d) {
    if (d == nullptr) return;
    *d = ModuleDescriptor{};
    // Zero would name a real descriptor, so "not given" has to be -1.
    d->stdinFd = d->stdoutFd = d->stderrFd = -1;
}

void initLaunchRequest(LaunchRequest* r) {
    if (r == nullptr) return;
    *r = LaunchRequest{};
}

int launchTasks(LaunchRequest* request, int allowPosix, int /*ownerTask*/, int* exitStatus) {
    // Set before any check, so every early return leaves -1.
    if (exitStatus != nullptr) *exitStatus = -1;
    if (request == nullptr) return LaunchBadRequest;
    if (request->preLaunch != nullptr) {
        LaunchRequest* replaced = request->preLaunch(request);
        // From here on the veto, the descriptor and the wait flag are those of the replacement;
        // null keeps the caller's request.
        if (replaced != nullptr) request = replaced;
    }
    if (request->veto != nullptr && request->veto(request) != 0) return LaunchVetoed;
    ModuleDescriptor* m = request->module;
    if (m == nullptr || m->path == nullptr || m->path[0] == 0) return LaunchBadRequest;

    Spawn s;
    s.module = m;
    s.wait = request->wait != 0;
    s.hostPath = vfs::hostPath(m->path);
    if (s.hostPath.empty() || ::access(s.hostPath.c_str(), X_OK) != 0) {
        say(*m, "Error ", "no program", m->path);
        return LaunchNotFound;
    }
    const char* name = m->taskName != nullptr ? m->taskName : m->path;
    int count = m->argc != nullptr ? *m->argc : 0;
    if (count > 0 && m->argv != nullptr) {
        // Stops at a null word even before the count: 3 with {a, b, null} passes two words.
        for (int i = 0; i < count && m->argv[i] != nullptr; ++i) s.argv.push_back(m->argv[i]);
    }
    if (s.argv.empty()) s.argv.push_back(const_cast<char*>(name));
    s.argv.push_back(nullptr);

    int rc;
    // Both the caller and the descriptor must agree to the thread; otherwise the spawn runs here.
    if (allowPosix != 0 && m->usePosix != 0) {
        rc = launchOnThread(*request, &s);
    } else {
        // The kernel way: the calling task is the launcher.
        runSpawn(&s);
        rc = s.result;
    }
    if (exitStatus != nullptr) *exitStatus = s.exitStatus;
    return rc;
}

// A longer file is cut without an error: size 255 keeps the first 254 bytes. An empty file gives 1
// and an empty string.
int readSmallTextFile(const char* path, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 1;
    buffer[0] = 0;
    if (path == nullptr) return 1;
    FILE* f = vfs::fopen(path, "r");
    if (f == nullptr) return 1;
    size_t n = std::fread(buffer, 1, size - 1, f);
    std::fclose(f);
    buffer[n] = 0;
    return n > 0 ? 0 : 1;
}

}  // namespace launcher
