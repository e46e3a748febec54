// Several programs on one target: RPCs across address spaces, programs that
// die, and requests the target must refuse.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelProtocol.h"
#include "tests/support/CaseName.h"
#include "tests/support/SimTarget.h"

namespace {

using testsupport::SimTarget;

Error requestWhenRegistered(Object* obj, const char* name, const std::string& pw) {
    Error e = ResourceNotAvailable;
    for (int i = 0; i < 200 && e == ResourceNotAvailable; ++i) {
        e = RequestResource(obj, name, pw.c_str());
        if (e == ResourceNotAvailable) SleepMilliseconds(5);
    }
    return e;
}

TEST(KernelPrograms, RpcRoundTripBetweenTwoProcesses) {
    SimTarget target;
    ASSERT_GT(target.spawn("peer", "kernel_peer", {"rpc-server", "PeerRpc"}), 0);
    Connection end;
    ASSERT_EQ(requestWhenRegistered(&end, "PeerRpc", target.password()), Success)
        << target.server().programOutput() << target.server().consoleLog();
    char request[] = "hello target";
    char reply[64] = {};
    Buffer bufs[2] = {{DataBuffer | RequestBuffer, reinterpret_cast<Address>(request), 12, 0},
                      {DataBuffer | LastBuffer, reinterpret_cast<Address>(reply), sizeof reply, 0}};
    ASSERT_EQ(SynchronousSend(end, bufs), Success);
    EXPECT_EQ(std::string(reply, bufs[1].Transferred), "HELLO TARGET");
}

TEST(KernelPrograms, ProgramThatDiesReleasesEverythingItHeld) {
    SimTarget target;
    ASSERT_GT(target.spawn("dying", "kernel_peer", {"die-holding", "Dying"}), 0);
    Connection end;
    ASSERT_EQ(requestWhenRegistered(&end, "Dying", target.password()), Success)
        << target.server().programOutput() << target.server().consoleLog();
    Semaphore sem;
    ASSERT_EQ(RequestResource(&sem, "DyingSem", target.password().c_str()), Success);
    uint32_t v;
    Buffer rx{DataBuffer | LastBuffer, reinterpret_cast<Address>(&v), 4, 0};
    // The peer ends abruptly while this receive waits on its connection.
    EXPECT_EQ(SynchronousReceive(end, &rx), OtherEndOfTransferClosed);
    // Its registrations went with it.
    Semaphore again;
    EXPECT_EQ(RequestResource(&again, "DyingSem", target.password().c_str()), ResourceNotAvailable);
    for (int i = 0; i < 100 && target.server().liveProgramCount() > 0; ++i) usleep(10000);
    EXPECT_EQ(target.server().liveProgramCount(), 0);
    EXPECT_NE(target.server().consoleLog().find("dying exited with status 3"), std::string::npos);
}

// A semaphore a program took and did not give back when it ended: a binary
// one is a lock, which the kernel gives back, so that every other program's
// wait for it does not time out for good; a counting one is not.
struct LockCase {
    const char* name;
    bool binary;
    const char* mode;  // of kernel_peer
    bool givenBack;
};

void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.name;
}

class KernelLockOfAnEndedProgram : public ::testing::TestWithParam<LockCase> {};

TEST_P(KernelLockOfAnEndedProgram, IsGivenBackOnlyWhenItWasABinaryOneStillHeld) {
    const LockCase& c = GetParam();
    SimTarget target;
    Semaphore lock = 0;
    ASSERT_EQ(c.binary ? CreateBinarySemaphore(&lock) : CreateSemaphore(1, &lock), Success);
    ASSERT_EQ(RegisterResource(lock, "Lock", target.password().c_str()), Success);
    ASSERT_GT(target.spawn("holder", "kernel_peer", {c.mode, "Lock"}), 0);
    for (int i = 0; i < 1000 && target.server().programOutput().find("taken") == std::string::npos; ++i)
        SleepMilliseconds(1);
    ASSERT_NE(target.server().programOutput().find("taken"), std::string::npos) << target.server().programOutput();
    // Waited for while the holder ends: given back, or held by nobody for good.
    const int64_t before = target.now();
    const Time limit{5, 0};
    const Error e = TimedWaitForSemaphore(lock, &limit);
    const bool expectTaken = c.givenBack || std::string(c.mode) == "take-give-and-die";
    EXPECT_EQ(e, expectTaken ? Success : OperationTimedOut) << target.server().consoleLog();
    if (expectTaken) {
        EXPECT_LT(target.now() - before, 1000000000LL) << "not at once";
    }
    const bool said =
        target.server().consoleLog().find("\"Lock\" given back: holder ended holding it") != std::string::npos;
    EXPECT_EQ(said, c.givenBack) << target.server().consoleLog();
}

