// The show functions: one per window class, each the show pattern with the
// window's rectangle, style and arguments. The larger family's windows come
// from the factory the composition installs (MoxUiVelmorWindows).
#include "core/ErrorNumbers.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxString.h"
#include "core/MoxUiLinks.h"
#include "platform/kernel/Settings.h"
#include "platform/oxf/OMReactive.h"
#include "storage/MoxEventLog.h"
#include "ui/screen/MoxUiDialogBox.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/screen/MoxUiVelmorWindows.h"
#include "ui/tesska/TesskaUiFlashMenuWindow.h"
#include "ui/tesska/TesskaUiFlashResultsWindow.h"
#include "ui/tesska/TesskaUiIpeMenuWindow.h"
#include "ui/tesska/TesskaUiIpeResultsWindow.h"
#include "ui/tesska/TesskaUiRcdResultsWindow.h"
#include "ui/tesska/TesskaUiRisoMenuWindow.h"
#include "ui/tesska/TesskaUiRisoResultsWindow.h"
#include "ui/tesska/TesskaUiRpeMenuWindow.h"
#include "ui/tesska/TesskaUiRpeResultsWindow.h"
#include "ui/tesska/TesskaUiVAMenuWindow.h"
#include "ui/tesska/TesskaUiVAResultsWindow.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/windows/MoxUiLanguageWindow.h"
#include "ui/windows/MoxUiManCalOptionsWindow.h"
#include "ui/windows/MoxUiManCalWindow.h"
#include "ui/windows/MoxUiMessageWindow.h"
#include "ui/windows/MoxUiNullWindow.h"
#include "ui/windows/MoxUiProductionTestWindow.h"
#include "ui/windows/MoxUiTestGroupResultsWindow.h"
#include "ui/windows/MoxWindowStartupWarning.h"
#include "ui/windows/TesskaUiOstrelMessage.h"
#include "ui/windows/TesskaUiPowerDownWindow.h"
#include "ui/windows/TesskaUiQuickTestConfigWindow.h"
#include "ui/windows/TesskaUiRCDConfigWindow.h"
#include "ui/windows/TesskaUiSelfTestWindow.h"
#include "ui/windows/TesskaUiSetupMenuWindow.h"
#include "ui/windows/TesskaUiTestGroupIConfigWindow.h"
#include "ui/windows/TesskaUiTestGroupIECConfigWindow.h"
#include "ui/windows/TesskaUiTestGroupIIConfigWindow.h"

namespace {

// The three styles differ only in a few bits: kCentred and kLeftAligned both add 0x8000 to the 1
// of kPlain, and then 0x80 for centred or 0x40 for left. A window given kPlain therefore gets
// neither the AF_ENABLED bit nor a justification from here.
constexpr uint16_t kPlain = FF_NONE;                               // 1
constexpr uint16_t kCentred = AF_ENABLED | TJ_CENTER | FF_NONE;    // 0x8081
constexpr uint16_t kLeftAligned = AF_ENABLED | TJ_LEFT | FF_NONE;  // 0x8041
constexpr int16_t kHomeTab = txt::Home;
// These three go to MoxUiMessageWindow as its last argument, one for each show function that
// builds that class.
constexpr int kSystemStopFont = 34;
constexpr int kMessageFont = 38;
constexpr int kTestMessageFont = 36;
// These two rectangles belong to the pop-ups opened through openDialog at the end; they are not
// used for windows that go through showOne or showPages.
const PegRect kResistanceCalculatorRect(0, 0, 250, 200);
const PegRect kRepairCodeRect(0, 0, 299, 219);

// Asks for the installed factory on each call and keeps no copy, so a factory installed later is
// picked up. The result can be null, and every user below tests it before creating anything.
MoxUiVelmorWindows* velmor() {
    return MoxUiVelmorWindows::installed();
}

}  // namespace

// ---- shared windows and the smaller family ------------------------------------

