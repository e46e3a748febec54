// The service password that guards the access levels above 1. It is read
// from the console without echo and compared in constant time; it is never
// printed, logged or kept after the comparison.
#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/kernel/Settings.h"
#include "shell/core/ShellCore.h"
#include "shell/serialfd/PosixFd.h"

namespace moxshell {

const char* const kPasswordPrompt = "Service password: ";

namespace {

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
    for (int attempt = 1; attempt <= kPasswordTries && !granted && !inputEnded; attempt++) {
        std::printf("%s", kPasswordPrompt);
        std::fflush(stdout);
        size_t length = 0;
        Typed typed = readSecretLine(line, &length);
        std::printf("\n");
        inputEnded = typed == Typed::EndOfInput;
        granted = typed == Typed::Line && sameSecret(line, length, secret);
        wipe(line, sizeof line);
        if (!granted && !inputEnded && attempt < kPasswordTries) std::printf("Wrong password.\n");
    }
    wipe(&secret[0], secret.size());
    if (!granted) return grantLevelOne("Service password not accepted");
    setAccessLevel(requested);
    std::printf("Access level %d (%s) granted.\n", requested, accessLevelName(requested));
    std::fflush(stdout);
    return requested;
}

}  // namespace moxshell
