// The window manager and root window (320 x 240) of the GUI: a notebook of up
// to 10 window pages, the receiver of the global keys, and a lock of its own
// that callers on other threads hold while they change windows (with the
// kit's lock inside it).
//
// Built once per kit start by the GUI initialise hook on the presentation
// manager, which owns it from then on.
//
// So far: the pages, the key receiver, the system-stop message and the power
// key; the family windows come with the screens.
#pragma once

#include <atomic>

#include "platform/gui/PegLock.h"
#include "platform/gui/PegWindow.h"

class MoxController;
class MoxString;
class OMReactive;
class PegNotebook;
class PegPresentationManager;

class MoxUiScreen : public PegWindow {
public:
    static constexpr int kMaxPages = 10;
    static constexpr int kPowerKey = 661;

    explicit MoxUiScreen(PegPresentationManager* pm);
    ~MoxUiScreen() override;

    // The receiver of the global keys; null leaves it as it is.
    void setController(OMReactive* controller);
    OMReactive* getController() const { return controller_; }

    // Who is told of the power key (EvMoxPowerButtonOff): the power-button
    // controller, linked by the program (null: nobody).
    void setPowerKeyReceiver(OMReactive* receiver) { powerKeyReceiver_ = receiver; }
    OMReactive* getPowerKeyReceiver() const { return powerKeyReceiver_; }

    // The window of page 0..9 (null above, or where there is none).
    PegThing* getWindow(int index);
    PegThing* getCurrentWindow();

    // Replaces every page by one full-screen message: the title and message
    // UI texts (font 34) and, when given, an extra line.
    void showSystemStopMessage(MoxController* controller, short titleTextId, short messageTextId,
                               const MoxString* extra);

    // The keys that act whatever window is shown (the power key).
    int Message(const PegMessage& msg) override;
    int keyHandler(const PegMessage& msg);

private:
    struct ScreenLock {
        explicit ScreenLock(MoxUiScreen& s);
        ~ScreenLock();
        MoxUiScreen& screen;
    };
    void clearPages();

    PegLock lock_;
    PegNotebook* notebook_ = nullptr;
    PegThing* single_ = nullptr;  // a full-screen window in place of the notebook
    std::atomic<OMReactive*> controller_{nullptr};
    std::atomic<OMReactive*> powerKeyReceiver_{nullptr};
};
