// A target's two socket files when another server opens on them: a live
// target answering on either keeps both (the new server is refused and
// removes nothing), files left by a target that was killed are replaced.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include "sim/target/TargetServer.h"
#include "tests/support/TestRoot.h"

namespace {

namespace fs = std::filesystem;

enum class Left { Nothing, Stale, Live };

// What is at a socket path before the server opens: nothing, a file nobody
// listens on, or a listener (a running target).
class SocketFile {
public:
    SocketFile(const std::string& path, Left what) : path_(path) {
        if (what == Left::Nothing) return;
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = address(path);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
        EXPECT_EQ(::listen(fd_, 8), 0);
        if (what == Left::Stale) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SocketFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;

    static sockaddr_un address(const std::string& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        return addr;
    }
    // Somebody listens on the path now.
    static bool answers(const std::string& path) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = address(path);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }

private:
    std::string path_;
    int fd_ = -1;
};

struct Case {
    const char* name;
    Left socket, control;
    bool opens;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class TargetSockets : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { root = testsupport::makeScratchDir("moxsockets"); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string root;
};

TEST_P(TargetSockets, ARunningTargetKeepsItsSocketsAndStaleOnesAreReplaced) {
    const Case& c = GetParam();
    const std::string sock = root + "/target.sock", ctl = root + "/target.ctl";
    SocketFile oldSocket(sock, c.socket), oldControl(ctl, c.control);
    {
        sim::TargetConfig cfg;
        cfg.socketPath = sock;
        cfg.controlPath = ctl;
        sim::TargetServer server(cfg);
        std::string error;
        ASSERT_EQ(server.open(&error), c.opens) << error;
        if (c.opens) {
            EXPECT_TRUE(SocketFile::answers(sock));
            EXPECT_TRUE(SocketFile::answers(ctl));
        } else {
            EXPECT_EQ(error.find("a target is already running at " + root), 0u) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
    }
    // The refused server bound and removed nothing: the running target's
    // sockets still answer, and a path it does not hold was not made.
    for (const auto& [path, left] : {std::pair{sock, c.socket}, std::pair{ctl, c.control}}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(SocketFile::answers(path), left == Left::Live && !c.opens);
        if (c.opens) {
            EXPECT_FALSE(fs::exists(path)) << "removed when the server ended";
        } else {
            EXPECT_EQ(fs::exists(path), left != Left::Nothing);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TargetSockets,
                         ::testing::Values(Case{"Fresh", Left::Nothing, Left::Nothing, true},
                                           Case{"StaleFiles", Left::Stale, Left::Stale, true},
                                           Case{"StaleControlOnly", Left::Nothing, Left::Stale, true},
                                           Case{"LiveTarget", Left::Live, Left::Live, false},
                                           Case{"LiveTargetStaleControl", Left::Live, Left::Stale, false},
                                           Case{"LiveControlOnly", Left::Nothing, Left::Live, false}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
