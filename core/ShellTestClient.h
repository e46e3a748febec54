// The client side of the remote test connection: one request, one reply over the connection end the
// main application registers under kResourceName. Used by moxsim and the test peers; the service shell
// speaks the same exchange.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"

namespace ShellTestClient {
inline constexpr const char* kResourceName = "ShellTestInterface";
inline constexpr size_t kMaxRequest = 80;  // what the server acts on
inline constexpr size_t kMaxReply = 4096;
// One exchange: requests the connection end from the resource manager with the rm_password setting,
// sends the words NUL-terminated back to back, receives one reply (at most kMaxReply bytes; waits at
// most `timeout` when given, else without limit), gives the end back. 0 or the kernel's error code of
// the failed step; *reply is the reply text without its terminating NUL. A reply the server sends after
// the time-out is the server's to cancel: it bounds its own send.
int exchange(const std::vector<std::string>& words, std::string* reply, const Time* timeout = nullptr);
// The same with the request's bytes as they are (fuzzing, over-long and malformed requests).
int exchangeBytes(const std::string& request, std::string* reply, const Time* timeout = nullptr);
// Only sends (the end is then held, as by a client that dies before its reply): for tests.
int sendOnly(const std::string& request);
}  // namespace ShellTestClient
