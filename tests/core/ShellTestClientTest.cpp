// The remote test client against a stub server on the simulated target: what travels on the
// connection, how the reply is cut, time-outs, the resource manager's password, and the end given
// back after every exchange; then `moxsim remote` as a program on the same target.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/ShellTestClient.h"
#include "platform/kernel/Kernel.h"
#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/StubServer.h"

namespace {

using namespace std::string_literals;
using testsupport::SimTarget;

// The stub server: a task of the test process serving the name the client asks for.
using Answer = testsupport::StubServer::Answer;
testsupport::StubServer stub;

class ShellTestClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        target = std::make_unique<SimTarget>();
        pw = target->password();
        stub.reset();
        ASSERT_NO_FATAL_FAILURE(stub.start(ShellTestClient::kResourceName, pw));
    }
    void TearDown() override {
        ::setenv("MOX_RM_PASSWORD", pw.c_str(), 1);
        target.reset();
    }

    // The end is with the resource manager again, under its password: it can be had and put back.
    void expectEndGivenBack() {
        Connection end;
        ASSERT_EQ(RequestResource(&end, ShellTestClient::kResourceName, pw.c_str()), Success)
            << "the end was not given back";
        EXPECT_EQ(RegisterResource(end, ShellTestClient::kResourceName, pw.c_str()), Success);
    }

    struct Run {
        int status = -1;
        std::string out, err;
    };
    // `moxsim remote` (or another moxsim line) on this target, stdout and stderr apart.
    Run moxsim(const std::string& args, const std::string& env = "") {
        const std::string scratch = target->root() + "/moxsim";
        std::string cmd = env + " " + testsupport::binDir() + "/moxsim " + args + " --root " + target->root() + " >" +
                          scratch + ".out 2>" + scratch + ".err";
        Run r;
        int st = std::system(cmd.c_str());
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = testsupport::readAll(scratch + ".out");
        r.err = testsupport::readAll(scratch + ".err");
        return r;
    }

    std::unique_ptr<SimTarget> target;
    std::string pw;
};

TEST_F(ShellTestClientTest, WordsTravelNulTerminatedBackToBack) {
    struct Case {
        std::vector<std::string> words;
        std::string bytes;
    };
    const Case cases[] = {
        {{"test"}, "test\0"s},  // the command alone: its word and its NUL, 5 bytes
        {{"test", "a", "b"}, "test\0a\0b\0"s},
        {{"test", "-SELECT", "BOND", "-CURRENT", "25"},
         "test\0-SELECT\0BOND\0-CURRENT\0"
         "25\0"s},
        {{"test", ""}, "test\0\0"s},  // an empty word is still a word
        {{}, ""},                     // nothing at all: an empty request, for the server to refuse
        {{"t\xff\x01"}, "t\xff\x01\0"s},
        // Longer than the server takes: sent whole, the server sees that it is too long.
        {{std::string(100, 'x')}, std::string(100, 'x') + "\0"s},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("request " + std::to_string(n));
        std::string reply = "stale";
        EXPECT_EQ(ShellTestClient::exchange(c.words, &reply), 0);
        EXPECT_EQ(reply, "OK\n");
        auto seen = stub.seen();
        ASSERT_EQ(seen.size(), ++n);
        EXPECT_EQ(seen.back(), c.bytes);
        expectEndGivenBack();
    }
    // Raw bytes go as they are, NULs inside included.
    std::string reply;
    EXPECT_EQ(ShellTestClient::exchangeBytes("te\0st\0\0\0"s, &reply), 0);
    EXPECT_EQ(stub.seen().back(), "te\0st\0\0\0"s);
    expectEndGivenBack();
}

TEST_F(ShellTestClientTest, AWordWithANulInsideIsRefusedBeforeAnythingIsSent) {
    std::string reply = "stale";
    // It would reach the server as two words.
    EXPECT_EQ(ShellTestClient::exchange({"test", "-SELECT", "BO\0ND"s}, &reply), ArgumentError);
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(stub.seen().empty());
    expectEndGivenBack();
    EXPECT_EQ(ShellTestClient::exchange({"test"}, nullptr), NullArgument);
    EXPECT_TRUE(stub.seen().empty());
}

TEST_F(ShellTestClientTest, TheReplyIsTheTextUpToItsNulAndAtMostTheBound) {
    struct Case {
        std::string sent;
        std::string text;
    };
    const Case cases[] = {
        {"OK\n\0"s, "OK\n"},
        {"0.100021\n\0"s, "0.100021\n"},
        {"FAIL\n - 3 - Bond current low\0"s, "FAIL\n - 3 - Bond current low"},  // an inner newline, none at the end
        {"END\n\0left over\0"s, "END\n"},                                       // bytes after the NUL are not text
        {"no terminator", "no terminator"},
        {"\0"s, ""},
        {"", ""},
        {std::string(ShellTestClient::kMaxReply - 1, 'y') + "\0"s, std::string(ShellTestClient::kMaxReply - 1, 'y')},
        // Longer than the buffer: cut at the bound; nothing of it is left for the next exchange.
        {std::string(5000, 'x'), std::string(ShellTestClient::kMaxReply, 'x')},
        {"INVALID\n\0"s, "INVALID\n"},
    };
    for (const Case& c : cases) stub.expect(Answer::Reply, c.sent);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        std::string reply;
        EXPECT_EQ(ShellTestClient::exchange({"test"}, &reply), 0);
        EXPECT_EQ(reply, c.text);
        expectEndGivenBack();
    }
}

