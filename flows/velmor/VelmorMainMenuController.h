// The larger family's main menu: the navigator once a user is logged in.
//
// It owns the home screen (four notebook pages: home, set-up, data transfer,
// user menu), opens the asset, client, location, test-group and set-up
// windows in answer to their events, starts test groups on the test-group
// controller, routes the quick-test menu to the single-test controllers,
// opens manual calibration, changes the user language, shows the stored
// results of an asset, and stops the system on a mains error. It switches
// the barcode scanner on in the windows that take an asset identifier and
// checks a scanned identifier against the asset database.
//
// The start-up controller starts it with EvMoxUiMainMenuStart; the
// single-test and test-group controllers and the windows come back with
// EvMoxUiMainMenu or EvMoxUiBack.
//
// The statechart is hand-coded. The root's state (getCurrentState) is one
// of WaitForMainMenu, MainMenu, BarcodeScanned, SystemStop or the composite
// Menus; inside Menus getMenusState gives its sub-state, inside the
// QuickTest composite getQuickTestState, inside RcdTest getRcdState;
// getActiveState is the leaf. An event is offered to the leaf first, then
// to each composite around it (RcdTest, QuickTest, Menus). The two
// transient states (ManCalOptions, RcdLeaving) take their completion at
// once, in the same step.
//
// Runs on the framework's main thread. getItsMoxUiScreen,
// isManualCalibrationActive and setHomeWindow are called from the GUI task
// too; they touch single atomic words.
//
// Source files: dispatch and actions (VelmorMainMenuController.cpp), the
// results view (VelmorMainMenuResults.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "control/shelltest/ShellTestManCal.h"
#include "core/MoxController.h"
#include "core/MoxString.h"
#include "screens/TestGroupEditBuffer.h"
#include "storage/MoxTestGroupTable.h"
#include "storage/MoxTestResultTable.h"
#include "ui/texts/MoxUiTextIds.h"

class MoxResultUtil;
class MoxUiScreen;
class VelmorTestGroupResultsWindow;

class VelmorMainMenuController : public MoxController, public ShellTestManCal::Menu {
public:
    enum State {
        // ---- the root -----------------------------------------------------
        WaitForMainMenu = 1,
        MainMenu = 2,
        BarcodeScanned = 3,
        SystemStop = 4,
        Menus = 5,
        // ---- sub-states of Menus ------------------------------------------
        ResultsView = 10,
        UserMenu = 11,
        TestGroupEditMenu = 12,
        TestGroupEditor1 = 13,
        TestGroupEditor2 = 14,
        TestGroupManager = 15,
        TestGroupManagerRun = 16,
        SelectAssetForTest = 17,
        TestGroupRunning = 18,
        SetupMenu = 19,
        SelectAsset = 20,
        EditAsset = 21,
        AddAsset = 22,
        LabelPrinting = 23,
        ManCalOptions = 24,  // transient
        ManCal = 25,
        QuickTest = 26,  // composite
        // ---- sub-states of QuickTest --------------------------------------
        QuickTestMenu = 30,
        VAMenu = 31,
        VATest = 32,
        RpeMenu = 33,
        RpeTest = 34,
        RisoMenu = 35,
        RisoTest = 36,
        IpeMenu = 37,
        IpeTest = 38,
        FlashMenu = 39,
        FlashTest = 40,
        RcdTest = 41,  // composite
        // ---- sub-states of RcdTest ----------------------------------------
        RcdRunning = 42,
        RcdLeaving = 43,  // transient
    };

    static constexpr int kResultRows = 27;
    static constexpr int kTableRows = 9;
    static constexpr int kColumns = 3;
    // Attempts to normalise a due date that mktime refuses.
    static constexpr int kDueDateAttempts = 3;

    static VelmorMainMenuController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~VelmorMainMenuController() override;

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