void MoxUiScreen::showSystemStopMessage(OMReactive* controller, int16_t tabTextId, int16_t messageTextId,
                                        const MoxString* text, int errorNumber) {
    // The stop goes to both logs with its error (else the error its text
    // belongs to, 0 when none), even when a string replaces the text on the
    // screen.
    Lock guard(*this);
    // Only a negative errorNumber starts the lookup by text id. Zero counts as a given number: 0
    // is logged as 0, while -1 is logged as whatever getErrorNumberForTextId finds for
    // messageTextId.
    int logged = errorNumber >= 0 ? errorNumber : getErrorNumberForTextId(messageTextId);
    // Written before the battery is switched off, so the stop has already gone to the log if the
    // supply goes with the battery.
    MoxEventLog::getInstance().write(2, true, logged, MoxString(""), MoxString(""));
    // The instrument stays stopped on the mains; a battery switch that will
    // not open is not passed over in silence.
    int off = MoxUiLinks::switchBatteryOff();
    // Only a positive result is treated as an error number and logged; zero and negative results
    // add no second entry.
    if (off > 0)
        MoxEventLog::getInstance().write(2, true, off, MoxString("Battery supply not switched off at system stop"),
                                         MoxString(""));
    // The window starts with the text of messageTextId, and the branches below may replace it.
    // Until showOne receives it, this pointer is its only holder here, so a return added in
    // between would leave it neither shown nor deleted.
    auto* window = new MoxUiMessageWindow(kRect320, kCentred, tabTextId, messageTextId, kSystemStopFont);
    const std::string trouble = settings::trouble();
    // Settings trouble takes precedence over a plain replacement text, but does not lose it.
    // Because setMessageText replaces what the window shows, the stop's own text has to be rebuilt
    // first: the caller's string if there is one, else the text of a non-negative id, else a
    // default string. With text null and messageTextId -1, only the line breaks and the trouble
    // remain.
    if (!trouble.empty()) {
        // The settings file could not serve (what failed then, a mount
        // without its password, is only the consequence): its name and what
        // is wrong with it go under the stop's text.
        MoxString shown = text != nullptr      ? *text
                          : messageTextId >= 0 ? MoxString(static_cast<short>(messageTextId))
                                               : MoxString();
        // The trouble text is UTF-8 in plain chars and fromUtf8 takes unsigned ones, hence the
        // cast. The local std::string keeps the buffer behind c_str() alive during the conversion.
        MoxString said;
        said.fromUtf8(reinterpret_cast<const unsigned char*>(trouble.c_str()));
        shown += MoxString("\n\n") + said;
        window->setMessageText(shown);
    } else if (text != nullptr) {
        // With neither trouble nor a string, no branch runs and the window keeps the text of
        // messageTextId.
        window->setMessageText(*text);
    }
    // Comes last, so that the final text is in place before the window is handed over for display.
    showOne(controller, window);
}

// A non-null text takes the place of the messageTextId text; null leaves the id's text standing.
// The replacement is made before showOne, under the same lock as the creation.
void MoxUiScreen::showMessageWindow(OMReactive* controller, int16_t tabTextId, int16_t messageTextId,
                                    const MoxString* text) {
    Lock guard(*this);
    auto* window = new MoxUiMessageWindow(kRect300, kCentred, tabTextId, messageTextId, kMessageFont);
    if (text != nullptr) window->setMessageText(*text);
    showOne(controller, window);
}

// Unlike the general message window, this one takes no replacement string, so nothing has to be
// set between construction and showOne.
void MoxUiScreen::showTestMessageWindow(OMReactive* controller, int16_t tabTextId, int16_t messageTextId) {
    showOne(controller, new MoxUiMessageWindow(kRect280, kLeftAligned, tabTextId, messageTextId, kTestMessageFont));
}

// The plain form of the pattern: the constructor gets the rectangle and style, and showOne gets
// the controller with the new window. Functions of this form hold no state of their own and differ
// only in class, rectangle, style and extra arguments.
void MoxUiScreen::showLanguageWindow(OMReactive* controller) {
    showOne(controller, new MoxUiLanguageWindow(kRect280, kPlain));
}

void MoxUiScreen::showStartupWarningWindow(OMReactive* controller) {
    showOne(controller, new MoxWindowStartupWarning(kRect300, kCentred));
}

void MoxUiScreen::showTesskaOstrelMessage(OMReactive* controller) {
    showOne(controller, new TesskaUiOstrelMessage(kRect300, kCentred));
}

// Builds both pages afresh on each call and hands them over together. relayResults and resultCount
// belong together and go to the self-test window unchecked; the single self-test window below
// passes null with a count of 0.
void MoxUiScreen::showTesskaHomeWindows(OMReactive* controller, const int* relayResults, int resultCount,
                                        uint8_t refresh, int page) {
    Lock guard(*this);
    auto* home = new TesskaUiSelfTestWindow(kRectTiny, kPlain, relayResults, resultCount, refresh);
    home->setTabTextId(kHomeTab);
    // The mask keeps the low eight bits of page, so 257 arrives as 1 and -1 as 255, never as a
    // negative number.
    showPages(controller, {home, new TesskaUiSetupMenuWindow(kRectTiny, kPlain)}, page & 0xff);
}

