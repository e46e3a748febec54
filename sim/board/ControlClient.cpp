/*
 * Sends one command over a fresh Unix stream socket and waits for its one reply. The request is an
 * opcode, the word count and the words; the reply is a 4-byte length, then a body holding a status
 * and a text. Each call opens and closes its own connection, so no state passes between calls.
 */
#include "sim/board/ControlClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/kernel/KernelProtocol.h"

namespace sim {

int ControlClient::command(const std::vector<std::string>& words, std::string* answer) {
    kproto::Writer w;
    w.u32(kproto::OpControlCommand);
    w.u32(static_cast<uint32_t>(words.size()));
    for (const auto& s : words) w.str(s);
    std::string path = root_ + "/target.ctl";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return 1;
    }
    auto& f = w.frame();
    // A partial write counts as failure, since the target could not make out a cut frame.
    bool ok = ::write(fd, f.data(), f.size()) == static_cast<ssize_t>(f.size());
    uint32_t len = 0;
    // The length is checked against MaxFrame before it sizes the buffer.
    ok = ok && ::read(fd, &len, 4) == 4 && len <= kproto::MaxFrame;
    std::vector<uint8_t> body(ok ? len : 0);
    size_t got = 0;
    // A stream may deliver the body in pieces, so reading goes on until len bytes are in; an end
    // of stream before that is a failure.
    while (ok && got < len) {
        ssize_t n = ::read(fd, body.data() + got, len - got);
        if (n <= 0)
            ok = false;
        else
            got += static_cast<size_t>(n);
    }
    ::close(fd);
    // On this path *answer is left as it was.
    if (!ok) return 1;
    kproto::Reader r(body.data(), body.size());
    int32_t e = r.i32();
    std::string text = r.str();
    if (answer != nullptr) *answer = text;
    return e;
}

}  // namespace sim
