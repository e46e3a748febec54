// The shell's client of the main application's remote test connection
// ("ShellTestInterface"): the commands test, mancal and screendump forward
// their whole command line and print the one text reply; the dispatcher's
// notice after every command uses the same four steps on a link of its own.
//
// The connection end is requested from the resource manager with the
// instrument's rm_password (the main application registers it under that
// password) and registered again after each exchange. A message longer than
// the server takes is refused here, nothing sent; the send and the receive
// each wait at most kRemoteTimeLimitSeconds of target time, so a main
// application that does not answer cannot hold the shell.
#pragma once

#include <cstddef>

#include "platform/kernel/Kernel.h"

namespace moxshell {

inline constexpr const char* kRemoteInterfaceName = "ShellTestInterface";
// Registered by the main application (under the same password) from its
// start until its remote test server serves: a connection refused while it
// stands is a main application that is starting, not one that is not running.
inline constexpr const char* kRemoteStartingName = "ShellTestStarting";
inline constexpr size_t kRemoteMessageLimit = 80;  // what the server takes
inline constexpr size_t kRemoteReplySize = 4096;
inline constexpr int kRemoteTimeLimitSeconds = 600;

// One connection end, held for one exchange.
struct RhapsodyLink {
    Connection end = NullObject;
};

// The four steps; each prints its own error line and returns the kernel's
// error code (0 on success). A quiet connect (the notice's) prints only the
// "Could not establish link" lines, or, while the main application is
// starting, the lines that say so.
int connectToRhapsody(RhapsodyLink& link, bool quiet = false);
int sendToRhapsody(RhapsodyLink& link, const char* buffer, size_t length);
// Receives at most `capacity` bytes (kRemoteReplySize); *length the bytes taken.
int recieveFromRhapsody(RhapsodyLink& link, char* buffer, size_t capacity, size_t* length);
int disconnectFromRhapsody(RhapsodyLink& link);

// The forwarding commands: 0 on success, else the kernel's error code of
// the failed step (SizeIsTooLarge for a command line the server cannot take).
int test(int argc, char** argv);
int mancal(int argc, char** argv);
int screendump(int argc, char** argv);

}  // namespace moxshell
