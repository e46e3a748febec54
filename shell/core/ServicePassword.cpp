// The service password that guards the access levels above 1. It is read
// from the console without echo and compared in constant time; it is never
// printed, logged or kept after the comparison.
#include <fcntl.h>

#include <algorithm>
#include <cstddef>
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

// The wrong passwords in a row, and the wait they set: when it ends on the
// system clock and how long it was (a clock set back cannot lengthen it).
struct PasswordGuard {
    long wrong = 0;
    long waitEnds = 0;
    long waitSeconds = 0;
};

long clockSeconds() {
    Time t{0, 0};
    if (GetClockTime(PrimaryClock, &t) != Success) return 0;
    return static_cast<long>(t.Seconds);
}

// A missing or unreadable file is no count: nothing to honour.
PasswordGuard loadGuard() {
    PasswordGuard g;
    int fd = vfs::open(kPasswordGuardFile, O_RDONLY);
    if (fd < 0) return g;
    char text[128] = {};
    ssize_t n = vfs::read(fd, text, sizeof text - 1);
    vfs::close(fd);
    if (n <= 0) return g;
    long values[3] = {0, 0, 0};
    if (std::sscanf(text, "%ld %ld %ld", &values[0], &values[1], &values[2]) != 3) return g;
    g.wrong = std::clamp(values[0], 0L, 1000L);
    g.waitEnds = values[1];
    g.waitSeconds = std::clamp(values[2], 0L, static_cast<long>(kMaxPasswordDelaySeconds));
    return g;
}

void storeGuard(const PasswordGuard& g) {
    // The folder of a new instrument may not be there yet.
    vfs::mkdir("/data0/configuration", 0755);
    int fd = vfs::open(kPasswordGuardFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    char text[128];
    int n = std::snprintf(text, sizeof text, "%ld %ld %ld\n", g.wrong, g.waitEnds, g.waitSeconds);
    bool ok = vfs::write(fd, text, static_cast<size_t>(n)) == n;
    ok = vfs::fsync(fd) == 0 && ok;
    vfs::close(fd);
    (void)ok;
}

// Seconds still to wait before the next try.
long secondsToWait(const PasswordGuard& g) {
    long left = g.waitEnds - clockSeconds();
    return std::clamp(left, 0L, g.waitSeconds);
}

// One more wrong password: the wait it sets (0 while tries are free).
void countWrong(PasswordGuard* g) {
    if (g->wrong < 1000) ++g->wrong;
    const long beyond = g->wrong - kPasswordTries;
    g->waitSeconds = 0;
    if (beyond >= 0) {
        g->waitSeconds = kMaxPasswordDelaySeconds;
        if (beyond < 16)
            g->waitSeconds = std::min<long>(kMaxPasswordDelaySeconds, kFirstPasswordDelaySeconds << beyond);
    }
    g->waitEnds = clockSeconds() + g->waitSeconds;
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
            SleepSeconds(static_cast<Value>(wait));
        }
        std::printf("%s", kPasswordPrompt);
        std::fflush(stdout);
        size_t length = 0;
        Typed typed = readSecretLine(line, &length);
        std::printf("\n");
        inputEnded = typed == Typed::EndOfInput;
        granted = typed == Typed::Line && sameSecret(line, length, secret);
        wipe(line, sizeof line);
        if (!granted && !inputEnded) countWrong(&guard);
        if (!granted && !inputEnded && attempt < kPasswordTries) std::printf("Wrong password.\n");
    }
    if (granted && (guard.wrong != 0 || guard.waitSeconds != 0)) storeGuard(PasswordGuard{});
    wipe(&secret[0], secret.size());
    if (!granted) return grantLevelOne("Service password not accepted");
    setAccessLevel(requested);
    std::printf("Access level %d (%s) granted.\n", requested, accessLevelName(requested));
    std::fflush(stdout);
    return requested;
}

}  // namespace moxshell
