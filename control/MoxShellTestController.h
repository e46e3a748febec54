// The server of the remote test protocol, on its own thread: the service
// shell (or moxsim remote) asks it for single tests, direct measurements,
// manual calibration, a screen dump and a database reset over the kernel
// connection "ShellTestInterface".
//
// Started once by the family start-up (setStarted, then
// EvStartShellController): it registers the client end of a new connection
// under that name with the instrument's rm_password and then serves one
// request at a time: block until one arrives, act on it, send exactly one
// reply, block again. The request's words and the plan of a "test" request
// are control/shelltest/; this class runs them:
//
//   idle --EvStartShellController--> start_connection --EvWaitForMessage--> wait_for_message
//   wait_for_message --EvParseMessage--> parse_message --EvSetupTest--> setup_test
//   setup_test --EvStartTest--> test_running | --otherTest--> other_test
//   other_test --RCDstart--> rcd_test_running | --flashTest--> flash_test_running
//   a test's answer --> a transient state --> send_message --EvWaitForMessage--> wait_for_message
//
// A request that is refused changes nothing: it is checked whole (words,
// options, what the test needs, that no other test runs) before the
// instrument enters remote-test mode or anything starts. In remote-test mode
// the power-down window shows "It is now safe to remove power.", the battery
// switch and the system functions are off; any command word but "test" and
// "ResetDatabase" ends it, and a word outside the vocabulary is answered
// "OK\n" (an empty request, with no word at all, is refused). "mancal" asks
// the family's main menu to open the calibration options and waits for its
// answer: "OK\n" once they are open, else "FAIL - 138 - Not available - "
// and why (not on the home screen's home page, starting, stopped, ...). Between
// requests the keys are on and Esc on that window ends the mode too (an Esc
// pressed while a remote test runs, with the keys off, is dropped). At its end
// the window the mode covered comes back: the family's start-up puts its own
// window up again while it still has the screen; afterwards the family's main
// menu comes back (or, nobody logged in, the login). At a system stop the
// stop's screen stays and the mode takes nothing of it. Outputs that may be
// live are never shown as safe: while the safe state is unconfirmed the
// power-down window says the error and that the outputs may be live, and a
// mode that ends then leaves it up until the safe state is confirmed. Every end of a remote test puts back what
// the request set for it (the bond, continuity and RCD tests' one-run flags, the flash test's breakdown pin 66 and key
// input). A request that ends a remote RCD sequence whose safe state then cannot be confirmed is answered with that
// error and does nothing else. A reply the client does not take within kReplyTimeoutMs is cancelled, so a client that
// died cannot hold the server; the next request is served as usual.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "control/shelltest/ShellTestPlan.h"
#include "control/shelltest/ShellTestReply.h"
#include "control/shelltest/ShellTestRequest.h"
#include "core/ErrorNumbers.h"
#include "core/MoxController.h"
#include "core/TestParameters.h"
#include "platform/kernel/Kernel.h"
#include "platform/oxf/OMThread.h"
#include "ui/texts/MoxUiTextIds.h"

class MoxUiScreen;

class MoxShellTestController : public OMThread, public MoxController {
public:
    enum State {
        Idle = 1,
        StartConnection,
        WaitForMessage,
        ParseMessage,
        SetupTest,
        OtherTest,
        TestRunning,
        RcdTestRunning,
        FlashTestRunning,
        SendMessage,
        // Left at once by a null transition.
        TestFinished,
        PolarityFinished,
        TestAborted,
        RcdStatus,
        FlashFinished,
        RemoteTestAborted,
        TestWait,
        TestPause,
    };