    // The receiver of EvMoxUsbStartBarcodeScanData / EvMoxUsbStopBarcodeScanData
    // (the USB barcode scanner's driver; null: none, nothing is sent).
    void setItsBarcodeScanner(OMReactive* scanner) { itsBarcodeScanner = scanner; }

    // The page the home screen comes back on next (0 home, 1 set-up, 2 data
    // transfer, 3 user menu); the asset and test-group editors call it before
    // they send EvMoxUiBack. Returns 0.
    int setHomeWindow(int page);
    bool isManualCalibrationActive() const { return manualCalibrationActive; }

    void rootState_entDef() override;
    int rootState_processEvent() override;

    // ---- read-outs (any thread) -------------------------------------------
    int getMenusState() const { return menusState; }
    int getQuickTestState() const { return quickTestState; }
    int getRcdState() const { return rcdState; }
    int getHomePage() const { return homePage; }
    bool isScannerOn() const { return scannerOn; }
    // The clean-pending flag the home page was last built with.
    bool getLastCleanPending() const { return lastCleanPending; }
    int getAssetIndex() const { return assetIndex; }
    int getTestGroupIndex() const { return testGroupIndex; }
    int getMainsErrorNumber() const { return mainsErrorNumber; }
    int getSetupOption() const { return setupOption; }
    int getRpeSelection() const { return rpeSelection; }
    int getTestGroupManagerArgument() const { return testGroupManagerArgument; }
    int getLabelShiftKey() const { return labelShiftKey; }
    // The results view: rows in use, and which stored result each shows.
    int getResultRowCount() const { return resultRowCount; }
    int getRowResultIndex(int row) const { return row >= 0 && row < kTableRows ? rowResult[row] : -1; }
    int16_t getRowHeading(int row) const { return row >= 0 && row < kTableRows ? rowHeadings[row] : -1; }
    // The kept scanned identifier (read on the controller's thread or while it waits).
    bool hasBarcodeText() const { return haveBarcode; }
    const MoxString& getBarcodeText() const { return barcodeText; }
    const MoxString& getAssetText() const { return assetText; }

    // The heading of a results-view row: the UI text id for (kind, subtype),
    // the symbol names with the international keypad (type 0); 360 (blank)
    // for anything outside the table.
    static int16_t rowHeadingId(int kind, int subtype, int keypadType);
    // The due date of a test dated `tested` (seconds since 1970, local time)
    // with the retest code: months added and normalised; false when there is
    // no due date (code 0 or below, or a date that does not convert).
    static bool dueDate(int64_t tested, int retestCode, int* day, int* month, int* year);

private:
    VelmorMainMenuController();

    // ---- dispatch ------------------------------------------------------------
    int waitEvent();
    int mainMenuEvent();
    // The remote mancal met outside the home screen: why it is not served.
    void refuseManCal();
    // MainMenu's events that open a menu state's window: the asset windows,
    // then the others.
    int openAssetWindowFromHome(OMEvent* ev);
    int openMenuFromHome(OMEvent* ev);
    int barcodeEvent();
    int menusEvent();
    int menusLeafEvent();
    int menusOwnEvent();
    // ---- the leaf states of Menus (ev: the current event, id: its id) ------------
    int resultsViewEvent(short id);
    int userMenuEvent(short id);
    int testGroupEditMenuEvent(OMEvent* ev, short id);
    int testGroupEditor1Event(short id);
    int testGroupEditor2Event(short id);
    int testGroupManagerEvent(OMEvent* ev, short id);
    int testGroupManagerRunEvent(short id);
    // SelectAssetForTest and SelectAsset.
    int assetListEvent(OMEvent* ev, short id);
    int testGroupRunningEvent(short id);
    int setupMenuEvent(OMEvent* ev, short id);
    int editAssetEvent(OMEvent* ev, short id);
    int addAssetEvent(OMEvent* ev, short id);
    int labelPrintingEvent(short id);
    int manCalEvent(short id);
    int quickTestEvent();
    int quickTestLeafEvent();
    // ---- the leaf states of QuickTest ----------------------------------------------
    int quickTestMenuEvent(OMEvent* ev, short id);
    // The single tests' menu states VAMenu..FlashMenu (sub).
    int testMenuEvent(int sub, short id);
    int rcdEvent();
    void enterRoot(int state);
    void enterMenus(int sub);
    void enterQuickTest(int sub);
    void enterRcd(int sub);

