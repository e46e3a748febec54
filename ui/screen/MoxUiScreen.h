// The window manager and root window of the display (320 x 240): the only
// top-level window the kit's presentation manager holds. Everything the
// user sees lives in it:
//   - a notebook (MoxUiNotebook) of up to 9 pages, one MoxUiWindow each;
//   - the soft-key panel on the right edge (280..319), five soft keys whose
//     labels and colours come from the current page's window; the pages are
//     280 pixels wide while the panel shows and 320 otherwise;
//   - at most one pop-up (MoxUiPopUp) and the larger family's two dialogs.
//
// Controllers never build windows themselves: they call a show function,
// which follows the show pattern and replaces the notebook's pages:
//
//   MoxUiScreen::Lock guard(*this);
//   setWindowCount(1);
//   auto* w = new MoxUiMessageWindow(PegRect(0, 0, 299, 239), 0x8081, tab, message, 38);
//   w->setScreen(this);
//   w->setController(controller);
//   setWindow(0, w);
//   setCurrentIndex(0);
//   display();          // the notebook destroys the previous pages' windows
//
// (showPages does the same for a list of windows.) So nobody keeps a window
// pointer across a show call: a controller that talks to its window asks
// getWindow or getCurrentWindow after it showed it. The larger family's
// windows live in a layer above this one; the show functions get them from
// the factory the composition installs (MoxUiVelmorWindows).
//
// Keys: a key no window used ends in keyHandler, which turns the global keys
// into events for the controller set with setController (the family's main
// menu): Esc EvMoxUiBack, TEST EvMoxUiTestOn/Off, home EvMoxUiMainMenu, quick
// test EvMoxQuickTest, and on the smaller family the letter hot keys. They
// are dropped until start-up is complete (MoxUiLinks), so nothing opens the
// main menu while the start-up checks still run. The power key goes to the
// power-button controller (MoxControllerRegistry) at any time.
//
// Lock: the screen's lock is the kit's recursive lock (PegLock::Kit), and
// the kit's message loop dispatches every message under it. So controllers
// (on their threads) and windows (in the kit's task) meet in one lock: there
// is no second lock to take in the other order, and no window is destroyed
// by another task while its handler runs. Every public operation holds it
// for its whole duration; a caller that makes several calls in a row (the
// show pattern) holds a Lock around them.
//
// Built by the GUI kit's initialise hook (appInitializeGui) at (0, 0) and
// added at once (without drawing) to the presentation manager, which owns
// it from then on; the first display centres and draws it.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "platform/gui/PegWindow.h"
#include "ui/screen/MoxUiWindow.h"

class MoxController;
class MoxString;
class MoxUiDialogBox;
class MoxUiNotebook;
class MoxUiPopUp;
class OMEvent;
class OMReactive;
class PegMLTextButton;
class PegPresentationManager;
struct TestGroupRecord;
struct TestSpecificationRecord;

class MoxUiScreen : public PegWindow {
public:
    static constexpr int kMaxWindows = 10;
    static constexpr int kMaxPages = kMaxWindows;
    static constexpr int kSoftKeys = MoxUiWindow::kSoftKeys;
    static constexpr int kPowerKey = 661;
    // The kit timer id of the program's windows (killWindowTimers).
    static constexpr uint16_t kWindowTimerId = 0xA5A5;
    // The notebook's object id and its page-selection signal (128 + 16 x 1 + 8).
    static constexpr uint16_t kNotebookId = 1;
    static constexpr uint16_t kPageSelectSignal = 152;
    // Width of the pop-up when its title is short.
    static constexpr int kMinPopUpWidth = 240;
    // Page rectangles of the show functions.
    static const PegRect kRect280;   // (0, 0)-(279, 239)
    static const PegRect kRect300;   // (0, 0)-(299, 239)
    static const PegRect kRect320;   // (0, 0)-(319, 239)
    static const PegRect kRectTiny;  // (1, 1)-(1, 1): the notebook sizes the page

