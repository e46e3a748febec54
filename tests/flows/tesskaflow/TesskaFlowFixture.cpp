/*
 * Wires the start-up and main-menu singletons to the window manager and the registry, puts a
 * recorder where the test group would be, and lets a test drive them by events and read states,
 * windows, stored settings and recorded events. The main menu holds a plain pointer to the
 * recorder, so teardown first lets the start-up settle, then detaches and drains the recorder
 * before destroying it. The waits end when a state is reached or a time limit passes.
 */
#include "tests/flows/tesskaflow/TesskaFlowFixture.h"

#include <new>

#include "app/MoxPowerButtonController.h"
#include "app/MoxPowerDownController.h"
#include "core/MoxUiLinks.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMLTextButton.h"
#include "ui/screen/MoxUiNotebook.h"
#include "ui/windows/MoxUiMessageWindow.h"

namespace tesskaflow {

namespace {
constexpr const char* kConfiguration = "/data0/configuration/mox_configuration.db";
}  // namespace

GroupRecorder::GroupRecorder() : OMReactive(nullptr) {
    startBehavior();
}

// Consumes whatever arrives. An event of an unforeseen kind is recorded by its id, so it shows up
// as a mismatch in a test's comparison instead of vanishing.
int GroupRecorder::rootState_processEvent() {
    OMEvent* ev = getCurrentEvent();
    std::lock_guard<std::mutex> g(lock_);
    if (ev->isTypeOf(EvNext::Id)) {
        flushed_ = true;
    } else if (ev->isTypeOf(EvTGStart::Id)) {
        auto* start = static_cast<EvTGStart*>(ev);
        got_.push_back("TG(" + std::to_string(start->applianceClass) + "," + (start->iecLead ? "1" : "0") + ")");
    } else if (ev->isTypeOf(EvMoxUiBack::Id)) {
        got_.push_back("Back");
    } else {
        got_.push_back(std::to_string(ev->getId()));
    }
    return eventConsumed;
}

// Posts a marker behind the earlier events and polls for it up to 1000 times, 1 ms apart; if it
// never comes, what has arrived so far is returned. The swap empties the list, so the next call
// gives just newer events.
std::vector<std::string> GroupRecorder::take() {
    {
        std::lock_guard<std::mutex> g(lock_);
        // Cleared before the marker is sent, or the true left by an earlier call would end the
        // wait at once.
        flushed_ = false;
    }
    send(new EvNext());
    // The main thread dispatches it behind what was sent before.
    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (flushed_) break;
        }
        // Sleeping outside the lock lets the main thread into the handler.
        SleepMilliseconds(1);
    }
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::string> out;
    out.swap(got_);
    return out;
}

void TesskaFlowTest::SetUp() {
    ControllerRunTest::SetUp();
    // A fatal assertion leaves just the base SetUp, so it is checked here before the rest is wired
    // up.
    if (HasFatalFailure()) return;
    group = std::make_unique<GroupRecorder>();
    menu()->setTestGroupReceiver(group.get());
    menu()->setItsMoxUiScreen(screen);
    startup()->setItsMoxUiScreen(screen);
    MoxPowerButtonController::getInstance()->setItsMoxUiScreen(screen);
    MoxControllerRegistry::set(MoxControllerId::TesskaStartup, startup());
    MoxControllerRegistry::set(MoxControllerId::TesskaMainMenu, menu());
    MoxControllerRegistry::set(MoxControllerId::PowerButton, MoxPowerButtonController::getInstance());
    MoxControllerRegistry::set(MoxControllerId::PowerDown, MoxPowerDownController::getInstance());
    // As the start-up dispatcher leaves it: the family's main menu gets the global keys.
    screen->setController(menu());
}

void TesskaFlowTest::TearDown() {
    // The main thread must be free before the framework ends: a start-up
    // left in the middle of a check is let run to where it waits.
    runUntil(
        [] {
            // WaitForBegin counts as rest here, unlike in beginStartup(), because a test may never
            // have begun the start-up.
            const int s = startup()->getActiveState();
            return s == TSC::WaitForBegin || s == TSC::SelectLanguage || s == TSC::StartupWarning ||
                   s == TSC::SystemStop || s == TSC::Done;
        },
        60000);
    // A completed start-up installed its failed-allocation handler.
    std::set_new_handler(nullptr);
    menu()->setTestGroupReceiver(nullptr);
    // Nothing may be dispatched to the recorder once it is gone.
    runFor(20);
    group->take();
    MoxControllerRegistry::clear();
    ControllerRunTest::TearDown();
    group.reset();
}

void TesskaFlowTest::beforeStartup() {
    MoxUiLinks::setStartupComplete(false);
}

int TesskaFlowTest::beginStartup() {
    startup()->gen(new EvMoxUiStartupBegin());
    runUntil(
        [] {
            // WaitForBegin is left out, or the wait could end before the start-up has taken the
            // event.
            const int s = startup()->getActiveState();
            return s == TSC::SelectLanguage || s == TSC::StartupWarning || s == TSC::SystemStop || s == TSC::Done;
        },
        30000);
    return startup()->getActiveState();
}

bool TesskaFlowTest::runUntilStartupIn(int state, int maxMs) {
    return runUntil([state] { return startup()->getActiveState() == state; }, maxMs);
}

// The assertions return from this helper alone; a caller that must not go on has to check
// HasFatalFailure().
void TesskaFlowTest::openMainMenu() {
    ASSERT_TRUE(menu()->gen(new EvMoxUiMainMenu()));
    ASSERT_TRUE(runUntilMenuIn(MMC::MainMenu));
    runFor(20);
}

bool TesskaFlowTest::runUntilMenuIn(int state, int maxMs) {
    return runUntil([state] { return menu()->getActiveState() == state; }, maxMs);
}

std::string TesskaFlowTest::messageText() {
    PegLockGuard lock;
    auto* w = dynamic_cast<MoxUiMessageWindow*>(screen->getCurrentWindow());
    if (w == nullptr || w->getMessage() == nullptr) return "";
    return utf8(w->getMessage()->GetText());
}

std::string TesskaFlowTest::tabText() {
    PegLockGuard lock;
    MoxUiNotebook* book = screen->getNotebook();
    if (book == nullptr) return "";
    return utf8(book->GetTabText(book->GetCurrentPage()));
}

std::string TesskaFlowTest::storedSetting(const char* name) {
    std::string v = sqlite(kConfiguration, std::string("SELECT Value FROM Configuration WHERE Name = '") + name + "';");
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
}

}  // namespace tesskaflow
