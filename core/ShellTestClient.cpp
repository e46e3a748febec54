/*
 * Carries one request over a connection end obtained by name: request the end, send, receive, give
 * the end back. exchange() packs words into bytes for exchangeBytes(), while sendOnly() stops
 * after a successful send and keeps the end.
 */
#include "core/ShellTestClient.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/Settings.h"

namespace ShellTestClient {

namespace {

std::string password() {
    return settings::get("rm_password");
}

Error giveBack(Connection end, const std::string& pw) {
    return RegisterResource(end, kResourceName, pw.c_str());
}

Error send(Connection end, const std::string& request) {
    Buffer b[1] = {
        {DataBuffer | LastBuffer, reinterpret_cast<Address>(request.data()), static_cast<Value>(request.size()), 0}};
    return SynchronousSend(end, b);
}

}  // namespace

int exchangeBytes(const std::string& request, std::string* reply, const Time* timeout) {
    if (reply == nullptr) return NullArgument;
    reply->clear();
    const std::string pw = password();
    Connection end = NullObject;
    Error e = RequestResource(&end, kResourceName, pw.c_str());
    if (e != Success) return e;
    e = send(end, request);
    if (e == Success) {
        std::vector<char> buffer(kMaxReply, 0);
        Buffer b[1] = {{DataBuffer | LastBuffer, reinterpret_cast<Address>(buffer.data()), kMaxReply, 0}};
        e = timeout != nullptr ? TimedSynchronousReceive(end, b, timeout) : SynchronousReceive(end, b);
        if (e == Success) {
            // The count is capped at the buffer size, then cut at the first NUL: 6 bytes holding
            // "OK", a NUL and three more give n = 2. Without a NUL, all n bytes are kept.
            size_t n = std::min<size_t>(b[0].Transferred, kMaxReply);
            const void* nul = std::memchr(buffer.data(), 0, n);
            if (nul != nullptr) n = static_cast<size_t>(static_cast<const char*>(nul) - buffer.data());
            reply->assign(buffer.data(), n);
        }
    }
    // Also reached after a failed send or receive, so that no path past a successful request keeps
    // the end.
    Error back = giveBack(end, pw);
    // The exchange's own error comes first; a failed return of the end shows only after a
    // successful exchange, when *reply is already filled.
    return e != Success ? e : back;
}

int exchange(const std::vector<std::string>& words, std::string* reply, const Time* timeout) {
    if (reply == nullptr) return NullArgument;
    reply->clear();
    std::string request;
    for (const auto& w : words) {
        // A NUL inside a word would split it into two words on the server's side.
        if (w.find('\0') != std::string::npos) return ArgumentError;
        request += w;
        // Every word gets its terminator, the last included: "a" and "bc" become five bytes.
        request += '\0';
    }
    return exchangeBytes(request, reply, timeout);
}

int sendOnly(const std::string& request) {
    const std::string pw = password();
    Connection end = NullObject;
    Error e = RequestResource(&end, kResourceName, pw.c_str());
    if (e != Success) return e;
    e = send(end, request);
    if (e != Success) giveBack(end, pw);
    return e;
}

}  // namespace ShellTestClient
