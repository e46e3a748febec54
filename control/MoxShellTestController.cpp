#include "control/MoxShellTestController.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "control/SingleTestSupport.h"
#include "control/shelltest/ShellTestEvents.h"
#include "control/shelltest/ShellTestManCal.h"
#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxInstance.h"
#include "core/MoxSystemFunctions.h"
#include "core/MoxUiLinks.h"
#include "drivers/Board.h"
#include "measurement/BondTest.h"
#include "measurement/CircuitTest.h"
#include "measurement/CleanUp.h"
#include "measurement/ContinuityTest.h"
#include "measurement/IOD.h"
#include "measurement/InsulationTest.h"
#include "measurement/Mains.h"
#include "measurement/MoxFlashTest.h"
#include "measurement/MoxSubstituteTest.h"
#include "measurement/MoxTestBase.h"
#include "measurement/OperationTest.h"
#include "measurement/PolarityTest.h"
#include "measurement/RCDTest.h"
#include "platform/kernel/Settings.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxUserManager.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/windows/TesskaUiPowerDownWindow.h"

static_assert(CleanUp::kNotReady == ShellTestReply::kNotAvailable,
              "a claim refused for the start-up's checks is answered as a test the instrument cannot take now");

namespace {

using namespace ShellTestEvents;
using R = ShellTestRequest;

constexpr const char* kResourceName = "ShellTestInterface";
// Registered from the server's construction until it serves (or cannot): the
// service shell tells by it a main application that is starting from one
// that is not running.
constexpr const char* kStartingName = "ShellTestStarting";
constexpr const char* kName = "MoxShellTestController";

MoxInstance<MoxShellTestController> singleton;

void line(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

void lineWithNumber(const char* text, int number) {
    std::printf("%s%d\n", text, number);
    std::fflush(stdout);
}

// The password of the instrument's resource manager: a setting, never printed.
std::string resourcePassword() {
    return settings::get("rm_password");
}

MoxUiScreen* screenOf(MoxUiScreen* linked) {
    return SingleTestSupport::screenOf(linked);
}

}  // namespace

// The power-down window's controller in remote-test mode: it takes Esc there
// (EvMoxPowerButtonOn) on the framework's main thread, while the server's own
// thread waits for a request, and marks the mode to be ended. Esc reaches the
// window while a test runs too (key input off lets it through): that one is
// dropped, as every other key pressed then is.
class MoxShellTestController::TakeBackKey : public OMReactive {
public:
    TakeBackKey(std::atomic<bool>& requested, const std::atomic<bool>& watched, const std::atomic<bool>& owed)
        : requested(requested), watched(watched), owed(owed) {
        startBehavior();
    }
    ~TakeBackKey() override = default;
    int rootState_processEvent() override {
        OMEvent* ev = getCurrentEvent();
        if (ev == nullptr || !ev->isTypeOf(EvMoxPowerButtonOn::Id)) return eventNotConsumed;
        if (watched)
            requested = true;
        else if (owed)
            line("MoxShellTestController: Esc: the screen comes back once the safe state is confirmed");
        else
            line("MoxShellTestController: Esc while a remote test runs, dropped");
        return eventConsumed;
    }

private:
    std::atomic<bool>& requested;
    const std::atomic<bool>& watched;
    const std::atomic<bool>& owed;
};

MoxShellTestController* MoxShellTestController::getInstance() {
    return singleton.get([] { return new MoxShellTestController; });
}

OMReactive* MoxShellTestController::getPowerDownWindowController() const {
    return takeBackKey.get();
}

bool MoxShellTestController::remoteTestModeOn() {
    const MoxShellTestController* server = singleton.peek();
    return server != nullptr && server->remoteTestMode;
}

void MoxShellTestController::resetInstance() {
    singleton.reset();
}

MoxShellTestController::MoxShellTestController()
    : OMThread("MoxShellTestController", 127),
      MoxController(nullptr),
      takeBackKey(new TakeBackKey(takeBackRequested, takeBackWatched, screenOwed)) {
    setThread(this, true);
    markStarting();
    startBehavior();
    start();
}

MoxShellTestController::~MoxShellTestController() {
    endDispatching();
    unmarkStarting();
    takeBackKey.reset();
    if (receiveActivity != NullObject) CloseActivity(receiveActivity);
    if (sendActivity != NullObject) CloseActivity(sendActivity);
}

// ------------------------------------------------------------------ statechart

void MoxShellTestController::rootState_entDef() {
    enter(Idle);
}

void MoxShellTestController::enter(State next, bool transient) {
    rootState_subState = next;
    rootState_active = next;
    clearNullConfig();
    if (transient) pushNullConfig();
}

int MoxShellTestController::rootState_processEvent() {
    OMEvent* ev = getCurrentEvent();
    if (ev == nullptr) return eventNotConsumed;
    const bool isNull = ev->getId() == OMEvent::NullEventId;
    switch (static_cast<State>(static_cast<int>(rootState_active))) {
        case Idle:
            return onIdle(ev);
        case StartConnection:
        case SendMessage:
            return awaitNextRequest(ev);
        case WaitForMessage:
            return onWaitForMessage(ev);
        case ParseMessage:
            return onParseMessage(ev);
        case SetupTest:
            return onSetupTest(ev);
        case OtherTest:
            return onOtherTest(ev);
        case TestRunning:
            return onTestRunning(ev);
        case RcdTestRunning:
            return onRcdTestRunning(ev);
        case FlashTestRunning:
            return onFlashTestRunning(ev);
        case TestFinished:
        case PolarityFinished:
        case TestAborted:
        case RcdStatus:
        case FlashFinished:
        case RemoteTestAborted:
            return replyTestEnd(isNull);
        case TestWait:
        case TestPause:
            return resumeTestRunning(isNull);
        default:
            return eventNotConsumed;
    }
}

int MoxShellTestController::onIdle(OMEvent* ev) {
    if (!ev->isTypeOf(EvStartShellController::Id)) return eventNotConsumed;
    enter(StartConnection);
    if (createConnection() == 0) {
        serving = true;
        sendSelf(new EvWaitForMessage());
    }
    return eventConsumed;
}

int MoxShellTestController::awaitNextRequest(OMEvent* ev) {
    if (!ev->isTypeOf(EvWaitForMessage::Id)) return eventNotConsumed;
    receiveNext();
    return eventConsumed;
}

int MoxShellTestController::onWaitForMessage(OMEvent* ev) {
    if (!ev->isTypeOf(EvParseMessage::Id)) return eventNotConsumed;
    enter(ParseMessage);
    dispatchCommand();
    return eventConsumed;
}

int MoxShellTestController::onParseMessage(OMEvent* ev) {
    if (ev->isTypeOf(EvSendMessage::Id)) {
        sendReplyAndWait();
        return eventConsumed;
    }
    if (ev->isTypeOf(EvSetupTest::Id)) {
        enter(SetupTest);
        setupTest();
        return eventConsumed;
    }
    return eventNotConsumed;
}

int MoxShellTestController::onSetupTest(OMEvent* ev) {
    if (ev->isTypeOf(otherTest::Id)) {
        enter(OtherTest);
        measureDirectly();
        return eventConsumed;
    }
    if (ev->isTypeOf(EvSendMessage::Id)) {
        sendReplyAndWait();
        return eventConsumed;
    }
    if (ev->isTypeOf(EvStartTest::Id)) {
        enter(TestRunning);
        return eventConsumed;
    }
    return eventNotConsumed;
}

int MoxShellTestController::onOtherTest(OMEvent* ev) {
    if (ev->isTypeOf(RCDstart::Id)) {
        enter(RcdTestRunning);
        startRcd();
        return eventConsumed;
    }
    if (ev->isTypeOf(flashTest::Id)) {
        enter(FlashTestRunning);
        startFlash();
        return eventConsumed;
    }
    if (ev->isTypeOf(EvSendMessage::Id)) {
        sendReplyAndWait();
        return eventConsumed;
    }
    return eventNotConsumed;
}

int MoxShellTestController::onTestRunning(OMEvent* ev) {
    if (ev->isTypeOf(EvTestFinished::Id)) {
        resultValue = static_cast<EvTestFinished*>(ev)->result;
        reply.setValue(resultValue);
        enter(TestFinished, true);
        return eventConsumed;
    }
    if (ev->isTypeOf(EvTestPause::Id)) {
        // A remote test confirms its pauses itself.
        if (OMReactive* test = getItsTest()) test->gen(new EvTestContinue());
        enter(TestPause, true);
        return eventConsumed;
    }
    if (ev->isTypeOf(EvTestPolarityFinished::Id)) {
        polarityResult = static_cast<EvTestPolarityFinished*>(ev)->result;
        reply.set(ShellTestReply::polarityText(polarityResult));
        enter(PolarityFinished, true);
        return eventConsumed;
    }
    if (ev->isTypeOf(EvTestWait::Id)) {
        if (OMReactive* test = getItsTest()) test->gen(new diffMeasure());
        enter(TestWait, true);
        return eventConsumed;
    }
    if (ev->getId() == OMEvent::TimeoutEventId) {
        if (runLimitReached()) enter(TestAborted, true);
        return eventConsumed;
    }
    if (ev->isTypeOf(EvTestAborted::Id)) {
        abortedStatus = abortError(static_cast<EvTestAborted*>(ev)->error);
        std::printf("EvTestAborted in MoxShellTestController::test_running_handleEvent: test_status: %d\n",
                    abortedStatus);
        std::fflush(stdout);
        setFailReply(abortedStatus, false);
        enter(TestAborted, true);
        return eventConsumed;
    }
    return eventNotConsumed;
}

int MoxShellTestController::onRcdTestRunning(OMEvent* ev) {
    if (ev->getId() == OMEvent::TimeoutEventId) {
        if (runLimitReached()) enter(RemoteTestAborted, true);
        return eventConsumed;
    }
    if (ev->isTypeOf(EvTestAborted::Id)) {
        setFailReply(abortError(static_cast<EvTestAborted*>(ev)->error), true);
        enter(RemoteTestAborted, true);
        return eventConsumed;
    }
    if (ev->isTypeOf(EvTestRCDStatus::Id)) {
        auto* e = static_cast<EvTestRCDStatus*>(ev);
        const int option = request.rcdOption;
        // A trip step without a trip says what the device did instead: it
        // was off before its current (2), or carried it all and is on (1).
        if (option == R::RcdClose || option == R::RcdOpen || option == R::RcdUnknown || e->status != 0)
            reply.set(ShellTestReply::rcdStateText(e->status));
        else
            reply.setValue(e->tripTime);
        enter(RcdStatus, true);
        return eventConsumed;
    }
    if (ev->isTypeOf(EvTestPause::Id)) {
        // Nobody at the instrument answers it: without this both sides would wait for good.
        if (OMReactive* test = getItsTest()) test->gen(new EvTestContinue());
        return eventConsumed;
    }
    return eventNotConsumed;
}

int MoxShellTestController::onFlashTestRunning(OMEvent* ev) {
    if (ev->isTypeOf(EvTestFinished::Id)) {
        reply.setValue(static_cast<EvTestFinished*>(ev)->result);
        enter(FlashFinished, true);
        return eventConsumed;
    }
    if (ev->getId() == OMEvent::TimeoutEventId) {
        if (runLimitReached()) enter(RemoteTestAborted, true);
        return eventConsumed;
    }
    if (ev->isTypeOf(EvTestAborted::Id)) {
        setFailReply(abortError(static_cast<EvTestAborted*>(ev)->error), true);
        enter(RemoteTestAborted, true);
        return eventConsumed;
    }
    if (ev->isTypeOf(EvTestPause::Id)) {
        if (OMReactive* test = getItsTest()) test->gen(new EvTestContinue());
        return eventConsumed;
    }
    return eventNotConsumed;
}

int MoxShellTestController::replyTestEnd(bool isNull) {
    if (!isNull) return eventNotConsumed;
    remoteTestEnded();
    sendReplyAndWait();
    return eventConsumed;
}

int MoxShellTestController::resumeTestRunning(bool isNull) {
    if (!isNull) return eventNotConsumed;
    enter(TestRunning);
    return eventConsumed;
}

// ------------------------------------------------------------------ connection

void MoxShellTestController::markStarting() {
    const std::string password = resourcePassword();
    if (password.empty()) return;
    UnregisterResource(kStartingName, password.c_str());
    if (CreateSemaphore(0, &startingMark) != Success) {
        startingMark = NullObject;
        return;
    }
    if (RegisterResource(startingMark, kStartingName, password.c_str()) != Success) {
        CloseSemaphore(startingMark);
        startingMark = NullObject;
    }
}

void MoxShellTestController::unmarkStarting() {
    if (startingMark == NullObject) return;
    UnregisterResource(kStartingName, resourcePassword().c_str());
    CloseSemaphore(startingMark);
    startingMark = NullObject;
}

int MoxShellTestController::createConnection() {
    // Serving from here on, or never: either way no longer starting.
    struct Unmark {
        MoxShellTestController* self;
        ~Unmark() { self->unmarkStarting(); }
    } unmark{this};
    const std::string password = resourcePassword();
    if (password.empty()) {
        // Never registered without a password: anyone could then drive the instrument.
        line("MSTC::createConnection:Error no resource password set");
        return ResourceNotAvailable;
    }
    // A registration left by an earlier run must not block ours.
    UnregisterResource(kResourceName, password.c_str());
    Error e = CreateConnection(&clientEnd, &serverEnd);
    if (e != Success) {
        lineWithNumber("MSTC::createConnection:ERROR CreateConnection", e);
        return e;
    }
    e = RegisterResource(clientEnd, kResourceName, password.c_str());
    if (e != Success) {
        lineWithNumber("MSTC::createConnection:Error RegisterResource", e);
        return e;
    }
    const Address id = reinterpret_cast<Address>(&receiveDescriptor);
    e = CreateActivity(CurrentTask(), 1, false, id, &receiveActivity);
    if (e == Success) e = CreateActivity(CurrentTask(), 1, false, id, &sendActivity);
    if (e != Success) {
        std::printf("Error CreateActivity (%d)\n", e);
        std::fflush(stdout);
        return e;
    }
    receiveDescriptor.BufferType = DataBuffer | LastBuffer;
    receiveDescriptor.TheAddress = reinterpret_cast<Address>(receiveBuffer);
    receiveDescriptor.Length = kReceiveCapacity;
    receiveDescriptor.Transferred = 0;
    return 0;
}

Error MoxShellTestController::armReceive() {
    receiveDescriptor.Transferred = 0;
    return AsynchronousReceive(receiveActivity, serverEnd, &receiveDescriptor);
}

int MoxShellTestController::waitForMessage() {
    for (;;) {
        Error e = armReceive();
        if (e != Success) {
            std::printf("MoxShellTestController::waitForMessageError WaitForChannel failed %d\n", e);
            std::fflush(stdout);
            return e;
        }
        Error status = Success;
        int rcdWaitedMs = 0;
        for (;;) {
            // A remote RCD sequence keeps the supply on its socket until its next
            // step: it is not left waiting for a client that may never come.
            const bool rcdOpen = rcdSequenceOpen();
            // In remote-test mode Esc on the power-down window ends the mode
            // between requests: the wait looks for it now and then; and so it
            // does for a safe state to be confirmed, after a mode that ended
            // over one that was not.
            const bool keyWatched = remoteTestMode;
            const bool owed = screenOwed;
            int sliceMs = keyWatched || owed ? kTakeBackPollMs : 0;
            if (rcdOpen) {
                const int left = std::max(1, kRcdNextStepWaitMs - rcdWaitedMs);
                sliceMs = keyWatched || owed ? std::min(sliceMs, left) : left;
            }
            const Time limit = TimeFromMilliseconds(sliceMs);
            e = OMThread::waitForActivity(receiveActivity, &status, sliceMs > 0 ? &limit : nullptr);
            if (e != OperationTimedOut) break;
            if (rcdOpen) {
                rcdWaitedMs += sliceMs;
                if (rcdWaitedMs >= kRcdNextStepWaitMs) {
                    line("MoxShellTestController: no next RCD step in time, the sequence is ended");
                    // No request waits for it; an unconfirmed end is in the logs and
                    // refuses every later start until a start confirms the safe state.
                    endRcdSequence();
                    rcdWaitedMs = 0;
                }
            }
            if (keyWatched && takeBackRequested.exchange(false)) {
                line("MoxShellTestController: remote-test mode ended from the keys");
                remoteModeOff();
            }
            if (screenOwed && CleanUp::safeStateConfirmed()) {
                line("MoxShellTestController: the safe state is confirmed; the screen is given back");
                screenOwed = false;
                giveScreenBack();
            }
        }
        if (e != Success) {
            // The thread is asked to end (or the target went): nothing more is served.
            ResetActivity(receiveActivity);
            return e;
        }
        if (status == Success) return 0;
        // A receive that failed brought no request; the next one may.
        lineWithNumber("MoxShellTestController::waitForMessage receive failed ", status);
        if (stopRequested()) return TargetStopped;
        SleepMilliseconds(kReplyPollMs);
    }
}

int MoxShellTestController::sendMessage(const char* text) {
    const size_t length = std::strlen(text) + 1;  // the NUL travels with it
    Buffer buffer{DataBuffer | LastBuffer, reinterpret_cast<Address>(text), static_cast<Value>(length), 0};
    Error e = AsynchronousSend(sendActivity, serverEnd, &buffer);
    if (e == Success) {
        // Bounded: a client that died must not hold the server for good.
        for (int waited = 0;; waited += kReplyPollMs) {
            Error status = Success;
            e = CheckActivity(sendActivity, &status);
            if (e != Success) break;
            if (status != WaitingForAReply) {
                // Taken (Success), or the send's own error.
                e = status;
                break;
            }
            if (waited >= kReplyTimeoutMs || stopRequested()) {
                ResetActivity(sendActivity);
                e = OperationTimedOut;
                break;
            }
            SleepMilliseconds(kReplyPollMs);
        }
    }
    if (e != Success) {
        lineWithNumber("MoxShellTestController::sendMessageError sending ", e);
        ++untakenReplies;
        return e;
    }
    ++replies;
    return 0;
}

void MoxShellTestController::receiveNext() {
    enter(WaitForMessage);
    resetRequest();
    const int e = waitForMessage();
    if (e != 0) {
        if (e != TargetStopped) lineWithNumber("MSTC::wait_for_message: Error - waitForMessage failed ", e);
        return;
    }
    ++requests;
    sendSelf(new EvParseMessage());
}

void MoxShellTestController::sendReplyAndWait() {
    enter(SendMessage);
    if (remoteTestMode) {
        // Between requests the keys are on, for Esc on the power-down window
        // (the only key it takes); the power-down controller may hold them off.
        // From here on an Esc there ends the mode.
        takeBackWatched = true;
        MoxSystemFunctions& functions = MoxSystemFunctions::get();
        if (!functions.heldOff()) functions.enableKeys(true);
    }
    sendMessage(reply.text());
    sendSelf(new EvWaitForMessage());
}

// ------------------------------------------------------------------ a request

void MoxShellTestController::resetRequest() {
    request.reset();
    plan = ShellTestPlan();
    overLong = false;
    words.clear();
}

void MoxShellTestController::dispatchCommand() {
    reply.set(ShellTestReply::kEnd);
    setItsTest(nullptr);
    // A breakdown pin that could not be given back at the last flash test's end.
    if (flashBreakdownPinClaimed) releaseFlashBreakdownPin();
    size_t count = receiveDescriptor.Transferred;
    if (count > kReceiveCapacity) count = kReceiveCapacity;
    receiveBuffer[count] = '\0';
    if (count == 0) {
        // Nothing came: no word to act on (what the buffer holds is the last request's).
        std::printf("%s: empty request refused\n", kName);
        std::fflush(stdout);
        reply.set(ShellTestReply::kInvalid);
        sendSelf(new EvSendMessage());
        return;
    }
    if (!ShellTestRequest::split(receiveBuffer, count, &words)) {
        // Over-long: nothing of it is acted on, the mode included.
        std::printf("%s: request of %zu bytes refused\n", kName, count);
        std::fflush(stdout);
        reply.set(ShellTestReply::kInvalid);
        sendSelf(new EvSendMessage());
        return;
    }
    switch (ShellTestRequest::commandOf(words)) {
        case R::CommandTest:
            request.parse(words);
            if (request.walkError != nullptr) line(request.walkError);
            sendSelf(new EvSetupTest());
            return;
        case R::CommandResetDatabase:
            MoxDatabaseManager::getInstance().resetSchemaChecks();
            reply.set(ShellTestReply::kOk);
            break;
        case R::CommandManCal:
            if (int e = remoteModeOff(); e != 0) {
                replySequenceEnd(e);
                break;
            }
            waitForOwnRunToEnd();
            // Not over a test that runs: calibration would drive the board too.
            if (!SingleTestSupport::mayStartTest(kName)) {
                reply.set(ShellTestReply::kInvalid);
                break;
            }
            startManualCalibration();
            break;
        case R::CommandScreenDump:
            if (int e = remoteModeOff(); e != 0) {
                replySequenceEnd(e);
                break;
            }
            screenDump();
            break;
        case R::CommandNone:
        case R::CommandOther:
            // Any other word (an empty one too) ends the mode and is answered OK.
            if (int e = remoteModeOff(); e != 0) {
                replySequenceEnd(e);
                break;
            }
            reply.set(ShellTestReply::kOk);
            break;
    }
    sendSelf(new EvSendMessage());
}

void MoxShellTestController::setupTest() {
    plan = ShellTestPlan::of(request);
    // Only the next step goes on with a waiting RCD sequence; any other test
    // request (an abort, a refused one) ends it first.
    if (!(plan.runs() && plan.action == ShellTestPlan::RcdStep)) {
        if (int e = endRcdSequence(); e != 0) {
            replySequenceEnd(e);
            sendSelf(new EvSendMessage());
            return;
        }
    }
    if (!plan.runs()) {
        if (plan.refusal != nullptr) {
            std::printf("%s: test request refused: %s\n", kName, plan.refusal);
            std::fflush(stdout);
        }
        reply.set(plan.reply);
        sendSelf(new EvSendMessage());
        return;
    }
    // A reading of the mains takes no output: only the checks themselves keep it away.
    const bool takesOutputs = plan.action != ShellTestPlan::Measure || plan.select == R::Load;
    if (takesOutputs ? CleanUp::outputsKeptForChecks() : CleanUp::checksWantOutputs()) {
        // Not refused as a request that is wrong: it is too early; the client may ask again.
        std::printf("%s: the start-up's relay checks are running, start refused\n", kName);
        std::fflush(stdout);
        lastErrorNumber = ShellTestReply::kNotAvailable;
        reply.setFail(ShellTestReply::kNotAvailable, ShellTestReply::kStartingText);
        sendSelf(new EvSendMessage());
        return;
    }
    if (!mayStart()) {
        reply.set(ShellTestReply::kInvalid);
        sendSelf(new EvSendMessage());
        return;
    }
    if (plan.action == ShellTestPlan::FlashRun && flashBreakdownPinClaimed) {
        std::printf("%s: flash test refused: breakdown pin 66 still held from the last one\n", kName);
        std::fflush(stdout);
        reply.set(ShellTestReply::kInvalid);
        sendSelf(new EvSendMessage());
        return;
    }
    othersRefusalsAtStart = CleanUp::refusalsForOthers();
    remoteModeOn();
    if (plan.action == ShellTestPlan::StartTest) {
        startTest();
        return;
    }
    sendSelf(new ShellTestEvents::otherTest());
}

bool MoxShellTestController::mayStart() {
    if (rcdSequenceWaiting()) {
        // Its next step goes on with it; anything else waits for its end.
        if (plan.action == ShellTestPlan::RcdStep) return true;
    } else {
        waitForOwnRunToEnd();
    }
    return SingleTestSupport::mayStartTest(kName);
}

void MoxShellTestController::waitForOwnRunToEnd() {
    // A run of ours that has answered may still be on its way back to idle.
    for (int waited = 0; waited < kOwnRunEndWaitMs && !stopRequested(); waited += kReplyPollMs) {
        MoxTestBase* test = MoxTestBase::running();
        if (test == nullptr || test->getClient() != this) break;
        SleepMilliseconds(kReplyPollMs);
    }
}

void MoxShellTestController::startTest() {
    OMReactive* test = nullptr;
    TestParameters* parameters = nullptr;
    restoreBond = restoreContinuity = false;
    switch (plan.test) {
        case ShellTestPlan::Insulation:
            ShellTestPlan::fillInsulation(request, plan, &insulationParameters);
            test = InsulationTest::getInstance();
            parameters = &insulationParameters;
            break;
        case ShellTestPlan::Operation:
            ShellTestPlan::fillOperation(request, plan, &operationParameters);
            test = OperationTest::getInstance();
            parameters = &operationParameters;
            break;
        case ShellTestPlan::Substitute:
            ShellTestPlan::fillSubstitute(request, &operationParameters);
            test = MoxSubstituteTest::getInstance();
            parameters = &operationParameters;
            break;
        case ShellTestPlan::Bond:
            ShellTestPlan::fillBond(request, plan, &bondParameters);
            if (plan.skipNullCheck) {
                BondTest::getInstance()->setRemoteSafetyCheck(1);
                restoreBond = true;
            }
            test = BondTest::getInstance();
            parameters = &bondParameters;
            break;
        case ShellTestPlan::Continuity: {
            ShellTestPlan::fillBond(request, plan, &bondParameters);
            ContinuityTest* continuity = ContinuityTest::getInstance();
            continuity->setRelayCheck(false);
            if (plan.continuityNoReversal) continuity->setNoReversal(1);
            restoreContinuity = true;
            test = continuity;
            parameters = &bondParameters;
            break;
        }
        case ShellTestPlan::Polarity:
            ShellTestPlan::fillPolarity(request, &polarityParameters);
            test = PolarityTest::getInstance();
            parameters = &polarityParameters;
            break;
        case ShellTestPlan::NoTest:
            break;
    }
    if (test == nullptr) {
        reply.set(ShellTestReply::kEnd);
        sendSelf(new EvSendMessage());
        return;
    }
    setItsTest(test);
    armRunLimit((request.duration + kRunMarginS) * 1000L);
    // Queued before the test has its start: a test that answers at once
    // finds the controller in test_running already.
    sendSelf(new EvStartTest());
    test->gen(new EvTestStart(this, parameters));
}

void MoxShellTestController::measureDirectly() {
    int result = 0;
    switch (plan.select) {
        case R::Load: {
            const int socket = request.supplyCode;
            const char* text = nullptr;
            // The check switches the socket's relays as a test does: the
            // outputs are this program's for it, or it is refused (36 on
            // battery, 43 over an unconfirmed safe state or while the
            // service shell holds one on).
            result = CleanUp::safeStateConfirmed() || CleanUp::getInstance()->makeSafe() == 0
                         ? CleanUp::claimOutputs(kName)
                         : CleanUp::kUnconfirmed;
            if (result != 0) {
                setFailReply(result, false);
                result = lastErrorNumber;
                break;
            }
            if (request.circuitTest == R::CircuitLE) {
                const int mode = CircuitTest::LEMode1;
                result = CircuitTest::getInstance()->LETest(&socket, &mode);
                text = ShellTestReply::leText(result);
            } else {
                result = CircuitTest::getInstance()->LNTest(&socket, false);
                text = ShellTestReply::lnText(result);
            }
            // It ends in the safe state, confirmed, as a test does.
            if (CleanUp::getInstance()->makeSafe() != 0) {
                result = CleanUp::kUnconfirmed;
                text = nullptr;
            }
            CleanUp::releaseOutputs();
            if (text != nullptr)
                reply.set(text);
            else
                reply.setFail(result);
            break;
        }
        case R::MainsV: {
            double volts = 0.0;
            result = Mains::getInstance()->getInputRMSVoltage(&volts);
            if (result == 0)
                reply.setValue(volts);
            else
                reply.setFail(result);
            break;
        }
        case R::MainsFrequency: {
            double hertz = 0.0;
            result = Mains::getInstance()->getMainsFrequency(&hertz);
            if (result == 0)
                reply.setValue(hertz);
            else
                reply.setFail(result);
            break;
        }
        case R::MainsPolarity: {
            int polarity = 0;
            result = Mains::getInstance()->getMainsPolarity(&polarity);
            if (result == 0)
                reply.set(ShellTestReply::mainsPolarityText(polarity));
            else
                reply.setFail(result);
            break;
        }
        case R::Rcd:
            sendSelf(new RCDstart());
            return;
        case R::Flash:
            sendSelf(new flashTest());
            return;
        default:
            reply.set(ShellTestReply::kEnd);
            break;
    }
    if (result != 0) lastErrorNumber = result;
    sendSelf(new EvSendMessage());
}

void MoxShellTestController::startRcd() {
    RCDTest* rcd = RCDTest::getInstance();
    setItsTest(rcd);
    armRunLimit(kRcdRunLimitMs);
    if (!rcdSequenceWaiting()) {
        // The relay check is left out for this run only.
        rcd->setRelayCheck(false);
        restoreRcd = true;
    }
    rcd->gen(new EvTestRCDStart(this, request.rcdOption));
}

void MoxShellTestController::startFlash() {
    KeypadAccess::enableKeys(true);
    IOD* iod = IOD::getInstance();
    const int pin = kFlashBreakdownPin;
    // Whatever part of the claim went through is given back at the end.
    flashBreakdownPinClaimed = true;
    int e = iod->claimPin(pin);
    if (e == 0) e = iod->makeOutput(pin);
    if (e == 0) e = iod->setPin(pin);
    if (e != 0) {
        // Not run without its breakdown line as the test expects it.
        lineWithNumber("MoxShellTestController::flashTest: breakdown pin 66 not driven, test refused ", e);
        lastErrorNumber = e;
        reply.setRemoteFail(e);
        enter(RemoteTestAborted, true);
        return;
    }
    MoxFlashTest* flash = MoxFlashTest::getInstance();
    setItsTest(flash);
    armRunLimit((request.duration + kRunMarginS) * 1000L);
    flash->gen(new EvTestFlashStart(this, request.flashVoltageCode, request.supplyCode, request.duration, true));
}

bool MoxShellTestController::isTimeoutWanted(const OMTimeout* timeout) {
    return takeTimeout(runLimit, timeout);
}

void MoxShellTestController::armRunLimit(long ms) {
    if (runLimit != nullptr) cancelTimeout(runLimit);
    runLimitHit = false;
    runLimit = scheduleTimeout(ms);
}

bool MoxShellTestController::runLimitReached() {
    OMReactive* test = getItsTest();
    if (!runLimitHit && test != nullptr) {
        // A run that outlasts its bound (a device that never answers, an RCD
        // left tripped) is aborted; its answer gives the reply.
        runLimitHit = true;
        lineWithNumber("MoxShellTestController: remote test over its time limit, aborted; state ", rootState_active);
        test->send(new EvTestAbort(), this);
        runLimit = scheduleTimeout(kAbortAnswerWaitMs);
        return false;
    }
    // No answer to the abort either: the board is made safe here and the run given up.
    line("MoxShellTestController: the aborted remote test did not answer");
    abortedStatus = abortError(0);
    setFailReply(abortedStatus, rootState_active != TestRunning);
    return true;
}

int MoxShellTestController::abortError(int answered) const {
    // A test answers the limit's abort as a user's (36): nobody aborted it.
    if (!runLimitHit || (answered != 0 && answered != err::UserAborted)) return answered;
    return rootState_active == RcdTestRunning ? kRcdTimeoutError : kRunTimeoutError;
}

void MoxShellTestController::setFailReply(int error, bool remoteForm) {
    const char* text = ShellTestReply::failText(error);
    if (error == CleanUp::kUnconfirmed && CleanUp::refusalsForOthers() != othersRefusalsAtStart) {
        // Refused at its start because the service shell held the outputs
        // on: no relay of this instrument's failed.
        error = ShellTestReply::kNotAvailable;
        text = ShellTestReply::kOutputsElsewhereText;
    }
    lastErrorNumber = error;
    if (remoteForm)
        reply.setRemoteFail(error, text);
    else
        reply.setFail(error, text);
}

void MoxShellTestController::remoteTestEnded() {
    if (runLimit != nullptr) cancelTimeout(runLimit);
    runLimit = nullptr;
    if (runLimitHit) {
        runLimitHit = false;
        // The test's own clean-up took the safe state; it is confirmed here whatever became of the test.
        if (CleanUp::getInstance()->makeSafe() != 0)
            line("MoxShellTestController: safe state not confirmed after the aborted remote test");
    }
    if (restoreBond) BondTest::getInstance()->setRemoteSafetyCheck(0);
    if (restoreContinuity) {
        ContinuityTest* continuity = ContinuityTest::getInstance();
        continuity->setRelayCheck(true);
        continuity->setNoReversal(0);
    }
    if (restoreRcd) RCDTest::getInstance()->setRelayCheck(true);
    restoreBond = restoreContinuity = restoreRcd = false;
    if (flashBreakdownPinClaimed) releaseFlashBreakdownPin();
    setItsTest(nullptr);
}

bool MoxShellTestController::releaseFlashBreakdownPin() {
    KeypadAccess::enableKeys(true);
    IOD* iod = IOD::getInstance();
    const int pin = kFlashBreakdownPin;
    // An input first, so that a pin that cannot be given back is not left driven.
    int e = iod->makeInput(pin);
    if (e == 0) e = iod->releasePin(pin);
    if (e != 0) {
        // Kept as claimed: the next request tries again.
        lineWithNumber("MoxShellTestController::flashTest: breakdown pin 66 not given back ", e);
        return false;
    }
    flashBreakdownPinClaimed = false;
    return true;
}

// ------------------------------------------------------------------ remote-test mode

void MoxShellTestController::remoteModeOn() {
    // An Esc from now until the reply is not the user's answer to this test.
    takeBackWatched = false;
    takeBackRequested = false;
    if (!remoteTestMode) {
        remoteTestMode = true;
        // A window still owed from the last mode is this one now.
        const bool owed = screenOwed.exchange(false);
        // At a system stop its screen says why the instrument stopped (no key
        // leaves it): it stays, and the mode's end has nothing to give back.
        screenTaken = owed || Board_StopError() == 0;
        MoxUiScreen* screen = screenTaken ? screenOf(itsMoxUiScreen) : nullptr;
        if (screen != nullptr) {
            MoxUiScreen::Lock guard(*screen);
            screen->showTesskaPowerDownWindow(takeBackKey.get(), false);
            if (auto* window = dynamic_cast<TesskaUiPowerDownWindow*>(screen->getWindow(0)))
                window->setFirstLineText(kSafeToRemovePowerText);
        }
        // The battery supply off: unplugged now, the instrument goes off.
        if (MoxSystemFunctions::get().holdBatterySwitchOff(true) != 0)
            line("MoxShellTestController: battery switch not switched off");
    }
    // Every test runs with the keys off (they were on while the request was awaited).
    disableSystemFunctions(true);
}

int MoxShellTestController::remoteModeOff() {
    // Whatever the mode, no remote RCD sequence may stay waiting with the
    // supply on its socket once the remote user has gone on to something else.
    const int ended = endRcdSequence();
    if (!remoteTestMode) return ended;
    remoteTestMode = false;
    takeBackWatched = false;
    takeBackRequested = false;
    const bool tookScreen = screenTaken.exchange(false);
    // Back to what it was: on while the power-down controller watches the
    // mains, off before (during start-up nothing would switch it off again)
    // and at a system stop (whose screen stayed).
    if (MoxSystemFunctions::get().holdBatterySwitchOff(false) != 0)
        line("MoxShellTestController: battery switch not given back");
    enableSystemFunctions();
    if (!tookScreen) return ended;
    if (!CleanUp::safeStateConfirmed()) {
        // Outputs that may be live are not left behind a window that says
        // all is well: the power-down window says so until the safe state
        // is confirmed, then the screen goes back (waitForMessage).
        line("MoxShellTestController: the safe state is not confirmed; the screen comes back once it is");
        screenOwed = true;
        return ended;
    }
    giveScreenBack();
    return ended;
}

void MoxShellTestController::giveScreenBack() {
    // Nothing else replaces the power-down window: without this the
    // instrument would stay on it with no key to leave it.
    if (MoxUiLinks::isPoweredOff()) {
        // The power key had the instrument off before the mode: its own
        // window again (Esc on it is the user's), not the home screen or the
        // start-up's window with fuse monitoring and the battery left off.
        MoxControllerRegistry::send(MoxControllerId::PowerButton, new EvMoxPowerButtonOff());
        return;
    }
    OMReactive* to = nullptr;
    OMEvent* event = nullptr;
    switch (MoxIdentification::getInstance().getFamily()) {
        case 2:
            if (startupHasScreen) {
                // The start-up's own window (its self tests, the warning):
                // its main menu has not started yet.
                to = MoxControllerRegistry::get(MoxControllerId::TesskaStartup);
                event = new EvRemoteTestModeEnded();
                break;
            }
            to = MoxControllerRegistry::get(MoxControllerId::TesskaMainMenu);
            event = new EvMoxUiBack();
            break;
        case 3: {
            if (startupHasScreen) {
                // The login recovery, the login, the warning, ...
                to = MoxControllerRegistry::get(MoxControllerId::VelmorStartup);
                event = new EvRemoteTestModeEnded();
                break;
            }
            // Nobody logged in (switched off, say): the login again.
            CurrentUserRecord current;
            MoxUserManager& users = MoxUserManager::getInstance();
            if (users.readCurrentUserRow(current) != 0 || current.UserIdx == 0) {
                to = MoxControllerRegistry::get(MoxControllerId::VelmorStartup);
                event = new EvMoxUiDrawLogin();
            } else {
                to = MoxControllerRegistry::get(MoxControllerId::VelmorMainMenu);
                event = new EvMoxUiBack();
            }
            break;
        }
        default:
            break;
    }
    if (to != nullptr && event != nullptr)
        to->gen(event, this);
    else
        delete event;
}

bool MoxShellTestController::rcdSequenceWaiting() const {
    // Asked of the running test, so that no test object is built for the question.
    auto* rcd = dynamic_cast<RCDTest*>(MoxTestBase::running());
    return rcd != nullptr && rcd->getClient() == this && rcd->getActiveState() == RCDTest::WaitNextStep;
}

bool MoxShellTestController::rcdSequenceOpen() const {
    auto* rcd = dynamic_cast<RCDTest*>(MoxTestBase::running());
    return rcd != nullptr && rcd->getClient() == this;
}

int MoxShellTestController::endRcdSequence() {
    if (!rcdSequenceOpen()) return 0;
    MoxTestBase* rcd = MoxTestBase::running();
    rcd->gen(new EvTestRCDCleanUp());
    for (int waited = 0; MoxTestBase::running() == rcd && waited < kRcdCleanUpWaitMs && !stopRequested();
         waited += kReplyPollMs)
        SleepMilliseconds(kReplyPollMs);
    if (MoxTestBase::running() == rcd) line("MoxShellTestController: the RCD sequence did not end");
    // Its clean-up took the safe state; it is confirmed here whatever became of it.
    if (CleanUp::getInstance()->makeSafe() != 0) {
        line("MoxShellTestController: safe state not confirmed after the RCD sequence");
        return CleanUp::kUnconfirmed;
    }
    return 0;
}

void MoxShellTestController::replySequenceEnd(int error) {
    // The request that ended the sequence carries its error, as its steps'
    // replies do, and does nothing more over an unconfirmed safe state.
    std::printf("%s: the RCD sequence this request ended did not end safely; request not carried out\n", kName);
    std::fflush(stdout);
    lastErrorNumber = error;
    reply.setRemoteFail(error);
}

void MoxShellTestController::startManualCalibration() {
    using namespace ShellTestManCal;
    OMReactive* menu = nullptr;
    // Only the two families calibrate from their main menu.
    Answer answer = NoCalibration;
    switch (MoxIdentification::getInstance().getFamily()) {
        case 2:
            menu = MoxControllerRegistry::get(MoxControllerId::TesskaMainMenu);
            answer = NoAnswer;
            break;
        case 3:
            menu = MoxControllerRegistry::get(MoxControllerId::VelmorMainMenu);
            answer = NoAnswer;
            break;
        default:
            break;
    }
    if (menu != nullptr && screenOwed) {
        // The power-down window says the outputs may be live: nothing is opened over it.
        answer = SafeStateUnconfirmed;
    } else if (menu != nullptr && dynamic_cast<Menu*>(menu) == nullptr) {
        // A receiver that does not answer: sent as before.
        menu->gen(new EvMoxStartManCal(), this);
        answer = Opened;
    } else if (menu != nullptr) {
        // Only the main menu knows whether it can open the options now (its
        // home screen on the home page), after whatever is queued to it
        // already (the screen given back at the end of remote-test mode).
        Question& q = question();
        q.ask();
        menu->gen(new EvMoxStartManCal(), &q);
        answer = q.await(kManCalAnswerWaitMs, kReplyPollMs);
    }
    if (answer == Opened || answer == AlreadyOpen) {
        // Open already (asked twice): what was asked for is there.
        if (answer == AlreadyOpen) line("MoxShellTestController: mancal: manual calibration is open already");
        reply.set(ShellTestReply::kOk);
        return;
    }
    std::printf("%s: mancal refused: %s\n", kName, reasonOf(answer));
    std::fflush(stdout);
    lastErrorNumber = ShellTestReply::kNotAvailable;
    reply.setFail(ShellTestReply::kNotAvailable, reasonOf(answer));
}

void MoxShellTestController::screenDump() {
    MoxUiScreen* screen = screenOf(itsMoxUiScreen);
    const int error = screen != nullptr ? screen->screenDump() : err::GuiOperation;
    line("SCREEN DUMP");
    // A capture that failed is not reported as done.
    if (error == 0)
        reply.set(ShellTestReply::kOk);
    else
        reply.setFail(error);
}
