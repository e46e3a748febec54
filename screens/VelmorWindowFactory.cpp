/*
 * Turns each create call of the window manager's interface into a new object of the matching
 * window class and hands it back as a base pointer. This is where the abstract interface meets the
 * concrete classes, which is why nearly all the screen headers are included here. The arguments go
 * to the constructors as they came, without checks, and the factory keeps no pointer to what it
 * built, so the caller has to take charge of the result. The last two functions build nothing:
 * they pass a request on to the self-test window class and to the label printer.
 */
#include "screens/VelmorWindowFactory.h"

#include "core/MoxString.h"
#include "screens/MoxUsbLabelPrinter.h"
#include "screens/MoxWindowRestoreDefaults.h"
#include "screens/VelmorTestGroupResultsWindow.h"
#include "screens/VelmorUiAboutScreen.h"
#include "screens/VelmorUiAddAssetWindow.h"
#include "screens/VelmorUiAddUserWindow.h"
#include "screens/VelmorUiChangePinWindow.h"
#include "screens/VelmorUiClientAddWindow.h"
#include "screens/VelmorUiClientDeleteWindow.h"
#include "screens/VelmorUiClientEditWindow.h"
#include "screens/VelmorUiClientOptionsWindow.h"
#include "screens/VelmorUiCompanyWindow.h"
#include "screens/VelmorUiDataTransferWindow.h"
#include "screens/VelmorUiDeleteUserWindow.h"
#include "screens/VelmorUiEditAssetWindow.h"
#include "screens/VelmorUiEditLocationWindow.h"
#include "screens/VelmorUiEditTestGroupManagerWindow.h"
#include "screens/VelmorUiEditTestGroupWindow1.h"
#include "screens/VelmorUiEditTestGroupWindow2.h"
#include "screens/VelmorUiEditUserWindow.h"
#include "screens/VelmorUiExpertOptionsWindow.h"
#include "screens/VelmorUiFlashMenuWindow.h"
#include "screens/VelmorUiIpeMenuWindow.h"
#include "screens/VelmorUiLabelPrintingWindow.h"
#include "screens/VelmorUiLocationOptionsWindow.h"
#include "screens/VelmorUiLoginRecovery.h"
#include "screens/VelmorUiLoginWindow.h"
#include "screens/VelmorUiManageUserWindow.h"
#include "screens/VelmorUiQuickTestConfigWindow.h"
#include "screens/VelmorUiQuickTestWindow.h"
#include "screens/VelmorUiRepairCode.h"
#include "screens/VelmorUiResistanceCalculator.h"
#include "screens/VelmorUiRisoMenuWindow.h"
#include "screens/VelmorUiSelectAssetWindow.h"
#include "screens/VelmorUiSelectClientWindow.h"
#include "screens/VelmorUiSelectLocationWindow.h"
#include "screens/VelmorUiSelfTestWindow.h"
#include "screens/VelmorUiSetDateTimeWindow.h"
#include "screens/VelmorUiSetupMenuWindow.h"
#include "screens/VelmorUiTestGroupManager.h"
#include "screens/VelmorUiUserMenuWindow.h"
#include "storage/MoxTestGroupTable.h"

VelmorWindowFactory& VelmorWindowFactory::instance() {
    // Constructed on the first call and kept until the program ends, so the returned reference
    // stays valid and each caller gets the same object.
    static VelmorWindowFactory factory;
    return factory;
}

// Three flags follow each other at the end, and bool and int convert silently into one another: a
// changed order would still compile, so compare it with the constructor when touching either.
MoxUiWindow* VelmorWindowFactory::createSelfTestWindow(const PegRect& rect, uint16_t style, int a, int b, bool fillNow,
                                                       bool cleanPending, bool wakeTask) {
    return new VelmorUiSelfTestWindow(rect, style, a, b, fillNow, cleanPending, wakeTask);
}

MoxUiWindow* VelmorWindowFactory::createSetupMenuWindow(const PegRect& rect, uint16_t style) {
    return new VelmorUiSetupMenuWindow(rect, style);
}

MoxUiWindow* VelmorWindowFactory::createDataTransferWindow(const PegRect& rect, uint16_t style) {
    return new VelmorUiDataTransferWindow(rect, style);
}

// The window picks its menu in its constructor from the user logged in at that moment. After a
// change of user a new window has to be created; an old one keeps its former menu.
MoxUiWindow* VelmorWindowFactory::createUserMenuWindow(const PegRect& rect, uint16_t style) {
    return new VelmorUiUserMenuWindow(rect, style);
}

// The asset id comes as a plain character pointer here, while createEditAssetWindow takes a
// MoxString reference; the two calls are not interchangeable for a caller holding only one of the
// forms.
MoxUiWindow* VelmorWindowFactory::createAddAssetWindow(const PegRect& rect, uint16_t style, const PEGCHAR* assetId,
                                                       const MoxString& testGroupName) {
    return new VelmorUiAddAssetWindow(rect, style, assetId, testGroupName);
}