INSTANTIATE_TEST_SUITE_P(Locks, KernelLockOfAnEndedProgram,
                         ::testing::Values(LockCase{"BinaryHeldAtTheEnd", true, "take-and-die", true},
                                           LockCase{"BinaryGivenBackBeforeTheEnd", true, "take-give-and-die", false},
                                           LockCase{"CountingHeldAtTheEnd", false, "take-and-die", false}),
                         testsupport::CaseName());

// A connection end another program took from the resource manager: what becomes of the
// registration when that program ends, after giving the end back or without.
struct BorrowCase {
    const char* name;
    const char* mode;         // of kernel_peer
    bool nameTakenMeanwhile;  // another end registered under the name while the first is out
    const char* exitedWith;   // the borrower's end as the console shows it
};

class KernelBorrowedEnd : public ::testing::TestWithParam<BorrowCase> {};

// The borrower's address space is gone (its tasks with it), not only its process.
void waitUntilGone(SimTarget& target, const std::string& program) {
    for (int i = 0; i < 1000; ++i) {
        bool left = target.server().liveProgramCount() > 0;
        for (const auto& t : target.server().tasks()) left = left || t.program == program;
        if (!left) return;
        usleep(10000);
    }
    FAIL() << program << " did not end\n" << target.server().consoleLog();
}

std::string receiveText(Connection end, Error expected) {
    char data[32] = {};
    Buffer rx{DataBuffer | LastBuffer, reinterpret_cast<Address>(data), sizeof data, 0};
    Error e = SynchronousReceive(end, &rx);
    EXPECT_EQ(e, expected);
    return std::string(data, rx.Transferred);
}

Error sendText(Connection end, const std::string& text) {
    Buffer tx{DataBuffer | LastBuffer, reinterpret_cast<Address>(text.data()), static_cast<Value>(text.size()), 0};
    return SynchronousSend(end, &tx);
}

TEST_P(KernelBorrowedEnd, RegistrationAfterTheBorrowerEnds) {
    const BorrowCase& bc = GetParam();
    SimTarget target;
    const std::string pw = target.password();
    Connection mine, lent;
    ASSERT_EQ(CreateConnection(&mine, &lent), Success);
    ASSERT_EQ(RegisterResource(lent, "Lent", pw.c_str()), Success);
    ASSERT_GT(target.spawn("borrower", "kernel_peer", {bc.mode, "Lent"}), 0);
    ASSERT_EQ(receiveText(mine, WaitingForAReply), "borrowed") << target.server().programOutput();

    // While the end is out, nobody else gets it.
    Connection none;
    EXPECT_EQ(RequestResource(&none, "Lent", pw.c_str()), ResourceNotAvailable);
    Connection spareMine = NullObject, spare = NullObject;
    if (bc.nameTakenMeanwhile) {
        ASSERT_EQ(CreateConnection(&spareMine, &spare), Success);
        ASSERT_EQ(RegisterResource(spare, "Lent", pw.c_str()), Success);
    }
    ASSERT_EQ(sendText(mine, "go on"), Success);  // the borrower's reply: it ends now
    waitUntilGone(target, "borrower");
    EXPECT_NE(target.server().consoleLog().find(std::string("borrower ") + bc.exitedWith), std::string::npos)
        << target.server().consoleLog() << target.server().programOutput();

    // Requested with another password: refused as before.
    Connection again;
    EXPECT_EQ(RequestResource(&again, "Lent", (pw + "x").c_str()), ResourceNotAvailable);
    ASSERT_EQ(RequestResource(&again, "Lent", pw.c_str()), Success) << target.server().consoleLog();
    // The end registered under the name carries messages to its own peer: the first end when it
    // came back, the later registration when the name was taken meanwhile.
    Activity act;
    ASSERT_EQ(CreateActivity(CurrentTask(), 1, false, 0, &act), Success);
    char data[32] = {};
    Buffer rx{DataBuffer | LastBuffer, reinterpret_cast<Address>(data), sizeof data, 0};
    ASSERT_EQ(AsynchronousReceive(act, bc.nameTakenMeanwhile ? spareMine : mine, &rx), Success);
    ASSERT_EQ(sendText(again, "hello"), Success);
    Activity done;
    Address id;
    Error status;
    ASSERT_EQ(WaitForActivity(&done, &id, &status), Success);
    EXPECT_EQ(status, Success);
    EXPECT_EQ(std::string(data, rx.Transferred), "hello");
    EXPECT_EQ(target.server().consoleLog().find(pw), std::string::npos) << "the password was logged";
}