    // The two dialogs of the larger family.
    enum Dialog { RepairCodeDialog = 0, ResistanceCalculatorDialog = 1 };

    // Holds the screen's lock (the kit's lock) for a scope.
    class Lock {
    public:
        explicit Lock(MoxUiScreen& screen);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
    };

    // The screen at (x, y), added to `pm` (null: display does nothing; tests).
    MoxUiScreen(int x, int y, PegPresentationManager* pm);
    explicit MoxUiScreen(PegPresentationManager* pm) : MoxUiScreen(0, 0, pm) {}
    // Forgets every member pointer under the lock, unlinks the page windows
    // and destroys the children.
    ~MoxUiScreen() override;

    // The screen built last (null once it is destroyed).
    static MoxUiScreen* getInstance();

    // ---- Pages: the show pattern ------------------------------------------
    // Number of pages the next display shall have (1..9; others ignored).
    void setWindowCount(int count);
    // Window of page `index` (0..9, not null; others ignored). A window put
    // into a slot before and never shown is destroyed.
    void setWindow(int index, MoxUiWindow* window);
    // Page shown at the next display (below the window count; others ignored).
    void setCurrentIndex(int index);
    // Brings the notebook in line with the slots (destroying the windows it
    // no longer holds), selects the current page, rebuilds the soft keys and
    // gives the current page the focus (unless a pop-up or dialog has it).
    void display();
    // After a caller changed the slots: adds or drops notebook pages, or displays.
    void refresh();
    // The whole show pattern for `pages` (1..9 distinct windows, not null): links
    // each to this screen and to `controller`, makes them the pages and
    // displays page `current`.
    void showPages(OMReactive* controller, std::initializer_list<MoxUiWindow*> pages, int current = 0);
    // An empty page (a MoxUiWindow without content) in slot 0; the previous
    // slot-0 window stays a page until the next display replaces it.
    void setBlankWindow();

    MoxUiWindow* getCurrentWindow();
    // Null above 9 or where there is none.
    MoxUiWindow* getWindow(int index);
    int getWindowCount() const { return windowCount_; }
    int getCurrentIndex() const { return currentIndex_; }
    int getPageCount() const { return pageCount_; }
    bool isShown() const { return shown_; }
    // setCurrentIndex, then the notebook shows that page.
    void selectPage(int index);
    MoxUiNotebook* getNotebook() const { return notebook_; }
    // The current page's tab shows `text` (the notebook keeps a copy).
    void setCurrentTabText(const MoxString& text);
    // Stops the kit timer kWindowTimerId of the windows in slots 0..9.
    void killWindowTimers();

    // ---- Key receiver -----------------------------------------------------
    // The receiver of the global keys; null is ignored.
    void setController(OMReactive* controller);
    OMReactive* getController() const { return controller_; }
    void setQuickTestKeyEnabled(bool enabled) { quickTestKey_ = enabled; }
    bool getQuickTestKeyEnabled() const { return quickTestKey_; }
    bool getHotKeysEnabled() const { return hotKeys_ != 0; }
    // Who gets EvMoxPowerButtonOff: the power-button controller's entry of
    // MoxControllerRegistry (these two read and write that entry).
    void setPowerKeyReceiver(OMReactive* receiver);
    OMReactive* getPowerKeyReceiver() const;

    // ---- Soft-key panel ---------------------------------------------------
    // Rebuilds the panel from the current window; with `resize` the notebook
    // is narrowed to 280 pixels while any key (or the keep flag) shows the
    // panel and widened to 320 otherwise.
    void refreshSoftKeys(bool resize);
    // Label and colours of key 0..4 from the current window.
    void updateSoftKey(int key);
    // Key 0..4 in its pressed or released colours, redrawn.
    void setSoftKeyPressed(int key, bool pressed);
    // Keeps the panel shown while no key is labelled (no lock, no redraw).
    void setKeepSoftKeyPanel(bool keep) { keepPanel_ = keep; }
    bool getKeepSoftKeyPanel() const { return keepPanel_; }
    // Whether the panel is on the screen now.
    bool isSoftKeyPanelShown() const;
    PegWindow* getSoftKeyPanel() const { return panel_; }
    // The soft-key button 0..4 (null outside).
    PegMLTextButton* getSoftKeyButton(int key) const;