MoxUiWindow* VelmorWindowFactory::createEditAssetWindow(const PegRect& rect, uint16_t style, const MoxString& assetId) {
    return new VelmorUiEditAssetWindow(rect, style, assetId);
}

// Both text and testMode are left to the window to interpret; a null text is not caught here.
MoxUiWindow* VelmorWindowFactory::createSelectAssetWindow(const PegRect& rect, uint16_t style, const PEGCHAR* text,
                                                          bool testMode) {
    return new VelmorUiSelectAssetWindow(rect, style, text, testMode);
}

MoxUiWindow* VelmorWindowFactory::createQuickTestWindow(const PegRect& rect, uint16_t style) {
    return new VelmorUiQuickTestWindow(rect, style);
}

MoxUiWindow* VelmorWindowFactory::createQuickTestConfigWindow(const PegRect& rect, uint16_t style) {
    return new VelmorUiQuickTestConfigWindow(rect, style);
}

MoxUiWindow* VelmorWindowFactory::createRisoMenuWindow(const PegRect& rect, uint16_t style) {
    return new VelmorUiRisoMenuWindow(rect, style);
}

MoxUiWindow* VelmorWindowFactory::createIpeMenuWindow(const PegRect& rect, uint16_t style) {
    return new VelmorUiIpeMenuWindow(rect, style);
}

MoxUiWindow* VelmorWindowFactory::createFlashMenuWindow(const PegRect& rect, uint16_t style) {
    return new VelmorUiFlashMenuWindow(rect, style);
}

// Columns come before rows, each pointer followed by its count. The two pairs have the same types,
// so exchanging them would compile and turn the table round.
MoxUiWindow* VelmorWindowFactory::createTestGroupResultsWindow(const PegRect& rect, uint16_t style, int16_t tabTextId,
                                                               const int16_t* columnIds, int columnCount,
                                                               const int16_t* rowIds, int rowCount) {
    return new VelmorTestGroupResultsWindow(rect, style, tabTextId, columnIds, columnCount, rowIds, rowCount);
}

// Two plain ints side by side: the asset index goes first, the label option second, and the
// compiler cannot tell them apart.
MoxUiWindow* VelmorWindowFactory::createLabelPrintingWindow(const PegRect& rect, uint16_t style, int assetIndex,
                                                            int labelOption) {
    return new VelmorUiLabelPrintingWindow(rect, style, assetIndex, labelOption);
}

// The category is not checked here. The manager expects 1 to 4; with 0 or 5, for example, a window
// is still returned, but it comes up without its table.
MoxUiWindow* VelmorWindowFactory::createTestGroupManager(const PegRect& rect, uint16_t style, int category) {
    return new VelmorUiTestGroupManager(rect, style, category);
}

MoxUiWindow* VelmorWindowFactory::createEditTestGroupManagerWindow(const PegRect& rect, uint16_t style) {
    return new VelmorUiEditTestGroupManagerWindow(rect, style);
}

MoxUiWindow* VelmorWindowFactory::createEditTestGroupWindow1(const PegRect& rect, uint16_t style, int* selection,
                                                             TestGroupRecord* group, uint8_t* flags,
                                                             TestSpecificationRecord* specifications, bool keep) {
    return new VelmorUiEditTestGroupWindow1(rect, style, selection, group, flags, specifications, keep);
}

// Takes the group, flags and specifications in the same form as the first window, without the
// selection pointer and the keep flag. A caller that passes the same pointers to both has the two
// windows working on one set of data.
MoxUiWindow* VelmorWindowFactory::createEditTestGroupWindow2(const PegRect& rect, uint16_t style,
                                                             TestGroupRecord* group, uint8_t* flags,
                                                             TestSpecificationRecord* specifications) {
    return new VelmorUiEditTestGroupWindow2(rect, style, group, flags, specifications);
}

MoxUiWindow* VelmorWindowFactory::createClientOptionsWindow(const PegRect& rect, uint16_t style) {
    return new VelmorUiClientOptionsWindow(rect, style);
}

MoxUiWindow* VelmorWindowFactory::createSelectClientWindow(const PegRect& rect, uint16_t style, bool forced) {
    return new VelmorUiSelectClientWindow(rect, style, forced);
}

// The value of zero is handed on as given; nothing here makes it 0.
MoxUiWindow* VelmorWindowFactory::createClientAddWindow(const PegRect& rect, uint16_t style, int zero, bool forced) {
    return new VelmorUiClientAddWindow(rect, style, zero, forced);
}

MoxUiWindow* VelmorWindowFactory::createClientEditWindow(const PegRect& rect, uint16_t style) {
    return new VelmorUiClientEditWindow(rect, style);
}