// Uses the same class as the first home page, but alone, in the larger kRect280, with no relay
// results, a refresh of 0 and no Home tab text.
void MoxUiScreen::showTesskaSelfTestWindow(OMReactive* controller) {
    showOne(controller, new TesskaUiSelfTestWindow(kRect280, kPlain, nullptr, 0, 0));
}

void MoxUiScreen::showTesskaFlashMenuWindow(OMReactive* controller) {
    showOne(controller, new TesskaUiFlashMenuWindow(kRect280, kPlain));
}

void MoxUiScreen::showTesskaIpeMenuWindow(OMReactive* controller) {
    showOne(controller, new TesskaUiIpeMenuWindow(kRect280, kPlain));
}

void MoxUiScreen::showTesskaRisoMenuWindow(OMReactive* controller) {
    showOne(controller, new TesskaUiRisoMenuWindow(kRect280, kPlain));
}

void MoxUiScreen::showTesskaRpeMenuWindow(OMReactive* controller) {
    showOne(controller, new TesskaUiRpeMenuWindow(kRect280, kPlain));
}

void MoxUiScreen::showTesskaVAMenuWindow(OMReactive* controller) {
    showOne(controller, new TesskaUiVAMenuWindow(kRect280, kPlain));
}

// The three ids share one type, so the compiler cannot notice two of them being swapped. The order
// here, first column, tab, row, has to match the constructor; the insulation and IPE results use
// the same order.
void MoxUiScreen::showTesskaFlashResultsWindow(OMReactive* controller, int16_t firstColumnHeading, int16_t tabTextId,
                                               int16_t rowHeading) {
    showOne(controller, new TesskaUiFlashResultsWindow(kRect280, kPlain, firstColumnHeading, tabTextId, rowHeading));
}

void MoxUiScreen::showTesskaIpeResultsWindow(OMReactive* controller, int16_t firstColumnHeading, int16_t tabTextId,
                                             int16_t rowHeading) {
    showOne(controller, new TesskaUiIpeResultsWindow(kRect280, kPlain, firstColumnHeading, tabTextId, rowHeading));
}

void MoxUiScreen::showTesskaRisoResultsWindow(OMReactive* controller, int16_t firstColumnHeading, int16_t tabTextId,
                                              int16_t rowHeading) {
    showOne(controller, new TesskaUiRisoResultsWindow(kRect280, kPlain, firstColumnHeading, tabTextId, rowHeading));
}

// Takes no tab or first column id. The row heading comes before continuity, and as integers
// convert implicitly, exchanging the two would still compile but cut the text id down to eight
// bits.
void MoxUiScreen::showTesskaRpeResultsWindow(OMReactive* controller, int16_t rowHeading, uint8_t continuity) {
    showOne(controller, new TesskaUiRpeResultsWindow(kRect280, kPlain, rowHeading, continuity));
}

// Here the tab id comes first and there is no first column heading, unlike the flash, IPE and RISO
// results.
void MoxUiScreen::showTesskaVAResultsWindow(OMReactive* controller, int16_t tabTextId, int16_t rowHeading) {
    showOne(controller, new TesskaUiVAResultsWindow(kRect280, kPlain, tabTextId, rowHeading));
}

void MoxUiScreen::showTesskaRcdResultsWindow(OMReactive* controller) {
    showOne(controller, new TesskaUiRcdResultsWindow(kRect280, kPlain));
}

// Each id array travels with its own count. Neither pair is checked here, so the caller has to
// keep the counts in step with the arrays.
void MoxUiScreen::showTestGroupResultsWindow(OMReactive* controller, int16_t tabTextId, const int16_t* columnIds,
                                             int columnCount, const int16_t* rowIds, int rowCount) {
    showOne(controller,
            new MoxUiTestGroupResultsWindow(kRect280, kPlain, tabTextId, columnIds, columnCount, rowIds, rowCount));
}

// Only puts up the window; logoutNotice is passed on to it, and no logout or power-down is started
// here.
void MoxUiScreen::showTesskaPowerDownWindow(OMReactive* controller, bool logoutNotice) {
    showOne(controller, new TesskaUiPowerDownWindow(kRect280, kPlain, logoutNotice));
}

void MoxUiScreen::showTesskaTestGroupIConfigWindow(OMReactive* controller) {
    showOne(controller, new TesskaUiTestGroupIConfigWindow(kRect280, kPlain));
}