INSTANTIATE_TEST_SUITE_P(
    Borrowers, KernelBorrowedEnd,
    ::testing::Values(BorrowCase{"DiesHoldingIt", "borrow-and-die", false, "exited with status 3"},
                      BorrowCase{"GivesItBackAndEnds", "borrow-and-give-back", false, "exited with status 0"},
                      BorrowCase{"DiesWhileTheNameIsTaken", "borrow-and-die", true, "exited with status 3"}),
    testsupport::CaseName());

int rawConnect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int32_t rawCall(int fd, kproto::Writer& w) {
    auto& f = w.frame();
    if (::write(fd, f.data(), f.size()) != static_cast<ssize_t>(f.size())) return -1;
    uint32_t len = 0;
    if (::read(fd, &len, 4) != 4 || len < 4 || len > 1024) return -1;
    std::vector<uint8_t> body(len);
    if (::read(fd, body.data(), len) != static_cast<ssize_t>(len)) return -1;
    int32_t e;
    std::memcpy(&e, body.data(), 4);
    return e;
}

// A program that has left the target is still on the host until its exit
// shows: however long a busy host takes to end it, target time does not run
// on meanwhile under whoever waits for that exit.
TEST(KernelPrograms, TargetTimeWaitsForTheExitOfAProgramThatHasLeftIt) {
    SimTarget target;
    const int64_t start = target.now();
    ASSERT_GT(target.spawn("lingering", "kernel_peer", {"linger", "-", "400"}), 0);
    while (target.server().consoleLog().find("lingering exited with status 0") == std::string::npos)
        ASSERT_EQ(SleepMilliseconds(10), Success) << target.server().consoleLog();
    EXPECT_LT(target.now() - start, 1000000000) << "target time ran on while the program ended";
}

TEST(KernelPrograms, MalformedRequestsAreRefusedAndTheTargetCarriesOn) {
    SimTarget target;
    // A frame that claims to be huge: the link is dropped.
    int junk = rawConnect(target.socketPath());
    ASSERT_GE(junk, 0);
    uint32_t huge = 0xFFFFFFF0u;
    ASSERT_EQ(::write(junk, &huge, 4), 4);
    char c;
    EXPECT_EQ(::read(junk, &c, 1), 0);  // closed by the target
    ::close(junk);

    // A proper address space and task whose requests are cut short.
    int proc = rawConnect(target.socketPath());
    kproto::Writer hello;
    hello.u32(kproto::OpHelloAddressSpace).u32(1).str("raw").str("");
    ASSERT_EQ(rawCall(proc, hello), Success);
    int task = rawConnect(target.socketPath());
    kproto::Writer adopt;
    adopt.u32(kproto::OpAdoptThread).u32(1000).str("raw");  // no such address space
    EXPECT_EQ(rawCall(task, adopt), IllegalObjectNumber);
    ::close(task);

    // The kernel still answers everyone else.
    Semaphore s;
    EXPECT_EQ(CreateSemaphore(1, &s), Success);
    EXPECT_EQ(TryToObtainSemaphore(s), Success);
    ::close(proc);
}

TEST(KernelPrograms, TruncatedAndUnknownCallsFromATaskAreRefused) {
    SimTarget target;
    Semaphore s;
    ASSERT_EQ(CreateSemaphore(0, &s), Success);  // makes this process known
    int proc = rawConnect(target.socketPath());
    kproto::Writer hello;
    hello.u32(kproto::OpHelloAddressSpace).u32(2).str("raw").str("");
    ASSERT_EQ(rawCall(proc, hello), Success);
    // Its address space number is the one after ours.
    int task = rawConnect(target.socketPath());
    for (uint32_t asid = 1; asid < 10; ++asid) {
        kproto::Writer adopt;
        adopt.u32(kproto::OpAdoptThread).u32(asid).str("raw");
        int32_t e = rawCall(task, adopt);
        if (e == Success) break;
        ::close(task);
        task = rawConnect(target.socketPath());
    }
    kproto::Writer cut;
    cut.u32(kproto::OpCreateVirtualClock).u32(1);  // the attributes are missing
    EXPECT_EQ(rawCall(task, cut), ArgumentError);
    kproto::Writer unknown;
    unknown.u32(9999);
    EXPECT_EQ(rawCall(task, unknown), OperationNotImplemented);
    kproto::Writer badHandle;
    badHandle.u32(kproto::OpReleaseSemaphore).u32(12345);
    EXPECT_EQ(rawCall(task, badHandle), IllegalObjectNumber);
    ::close(task);
    ::close(proc);
    EXPECT_EQ(ReleaseSemaphore(s), Success);
}

}  // namespace
