/*
 * Passes shell commands to the main application over a kernel connection and prints its answer. A
 * command's words are packed into one message, the connection is requested by name, the message is
 * sent, one reply is received and written to standard output, and the connection is registered
 * under its name again. Waits for the send and for the reply are time-limited, so a silent peer
 * does not block the shell for ever. Once a connect succeeds, each path has to end by giving the
 * connection back. The database reset notice follows the same sequence but does not show the
 * reply.
 */
#include "shell/core/RemoteTestClient.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/Settings.h"
#include "shell/core/ShellCore.h"

namespace moxshell {

namespace {

const char* const kLinkFailedLines =
    "connectToRhapsody:ERROR - Could not establish link to MOX application\n"
    "Please ensure MOX application is running\n";

const char* const kStartingLines =
    "connectToRhapsody:ERROR - MOX application is starting: its remote test interface is not up yet\n"
    "Please try again once it has started\n";

std::string resourcePassword() {
    return settings::get("rm_password");
}

Time timeLimit() {
    return Time{kRemoteTimeLimitSeconds, 0};
}

// One send that the peer must take within the time limit; a send it did not
// take is cancelled.
Error timedSend(Connection end, const char* buffer, size_t length) {
    Activity activity = NullObject;
    Error e = CreateActivity(CurrentTask(), 1, false, 0, &activity);
    if (e != Success) return e;
    Buffer b[1] = {{DataBuffer | LastBuffer, reinterpret_cast<Address>(buffer), static_cast<Value>(length), 0}};
    e = AsynchronousSend(activity, end, b);
    if (e == Success) {
        Activity done = NullObject;
        Address id = 0;
        Error status = Success;
        const Time limit = timeLimit();
        // The shell's task has no other activity; one that completes here
        // anyway is not this send's answer.
        do {
            e = TimedWaitForActivity(&done, &id, &status, &limit);
        } while (e == Success && done != activity);
        // The wait's own result says only that the activity completed; status carries the outcome
        // of the send.
        if (e == Success) {
            e = status;
        } else {
            // The descriptor b lives in this stack frame and the text belongs to the caller, so a
            // pending send has to be cancelled before the function returns.
            ResetActivity(activity);
        }
    }
    CloseActivity(activity);
    return e;
}

// The words back to back, each with its NUL, into `message` (room
// kRemoteMessageLimit): false, with the length it would need, when they do
// not fit.
bool packWords(int argc, char** argv, char* message, size_t* length) {
    // The total is measured before anything is copied, so message is untouched when the words do
    // not fit. The words "test" and "5" need 5 + 2 = 7 bytes; a null word counts as an empty one
    // and takes 1.
    size_t need = 0;
    for (int i = 0; i < argc; i++) {
        const char* w = argv[i] != nullptr ? argv[i] : "";
        need += std::strlen(w) + 1;
    }
    *length = need;
    if (need > kRemoteMessageLimit) return false;
    size_t at = 0;
    for (int i = 0; i < argc; i++) {
        const char* w = argv[i] != nullptr ? argv[i] : "";
        size_t n = std::strlen(w) + 1;
        std::memcpy(message + at, w, n);
        at += n;
    }
    return true;
}

Error timedReceive(Connection end, char* buffer, size_t capacity, size_t* length) {
    *length = 0;
    Buffer b[1] = {{DataBuffer | LastBuffer, reinterpret_cast<Address>(buffer), static_cast<Value>(capacity), 0}};
    const Time limit = timeLimit();
    Error e = TimedSynchronousReceive(end, b, &limit);
    // Capping the length at capacity keeps forward's terminator inside its reply array.
    if (e == Success) *length = b[0].Transferred < capacity ? b[0].Transferred : capacity;
    return e;
}

// Returns 0 once a reply has been printed, else the error code. FAIL is printed for each failure
// except the argument check on the first line.
int forward(int argc, char** argv, bool screenNote) {
    if (argc <= 0 || argv == nullptr || argv[0] == nullptr) return ArgumentError;
    char message[kRemoteMessageLimit] = {};
    size_t length = 0;
    if (!packWords(argc, argv, message, &length)) {
        std::printf("%s: command line too long for the MOX application (%zu bytes, at most %zu)\n", argv[0], length,
                    kRemoteMessageLimit);
        std::printf("FAIL\n");
        return SizeIsTooLarge;
    }
    RhapsodyLink link;
    int e = connectToRhapsody(link);
    if (e != Success) {
        std::printf("FAIL\n");
        return e;
    }
    e = sendToRhapsody(link, message, length);
    if (e != Success) {
        std::printf("FAIL\n");
        disconnectFromRhapsody(link);
        return e;
    }
    // One byte more than the receive may fill, so the terminator fits even after a reply of
    // kRemoteReplySize bytes.
    char reply[kRemoteReplySize + 1];
    size_t received = 0;
    e = recieveFromRhapsody(link, reply, kRemoteReplySize, &received);
    if (e != Success) {
        std::printf("FAIL\n");
        disconnectFromRhapsody(link);
        return e;
    }
    reply[received] = '\0';
    if (screenNote) std::printf("Note:Screen dumps are stored in /data0/screens/\n");
    // Output stops at the first NUL in the reply, and fwrite leaves percent signs in the text
    // alone.
    std::fwrite(reply, 1, std::strlen(reply), stdout);
    disconnectFromRhapsody(link);
    return 0;
}

}  // namespace

// On failure link.end is NullObject and there is nothing to give back. The quiet flag drops only
// the line with the kernel's error text.
int connectToRhapsody(RhapsodyLink& link, bool quiet) {
    const std::string pw = resourcePassword();
    Connection end = NullObject;
    Error e = RequestResource(&end, kRemoteInterfaceName, pw.c_str());
    if (e != Success) {
        link.end = NullObject;
        // Asked only when the connection is refused: the main application's
        // mark that it runs and is starting.
        Object starting = NullObject;
        if (RequestResource(&starting, kRemoteStartingName, pw.c_str()) == Success) {
            // The semaphore serves only as a probe, so its handle is closed at once.
            CloseSemaphore(starting);
            std::printf("%s", kStartingLines);
            return e;
        }
        std::printf("%s", kLinkFailedLines);
        if (!quiet) std::printf("connectToRhapsody:ERROR - RequestResource %s\n", ErrorString(e));
        return e;
    }
    link.end = end;
    return Success;
}

int sendToRhapsody(RhapsodyLink& link, const char* buffer, size_t length) {
    Error e = timedSend(link.end, buffer, length);
    if (e != Success) std::printf("sendToRhapsody:ERROR - Send %s\n", ErrorString(e));
    return e;
}

int recieveFromRhapsody(RhapsodyLink& link, char* buffer, size_t capacity, size_t* length) {
    Error e = timedReceive(link.end, buffer, capacity, length);
    if (e != Success) std::printf("recieveFromRhapsody:ERROR - Receive %s\n", ErrorString(e));
    return e;
}

int disconnectFromRhapsody(RhapsodyLink& link) {
    const std::string pw = resourcePassword();
    Error e = RegisterResource(link.end, kRemoteInterfaceName, pw.c_str());
    if (e != Success) std::printf("RunTest::ERROR: RegisterResource %s\n", ErrorString(e));
    link.end = NullObject;
    return e;
}

int test(int argc, char** argv) {
    return forward(argc, argv, false);
}

int mancal(int argc, char** argv) {
    return forward(argc, argv, false);
}

int screendump(int argc, char** argv) {
    return forward(argc, argv, true);
}

// The dispatcher's copy of the exchange: its own link, and only a failed
// connection is reported.
int sendResetDatabaseNotice() {
    static RhapsodyLink noticeLink;
    int e = connectToRhapsody(noticeLink, true);
    if (e != Success) return e;
    char message[kRemoteMessageLimit] = "ResetDatabase";
    // The whole zero-filled array goes out, unlike forward, which sends only the packed length.
    e = timedSend(noticeLink.end, message, sizeof message);
    if (e == Success) {
        char reply[kRemoteReplySize];
        size_t received = 0;
        // The reply's content is dropped, but a missing answer still counts as a failure.
        e = timedReceive(noticeLink.end, reply, sizeof reply, &received);
    }
    const std::string pw = resourcePassword();
    // Called directly because disconnectFromRhapsody would print a failure.
    Error back = RegisterResource(noticeLink.end, kRemoteInterfaceName, pw.c_str());
    noticeLink.end = NullObject;
    // An error in the exchange takes precedence over one in giving the connection back.
    return e != Success ? e : back;
}

}  // namespace moxshell