void MoxUiScreen::showTesskaTestGroupIIConfigWindow(OMReactive* controller) {
    showOne(controller, new TesskaUiTestGroupIIConfigWindow(kRect280, kPlain));
}

void MoxUiScreen::showTesskaTestGroupIECConfigWindow(OMReactive* controller) {
    showOne(controller, new TesskaUiTestGroupIECConfigWindow(kRect280, kPlain));
}

void MoxUiScreen::showTesskaRCDConfigWindow(OMReactive* controller) {
    showOne(controller, new TesskaUiRCDConfigWindow(kRect280, kPlain));
}

void MoxUiScreen::showTesskaQuickTestConfigWindow(OMReactive* controller) {
    showOne(controller, new TesskaUiQuickTestConfigWindow(kRect280, kPlain));
}

// A real window object goes through showOne, not a null pointer, so the controller is handed over
// just as with any other window.
void MoxUiScreen::showNullWindow(OMReactive* controller) {
    showOne(controller, new MoxUiNullWindow(kRect280, kPlain));
}

void MoxUiScreen::showManCalOptionsWindow(OMReactive* controller) {
    showOne(controller, new MoxUiManCalOptionsWindow(kRect280, kPlain));
}

void MoxUiScreen::showManCalWindow(OMReactive* controller, int16_t titleTextId) {
    showOne(controller, new MoxUiManCalWindow(kRect280, kPlain, titleTextId));
}

// The mode is passed on without a range check, so its meaning and limits are the window's concern.
void MoxUiScreen::showProductionTestWindow(OMReactive* controller, int mode) {
    showOne(controller, new MoxUiProductionTestWindow(kRect280, kPlain, mode));
}

// ---- the larger family ---------------------------------------------------------

#define MOX_VELMOR_SHOW(call)                                               \
    do {                                                                    \
        Lock guard(*this);                                                  \
        if (MoxUiVelmorWindows* f = velmor()) showOne(controller, f->call); \
    } while (0)

// Written out without the macro because it needs four windows from one factory, all created under
// one lock. The lock is taken before the factory is fetched, and without a factory the call
// returns having built nothing.
void MoxUiScreen::showVelmorHomeWindows(OMReactive* controller, int a, int b, bool fillNow, int page,
                                        bool cleanPending) {
    Lock guard(*this);
    MoxUiVelmorWindows* f = velmor();
    if (f == nullptr) return;
    MoxUiWindow* home = f->createSelfTestWindow(kRectTiny, kPlain, a, b, fillNow, cleanPending, true);
    MoxUiWindow* setup = f->createSetupMenuWindow(kRectTiny, kPlain);
    MoxUiWindow* data = f->createDataTransferWindow(kRectTiny, kPlain);
    MoxUiWindow* user = f->createUserMenuWindow(kRectTiny, kPlain);
    // Only the home window is tested, because only it is dereferenced here. A null from any of the
    // four create calls still goes into the list for showPages.
    if (home != nullptr) home->setTabTextId(kHomeTab);
    // The list order is home, setup, data transfer, user. The page number is cut to its low eight
    // bits as in the smaller family, so 258 becomes 2.
    showPages(controller, {home, setup, data, user}, page & 0xff);
}

void MoxUiScreen::showVelmorAddAssetWindow(OMReactive* controller, const PEGCHAR* assetId,
                                           const MoxString& testGroupName) {
    // The macro pastes the call after f->, so the window is created under the lock and handed to
    // showOne with the parameter that must be named controller. Without a factory the arguments
    // are not even evaluated and nothing is shown. An argument named f or guard would pick up the
    // macro's own local instead.
    MOX_VELMOR_SHOW(createAddAssetWindow(kRect280, kPlain, assetId, testGroupName));
}

void MoxUiScreen::showVelmorEditAssetWindow(OMReactive* controller, const MoxString& assetId) {
    MOX_VELMOR_SHOW(createEditAssetWindow(kRect280, kPlain, assetId));
}

void MoxUiScreen::showVelmorSelectAssetWindow(OMReactive* controller, const PEGCHAR* text, bool testMode) {
    MOX_VELMOR_SHOW(createSelectAssetWindow(kRect280, kPlain, text, testMode));
}

void MoxUiScreen::showVelmorQuickTestWindow(OMReactive* controller) {
    // In the macro calls kRect300 goes with kCentred and kRect280 with kPlain; the configuration
    // window below is an example of the second pair.
    MOX_VELMOR_SHOW(createQuickTestWindow(kRect300, kCentred));
}