    // The receive buffer holds more than the longest request, so that a
    // longer one is seen as such (and refused).
    static constexpr size_t kReceiveCapacity = 2 * ShellTestRequest::kMaxRequest;
    // How long a reply waits for its client.
    static constexpr int kReplyTimeoutMs = 5000;
    // How often a reply that waits for its client is looked at.
    static constexpr int kReplyPollMs = 20;
    // How long a request waits for the server's own last run to be back at idle.
    static constexpr int kOwnRunEndWaitMs = 2000;
    // How long the end of remote-test mode waits for a remote RCD sequence to wind down.
    static constexpr int kRcdCleanUpWaitMs = 5000;
    // How long a remote RCD sequence waits for its next step, as long as a local one allows.
    static constexpr int kRcdNextStepWaitMs = 120000;
    // The time limit of a remote test: its duration and this margin; an RCD step's own limit.
    static constexpr int kRunMarginS = 60;
    static constexpr long kRcdRunLimitMs = 150000;
    // How long a test aborted at its limit has to answer the abort.
    static constexpr long kAbortAnswerWaitMs = 10000;
    // What a run aborted at its limit reports when its test names no error
    // but the abort's own (nobody aborted it: the limit did).
    static constexpr int kRcdTimeoutError = err::RcdTimeout;
    static constexpr int kRunTimeoutError = ShellTestReply::kTimedOut;
    // The first line of the power-down window in remote-test mode.
    static constexpr short kSafeToRemovePowerText = txt::ItIsNowSafeTo;
    // How often a request awaited in remote-test mode looks for Esc on the power-down window.
    static constexpr int kTakeBackPollMs = 100;
    // How long "mancal" waits for the main menu's answer.
    static constexpr int kManCalAnswerWaitMs = 5000;
    // The flash test's breakdown input A (IOD::FLASH_BREAKDOWN_A), held high by a remote flash test.
    static constexpr int kFlashBreakdownPin = 66;

    static MoxShellTestController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~MoxShellTestController() override;

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }
    // The family start-up calls it just before it sends EvStartShellController.
    void setStarted() { started = true; }
    bool isStarted() const { return started; }

    bool isRemoteTestMode() const { return remoteTestMode; }
    // True while the power-down window of remote-test mode has the screen:
    // nothing else is to be drawn over it (false when no server is built).
    static bool remoteTestModeOn();
    // Who gets the screen back when the mode ends: the family's start-up
    // (true, from the start of the server until it hands the instrument to
    // its main menu) or the main menu (false, as without a start-up).
    void setStartupHasScreen(bool has) { startupHasScreen = has; }
    bool getStartupHasScreen() const { return startupHasScreen; }
    // What Esc on the power-down window of remote-test mode reaches.
    OMReactive* getPowerDownWindowController() const;
    // True once the connection is registered and requests are served.
    bool isServing() const { return serving; }
    // Requests received and replies sent (taken by a client) so far, and
    // replies that no client took.
    int getRequestCount() const { return requests; }
    int getReplyCount() const { return replies; }
    int getUntakenReplyCount() const { return untakenReplies; }
    int getLastErrorNumber() const { return lastErrorNumber; }

    void rootState_entDef() override;
    int rootState_processEvent() override;
    bool isTimeoutWanted(const OMTimeout* timeout) override;

