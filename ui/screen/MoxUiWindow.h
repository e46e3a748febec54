// The base of every program window that lives as a page of the window
// manager's notebook: menus, forms, test and results windows, message
// windows. It adds to the kit's plain window the link to the controller that
// opened it (the receiver of its events), the link back to the window
// manager, the tab text of its page and five soft-key records from which the
// window manager builds the soft-key panel.
//
// Key path: a key no widget used reaches the window's Message, which hands
// every key to the virtual keyHandler. A derived window acts on its own keys
// (usually by sending an event to its controller) and calls
// MoxUiWindow::keyHandler for the rest: the soft keys toggle their record's
// state, the power key switches the keypads off and goes to the power-button
// controller, every other key goes up to the notebook and on to the window
// manager's global keys.
//
//   class TesskaUiPowerDownWindow : public MoxUiWindow {
//       void keyHandler(const PegMessage& msg) override {
//           if (msg.iData == MoxUiKeys::Esc) sendToController(new EvMoxPowerButtonOn());
//       }   // every other key is dropped
//   };
//
// A derived window that overrides Message passes what it does not handle to
// MoxUiWindow::Message (which is where keys turn into keyHandler calls).
//
// Soft-key and tab changes show at the window manager's next refreshSoftKeys
// or display; a shown window that changes its keys calls
// getScreen()->refreshSoftKeys(false).
//
// Windows are built by the window manager's show functions, which link them
// and hand them to the notebook; the notebook destroys them when their page
// gets another window (a window that opened another window from its own
// handler goes right after that handler, from the kit's message loop, with
// both links already cleared). The class is abstract (the destructor is
// pure): each window class is its own.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/gui/PegWindow.h"
#include "ui/texts/MoxUiTextIds.h"

class MoxUiScreen;
class OMEvent;
class OMReactive;

// One soft key: its state, colours and label.
struct MoxUiSoftKey {
    uint8_t state = 0;                    // 0 released, 1 pressed
    uint8_t colours[4] = {15, 4, 4, 15};  // background, pressed background, text, pressed text
    int16_t label = txt::Undefined;       // UI text id; txt::Undefined: the key is not shown
};

class MoxUiWindow : public PegWindow {
public:
    static constexpr int kSoftKeys = 5;
    // UI text 304 marks a tab without text or a soft key that is not shown.
    static constexpr int16_t kNoText = txt::Undefined;
    // In setSoftKeyLabels: leave this key's label as it is.
    static constexpr int16_t kKeepLabel = txt::Underscore;

    MoxUiWindow(const PegRect& rect, uint16_t style);
    // Clears both links and tells the window manager, which forgets the
    // window (its slot, a pop-up's owner link).
    ~MoxUiWindow() override = 0;

    // Key messages (33) go to keyHandler (result 0); others to the kit window.
    int Message(const PegMessage& msg) override;
    // Default key handling (see above).
    virtual void keyHandler(const PegMessage& msg);

    // The receiver of the window's events (null allowed).
    void setController(OMReactive* controller) { controller_ = controller; }
    OMReactive* getController() const { return controller_; }
    void setScreen(MoxUiScreen* screen) { screen_ = screen; }
    MoxUiScreen* getScreen() const { return screen_; }
    // Clears the controller and screen links.
    void clearLinks();

    // Tab text of the window's page (read at the window manager's display).
    void setTabTextId(int16_t id) { tabTextId_ = id; }
    int16_t getTabTextId() const { return tabTextId_; }

    // Soft keys 0..4 (soft keys 1..5 of the keypad, top to bottom). Outside
    // 0..4: getSoftKey gives null, getSoftKeyState 0, getSoftKeyColour 15
    // (also for a colour index above 3), and the setters do nothing.
    MoxUiSoftKey* getSoftKey(int key);
    const MoxUiSoftKey* getSoftKey(int key) const;
    uint8_t getSoftKeyState(int key) const;
    uint8_t getSoftKeyColour(int key, int colour) const;
    void setSoftKeyState(int key, uint8_t state);
    void setSoftKeyColour(int key, int colour, uint8_t value);
    void setSoftKeyLabel(int key, int16_t label);
    // Labels of keys 1..5; kKeepLabel leaves a key's label unchanged.
    void setSoftKeyLabels(int16_t key1, int16_t key2, int16_t key3, int16_t key4, int16_t key5);
    // True when some soft key has a label other than kNoText.
    bool hasSoftKeys() const;

    // Hands the window's own Message a left-arrow key, as if it had been
    // pressed (a menu window moves its selection with a soft key this way).
    void postLeftKey();

    // Queues `event` to the controller; without one the event is deleted.
    // True when it was queued.
    bool sendToController(OMEvent* event);

    // Program windows alive now (tests count them: no window outlives its page).
    static int liveCount();

private:
    int16_t tabTextId_ = kNoText;
    MoxUiSoftKey softKeys_[kSoftKeys];
    std::atomic<OMReactive*> controller_{nullptr};
    std::atomic<MoxUiScreen*> screen_{nullptr};
};