void MoxUiScreen::showVelmorQuickTestConfigWindow(OMReactive* controller) {
    MOX_VELMOR_SHOW(createQuickTestConfigWindow(kRect280, kPlain));
}

void MoxUiScreen::showVelmorRisoMenuWindow(OMReactive* controller) {
    MOX_VELMOR_SHOW(createRisoMenuWindow(kRect300, kCentred));
}

void MoxUiScreen::showVelmorIpeMenuWindow(OMReactive* controller) {
    MOX_VELMOR_SHOW(createIpeMenuWindow(kRect300, kCentred));
}

void MoxUiScreen::showVelmorFlashMenuWindow(OMReactive* controller) {
    MOX_VELMOR_SHOW(createFlashMenuWindow(kRect300, kCentred));
}

void MoxUiScreen::showVelmorTestGroupResultsWindow(OMReactive* controller, int16_t tabTextId, const int16_t* columnIds,
                                                   int columnCount, const int16_t* rowIds, int rowCount) {
    MOX_VELMOR_SHOW(
        createTestGroupResultsWindow(kRect280, kPlain, tabTextId, columnIds, columnCount, rowIds, rowCount));
}

void MoxUiScreen::showVelmorLabelPrintingWindow(OMReactive* controller, int assetIndex, int labelOption) {
    // The macro does not fit here, because the pending check has to sit between fetching the
    // factory and creating the window. One lock covers all three steps.
    Lock guard(*this);
    MoxUiVelmorWindows* f = velmor();
    if (f == nullptr) return;
    // While a print is pending nothing is built: a window put into a slot
    // and never displayed would be neither shown nor a page.
    if (f->takeLabelPrinterPendingFlag() == 1) return;
    showOne(controller, f->createLabelPrintingWindow(kRect280, kPlain, assetIndex, labelOption));
}

void MoxUiScreen::showVelmorTestGroupManager(OMReactive* controller, int category) {
    MOX_VELMOR_SHOW(createTestGroupManager(kRect300, kCentred, category));
}

void MoxUiScreen::showVelmorEditTestGroupManagerWindow(OMReactive* controller) {
    MOX_VELMOR_SHOW(createEditTestGroupManagerWindow(kRect280, kPlain));
}

// The four pointers are handed on as they are and nothing is copied here, so the window works with
// the caller's own records. None of them is tested for null at this level.
void MoxUiScreen::showVelmorEditTestGroupWindow1(OMReactive* controller, int* selection, TestGroupRecord* group,
                                                 uint8_t* flags, TestSpecificationRecord* specifications, bool keep) {
    MOX_VELMOR_SHOW(createEditTestGroupWindow1(kRect280, kPlain, selection, group, flags, specifications, keep));
}

// Gets the same kinds of group, flags and specifications pointers as the first edit window, but
// neither the selection nor the keep flag.
void MoxUiScreen::showVelmorEditTestGroupWindow2(OMReactive* controller, TestGroupRecord* group, uint8_t* flags,
                                                 TestSpecificationRecord* specifications) {
    MOX_VELMOR_SHOW(createEditTestGroupWindow2(kRect280, kPlain, group, flags, specifications));
}

void MoxUiScreen::showVelmorClientOptionsWindow(OMReactive* controller) {
    MOX_VELMOR_SHOW(createClientOptionsWindow(kRect280, kPlain));
}

void MoxUiScreen::showVelmorSelectClientWindow(OMReactive* controller, bool forced) {
    MOX_VELMOR_SHOW(createSelectClientWindow(kRect280, kPlain, forced));
}

void MoxUiScreen::showVelmorClientAddWindow(OMReactive* controller, bool forced) {
    // The 0 is fixed for every call through this function; the caller can choose only forced.
    MOX_VELMOR_SHOW(createClientAddWindow(kRect280, kPlain, 0, forced));
}

void MoxUiScreen::showVelmorClientEditWindow(OMReactive* controller) {
    MOX_VELMOR_SHOW(createClientEditWindow(kRect280, kPlain));
}

void MoxUiScreen::showVelmorClientDeleteWindow(OMReactive* controller) {
    MOX_VELMOR_SHOW(createClientDeleteWindow(kRect280, kPlain));
}

void MoxUiScreen::showVelmorLocationOptionsWindow(OMReactive* controller) {
    MOX_VELMOR_SHOW(createLocationOptionsWindow(kRect280, kPlain));
}