private:
    MoxShellTestController();

    void enter(State next, bool transient = false);
    void sendSelf(OMEvent* event) { gen(event); }

    // The states' events, one function per state.
    int onIdle(OMEvent* ev);
    // StartConnection and SendMessage: EvWaitForMessage receives the next request.
    int awaitNextRequest(OMEvent* ev);
    int onWaitForMessage(OMEvent* ev);
    int onParseMessage(OMEvent* ev);
    int onSetupTest(OMEvent* ev);
    int onOtherTest(OMEvent* ev);
    int onTestRunning(OMEvent* ev);
    int onRcdTestRunning(OMEvent* ev);
    int onFlashTestRunning(OMEvent* ev);
    // The transient states of a test's answer: on the null event the remote
    // test ends and the reply goes out.
    int replyTestEnd(bool isNull);
    // TestWait and TestPause: on the null event back to TestRunning.
    int resumeTestRunning(bool isNull);

    // The mark "ShellTestStarting", from construction until the connection is
    // made (or fails): the service shell then says the application is starting.
    void markStarting();
    void unmarkStarting();
    // The connection (once) and one exchange.
    int createConnection();
    int waitForMessage();
    Error armReceive();
    int sendMessage(const char* text);
    void receiveNext();
    void sendReplyAndWait();

    // A request.
    void resetRequest();
    void dispatchCommand();
    void setupTest();
    bool mayStart();
    void waitForOwnRunToEnd();
    void startTest();
    // The direct measurements; the RCD and flash requests go on from here.
    void measureDirectly();
    void startRcd();
    void startFlash();

    // Remote-test mode.
    void remoteModeOn();
    // 0, or the error of ending a remote RCD sequence on the way (endRcdSequence).
    int remoteModeOff();
    // The window after the power-down window: the start-up's (EvRemoteTestModeEnded
    // to the family's start-up while it has the screen), else the family's
    // main menu (or the larger family's login).
    void giveScreenBack();
    // Asks the family's main menu to open the manual-calibration options;
    // the reply says whether it did, or why not.
    void startManualCalibration();
    void screenDump();
    // Ends a remote RCD sequence of ours (one that waits for its next step, or
    // on its way there) and confirms the safe state: 0, or 43 when it cannot.
    int endRcdSequence();
    // The reply of a request whose end of a sequence gave `error`.
    void replySequenceEnd(int error);
    bool rcdSequenceWaiting() const;
    // A remote RCD sequence runs with this controller as its client.
    bool rcdSequenceOpen() const;

    // Every end of a remote test: what the request set for it is put back.
    void remoteTestEnded();
    // The time limit of the running remote test.
    void armRunLimit(long ms);
    // At the limit: the first time the test is aborted (false: its answer is
    // awaited), the second time the run is given up (true, the reply set).
    bool runLimitReached();
    int abortError(int answered) const;
    // The reply of a run that ended with `error` (the RCD and flash tests' form
    // with `remoteForm`): a start refused because the service shell held the
    // outputs, or because the start-up's checks wanted them, says so.
    void setFailReply(int error, bool remoteForm);
    // False when it could not be given back (it stays marked as claimed).
    bool releaseFlashBreakdownPin();

    class TakeBackKey;
    // Set by Esc on the power-down window in remote-test mode, only while
    // the keys are on between requests (takeBackWatched): an Esc that came
    // while a test ran is not acted on afterwards.
    std::atomic<bool> takeBackRequested{false};
    std::atomic<bool> takeBackWatched{false};
    std::atomic<bool> startupHasScreen{false};
    // The mode's power-down window has the screen (not at a system stop,
    // whose screen stays); and, after a mode that ended over an unconfirmed
    // safe state, the screen is still to be given back once it is confirmed.
    std::atomic<bool> screenTaken{false};
    std::atomic<bool> screenOwed{false};
    std::unique_ptr<TakeBackKey> takeBackKey;

    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
    std::atomic<bool> started{false};
    std::atomic<bool> remoteTestMode{false};
    std::atomic<bool> serving{false};
    std::atomic<int> requests{0};
    std::atomic<int> replies{0};
    std::atomic<int> untakenReplies{0};
    std::atomic<int> lastErrorNumber{0};
    int abortedStatus = 0;
    double resultValue = 0.0;
    int polarityResult = 0;

    ShellTestReply reply;
    ShellTestRequest request;
    ShellTestPlan plan;
    // Whether the request was over-long (refused before its words are read).
    bool overLong = false;
    ShellTestRequest::Words words;

    PolarityTestParameters polarityParameters;
    InsulationTestParameters insulationParameters;
    BondTestParameters bondParameters;
    OperationTestParameters operationParameters;

    // What the running remote test must put back at its end.
    bool restoreBond = false;
    bool restoreContinuity = false;
    bool restoreRcd = false;
    bool flashBreakdownPinClaimed = false;
    OMTimeout* runLimit = nullptr;
    bool runLimitHit = false;
    // CleanUp::refusalsForOthers() when the request's run began.
    unsigned othersRefusalsAtStart = 0;

    Semaphore startingMark = NullObject;
    // The connection record.
    Connection clientEnd = NullObject;
    Connection serverEnd = NullObject;
    Activity receiveActivity = NullObject;
    Activity sendActivity = NullObject;
    Buffer receiveDescriptor{};
    char receiveBuffer[kReceiveCapacity + 1] = {};
};