    // ---- Pop-up and dialogs -----------------------------------------------
    // Opens the pop-up over the current page unless one is open (then the
    // request is dropped): message (text id or string), title text id (-1
    // none), close-key mask, style, colour type (MoxUiPopUp). Its width is
    // the title's width + 16, at least 240; its owner, which gets the keys,
    // is the current page's window.
    void showPopUp(int16_t messageId, int16_t titleId, uint32_t closeMask, uint16_t style, int colourType);
    void showPopUp(const PEGCHAR* message, int16_t titleId, uint32_t closeMask, uint16_t style, int colourType);
    void showPopUp(const MoxString& message, int16_t titleId, uint32_t closeMask, uint16_t style, int colourType);
    // Destroys the open pop-up, if any, and forgets it.
    void closePopUp();
    MoxUiPopUp* getPopUp() const { return popUp_; }

    // Opens a dialog over the pages (which stay as they are): remembers it,
    // centres it, adds it and gives it the focus. The dialog ends itself; the
    // screen forgets it as it leaves the screen.
    void openDialog(Dialog which, MoxUiDialogBox* dialog);
    // The open dialog of that kind, or null.
    MoxUiDialogBox* getDialog(Dialog which) const;

    // ---- Screen capture ---------------------------------------------------
    // captureScreen under the lock; its result.
    int screenDump();
    // Writes the whole display as a 320 x 240 8-bit Windows bitmap to
    // /data0/screens/screenNNNN.bmp with the next number (1001 first after
    // each start; every attempt past the folder takes a number). A file of
    // that name, left by an earlier start, is written over. A failure leaves
    // no partial file, is written to
    // the console and shown in a pop-up (unless one is open already); the
    // result is 0 or the error number (6 open or folder, 9 write or flush,
    // 7 close, 113 no image of the screen).
    int captureScreen();
    // Numbering starts again at 1001, as after a restart (tests: one process, many starts).
    static void resetCaptureCounter();

