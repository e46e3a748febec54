// The service password that guards the access levels above 1. It is read
// from the console without echo and compared in constant time; it is never
// printed, logged or kept after the comparison.
#include <fcntl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/Settings.h"
#include "platform/vfs/Vfs.h"
#include "shell/core/ShellCore.h"
#include "shell/serialfd/PosixFd.h"

namespace moxshell {

const char* const kPasswordPrompt = "Service password: ";
const char* const kPasswordGuardFile = "/data0/configuration/shell_password.tries";

namespace {

// Served in steps of this much, what remains kept after each, so that a
// restart in the middle of a wait does not start it afresh.
constexpr long kWaitStepSeconds = 10;

// The wrong passwords in a row, and the wait they set: when it ends (ms) on
// the clock since power-up, which nobody can set. The file keeps the count
// and what remained of the wait when it was written.
struct PasswordGuard {
    long wrong = 0;
    int64_t waitEndsMs = 0;
};

int64_t msSincePowerUp() {
    Time t{0, 0};
    if (GetClockTime(AddressSpaceClock, &t) != Success) return 0;
    return TimeToNanoseconds(t) / 1000000;
}

// Seconds (rounded up) still to wait before the next try.
long secondsToWait(const PasswordGuard& g) {
    const int64_t left = (g.waitEndsMs - msSincePowerUp() + 999) / 1000;
    return static_cast<long>(std::clamp<int64_t>(left, 0, kMaxPasswordDelaySeconds));
}

// A missing or unreadable file is no count: nothing to honour. The wait that
// remained runs from now.
PasswordGuard loadGuard() {
    PasswordGuard g;
    int fd = vfs::open(kPasswordGuardFile, O_RDONLY);
    if (fd < 0) return g;
    char text[128] = {};
    ssize_t n = vfs::read(fd, text, sizeof text - 1);
    vfs::close(fd);
    if (n <= 0) return g;
    long values[3] = {0, 0, 0};
    const int read = std::sscanf(text, "%ld %ld %ld", &values[0], &values[1], &values[2]);
    if (read < 2) return g;
    g.wrong = std::clamp(values[0], 0L, 1000L);
    // A file of the earlier form (count, end on the system clock, wait): the whole wait.
    const long left = read == 3 ? values[2] : values[1];
    g.waitEndsMs = msSincePowerUp() + 1000LL * std::clamp(left, 0L, static_cast<long>(kMaxPasswordDelaySeconds));
    return g;
}

void storeGuard(const PasswordGuard& g) {
    // The folder of a new instrument may not be there yet.
    vfs::mkdir("/data0/configuration", 0755);
    int fd = vfs::open(kPasswordGuardFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    char text[64];
    int n = std::snprintf(text, sizeof text, "%ld %ld\n", g.wrong, secondsToWait(g));
    bool ok = vfs::write(fd, text, static_cast<size_t>(n)) == n;
    ok = vfs::fsync(fd) == 0 && ok;
    vfs::close(fd);
    (void)ok;
}

// Sits out the wait, keeping what remains of it as it goes.
void serveWait(const PasswordGuard& g) {
    for (int64_t left = g.waitEndsMs - msSincePowerUp(); left > 0; left = g.waitEndsMs - msSincePowerUp()) {
        SleepMilliseconds(static_cast<Value>(std::min<int64_t>(left, 1000 * kWaitStepSeconds)));
        storeGuard(g);
    }
}

// One more wrong password: the wait it sets (none while tries are free).
void countWrong(PasswordGuard* g) {
    if (g->wrong < 1000) ++g->wrong;
    const long beyond = g->wrong - kPasswordTries;
    long waitSeconds = 0;
    if (beyond >= 0) {
        waitSeconds = kMaxPasswordDelaySeconds;
        if (beyond < 16) waitSeconds = std::min<long>(kMaxPasswordDelaySeconds, kFirstPasswordDelaySeconds << beyond);
    }
    g->waitEndsMs = msSincePowerUp() + 1000LL * waitSeconds;
    storeGuard(*g);
}

// Overwrites a secret so that it does not stay in memory.
void wipe(void* data, size_t length) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (size_t i = 0; i < length; i++) p[i] = 0;
}

enum class Typed { Line, TooLong, Cancelled, EndOfInput };

// Reads one line from descriptor 0 without echo: CR or LF ends it,
// backspace (BS or DEL) takes the last character back, Ctrl-C cancels it.
// At most kPasswordMaxLength characters are kept; a longer line is read to
// its end and reported as too long.
Typed readSecretLine(char* line, size_t* length) {
    *length = 0;
    bool tooLong = false;
    for (;;) {
        unsigned char c = 0;
        ssize_t n = posixfd::read(0, &c, 1);
        if (n <= 0) return Typed::EndOfInput;
        if (c == '\r' || c == '\n') return tooLong ? Typed::TooLong : Typed::Line;
        if (c == 0x03) return Typed::Cancelled;
        if (c == 0x08 || c == 0x7f) {
            if (*length > 0) line[--*length] = 0;
            continue;
        }
        if (c < 0x20) continue;
        if (*length < static_cast<size_t>(kPasswordMaxLength)) {
            line[(*length)++] = static_cast<char>(c);
        } else {
            tooLong = true;
        }
    }
}

// Equal, in a time that does not depend on where the two differ.
bool sameSecret(const char* typed, size_t typedLength, const std::string& secret) {
    size_t diff = typedLength ^ secret.size();
    const size_t span = secret.size() > static_cast<size_t>(kPasswordMaxLength) ? secret.size() : kPasswordMaxLength;
    for (size_t i = 0; i < span; i++) {
        unsigned char a = i < typedLength ? static_cast<unsigned char>(typed[i]) : 0;
        unsigned char b = i < secret.size() ? static_cast<unsigned char>(secret[i]) : 0;
        diff |= static_cast<size_t>(a ^ b);
    }
    return diff == 0;
}

int grantLevelOne(const char* why) {
    setAccessLevel(ACCESS_LEVEL_TEST_GEAR_DEPT);
    std::printf("%s: access level %d (%s) granted.\n", why, ACCESS_LEVEL_TEST_GEAR_DEPT,
                accessLevelName(ACCESS_LEVEL_TEST_GEAR_DEPT));
    std::fflush(stdout);
    return ACCESS_LEVEL_TEST_GEAR_DEPT;
}

}  // namespace

int grantAccessLevel(int requested) {
    if (requested <= ACCESS_LEVEL_TEST_GEAR_DEPT) {
        setAccessLevel(requested);
        return requested;
    }
    if (requested > ACCESS_LEVEL_ENGINEERING_DEPT) requested = ACCESS_LEVEL_ENGINEERING_DEPT;
    std::string secret = settings::get("shell_password");
    if (secret.empty()) return grantLevelOne("No service password is set on this instrument");
    bool granted = false;
    bool inputEnded = false;
    char line[kPasswordMaxLength + 1] = {};
    PasswordGuard guard = loadGuard();
    for (int attempt = 1; attempt <= kPasswordTries && !granted && !inputEnded; attempt++) {
        // The wait set by earlier wrong passwords, in this session or before it.
        if (const long wait = secondsToWait(guard); wait > 0) {
            std::printf("Too many wrong passwords: the next try in %ld s.\n", wait);
            std::fflush(stdout);
            serveWait(guard);
        }
        std::printf("%s", kPasswordPrompt);
        std::fflush(stdout);
        size_t length = 0;
        Typed typed = readSecretLine(line, &length);
        std::printf("\n");
        if (typed == Typed::Line && length == 0) {
            // A bare Enter is no try: asked again, nothing counted.
            attempt--;
            continue;
        }
        inputEnded = typed == Typed::EndOfInput;
        granted = typed == Typed::Line && sameSecret(line, length, secret);
        wipe(line, sizeof line);
        if (!granted && !inputEnded) countWrong(&guard);
        if (!granted && !inputEnded && attempt < kPasswordTries) std::printf("Wrong password.\n");
    }
    if (granted && guard.wrong != 0) storeGuard(PasswordGuard{});
    wipe(&secret[0], secret.size());
    if (!granted) return grantLevelOne("Service password not accepted");
    setAccessLevel(requested);
    std::printf("Access level %d (%s) granted.\n", requested, accessLevelName(requested));
    std::fflush(stdout);
    return requested;
}

}  // namespace moxshell
