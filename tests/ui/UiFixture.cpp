/*
 * Brings the UI up for one test and takes it down again. The framework runs and the recorders are
 * registered before the GUI kit starts, because the kit's initialize hook installs the texts and
 * creates the screen. Keys then go through the kit's queue on the test's task, while the events
 * they cause reach the recorders on the framework's thread. Recorder::take() joins the two by
 * sending a marker and waiting for it. Teardown stops the kit, then the framework, and only then
 * deletes the recorders.
 */
#include "tests/ui/UiFixture.h"

#include <cstdlib>

#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxUiLinks.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegTextTable.h"
#include "platform/oxf/OXF.h"
#include "storage/MoxEventLog.h"
#include "tests/support/TreePaths.h"
#include "ui/MoxLanguageTables.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/windows/TesskaUiSelfTestWindow.h"

#ifndef MOX_UI_REFERENCE_DIR
#error "MOX_UI_REFERENCE_DIR must name tests/ui/reference"
#endif

namespace uitest {

namespace {

// Marks the end of what was sent before it.
constexpr int kFlushId = EvNext::Id;

// The texts go in first so that the screen can look them up while it is being built. The pointer
// is not kept, as SetUp() fetches the screen through getInstance().
void initializeGui(PegPresentationManager* pm) {
    PegTextTable::Install(MoxLanguageTables::tables(), MoxLanguageTables::kEnglish);
    new MoxUiScreen(pm);
}

}  // namespace

Recorder::Recorder() : OMReactive(nullptr) {
    // Must exist before the behaviour starts, since handling the marker releases it. It starts at
    // 0, so take() waits until a marker has really arrived.
    CreateSemaphore(0, &flushed_);
    startBehavior();
}

Recorder::~Recorder() {
    CloseSemaphore(flushed_);
}

int Recorder::rootState_processEvent() {
    int id = getCurrentEvent()->getId();
    if (id == kFlushId) {
        ReleaseSemaphore(flushed_);
        return eventConsumed;
    }
    std::lock_guard<std::mutex> g(lock_);
    ids_.push_back(id);
    return eventConsumed;
}

std::vector<int> Recorder::take() {
    // Events are handled in the order they were sent, so once the marker is in, everything sent
    // earlier has been recorded.
    send(new EvNext());
    // Five seconds turn a stuck framework into a failed expectation instead of a hanging test.
    Time limit = TimeFromMilliseconds(5000);
    EXPECT_EQ(TimedWaitForSemaphore(flushed_, &limit), Success);
    std::lock_guard<std::mutex> g(lock_);
    std::vector<int> out;
    // The swap empties the list, so the next take() returns only newer events.
    out.swap(ids_);
    return out;
}

void UiTest::SetUp() {
    MeasurementTest::SetUp();
    // What the program holds once from its start, as a fresh start has it.
    MoxUiScreen::resetCaptureCounter();
    TesskaUiSelfTestWindow::resetRefreshTimerStarted();
    ASSERT_TRUE(OXF::init());
    OXF::start(true);
    controller = new Recorder;
    powerButton = new Recorder;
    tesskaMainMenu = new Recorder;
    MoxControllerRegistry::set(MoxControllerId::PowerButton, powerButton);
    MoxControllerRegistry::set(MoxControllerId::TesskaMainMenu, tesskaMainMenu);
    MoxUiLinks::reset();
    MoxUiLinks::setStartupComplete(true);
    PegKit::SetInitializeHook(&initializeGui);
    ASSERT_EQ(PegKit::Start(), 0);
    pm = PegKit::Presentation();
    display = static_cast<PegMemoryScreen*>(PegKit::Screen());
    screen = MoxUiScreen::getInstance();
    ASSERT_NE(screen, nullptr);
    screen->setController(controller);
    dispatch();
}

void UiTest::TearDown() {
    // Windows hold pointers to the recorders, and the framework may still be delivering to them,
    // so both end before the deletes below.
    PegKit::RunDown();
    PegKit::SetInitializeHook(nullptr);
    MoxControllerRegistry::clear();
    OXF::end();
    MoxEventLog::resetInstance();
    delete controller;
    delete powerButton;
    delete tesskaMainMenu;
    MeasurementTest::TearDown();
}

void UiTest::useFamily(int family, int keypadType) {
    MoxIdentification& id = MoxIdentification::getInstance();
    // The family follows from the model, so models are tried in turn until one gives the family
    // asked for.
    for (const char* model : {"Halvet", "Brisol", "Dorvan", "Quorin", "Mirvet", "Ambrel"}) {
        ASSERT_EQ(id.setModelVariant(model), 0);
        ASSERT_EQ(id.createModelCapabilities(), 0);
        if (id.getFamily() == family) break;
    }
    ASSERT_EQ(id.getFamily(), family);
    // Indexed by keypadType, which must be 0 to 2; the default of 1 is UK.
    const char* const layouts[] = {"INT", "UK", "AZERTY"};
    id.setKeypadType(layouts[keypadType]);
}

void UiTest::pressKey(int key) {
    PegKit::Post(PegMessage::Key(key));
    dispatch();
}

PngImage UiTest::grab(const PegRect& rect) const {
    return grabDisplay(*display, rect);
}

void UiTest::expectMatchesReference(const std::string& name, const PegRect& rect) const {
    expectMatchesReferenceImage(grab(rect), testsupport::sourcePath(MOX_UI_REFERENCE_DIR) + "/" + name + ".png", name);
}

}  // namespace uitest
