// The larger family's windows for the window manager: builds each window
// class of screens/ for its show function (MoxUiVelmorWindows). The
// composition installs the one instance (MoxHooks::install).
#pragma once

#include "ui/screen/MoxUiVelmorWindows.h"

// Implements the window manager's abstract interface with one create function per window, so that
// code holding a MoxUiVelmorWindows can open these windows without including their headers. Full
// windows come back as MoxUiWindow and take a rectangle and a style; the two dialogs come back as
// MoxUiDialogBox and take a controller instead of the style. The class has no data members of its
// own, so no call here depends on an earlier one. Each function overrides one of the base, so a
// signature changed on one side only stops the build; change the interface, this declaration and
// the definition together.
class VelmorWindowFactory final : public MoxUiVelmorWindows {
public:
    // Returns a reference, not a pointer: callers have nothing to test for null and nothing to
    // delete.
    static VelmorWindowFactory& instance();

    // The caller has to supply all the arguments, since none has a default in this declaration.
    MoxUiWindow* createSelfTestWindow(const PegRect& rect, uint16_t style, int a, int b, bool fillNow,
                                      bool cleanPending, bool wakeTask) override;
    MoxUiWindow* createSetupMenuWindow(const PegRect& rect, uint16_t style) override;
    MoxUiWindow* createDataTransferWindow(const PegRect& rect, uint16_t style) override;
    MoxUiWindow* createUserMenuWindow(const PegRect& rect, uint16_t style) override;
    MoxUiWindow* createAddAssetWindow(const PegRect& rect, uint16_t style, const PEGCHAR* assetId,
                                      const MoxString& testGroupName) override;
    MoxUiWindow* createEditAssetWindow(const PegRect& rect, uint16_t style, const MoxString& assetId) override;
    MoxUiWindow* createSelectAssetWindow(const PegRect& rect, uint16_t style, const PEGCHAR* text,
                                         bool testMode) override;
    MoxUiWindow* createQuickTestWindow(const PegRect& rect, uint16_t style) override;
    MoxUiWindow* createQuickTestConfigWindow(const PegRect& rect, uint16_t style) override;
    MoxUiWindow* createRisoMenuWindow(const PegRect& rect, uint16_t style) override;
    MoxUiWindow* createIpeMenuWindow(const PegRect& rect, uint16_t style) override;
    MoxUiWindow* createFlashMenuWindow(const PegRect& rect, uint16_t style) override;
    // The arrays are read-only to the window and carry no length, so each needs its own count
    // beside it; a count larger than its array would lead to reads past the end.
    MoxUiWindow* createTestGroupResultsWindow(const PegRect& rect, uint16_t style, int16_t tabTextId,
                                              const int16_t* columnIds, int columnCount, const int16_t* rowIds,
                                              int rowCount) override;
    MoxUiWindow* createLabelPrintingWindow(const PegRect& rect, uint16_t style, int assetIndex,
                                           int labelOption) override;
    MoxUiWindow* createTestGroupManager(const PegRect& rect, uint16_t style, int category) override;
    MoxUiWindow* createEditTestGroupManagerWindow(const PegRect& rect, uint16_t style) override;
    // Selection, group, flags and specifications are non-const pointers into the caller's storage,
    // so the window is able to write its results there. That storage has to live for as long as
    // the window uses it; locals of a function that returns after showing the window would not do.
    MoxUiWindow* createEditTestGroupWindow1(const PegRect& rect, uint16_t style, int* selection, TestGroupRecord* group,
                                            uint8_t* flags, TestSpecificationRecord* specifications,
                                            bool keep) override;
    MoxUiWindow* createEditTestGroupWindow2(const PegRect& rect, uint16_t style, TestGroupRecord* group, uint8_t* flags,
                                            TestSpecificationRecord* specifications) override;
    MoxUiWindow* createClientOptionsWindow(const PegRect& rect, uint16_t style) override;
    MoxUiWindow* createSelectClientWindow(const PegRect& rect, uint16_t style, bool forced) override;
    MoxUiWindow* createClientAddWindow(const PegRect& rect, uint16_t style, int zero, bool forced) override;
    MoxUiWindow* createClientEditWindow(const PegRect& rect, uint16_t style) override;
    MoxUiWindow* createClientDeleteWindow(const PegRect& rect, uint16_t style) override;
    MoxUiWindow* createLocationOptionsWindow(const PegRect& rect, uint16_t style) override;
    // Mode is a plain int, so the compiler accepts values the window may not know.
    MoxUiWindow* createSelectLocationWindow(const PegRect& rect, uint16_t style, int mode, bool forced) override;
    MoxUiWindow* createEditLocationWindow(const PegRect& rect, uint16_t style, int locationIndex, bool deleteMode,
                                          bool forced) override;
    MoxUiWindow* createCompanyWindow(const PegRect& rect, uint16_t style) override;
    MoxUiWindow* createAboutScreen(const PegRect& rect, uint16_t style) override;
    MoxUiWindow* createSetDateTimeWindow(const PegRect& rect, uint16_t style, bool firstSetup) override;
    MoxUiWindow* createRestoreDefaultsWindow(const PegRect& rect, uint16_t style, int zero) override;
    MoxUiWindow* createExpertOptionsWindow(const PegRect& rect, uint16_t style) override;
    MoxUiWindow* createLoginWindow(const PegRect& rect, uint16_t style) override;
    MoxUiWindow* createLoginRecovery(const PegRect& rect, uint16_t style) override;
    MoxUiWindow* createManageUserWindow(const PegRect& rect, uint16_t style) override;
    MoxUiWindow* createAddUserWindow(const PegRect& rect, uint16_t style) override;
    MoxUiWindow* createEditUserWindow(const PegRect& rect, uint16_t style) override;
    MoxUiWindow* createDeleteUserWindow(const PegRect& rect, uint16_t style) override;
    MoxUiWindow* createChangePinWindow(const PegRect& rect, uint16_t style) override;
    // The controller has the same base type, OMReactive, as the one the user menu passes for its
    // windows.
    MoxUiDialogBox* createResistanceCalculator(const PegRect& rect, OMReactive* controller) override;
    // Both texts are const, so the dialog cannot hand edited text back through these two pointers.
    MoxUiDialogBox* createRepairCode(const PegRect& rect, OMReactive* controller, bool withCheckBoxes,
                                     const PEGCHAR* notes, const PEGCHAR* repairCode) override;
    // Returns nothing, so a caller cannot learn from this call whether anything was woken.
    void wakeHomePageStatistics() override;
    // An int and not a bool: the value comes from the printer class as it is.
    int takeLabelPrinterPendingFlag() override;
};