    // ---- Show functions: shared windows and the smaller family -------------
    // The controller comes first; null leaves the window without one.
    // The system-stop screen: logs the error in both logs, switches the
    // battery supply off (a refusal is logged too), then shows the message
    // text (or `text` when given) under the tab text, full screen width;
    // when the settings said something of their file (settings::trouble),
    // the file and what is wrong with it follow the text.
    // `errorNumber` is the error that stops the instrument; when it is not
    // given (-1) the error whose text the message is stands in for it, which
    // is ambiguous where several errors share one text.
    void showSystemStopMessage(OMReactive* controller, int16_t tabTextId, int16_t messageTextId,
                               const MoxString* text = nullptr, int errorNumber = -1);
    void showMessageWindow(OMReactive* controller, int16_t tabTextId, int16_t messageTextId,
                           const MoxString* text = nullptr);
    void showTestMessageWindow(OMReactive* controller, int16_t tabTextId, int16_t messageTextId);
    void showLanguageWindow(OMReactive* controller);
    void showStartupWarningWindow(OMReactive* controller);
    void showTesskaOstrelMessage(OMReactive* controller);
    // Page 0 the self-test window (tab "Home"), page 1 the setup menu.
    void showTesskaHomeWindows(OMReactive* controller, const int* relayResults, int resultCount, uint8_t refresh,
                               int page);
    void showTesskaSelfTestWindow(OMReactive* controller);
    void showTesskaFlashMenuWindow(OMReactive* controller);
    void showTesskaIpeMenuWindow(OMReactive* controller);
    void showTesskaRisoMenuWindow(OMReactive* controller);
    void showTesskaRpeMenuWindow(OMReactive* controller);
    void showTesskaVAMenuWindow(OMReactive* controller);
    void showTesskaFlashResultsWindow(OMReactive* controller, int16_t firstColumnHeading, int16_t tabTextId,
                                      int16_t rowHeading);
    void showTesskaIpeResultsWindow(OMReactive* controller, int16_t firstColumnHeading, int16_t tabTextId,
                                    int16_t rowHeading);
    void showTesskaRisoResultsWindow(OMReactive* controller, int16_t firstColumnHeading, int16_t tabTextId,
                                     int16_t rowHeading);
    void showTesskaRpeResultsWindow(OMReactive* controller, int16_t rowHeading, uint8_t continuity);
    void showTesskaVAResultsWindow(OMReactive* controller, int16_t tabTextId, int16_t rowHeading);
    void showTesskaRcdResultsWindow(OMReactive* controller);
    void showTestGroupResultsWindow(OMReactive* controller, int16_t tabTextId, const int16_t* columnIds,
                                    int columnCount, const int16_t* rowIds, int rowCount);
    void showTesskaPowerDownWindow(OMReactive* controller, bool logoutNotice);
    void showTesskaTestGroupIConfigWindow(OMReactive* controller);
    void showTesskaTestGroupIIConfigWindow(OMReactive* controller);
    void showTesskaTestGroupIECConfigWindow(OMReactive* controller);
    void showTesskaRCDConfigWindow(OMReactive* controller);
    void showTesskaQuickTestConfigWindow(OMReactive* controller);
    void showNullWindow(OMReactive* controller);
    void showManCalOptionsWindow(OMReactive* controller);
    void showManCalWindow(OMReactive* controller, int16_t titleTextId);
    // mode 2 or 3: the family the production test runs for.
    void showProductionTestWindow(OMReactive* controller, int mode);

    // ---- Show functions: the larger family (through MoxUiVelmorWindows) ---
    // Four pages: self-test (a, b, fill now, clean pending; tab "Home"),
    // setup menu, data transfer, user menu; page `page` is shown.
    void showVelmorHomeWindows(OMReactive* controller, int a, int b, bool fillNow, int page, bool cleanPending);
    void showVelmorAddAssetWindow(OMReactive* controller, const PEGCHAR* assetId, const MoxString& testGroupName);
    void showVelmorEditAssetWindow(OMReactive* controller, const MoxString& assetId);
    void showVelmorSelectAssetWindow(OMReactive* controller, const PEGCHAR* text, bool testMode);
    void showVelmorQuickTestWindow(OMReactive* controller);
    void showVelmorQuickTestConfigWindow(OMReactive* controller);
    void showVelmorRisoMenuWindow(OMReactive* controller);
    void showVelmorIpeMenuWindow(OMReactive* controller);
    void showVelmorFlashMenuWindow(OMReactive* controller);
    void showVelmorTestGroupResultsWindow(OMReactive* controller, int16_t tabTextId, const int16_t* columnIds,
                                          int columnCount, const int16_t* rowIds, int rowCount);
    // Shown unless the label printer has a pending print (then nothing changes).
    void showVelmorLabelPrintingWindow(OMReactive* controller, int assetIndex, int labelOption);
    void showVelmorTestGroupManager(OMReactive* controller, int category);
    void showVelmorEditTestGroupManagerWindow(OMReactive* controller);
    // The buffers belong to the caller and outlive the window.
    void showVelmorEditTestGroupWindow1(OMReactive* controller, int* selection, TestGroupRecord* group, uint8_t* flags,
                                        TestSpecificationRecord* specifications, bool keep);
    void showVelmorEditTestGroupWindow2(OMReactive* controller, TestGroupRecord* group, uint8_t* flags,
                                        TestSpecificationRecord* specifications);
    void showVelmorClientOptionsWindow(OMReactive* controller);
    void showVelmorSelectClientWindow(OMReactive* controller, bool forced);
    void showVelmorClientAddWindow(OMReactive* controller, bool forced);
    void showVelmorClientEditWindow(OMReactive* controller);
    void showVelmorClientDeleteWindow(OMReactive* controller);
    void showVelmorLocationOptionsWindow(OMReactive* controller);
    void showVelmorSelectLocationWindow(OMReactive* controller, int mode, bool forced);
    void showVelmorEditLocationWindow(OMReactive* controller, int locationIndex, bool deleteMode, bool forced);
    void showVelmorCompanyWindow(OMReactive* controller);
    void showVelmorAboutScreen(OMReactive* controller);
    // First-setup flag set when the caller is the larger family's start-up controller.
    void showVelmorSetDateTimeWindow(OMReactive* controller);
    void showRestoreDefaultsWindow(OMReactive* controller);
    void showVelmorExpertOptionsWindow(OMReactive* controller);
    void showVelmorLoginWindow(OMReactive* controller);
    void showVelmorLoginRecovery(OMReactive* controller);
    void showVelmorManageUserWindow(OMReactive* controller);
    void showVelmorAddUserWindow(OMReactive* controller);
    void showVelmorEditUserWindow(OMReactive* controller);
    void showVelmorDeleteUserWindow(OMReactive* controller);
    void showVelmorChangePinWindow(OMReactive* controller);
    // Dialogs over the current page (the pages stay).
    void showVelmorResistanceCalculator(OMReactive* controller);
    void showVelmorRepairCode(OMReactive* controller, bool withCheckBoxes, const PEGCHAR* notes,
                              const PEGCHAR* repairCode);