TEST_F(ShellTestClientTest, ATimeOutGivesTheEndBackAndALateReplyIsNotTakenForTheNext) {
    const Time oneSecond{1, 0};
    std::string reply = "stale";
    stub.expect(Answer::Silent, "");
    EXPECT_EQ(ShellTestClient::exchange({"test"}, &reply, &oneSecond), OperationTimedOut);
    EXPECT_EQ(reply, "");
    expectEndGivenBack();
    // The server answers after the client has stopped waiting, and gives that answer up.
    stub.expect(Answer::LateBounded, "late\n\0"s);
    EXPECT_EQ(ShellTestClient::exchange({"test", "-SELECT", "BOND"}, &reply, &oneSecond), OperationTimedOut);
    expectEndGivenBack();
    SleepMilliseconds(2000);
    stub.expect(Answer::Reply, "fresh\n\0"s);
    EXPECT_EQ(ShellTestClient::exchange({"test"}, &reply, &oneSecond), 0);
    EXPECT_EQ(reply, "fresh\n");
    EXPECT_EQ(stub.seen().size(), 3u);
    expectEndGivenBack();
}

TEST_F(ShellTestClientTest, TheResourceManagerRefusesAnotherPasswordOrNoServer) {
    std::string reply;
    ::setenv("MOX_RM_PASSWORD", (pw + "x").c_str(), 1);
    EXPECT_EQ(ShellTestClient::exchange({"test"}, &reply), ResourceNotAvailable);
    EXPECT_EQ(ShellTestClient::sendOnly("test\0"s), ResourceNotAvailable);
    ::setenv("MOX_RM_PASSWORD", "", 1);
    EXPECT_EQ(ShellTestClient::exchange({"test"}, &reply), ResourceNotAvailable);
    EXPECT_TRUE(stub.seen().empty());
    ::setenv("MOX_RM_PASSWORD", pw.c_str(), 1);
    expectEndGivenBack();  // the refusals left the registration as it was
    // No server registered at all.
    ASSERT_EQ(UnregisterResource(ShellTestClient::kResourceName, pw.c_str()), Success);
    EXPECT_EQ(ShellTestClient::exchange({"test"}, &reply), ResourceNotAvailable);
    EXPECT_TRUE(stub.seen().empty());
}

TEST_F(ShellTestClientTest, SendOnlyKeepsTheEnd) {
    stub.expect(Answer::Silent, "");
    EXPECT_EQ(ShellTestClient::sendOnly("test\0-SELECT\0BOND\0"s), 0);
    // Taken by the stub; recorded a moment later.
    for (int i = 0; i < 100 && stub.seen().empty(); ++i) SleepMilliseconds(10);
    EXPECT_EQ(stub.seen(), std::vector<std::string>{"test\0-SELECT\0BOND\0"s});
    Connection end;
    EXPECT_EQ(RequestResource(&end, ShellTestClient::kResourceName, pw.c_str()), ResourceNotAvailable);
    std::string reply;
    EXPECT_EQ(ShellTestClient::exchange({"test"}, &reply), ResourceNotAvailable);
}

TEST_F(ShellTestClientTest, MoxsimRemotePrintsTheReplyAsItIs) {
    struct Case {
        std::string args;
        std::string sent;   // by the stub
        std::string bytes;  // the request the stub saw
        std::string printed;
    };
    const Case cases[] = {
        {"test -SELECT BOND -CURRENT 25", "0.100021\n\0"s,
         "test\0-SELECT\0BOND\0-CURRENT\0"
         "25\0"s,
         "0.100021\n"},
        {"test -SELECT RCD -OPT 1,0", "FAIL\n - 7 - RCD did not trip\0"s,
         "test\0-SELECT\0RCD\0-OPT\0"
         "1,0\0"s,
         "FAIL\n - 7 - RCD did not trip"},
        {"TEST", "INVALID\n\0"s, "TEST\0"s, "INVALID\n"},  // an error reply is still the server's answer
        {"screendump", "OK\n\0"s, "screendump\0"s, "OK\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        stub.expect(Answer::Reply, c.sent);
        Run r = moxsim("remote " + c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.printed);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(stub.seen().back(), c.bytes);
        // Given back by moxsim, and still registered once moxsim has ended.
        expectEndGivenBack();
    }
}

TEST_F(ShellTestClientTest, MoxsimRemoteFailsWithTheKernelsCodeAndNeverThePassword) {
    Run wrong = moxsim("remote test -SELECT BOND", "MOX_RM_PASSWORD=not-the-password");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err,
              "moxsim: remote: no reply over \"ShellTestInterface\": ResourceNotAvailable (error 138); is the "
              "main application running and serving it?\n");
    EXPECT_TRUE(stub.seen().empty());
    expectEndGivenBack();

    ASSERT_EQ(UnregisterResource(ShellTestClient::kResourceName, pw.c_str()), Success);
    Run none = moxsim("remote test");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("ResourceNotAvailable (error 138)"), std::string::npos) << none.err;
    for (const Run& r : {wrong, none}) {
        EXPECT_EQ(r.err.find(pw), std::string::npos);
        EXPECT_EQ(r.err.find("not-the-password"), std::string::npos);
    }
    Run usage = moxsim("remote");
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err, "moxsim: usage: moxsim remote WORD... (see moxsim help remote)\n");
    EXPECT_EQ(usage.out, "");
}

}  // namespace