    // ---- named actions ---------------------------------------------------------
    void homeDisplay();
    // At a start: opens the forced client or location window (SetupMenu)
    // when the stored selection no longer stands; false when it stands.
    bool forceSelectionChoice();
    // Whether the screen shows the power-down window (left over from remote-test mode).
    bool powerDownWindowShown();
    void leaveHome();
    void leaveMenuState();
    void release();
    void keysOn();
    void keysOff();
    void scannerOnAction();
    void scannerOffAction();
    void quickTestWindow();
    void flashMenu();
    // True when the logged-in user is a supervisor (type 2).
    bool supervisor();
    void editingMenu();
    // Editor page 1 in `mode` (a user who is not a supervisor only views),
    // the buffer reset (keep false) or kept.
    void firstEditorPage(int mode, bool keep);
    // From an editor page to the home screen's set-up page.
    void testGroupEditorHome();
    // Out of the open menu, keys off, to the home screen's current page.
    void backHome();
    void setupOptionAction(int option);
    void scanCheck();
    void testGroupStart(int asset, int group);
    void mainsStop(int error);
    void selectAssetForTest();
    void addAssetWindow();
    const unsigned short* identifier() const;
    void forgetBarcode();
    void takeAssetText(const MoxString* text);
    MoxUiScreen* screen() const;

    // ---- the results view (VelmorMainMenuResults.cpp) ---------------------------
    void resultsView();
    // 0, or 102 for an asset index of 0 (nothing loaded or cleared).
    int loadResults();
    void buildRows();
    void displayResults();
    VelmorTestGroupResultsWindow* resultsWindow();
    const MoxResultUtil* formatterOf(int kind, int subtype) const;
    std::u16string limitText(const IndividualResultRecord& row) const;

    // ---- relations ---------------------------------------------------------------
    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
    std::atomic<OMReactive*> itsBarcodeScanner{nullptr};
    std::unique_ptr<MoxResultUtil> formatters[9];
    const MoxResultUtil* formatterTable[11][3] = {};

    // ---- the regions ---------------------------------------------------------------
    std::atomic<int> menusState{0};
    std::atomic<int> quickTestState{0};
    std::atomic<int> rcdState{0};

    // ---- data ------------------------------------------------------------------------
    MoxString assetText;
    // The scanned identifier, copied from its event (the event's text goes with it).
    MoxString barcodeText;
    bool haveBarcode = false;
    std::atomic<int> assetIndex{0};
    std::atomic<bool> manualCalibrationActive{false};
    bool firstHomeAfterStart = false;
    // The set-up state holds a choice forced at a start.
    bool choiceAtStart = false;
    std::atomic<bool> lastCleanPending{false};
    std::atomic<int> rpeSelection{0};
    std::atomic<int> mainsErrorNumber{0};
    IndividualResultRecord resultRows[kResultRows];
    std::atomic<int> homePage{0};
    std::atomic<int> testGroupManagerArgument{0};
    // The test-group editor's working copy (its pages work on it in the GUI task).
    TestGroupEditBuffer editBuffer;
    std::atomic<int> resultRowCount{0};
    int rowResult[kTableRows] = {};
    int16_t rowHeadings[kTableRows] = {};
    int16_t columnHeadings[kColumns] = {txt::Test, txt::Result, txt::Limits};
    int retestCode = 0;
    std::atomic<int> setupOption{0};
    std::atomic<int> testGroupIndex{0};
    TestResultRecord testResult;
    std::atomic<int> labelShiftKey{0};
    std::atomic<bool> scannerOn{false};
};