    // ---- Kit messages -----------------------------------------------------
    // 16 ignored; 33 keyHandler; 152 (page selected) sets the current page
    // and rebuilds the soft keys (page 0 also wakes the home page's
    // statistics); others to the kit window.
    int Message(const PegMessage& msg) override;
    // The global keys.
    void keyHandler(const PegMessage& msg);
    // Forgets a pop-up or dialog that leaves the screen, however it goes.
    PegThing* Remove(PegThing* what, bool draw = true) override;

    // A page window that leaves its page or goes away: its slot and a
    // pop-up's owner link to it are cleared (the notebook and MoxUiWindow
    // call it).
    void forgetWindow(const PegThing* window);

private:
    void syncNotebookPages();
    void focusCurrentPage();
    // Deletes `window` unless the notebook holds it (a slot never shown).
    void dropUnshown(MoxUiWindow* window);
    void openPopUp(MoxUiPopUp* popUp);
    int popUpWidth(int16_t titleId) const;
    void sendToController(OMEvent* event);
    // The one-page form of the show pattern; null `window` changes nothing.
    void showOne(OMReactive* controller, MoxUiWindow* window, int16_t tabTextId = -1);

    uint8_t hotKeys_ = 1;
    std::atomic<bool> keepPanel_{false};
    PegRect fullRect_;
    PegRect pageRect_;
    std::atomic<bool> quickTestKey_{true};
    MoxUiDialogBox* dialogs_[2] = {nullptr, nullptr};
    bool shown_ = false;
    uint8_t currentIndex_ = 0;
    uint8_t pageCount_ = 1;
    uint8_t windowCount_ = 1;
    std::atomic<OMReactive*> controller_{nullptr};
    MoxUiPopUp* popUp_ = nullptr;
    MoxUiWindow* windows_[kMaxWindows] = {};
    PegWindow* panel_ = nullptr;
    PegMLTextButton* buttons_[kSoftKeys] = {};
    PegWindow* holders_[kSoftKeys] = {};
    MoxUiNotebook* notebook_ = nullptr;
    PegPresentationManager* pm_ = nullptr;
};
