// Connections, activities, message queues and the resource manager.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "tests/support/SimTarget.h"

namespace {

using testsupport::SimTarget;

constexpr int64_t kSecondNs = 1000000000LL;

// Describes memory without copying it, so that memory has to live until the transfer is over. By
// default the buffer is the last of its list; a request followed by a reply buffer passes its own
// flags.
Buffer dataBuffer(void* p, Value n, Value flags = DataBuffer | LastBuffer) {
    return Buffer{flags, reinterpret_cast<Address>(p), n, 0};
}

// Here the two fields that normally hold address and length carry the message itself, two words of
// 32 bits. A received message appears in the same two fields.
Buffer immediate(uint32_t w0, uint32_t w1) {
    return Buffer{ImmediateBuffer | LastBuffer, w0, w1, 0};
}

Connection serverEnd = 0;
void rpcServerTask() {
    char req[64] = {};
    Buffer rx = dataBuffer(req, sizeof req);
    if (SynchronousReceive(serverEnd, &rx) != WaitingForAReply) return;
    // The request comes without a terminating zero, so its length is taken from Transferred: the 4
    // bytes of "ping" make a reply of 9.
    std::string reply = std::string(req, rx.Transferred) + " back";
    Buffer tx = dataBuffer(reply.data(), static_cast<Value>(reply.size()));
    SynchronousSend(serverEnd, &tx);
}

TEST(KernelConnections, RpcBetweenTwoTasksCarriesRequestAndReply) {
    SimTarget target;
    Connection client;
    ASSERT_EQ(CreateConnection(&client, &serverEnd), Success);
    Task t;
    ASSERT_EQ(CreateANSICTask("RpcServer", rpcServerTask, 127, 4096, &t), Success);
    ASSERT_EQ(RunTask(t), Success);
    char request[] = "ping";
    char reply[32] = {};
    // The first buffer is marked as the request and is sent, the second takes the reply and ends
    // the list. Its 32 bytes start as zeros, so the 9 received are followed by a terminator for
    // the string comparison.
    Buffer bufs[2] = {dataBuffer(request, 4, DataBuffer | RequestBuffer), dataBuffer(reply, sizeof reply)};
    ASSERT_EQ(SynchronousSend(client, bufs), Success);
    EXPECT_EQ(bufs[1].Transferred, 9u);
    EXPECT_STREQ(reply, "ping back");
}

Connection closerEnd = 0;
void closerTask() {
    // The pause lets the other task get into its receive first, so that the close meets a pending
    // receive and not one that starts later.
    SleepMilliseconds(20);
    CloseConnection(closerEnd);
}

TEST(KernelConnections, ClosingOneEndCompletesThePeersPendingReceiveWith48) {
    SimTarget target;
    Connection mine;
    ASSERT_EQ(CreateConnection(&mine, &closerEnd), Success);
    Task t;
    ASSERT_EQ(CreateANSICTask("Closer", closerTask, 127, 4096, &t), Success);
    ASSERT_EQ(RunTask(t), Success);
    uint32_t v;
    Buffer b = dataBuffer(&v, sizeof v);
    EXPECT_EQ(SynchronousReceive(mine, &b), OtherEndOfTransferClosed);
    // And every receive after it.
    EXPECT_EQ(SynchronousReceive(mine, &b), OtherEndOfTransferClosed);
    Buffer s = dataBuffer(&v, sizeof v);
    EXPECT_EQ(SynchronousSend(mine, &s), OtherEndOfTransferClosed);
}

TEST(KernelConnections, MessageLargerThanTheReceiveBufferIsCut) {
    SimTarget target;
    Connection a, b;
    ASSERT_EQ(CreateConnection(&a, &b), Success);
    Activity act;
    ASSERT_EQ(CreateActivity(CurrentTask(), 100, false, 7, &act), Success);
    char text[] = "0123456789";
    Buffer tx = dataBuffer(text, 10);
    // Both ends belong to this task, and a synchronous send would block before the receive below
    // is reached. An asynchronous one leaves the message waiting for it.
    ASSERT_EQ(AsynchronousSend(act, a, &tx), Success);
    char got[4] = {};
    Buffer rx = dataBuffer(got, sizeof got);
    ASSERT_EQ(SynchronousReceive(b, &rx), Success);
    // The receive succeeds although just 4 of the 10 bytes fit, so Transferred is the number of
    // bytes stored and not the length sent.
    EXPECT_EQ(rx.Transferred, 4u);
    EXPECT_EQ(std::string(got, 4), "0123");
}

TEST(KernelActivities, AsynchronousSendNotYetTakenIsCancelledByTheNextSend) {
    SimTarget target;
    Connection a, b;
    ASSERT_EQ(CreateConnection(&a, &b), Success);
    Activity act;
    ASSERT_EQ(CreateActivity(CurrentTask(), 100, false, 0xAB, &act), Success);
    Buffer first = immediate(1, 0);
    ASSERT_EQ(AsynchronousSend(act, a, &first), Success);
    Buffer second = immediate(2, 0);
    // Using the activity again while its first send is still waiting withdraws that send. The
    // receiver therefore sees the 2 and never the 1, and the timed receive after it finds nothing.
    ASSERT_EQ(AsynchronousSend(act, a, &second), Success);
    Buffer rx = immediate(0, 0);
    ASSERT_EQ(SynchronousReceive(b, &rx), Success);
    EXPECT_EQ(rx.TheAddress, 2u);
    // An immediate message counts as 8 bytes, its two words of 4, even when the second is 0.
    EXPECT_EQ(rx.Transferred, 8u);
    Time limit = TimeFromMilliseconds(10);
    Buffer none = immediate(0, 0);
    EXPECT_EQ(TimedSynchronousReceive(b, &none, &limit), OperationTimedOut);
    // Only the second send completes its activity.
    Activity done = 0;
    Address id = 0;
    // Starts as Failure so that the Success checked below must have been written by the wait.
    Error status = Failure;
    ASSERT_EQ(TimedWaitForActivity(&done, &id, &status, &limit), Success);
    EXPECT_EQ(done, act);
    EXPECT_EQ(id, 0xABu);
    EXPECT_EQ(status, Success);
    // The withdrawn send must not report anything either, so after the one completion there is
    // nothing left to wait for.
    EXPECT_EQ(TimedWaitForActivity(&done, &id, &status, &limit), OperationTimedOut);
}

TEST(KernelActivities, ReceivesCompleteInPriorityOrderAndResetCancels) {
    SimTarget target;
    Connection a, b;
    ASSERT_EQ(CreateConnection(&a, &b), Success);
    Semaphore s;
    ASSERT_EQ(CreateSemaphore(0, &s), Success);
    Activity low, high;
    ASSERT_EQ(CreateActivity(CurrentTask(), 100, false, 1, &low), Success);
    ASSERT_EQ(CreateActivity(CurrentTask(), 254, false, 2, &high), Success);
    Buffer rx = immediate(0, 0);
    ASSERT_EQ(AsynchronousReceive(low, b, &rx), Success);
    // The urgent activity waits on a semaphore and the less urgent one on a connection, so the
    // test can complete them in the opposite order of their priorities. A semaphore carries no
    // data, hence the null buffer.
    ASSERT_EQ(AsynchronousReceive(high, s, nullptr), Success);
    Error st;
    ASSERT_EQ(CheckActivity(low, &st), Success);
    EXPECT_EQ(st, WaitingForAReply);
    Buffer tx = immediate(42, 43);
    // This completes the low activity first; the semaphore below completes the high one. Both are
    // finished before the first wait, so the order of the results depends on priority alone.
    ASSERT_EQ(SynchronousSend(a, &tx), Success);
    ASSERT_EQ(ReleaseSemaphore(s), Success);
    Activity got;
    Address id;
    ASSERT_EQ(WaitForActivity(&got, &id, &st), Success);
    EXPECT_EQ(id, 2u);  // the higher priority first, though it completed later
    ASSERT_EQ(WaitForActivity(&got, &id, &st), Success);
    EXPECT_EQ(id, 1u);
    // The two words sent, 42 and 43, were put into rx by the pending receive, in the fields for
    // address and length.
    EXPECT_EQ(rx.TheAddress, 42u);
    EXPECT_EQ(rx.Length, 43u);
    // A reset receive never completes; the message goes to the next receive.
    ASSERT_EQ(AsynchronousReceive(low, b, &rx), Success);
    // Takes back the receive just started and leaves the activity idle, ready for other use. The 7
    // sent further down is then free for the synchronous receive to take.
    ASSERT_EQ(ResetActivity(low), Success);
    ASSERT_EQ(CheckActivity(low, &st), Success);
    EXPECT_EQ(st, IdleActivity);
    Activity sender;
    ASSERT_EQ(CreateActivity(CurrentTask(), 100, false, 3, &sender), Success);
    Buffer tx2 = immediate(7, 0);
    ASSERT_EQ(AsynchronousSend(sender, a, &tx2), Success);
    Buffer rx2 = immediate(0, 0);
    ASSERT_EQ(SynchronousReceive(b, &rx2), Success);
    EXPECT_EQ(rx2.TheAddress, 7u);
}

TEST(KernelMessageQueues, NotificationThenReceiveOfPositionWords) {
    SimTarget target;
    MessageQueue q;
    ASSERT_EQ(CreateMessageQueue(16, 4, &q), Success);
    Activity act;
    ASSERT_EQ(CreateActivity(CurrentTask(), 127, false, 9, &act), Success);
    Address buf = 0;
    // On an empty queue this call returns at once with an error instead of waiting, which is what
    // the notification is for.
    EXPECT_EQ(NotifiedReceiveOnMessageQueue(q, &buf), ResourceNotAvailable);
    // Asked for before anything is sent, so the activity completes when messages arrive. It does
    // not deliver them; they are fetched one by one afterwards.
    ASSERT_EQ(AsynchronousReceiveMessageQueueNotification(q, act), Success);
    for (uint32_t word : {0x0102u, 0x0304u}) {
        Address out = 0;
        ASSERT_EQ(AllocateMessageQueueBuffer(q, &out), Success);
        std::memcpy(reinterpret_cast<void*>(out), &word, 4);
        ASSERT_EQ(SendOnMessageQueue(q, out), Success);
    }
    Activity got;
    Address id;
    Error st;
    // One notification stands for both messages, so a single wait is followed by two receives.
    ASSERT_EQ(WaitForActivity(&got, &id, &st), Success);
    EXPECT_EQ(id, 9u);
    for (uint32_t want : {0x0102u, 0x0304u}) {
        ASSERT_EQ(NotifiedReceiveOnMessageQueue(q, &buf), Success);
        uint32_t word;
        std::memcpy(&word, reinterpret_cast<void*>(buf), 4);
        EXPECT_EQ(word, want);
        // A received buffer belongs to the receiver until it is released, so the word is copied
        // out first.
        ReleaseMessageQueueBuffer(q, buf);
    }
    // A full queue refuses more.
    for (int i = 0; i < 16; ++i) {
        // The queue was created for 16 messages and is empty by now, so exactly 16 sends fit. What
        // the buffers contain does not matter here.
        ASSERT_EQ(AllocateMessageQueueBuffer(q, &buf), Success);
        ASSERT_EQ(SendOnMessageQueue(q, buf), Success);
    }
    ASSERT_EQ(AllocateMessageQueueBuffer(q, &buf), Success);
    // A buffer can still be had when the queue is full; it is the send that fails. The buffer then
    // stays with the sender, who has to release it.
    EXPECT_EQ(SendOnMessageQueue(q, buf), TooManyOutstandingRequests);
    ReleaseMessageQueueBuffer(q, buf);
}

// Guessing a resource's password is slowed for the name, whoever asks and
// however often they reconnect: the first wrong passwords in a row cost
// nothing; then every request waits its turn before its password is looked
// at, the right one included, each turn coming a wait after the last wrong
// one, doubled by each. The burst is logged once.
TEST(KernelResources, WrongPasswordsMakeEveryRequestWaitItsTurn) {
    SimTarget target;
    const char* pw = target.password().c_str();
    Connection mine, theirs;
    ASSERT_EQ(CreateConnection(&mine, &theirs), Success);
    ASSERT_EQ(RegisterResource(theirs, "ShellTestInterface", pw), Success);
    Connection got = 0;
    int64_t waited[6] = {};
    // Measures each of six wrong requests in target time, which stands still while the test itself
    // computes. The entries can therefore be compared exactly.
    for (int64_t& w : waited) {
        const int64_t before = target.now();
        EXPECT_EQ(RequestResource(&got, "ShellTestInterface", "guess"), ResourceNotAvailable);
        w = target.now() - before;
    }
    // The first three at once, then 5 s, 10 s, 20 s of target time.
    EXPECT_EQ(waited[2], 0);
    EXPECT_EQ(waited[3], 5 * kSecondNs);
    EXPECT_EQ(waited[4], 10 * kSecondNs);
    EXPECT_EQ(waited[5], 20 * kSecondNs);
    // The right password waits its turn as well (40 s after the sixth), and ends the burst.
    const int64_t before = target.now();
    ASSERT_EQ(RequestResource(&got, "ShellTestInterface", pw), Success);
    EXPECT_EQ(target.now() - before, 40 * kSecondNs);
    // The request took the connection end out of the registry, so it is registered again to let
    // the next guess find the name.
    ASSERT_EQ(RegisterResource(got, "ShellTestInterface", pw), Success);
    // A right password removes the name's record altogether, so the following wrong one is again
    // the first of a burst and costs no time.
    EXPECT_TRUE(target.server().passwordGuards().empty());
    const int64_t after = target.now();
    EXPECT_EQ(RequestResource(&got, "ShellTestInterface", "guess"), ResourceNotAvailable);
    EXPECT_EQ(target.now(), after) << "a new burst begins with free tries";
    const std::string log = target.server().consoleLog();
    size_t lines = 0;
    // The opening bracket belongs to the search text: the message about the 6 refusals says "wrong
    // password before" and so is not counted. The search goes on one character after each hit, and
    // each of the two bursts gives one line.
    for (size_t at = log.find("wrong password ("); at != std::string::npos; at = log.find("wrong password (", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << "one line per burst: " << log;
    EXPECT_NE(log.find("\"ShellTestInterface\" was refused 6 times in a row for a wrong password before this "
                       "request, which waited 40.0 s for its turn"),
              std::string::npos)
        << log;
}

// The programs whose request waits for its turn now.
std::vector<std::string> waitingTurns(SimTarget& target) {
    std::vector<std::string> programs;
    // Looks at the tasks as they are at this moment and picks those blocked in the wait for a
    // turn. The result changes as turns come or programs end, so callers ask again in a loop.
    for (const sim::TaskInfo& t : target.server().tasks()) {
        if (t.state == "blocked" && t.waitingIn.starts_with("RequestResource (its turn")) programs.push_back(t.program);
    }
    return programs;
}

// Ten guessers asking at once, each giving up after a second: only the
// first three passwords are looked at (they cost nothing, and set the wait);
// the others never had their turn. The right password that follows is handed
// over only at that turn, also after a power-up of the same instrument,
// which keeps the count and what remained of the wait.
TEST(KernelResources, GuessesAtOnceAreLookedAtOneTurnAtATimeAcrossAPowerUp) {
    // Declared outside the block so that the state saved from the first target is still there for
    // the second.
    sim::PasswordGuards kept;
    {
        SimTarget target;
        const std::string pw = target.password();
        Connection mine, theirs;
        ASSERT_EQ(CreateConnection(&mine, &theirs), Success);
        ASSERT_EQ(RegisterResource(theirs, "ShellTestInterface", pw.c_str()), Success);
        const int64_t start = target.now();
        std::map<std::string, int> pids;
        for (int i = 0; i < 10; ++i) {
            const std::string guess = "guess" + std::to_string(i);
            // Each guesser is a process of its own with its own wrong password, so the wait must
            // be tied to the resource's name and not to whoever asks.
            pids[guess] = target.spawn(guess, "kernel_peer", {"request", "ShellTestInterface", guess});
            ASSERT_GT(pids[guess], 0);
        }
        // Time stands still while this task looks (host time).
        for (int i = 0; i < 3000 && waitingTurns(target).size() < 7; ++i) ::usleep(10000);
        // Ten guessers less the three whose passwords were looked at leaves seven waiting. The
        // loop above gives them up to 30 s of host time, 3000 rounds of 10 ms, to get there.
        ASSERT_EQ(waitingTurns(target).size(), 7u) << target.server().consoleLog();
        // Lets target time run for one second. The third wrong password set a wait of 5 s, so no
        // turn can come yet and all seven must still be waiting.
        SleepMilliseconds(1000);
        const std::vector<std::string> giveUp = waitingTurns(target);
        EXPECT_EQ(giveUp.size(), 7u) << "no turn came within the second";
        for (const std::string& program : giveUp) ::kill(pids[program], SIGKILL);
        // A killed process does not vanish from the target's list at once, so the test polls until
        // none is waiting. Otherwise one of them could still stand in line ahead of the right
        // password.
        for (int i = 0; i < 3000 && !waitingTurns(target).empty(); ++i) ::usleep(10000);
        ASSERT_TRUE(waitingTurns(target).empty());
        // Saved before the right password is given, since that would clear the record. It holds 3
        // wrong tries and the 4 s that remain of the 5 after the one second slept.
        kept = target.server().passwordGuards();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept["ShellTestInterface"].wrong, 3) << "the seven that gave up had no try";
        EXPECT_EQ(kept["ShellTestInterface"].waitNs, 4 * kSecondNs);
        Connection got = 0;
        ASSERT_EQ(RequestResource(&got, "ShellTestInterface", pw.c_str()), Success);
        EXPECT_EQ(target.now() - start, 5 * kSecondNs) << "handed over at the turn the third wrong password set";
        const std::string log = target.server().consoleLog();
        EXPECT_NE(log.find("refused 3 times in a row for a wrong password before this request, which waited 4.0 s"),
                  std::string::npos)
            << log;
    }
    // The instrument switched on again: the same count, what remained of the wait.
    testsupport::SimTargetOptions again;
    // Hands the saved record to a new target. The connection and its registration ended with the
    // old one and are made again, but the count and the wait carry over.
    again.passwordGuards = kept;
    SimTarget target(again);
    const std::string pw = target.password();
    Connection mine, theirs;
    ASSERT_EQ(CreateConnection(&mine, &theirs), Success);
    ASSERT_EQ(RegisterResource(theirs, "ShellTestInterface", pw.c_str()), Success);
    const int64_t start = target.now();
    Connection got = 0;
    ASSERT_EQ(RequestResource(&got, "ShellTestInterface", pw.c_str()), Success);
    // No time passed between saving and starting, so the full remaining 4 s are waited, and the
    // right password then clears the record here too.
    EXPECT_EQ(target.now() - start, 4 * kSecondNs);
    EXPECT_TRUE(target.server().passwordGuards().empty());
}

TEST(KernelResources, ConnectionEndIsHandedOverAndMustBeGivenBack) {
    SimTarget target;
    const char* pw = target.password().c_str();
    Connection mine, theirs;
    ASSERT_EQ(CreateConnection(&mine, &theirs), Success);
    ASSERT_EQ(RegisterResource(theirs, "ShellTestInterface", pw), Success);
    Connection got = 0, again = 0;
    EXPECT_EQ(RequestResource(&got, "ShellTestInterface", "wrong password"), ResourceNotAvailable);
    ASSERT_EQ(RequestResource(&got, "ShellTestInterface", pw), Success);
    // Taken: a second request fails until the holder gives it back.
    EXPECT_EQ(RequestResource(&again, "ShellTestInterface", pw), ResourceNotAvailable);
    // Giving back means registering the end again under the same name and password; after that the
    // next request gets it.
    ASSERT_EQ(RegisterResource(got, "ShellTestInterface", pw), Success);
    EXPECT_EQ(RequestResource(&again, "ShellTestInterface", pw), Success);
    // The end that came back is the same end of the same connection.
    uint32_t v = 5;
    Activity act;
    ASSERT_EQ(CreateActivity(CurrentTask(), 100, false, 1, &act), Success);
    Buffer tx = dataBuffer(&v, 4);
    // Sent through the end that was requested, given back and requested again. Its arrival at the
    // other end, which never left this task, proves that the connection survived all this.
    ASSERT_EQ(AsynchronousSend(act, again, &tx), Success);
    uint32_t r = 0;
    Buffer rx = dataBuffer(&r, 4);
    ASSERT_EQ(SynchronousReceive(mine, &rx), Success);
    EXPECT_EQ(r, 5u);
}

TEST(KernelResources, OtherObjectsStayRegisteredForEveryRequester) {
    SimTarget target;
    Semaphore mutex;
    ASSERT_EQ(RequestResource(&mutex, "RelayDriverMutex", nullptr), ResourceNotAvailable);
    ASSERT_EQ(CreateBinarySemaphore(&mutex), Success);
    ASSERT_EQ(RegisterResource(mutex, "RelayDriverMutex", nullptr), Success);
    Semaphore a, b;
    ASSERT_EQ(RequestResource(&a, "RelayDriverMutex", ""), Success);
    ASSERT_EQ(RequestResource(&b, "RelayDriverMutex", ""), Success);
    // Taken through one handle, the semaphore is gone for the other as well. Released through b,
    // it can be had again through a, so each handle stands for the same object.
    ASSERT_EQ(WaitForSemaphore(a), Success);
    EXPECT_EQ(TryToObtainSemaphore(b), ResourceNotAvailable);  // one semaphore behind both
    ASSERT_EQ(ReleaseSemaphore(b), Success);
    EXPECT_EQ(TryToObtainSemaphore(a), Success);
    // A second registration under a taken name is refused.
    Semaphore other;
    ASSERT_EQ(CreateSemaphore(0, &other), Success);
    EXPECT_EQ(RegisterResource(other, "RelayDriverMutex", nullptr), ObjectIsInUse);
}

TEST(KernelResources, NamesAndPasswordsAreLengthChecked) {
    SimTarget target;
    Semaphore s;
    ASSERT_EQ(CreateSemaphore(0, &s), Success);
    std::string longName(65, 'n');
    std::string longPassword(65, 'p');
    EXPECT_EQ(RegisterResource(s, longName.c_str(), nullptr), ArgumentError);
    EXPECT_EQ(RegisterResource(s, "", nullptr), ArgumentError);
    EXPECT_EQ(RegisterResource(s, "Fine", longPassword.c_str()), ArgumentError);
    Object o;
    EXPECT_EQ(RequestResource(&o, longName.c_str(), nullptr), ArgumentError);
    // "Fine" was never registered, as its registration failed just above. ArgumentError instead of
    // ResourceNotAvailable therefore shows that the length is checked before the name is looked
    // up.
    EXPECT_EQ(RequestResource(&o, "Fine", longPassword.c_str()), ArgumentError);
    EXPECT_EQ(RequestResource(&o, "NoSuchThing", nullptr), ResourceNotAvailable);
    // Passwords are never echoed in what the target prints.
    EXPECT_EQ(target.server().consoleLog().find(longPassword), std::string::npos);
}

}  // namespace