void MoxUiScreen::showVelmorSelectLocationWindow(OMReactive* controller, int mode, bool forced) {
    MOX_VELMOR_SHOW(createSelectLocationWindow(kRect280, kPlain, mode, forced));
}

// One window class serves both editing and deleting, chosen by deleteMode. The two bools stand
// side by side, so swapping them would compile unnoticed; locationIndex is not checked here.
void MoxUiScreen::showVelmorEditLocationWindow(OMReactive* controller, int locationIndex, bool deleteMode,
                                               bool forced) {
    MOX_VELMOR_SHOW(createEditLocationWindow(kRect280, kPlain, locationIndex, deleteMode, forced));
}

void MoxUiScreen::showVelmorCompanyWindow(OMReactive* controller) {
    MOX_VELMOR_SHOW(createCompanyWindow(kRect280, kPlain));
}

void MoxUiScreen::showVelmorAboutScreen(OMReactive* controller) {
    MOX_VELMOR_SHOW(createAboutScreen(kRect300, kCentred));
}

// The first setup is recognised by comparing pointers with the registered start-up controller. The
// null test is needed because the registry can return null too: with both null, the comparison
// alone would report a first setup.
void MoxUiScreen::showVelmorSetDateTimeWindow(OMReactive* controller) {
    // The first setup of the clock is the start-up controller's.
    const bool firstSetup =
        controller != nullptr && controller == MoxControllerRegistry::get(MoxControllerId::VelmorStartup);
    MOX_VELMOR_SHOW(createSetDateTimeWindow(kRect280, kPlain, firstSetup));
}

// Despite the name without a family, this window also comes from the factory, so nothing appears
// when none is installed.
void MoxUiScreen::showRestoreDefaultsWindow(OMReactive* controller) {
    MOX_VELMOR_SHOW(createRestoreDefaultsWindow(kRect300, kCentred, 0));
}

void MoxUiScreen::showVelmorExpertOptionsWindow(OMReactive* controller) {
    MOX_VELMOR_SHOW(createExpertOptionsWindow(kRect300, kCentred));
}

void MoxUiScreen::showVelmorLoginWindow(OMReactive* controller) {
    MOX_VELMOR_SHOW(createLoginWindow(kRect300, kCentred));
}

void MoxUiScreen::showVelmorLoginRecovery(OMReactive* controller) {
    MOX_VELMOR_SHOW(createLoginRecovery(kRect300, kCentred));
}

void MoxUiScreen::showVelmorManageUserWindow(OMReactive* controller) {
    MOX_VELMOR_SHOW(createManageUserWindow(kRect300, kCentred));
}

void MoxUiScreen::showVelmorAddUserWindow(OMReactive* controller) {
    MOX_VELMOR_SHOW(createAddUserWindow(kRect300, kCentred));
}

// Neither this window nor the delete window is told here which user is meant; they get only the
// rectangle and style.
void MoxUiScreen::showVelmorEditUserWindow(OMReactive* controller) {
    MOX_VELMOR_SHOW(createEditUserWindow(kRect300, kCentred));
}

void MoxUiScreen::showVelmorDeleteUserWindow(OMReactive* controller) {
    MOX_VELMOR_SHOW(createDeleteUserWindow(kRect300, kCentred));
}

void MoxUiScreen::showVelmorChangePinWindow(OMReactive* controller) {
    MOX_VELMOR_SHOW(createChangePinWindow(kRect300, kCentred));
}

// Goes through openDialog with a dialog id instead of showOne. As openDialog is not given the
// controller, the create call has to receive it.
void MoxUiScreen::showVelmorResistanceCalculator(OMReactive* controller) {
    Lock guard(*this);
    if (MoxUiVelmorWindows* f = velmor())
        openDialog(ResistanceCalculatorDialog, f->createResistanceCalculator(kResistanceCalculatorRect, controller));
}

// notes and repairCode have the same type and keep this order down to the create call, so an
// exchange would go unnoticed by the compiler. Both pointers are passed on without a null test or
// a copy.
void MoxUiScreen::showVelmorRepairCode(OMReactive* controller, bool withCheckBoxes, const PEGCHAR* notes,
                                       const PEGCHAR* repairCode) {
    Lock guard(*this);
    if (MoxUiVelmorWindows* f = velmor())
        openDialog(RepairCodeDialog,
                   f->createRepairCode(kRepairCodeRect, controller, withCheckBoxes, notes, repairCode));
}