MoxUiWindow* VelmorWindowFactory::createClientDeleteWindow(const PegRect& rect, uint16_t style) {
    return new VelmorUiClientDeleteWindow(rect, style);
}

MoxUiWindow* VelmorWindowFactory::createLocationOptionsWindow(const PegRect& rect, uint16_t style) {
    return new VelmorUiLocationOptionsWindow(rect, style);
}

MoxUiWindow* VelmorWindowFactory::createSelectLocationWindow(const PegRect& rect, uint16_t style, int mode,
                                                             bool forced) {
    return new VelmorUiSelectLocationWindow(rect, style, mode, forced);
}

// Editing and deleting a location share this one class, with deleteMode handed to it, whereas
// clients have a separate window class for each. The two flags at the end are both bool, so their
// order matters.
MoxUiWindow* VelmorWindowFactory::createEditLocationWindow(const PegRect& rect, uint16_t style, int locationIndex,
                                                           bool deleteMode, bool forced) {
    return new VelmorUiEditLocationWindow(rect, style, locationIndex, deleteMode, forced);
}

MoxUiWindow* VelmorWindowFactory::createCompanyWindow(const PegRect& rect, uint16_t style) {
    return new VelmorUiCompanyWindow(rect, style);
}

MoxUiWindow* VelmorWindowFactory::createAboutScreen(const PegRect& rect, uint16_t style) {
    return new VelmorUiAboutScreen(rect, style);
}

MoxUiWindow* VelmorWindowFactory::createSetDateTimeWindow(const PegRect& rect, uint16_t style, bool firstSetup) {
    return new VelmorUiSetDateTimeWindow(rect, style, firstSetup);
}

// Unlike its neighbours this window comes from a class without the Velmor prefix, so look for it
// under MoxWindowRestoreDefaults.
MoxUiWindow* VelmorWindowFactory::createRestoreDefaultsWindow(const PegRect& rect, uint16_t style, int zero) {
    return new MoxWindowRestoreDefaults(rect, style, zero);
}

// No controller is passed, although the user menu gives one to the screen's show function: the
// window's constructor does not receive it, so it has to be connected outside this call.
MoxUiWindow* VelmorWindowFactory::createExpertOptionsWindow(const PegRect& rect, uint16_t style) {
    return new VelmorUiExpertOptionsWindow(rect, style);
}

MoxUiWindow* VelmorWindowFactory::createLoginWindow(const PegRect& rect, uint16_t style) {
    return new VelmorUiLoginWindow(rect, style);
}

MoxUiWindow* VelmorWindowFactory::createLoginRecovery(const PegRect& rect, uint16_t style) {
    return new VelmorUiLoginRecovery(rect, style);
}

MoxUiWindow* VelmorWindowFactory::createManageUserWindow(const PegRect& rect, uint16_t style) {
    return new VelmorUiManageUserWindow(rect, style);
}

MoxUiWindow* VelmorWindowFactory::createAddUserWindow(const PegRect& rect, uint16_t style) {
    return new VelmorUiAddUserWindow(rect, style);
}

MoxUiWindow* VelmorWindowFactory::createEditUserWindow(const PegRect& rect, uint16_t style) {
    return new VelmorUiEditUserWindow(rect, style);
}

MoxUiWindow* VelmorWindowFactory::createDeleteUserWindow(const PegRect& rect, uint16_t style) {
    return new VelmorUiDeleteUserWindow(rect, style);
}

MoxUiWindow* VelmorWindowFactory::createChangePinWindow(const PegRect& rect, uint16_t style) {
    return new VelmorUiChangePinWindow(rect, style);
}

// Dialogs differ from the windows above: they take their controller in the constructor and no
// style. The controller pointer is not tested for null here.
MoxUiDialogBox* VelmorWindowFactory::createResistanceCalculator(const PegRect& rect, OMReactive* controller) {
    return new VelmorUiResistanceCalculator(rect, controller);
}

// Notes come before the repair code; both are character pointers of the same type, so a swap would
// go unnoticed by the compiler.
MoxUiDialogBox* VelmorWindowFactory::createRepairCode(const PegRect& rect, OMReactive* controller, bool withCheckBoxes,
                                                      const PEGCHAR* notes, const PEGCHAR* repairCode) {
    return new VelmorUiRepairCode(rect, controller, withCheckBoxes, notes, repairCode);
}

// A static call on the class, so it needs no self-test window at hand, and the window manager can
// make it without knowing that class.
void VelmorWindowFactory::wakeHomePageStatistics() {
    VelmorUiSelfTestWindow::wakeDbThread();
}

// The printer's own return value is passed back unchanged. Going through the factory keeps the
// printer class out of the window manager's includes.
int VelmorWindowFactory::takeLabelPrinterPendingFlag() {
    return MoxUsbLabelPrinter::getInstance()->takePendingFlag();
}
