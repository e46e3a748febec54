// The window manager on the GUI kit's memory screen, in virtual time, on a
// provisioned instrument root with the program's hooks (so the larger
// family's window factory is installed), and event recorders standing in
// for the controllers. Keys are posted the way the keypad posts them and
// dispatched on the test's task.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/gui/PegMemoryScreen.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/oxf/OMReactive.h"
#include "tests/gui/PngImage.h"
#include "tests/measurement/MeasurementFixture.h"
#include "ui/screen/MoxUiScreen.h"

namespace uitest {

// Records the ids of the events it gets (on the framework's main thread).
class Recorder : public OMReactive {
public:
    Recorder();
    ~Recorder() override;
    int rootState_processEvent() override;
    // Every event sent before this call, in order (waits until they are in).
    std::vector<int> take();

private:
    std::mutex lock_;
    std::vector<int> ids_;
    Semaphore flushed_ = 0;
};

class UiTest : public meastest::MeasurementTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The instrument family 2 (smaller) or 3 (larger) and the keypad layout.
    void useFamily(int family, int keypadType = 1);
    void pressKey(int key);
    int dispatch() { return pm->DispatchPending(); }
    PngImage grab(const PegRect& rect) const;
    // Compares `rect` of the display with tests/ui/reference/<name>.png
    // (MOX_GUI_UPDATE_REFS=1 writes the reference instead).
    void expectMatchesReference(const std::string& name, const PegRect& rect) const;

    PegPresentationManager* pm = nullptr;
    PegMemoryScreen* display = nullptr;
    MoxUiScreen* screen = nullptr;
    Recorder* controller = nullptr;
    Recorder* powerButton = nullptr;
    Recorder* tesskaMainMenu = nullptr;
};

}  // namespace uitest
