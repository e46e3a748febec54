// How the window manager builds the larger family's windows, which live in a
// layer above it (screens/): the composition installs one implementation
// (screens/VelmorWindowFactory) before any window is shown, and the show
// functions of MoxUiScreen ask it for each window. Each create function
// builds one window class with the rectangle and style the window manager
// gives and the show function's arguments, unlinked; the window manager
// links it to the controller and the screen and makes it a page.
//
// Without an installed factory the larger family's show functions show
// nothing and change nothing (the smaller family runs without one in tests).
#pragma once

#include <cstdint>

#include "platform/gui/PegTypes.h"

class MoxString;
class MoxUiDialogBox;
class MoxUiWindow;
class OMReactive;
struct TestGroupRecord;
struct TestSpecificationRecord;

class MoxUiVelmorWindows {
public:
    virtual ~MoxUiVelmorWindows() = default;

    // Null removes it. The factory must live while the screen does.
    static void install(MoxUiVelmorWindows* factory);
    static MoxUiVelmorWindows* installed();

    // ---- the four home pages ----------------------------------------------
    // Page 0: two values the page ignores, then fill now, clean pending and wake task.
    virtual MoxUiWindow* createSelfTestWindow(const PegRect& rect, uint16_t style, int a, int b, bool fillNow,
                                              bool cleanPending, bool wakeTask) = 0;
    virtual MoxUiWindow* createSetupMenuWindow(const PegRect& rect, uint16_t style) = 0;
    virtual MoxUiWindow* createDataTransferWindow(const PegRect& rect, uint16_t style) = 0;
    virtual MoxUiWindow* createUserMenuWindow(const PegRect& rect, uint16_t style) = 0;

    // ---- assets -----------------------------------------------------------
    virtual MoxUiWindow* createAddAssetWindow(const PegRect& rect, uint16_t style, const PEGCHAR* assetId,
                                              const MoxString& testGroupName) = 0;
    virtual MoxUiWindow* createEditAssetWindow(const PegRect& rect, uint16_t style, const MoxString& assetId) = 0;
    virtual MoxUiWindow* createSelectAssetWindow(const PegRect& rect, uint16_t style, const PEGCHAR* text,
                                                 bool testMode) = 0;

    // ---- quick test and single-test menus ---------------------------------
    virtual MoxUiWindow* createQuickTestWindow(const PegRect& rect, uint16_t style) = 0;
    virtual MoxUiWindow* createQuickTestConfigWindow(const PegRect& rect, uint16_t style) = 0;
    virtual MoxUiWindow* createRisoMenuWindow(const PegRect& rect, uint16_t style) = 0;
    virtual MoxUiWindow* createIpeMenuWindow(const PegRect& rect, uint16_t style) = 0;
    virtual MoxUiWindow* createFlashMenuWindow(const PegRect& rect, uint16_t style) = 0;

    // ---- test groups, results and labels ----------------------------------
    virtual MoxUiWindow* createTestGroupResultsWindow(const PegRect& rect, uint16_t style, int16_t tabTextId,
                                                      const int16_t* columnIds, int columnCount, const int16_t* rowIds,
                                                      int rowCount) = 0;
    virtual MoxUiWindow* createLabelPrintingWindow(const PegRect& rect, uint16_t style, int assetIndex,
                                                   int labelOption) = 0;
    virtual MoxUiWindow* createTestGroupManager(const PegRect& rect, uint16_t style, int category) = 0;
    virtual MoxUiWindow* createEditTestGroupManagerWindow(const PegRect& rect, uint16_t style) = 0;
    virtual MoxUiWindow* createEditTestGroupWindow1(const PegRect& rect, uint16_t style, int* selection,
                                                    TestGroupRecord* group, uint8_t* flags,
                                                    TestSpecificationRecord* specifications, bool keep) = 0;
    virtual MoxUiWindow* createEditTestGroupWindow2(const PegRect& rect, uint16_t style, TestGroupRecord* group,
                                                    uint8_t* flags, TestSpecificationRecord* specifications) = 0;

    // ---- clients, locations, company --------------------------------------
    virtual MoxUiWindow* createClientOptionsWindow(const PegRect& rect, uint16_t style) = 0;
    virtual MoxUiWindow* createSelectClientWindow(const PegRect& rect, uint16_t style, bool forced) = 0;
    // The window gets 0 and then the forced flag.
    virtual MoxUiWindow* createClientAddWindow(const PegRect& rect, uint16_t style, int zero, bool forced) = 0;
    virtual MoxUiWindow* createClientEditWindow(const PegRect& rect, uint16_t style) = 0;
    virtual MoxUiWindow* createClientDeleteWindow(const PegRect& rect, uint16_t style) = 0;
    virtual MoxUiWindow* createLocationOptionsWindow(const PegRect& rect, uint16_t style) = 0;
    virtual MoxUiWindow* createSelectLocationWindow(const PegRect& rect, uint16_t style, int mode, bool forced) = 0;
    virtual MoxUiWindow* createEditLocationWindow(const PegRect& rect, uint16_t style, int locationIndex,
                                                  bool deleteMode, bool forced) = 0;
    virtual MoxUiWindow* createCompanyWindow(const PegRect& rect, uint16_t style) = 0;

    // ---- set-up ------------------------------------------------------------
    virtual MoxUiWindow* createAboutScreen(const PegRect& rect, uint16_t style) = 0;
    virtual MoxUiWindow* createSetDateTimeWindow(const PegRect& rect, uint16_t style, bool firstSetup) = 0;
    // The window part of the restore-defaults object (which is a reactive
    // object as well); the window gets 0.
    virtual MoxUiWindow* createRestoreDefaultsWindow(const PegRect& rect, uint16_t style, int zero) = 0;
    virtual MoxUiWindow* createExpertOptionsWindow(const PegRect& rect, uint16_t style) = 0;

    // ---- users --------------------------------------------------------------
    virtual MoxUiWindow* createLoginWindow(const PegRect& rect, uint16_t style) = 0;
    virtual MoxUiWindow* createLoginRecovery(const PegRect& rect, uint16_t style) = 0;
    virtual MoxUiWindow* createManageUserWindow(const PegRect& rect, uint16_t style) = 0;
    virtual MoxUiWindow* createAddUserWindow(const PegRect& rect, uint16_t style) = 0;
    virtual MoxUiWindow* createEditUserWindow(const PegRect& rect, uint16_t style) = 0;
    virtual MoxUiWindow* createDeleteUserWindow(const PegRect& rect, uint16_t style) = 0;
    virtual MoxUiWindow* createChangePinWindow(const PegRect& rect, uint16_t style) = 0;

    // ---- dialogs ----------------------------------------------------------
    virtual MoxUiDialogBox* createResistanceCalculator(const PegRect& rect, OMReactive* controller) = 0;
    virtual MoxUiDialogBox* createRepairCode(const PegRect& rect, OMReactive* controller, bool withCheckBoxes,
                                             const PEGCHAR* notes, const PEGCHAR* repairCode) = 0;

    // ---- services of the larger family's screens --------------------------
    // Lets the home page's statistics task run one more pass; harmless when
    // the task was never created (the smaller family).
    virtual void wakeHomePageStatistics() = 0;
    // The label printer's pending flag, cleared by reading it.
    virtual int takeLabelPrinterPendingFlag() = 0;
};
