#include "screens/VelmorUiDataTransferWindow.h"

#include <algorithm>
#include <cstring>

#include "core/DatabaseQuery.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "drivers/Buzzer.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMenuButton.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextBox.h"
#include "storage/MoxAssetCache.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxEventLog.h"
#include "storage/MoxLocationTable.h"
#include "storage/MoxUserManager.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/MoxUiMenu.h"
#include "ui/widgets/MoxUiPrompt.h"
#include "ui/widgets/VelmorUiComboBox.h"
#include "ui/widgets/VelmorUiEditField.h"

namespace {

using W = VelmorUiDataTransferWindow;
using Driver = MoxUsbMassStorageDriver;

// UI texts.
constexpr int16_t kTabText = txt::Data;                                // "Data"
constexpr int16_t kGeneralHelp = txt::UsbOperationsRequireAFat;        // USB operations require a FAT or FAT32 ...
constexpr int16_t kBackupHelp = txt::CreateBackupFileThisFile;         // Create backup file. ...
constexpr int16_t kBackupNameHelp = txt::PleaseEnterBackupFileName;    // Please enter backup file name ...
constexpr int16_t kExportNameHelp = txt::PleaseEnterExportCsvFile;     // Please enter export CSV file name ...
constexpr int16_t kChooseFileHelp = txt::PleaseSelectRestoreFileName;  // Please select restore file name from list ...
constexpr int16_t kBackupRunning = txt::BackupInProgressPleaseWait;    // Backup in progress, please wait . . .
constexpr int16_t kExportRunning = txt::ExportInProgressPleaseWait;    // Export in progress, please wait . . .
constexpr int16_t kRestoreRunning = txt::RestoreInProgressPleaseWait;  // Restore in progress, please wait . . .
constexpr int16_t kSearching = txt::SearchingForDatabaseFilesPlease;  // Searching for database files, please wait . . .
constexpr int16_t kNoKeyText = txt::NoUsbMassStorageDevice;           // No USB mass storage device detected. ...
constexpr int16_t kFileExistsText = txt::FileAlreadyExistsInUsb;      // File already exists in USB storage device. ...
constexpr int16_t kFailureText = txt::UsbStorageDeviceOperationFailure;  // USB Storage Device Operation Failure. ...
constexpr int16_t kNotDatabaseText = txt::TheSelectedFileIsNot;  // The selected file is not a valid MOX database. ...
constexpr int16_t kNoneFoundText = txt::NoDatabaseFilesFoundPress;   // No database files found. ...
constexpr int16_t kOverwriteText = txt::ThisOperationOverWritesAll;  // This operation over writes all current data. ...
constexpr int16_t kCompleteText = txt::UsbOperationCompletePressOk;  // USB operation complete. ...
constexpr int16_t kFileNameText = txt::FileName;                     // "File name:"
constexpr int16_t kWarningTitle = txt::Warning;
constexpr int16_t kWarningTitleUsb = txt::Warning342;
constexpr int16_t kMessageTitle = txt::Message;
constexpr int16_t kErrorTitle = txt::Error345;

constexpr uint32_t kNoClose = 0;
constexpr uint32_t kEnter = MoxUiPopUp::kCloseOnEnter;
constexpr uint32_t kEsc = MoxUiPopUp::kCloseOnEsc;
constexpr uint32_t kEnterEsc = kEnter | kEsc;
constexpr uint16_t kPopUpStyle = 4;
constexpr int kPopUpColours = 0;

constexpr int kWidgetFont = 35;
constexpr int kListFont = 34;
constexpr int kHelpChars = 1000;

// The menu, in the order it shows; Restore From USB disabled in the second.
constexpr uint16_t kOn = AF_ENABLED;
const PegMenuDescription kMenuAll[] = {{txt::ViewResults, W::ItemViewResults, kOn, nullptr},
                                       {txt::ExportResultsToUsb, W::ItemExport, kOn, nullptr},
                                       {txt::RestoreFromUsb, W::ItemRestore, kOn, nullptr},
                                       {txt::BackupToUsb, W::ItemBackup, kOn, nullptr},
                                       {-1, 0, 0, nullptr}};
const PegMenuDescription kMenuNoRestore[] = {{txt::ViewResults, W::ItemViewResults, kOn, nullptr},
                                             {txt::ExportResultsToUsb, W::ItemExport, kOn, nullptr},
                                             {txt::RestoreFromUsb, W::ItemRestore, 0, nullptr},
                                             {txt::BackupToUsb, W::ItemBackup, kOn, nullptr},
                                             {-1, 0, 0, nullptr}};

// Places, relative to the window's client area (the page is 280 or 320
// pixels wide): the menu top left; the file list, or the label with the name
// field under it, to its right; the help text across the page below.
constexpr int kMenuLeft = 4;
constexpr int kMenuTop = 4;
const PegRect kLabelRect(178, 6, 270, 24);
const PegRect kListRect(178, 6, 270, 26);
const PegRect kFieldRect(178, 28, 270, 50);
// The help text's top left; it reaches to 4 pixels from the page's right
// edge and 2 from its bottom, whatever width the page has.
const PegRect kHelpRect(4, 104, 274, 206);
constexpr int kHelpRightMargin = 4;
constexpr int kHelpBottomMargin = 2;

// The two tones of a refused action: 200 Hz then 150 Hz, each waited for.
void beepRefused() {
    if (Buzzer_Beep(200, 45) == 0) Buzzer_Wait();
    if (Buzzer_Beep(150, 35) == 0) Buzzer_Wait();
}

bool isAsciiLetterOrDigit(unsigned c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void useColours(PegThing* thing) {
    thing->SetColor(PCI_NORMAL, WHITE);
    thing->SetColor(PCI_SELECTED, BLUE);
    thing->SetColor(PCI_NTEXT, BLACK);
    thing->SetColor(PCI_STEXT, WHITE);
}

}  // namespace

// ---- construction --------------------------------------------------------------------

VelmorUiDataTransferWindow::VelmorUiDataTransferWindow(const PegRect& rect, uint16_t style)
    : MoxUiMenuWindow(rect, style) {
    createMenu(userMayRestore() ? kMenuAll : kMenuNoRestore, 0, 1, kMenuLeft, kMenuTop);
    setTabTextId(kTabText);

    // The file list, and in its place the label with the name field under
    // it: built now, added when their operation shows them.
    fileListBox_ = new VelmorUiComboBox(kListRect, kFileListId, AF_ENABLED | FF_THIN | PS_NOTIFY, true);
    fileListBox_->SetFont(kListFont);
    useColours(fileListBox_);
    // Its closed list's arrows are keys of this page (which has no use for them).
    fileListBox_->setPassKeysToParent(true);

    fileNameLabel_ = new MoxUiPrompt(0, 0, kFileNameText, 0, AF_ENABLED | TJ_LEFT | FF_NONE, kWidgetFont);
    useColours(fileNameLabel_);
    fileNameLabel_->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS);

    fileNameField_ = new VelmorUiEditField(kFieldRect, -1, kFileNameId, AF_ENABLED | FF_RECESSED | TJ_LEFT,
                                           kMaxNameLength, false, false, false);
    fileNameField_->SetFont(kWidgetFont);
    useColours(fileNameField_);

    helpText_ = new PegTextBox(kHelpRect, 0, FF_NONE | TJ_LEFT, kHelpChars);
    helpText_->SetFont(kWidgetFont);
    useColours(helpText_);
    helpText_->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS);
    helpText_->SetTextId(kGeneralHelp);
    addAt(helpText_, kHelpRect);
}

VelmorUiDataTransferWindow::~VelmorUiDataTransferWindow() {
    stopHelpTimer();
    fileList_.clear();
    // Those not among the children now are not shown: they are this window's to delete.
    for (PegThing* t : {static_cast<PegThing*>(fileListBox_), static_cast<PegThing*>(fileNameLabel_),
                        static_cast<PegThing*>(fileNameField_), static_cast<PegThing*>(helpText_)})
        if (t != nullptr && t->Parent() == nullptr) delete t;
    fileListBox_ = nullptr;
    fileNameLabel_ = nullptr;
    fileNameField_ = nullptr;
    helpText_ = nullptr;
}

void VelmorUiDataTransferWindow::Resize(const PegRect& rect) {
    MoxUiMenuWindow::Resize(rect);
    if (helpText_ == nullptr) return;
    const PegRect& c = GetClient();
    const int left = c.wLeft + kHelpRect.wLeft, top = c.wTop + kHelpRect.wTop;
    helpText_->Resize(
        PegRect(left, top, std::max(left, c.wRight - kHelpRightMargin), std::max(top, c.wBottom - kHelpBottomMargin)));
}

// ---- helpers ---------------------------------------------------------------------------

bool VelmorUiDataTransferWindow::isValidName(const MoxString& name) {
    const int n = name.length();
    if (n < 1 || n > kMaxNameLength) return false;
    const unsigned short* units = name.getText();
    for (int i = 0; i < n; ++i)
        if (!isAsciiLetterOrDigit(units[i])) return false;
    return true;
}

bool VelmorUiDataTransferWindow::userMayRestore() {
    UserRecord user;
    if (MoxUserManager::getInstance().getCurrentUser(user) != 0) return false;
    return user.Type == MoxUserManager::TypeSupervisor || (user.Permissions & 0x2) != 0;
}

MoxString VelmorUiDataTransferWindow::getFoundName(int index) const {
    if (index < 0 || index >= kMaxNames) return MoxString();
    const char* slot = names_ + index * kNameSlot;
    // Slots before this one hold names (an empty one ends the list).
    for (int i = 0; i < index; ++i)
        if (names_[i * kNameSlot] == 0) return MoxString();
    char name[kNameSlot + 1] = {};
    std::memcpy(name, slot, kNameSlot);
    return MoxString(name);
}

bool VelmorUiDataTransferWindow::isFileListShown() const {
    return fileListBox_ != nullptr && fileListBox_->Parent() == this;
}

bool VelmorUiDataTransferWindow::isFileNameShown() const {
    return fileNameField_ != nullptr && fileNameField_->Parent() == this;
}

MoxString VelmorUiDataTransferWindow::fieldText() const {
    const PEGCHAR* text = fileNameField_ != nullptr ? fileNameField_->GetText() : nullptr;
    return MoxString(text != nullptr ? text : u"");
}

void VelmorUiDataTransferWindow::addAt(PegThing* thing, const PegRect& rect) {
    const PegRect& c = GetClient();
    const PegRect r = thing->GetReal();
    const int left = c.wLeft + rect.wLeft, top = c.wTop + rect.wTop;
    // Prompts keep the size their text gives them.
    if (thing == fileNameLabel_)
        thing->Resize(PegRect(left, top, left + r.Width() - 1, top + r.Height() - 1));
    else
        thing->Resize(PegRect(left, top, c.wLeft + rect.wRight, c.wTop + rect.wBottom));
    Add(thing);
}

void VelmorUiDataTransferWindow::startHelpTimer() {
    if (helpTimerRunning_) return;
    helpTimerRunning_ = true;
    SetTimer(kHelpTimer, kHelpTicks, kHelpTicks);
}

void VelmorUiDataTransferWindow::stopHelpTimer() {
    if (!helpTimerRunning_) return;
    helpTimerRunning_ = false;
    KillTimer(kHelpTimer);
}

void VelmorUiDataTransferWindow::setHelpText(int textId) {
    if (helpText_ == nullptr) return;
    if (helpText_->TextId() != textId) helpText_->SetTextId(textId);
    if (helpText_->IsVisible()) helpText_->Redraw();
}

void VelmorUiDataTransferWindow::focusMenu() {
    PegPresentationManager* pm = Presentation();
    if (pm == nullptr || getMenu() == nullptr) return;
    // Only while this page holds the focus (a pop-up over it keeps it).
    PegThing* focus = pm->GetCurrentThing();
    if (focus == this || IsAncestorOf(focus)) pm->SetFocus(getMenu());
}

void VelmorUiDataTransferWindow::showFileName() {
    if (!isFileNameShown()) {
        addAt(fileNameLabel_, kLabelRect);
        addAt(fileNameField_, kFieldRect);
    }
    if (PegPresentationManager* pm = Presentation()) pm->SetFocus(fileNameField_);
}

void VelmorUiDataTransferWindow::hideFileName() {
    if (fileNameLabel_->Parent() == this) Remove(fileNameLabel_);
    if (fileNameField_->Parent() == this) Remove(fileNameField_);
    focusMenu();
}

void VelmorUiDataTransferWindow::showFileList() {
    if (!isFileListShown()) addAt(fileListBox_, kListRect);
    fileListBox_->fitListHeight(GetReal(), true);
    if (PegPresentationManager* pm = Presentation()) pm->SetFocus(fileListBox_);
}

void VelmorUiDataTransferWindow::hideFileList() {
    if (isFileListShown()) Remove(fileListBox_);
    focusMenu();
}

void VelmorUiDataTransferWindow::popUp(int16_t message, int16_t title, uint32_t closeMask, int state) {
    popUpState_ = state;
    if (MoxUiScreen* screen = getScreen()) screen->showPopUp(message, title, closeMask, kPopUpStyle, kPopUpColours);
}

void VelmorUiDataTransferWindow::closePopUp() {
    if (MoxUiScreen* screen = getScreen()) screen->closePopUp();
}

void VelmorUiDataTransferWindow::clearNames() {
    std::memset(names_, 0, sizeof names_);
}

// ---- messages ----------------------------------------------------------------------------

int VelmorUiDataTransferWindow::Message(const PegMessage& msg) {
    if (msg.wType == PM_KEY) return MoxUiMenuWindow::Message(msg);
    if (msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE) {
        const uint16_t id = static_cast<uint16_t>((msg.wType - FIRST_SIGNAL) >> 4);
        const int code = (msg.wType - FIRST_SIGNAL) & 0xf;
        if (code == PSF_CLICKED && id >= ItemBackup && id <= ItemViewResults) {
            menuChosen(id);
        } else if (id == kFileNameId && code == PSF_TEXT_EDITDONE) {
            if (active_ && popUpState_ == PopUpNone) startTransfer(fieldText(), nullptr);
        } else if (id == kFileListId && code == PSF_LIST_SELECT) {
            // Asked once the list box has finished with the key that chose
            // the entry (it would open its list again behind the question).
            PegMessage ask(kAskRestoreMessage, this, msg.iData);
            PegKit::Post(ask);
        }
        return MoxUiMenuWindow::Message(msg);
    }
    if (msg.wType == kAskRestoreMessage) {
        const int entry = msg.iData;
        if (active_ && mode_ == ModeRestore && popUpState_ == PopUpNone && entry >= 1 &&
            entry <= static_cast<int>(fileList_.size())) {
            selectedEntry_ = fileList_[entry - 1].index;
            popUp(kOverwriteText, kWarningTitle, kEsc, ConfirmRestore);
        }
        return 0;
    }
    if (msg.wType == kResumeNameMessage) {
        resumeName();
        return 0;
    }
    switch (msg.wType) {
        case PM_HIDE:
        case PM_NONCURRENT:
            if (helpTimerRunning_) {
                setHelpText(kGeneralHelp);
                stopHelpTimer();
            }
            break;
        case PM_CURRENT:
            if (mode_ == ModeNone) startHelpTimer();
            break;
        case PM_TIMER:
            if (msg.iData == kHelpTimer && helpTimerRunning_) {
                MoxUiMenu* menu = getMenu();
                PegMenuButton* focused = menu != nullptr ? menu->getSelectedButton() : nullptr;
                // The backup help only while Backup To USB is the one highlighted.
                setHelpText(focused != nullptr && focused->Id() == ItemBackup ? kBackupHelp : kGeneralHelp);
            }
            break;
        default:
            break;
    }
    return MoxUiMenuWindow::Message(msg);
}

void VelmorUiDataTransferWindow::menuChosen(int item) {
    if (!active_ || popUpState_ != PopUpNone || mode_ != ModeNone) return;
    switch (item) {
        case ItemBackup:
        case ItemExport:
            mode_ = item == ItemBackup ? ModeBackup : ModeExport;
            stopHelpTimer();
            setHelpText(item == ItemBackup ? kBackupNameHelp : kExportNameHelp);
            // Each operation asks for its own name: what was typed for the
            // last one would run into the new one.
            fileNameField_->SetText(u"");
            showFileName();
            break;
        case ItemRestore:
            // The menu may have been built for another user.
            if (!userMayRestore()) {
                beepRefused();
                return;
            }
            mode_ = ModeRestore;
            stopHelpTimer();
            searchRestoreFiles();
            break;
        case ItemViewResults:
            mode_ = ModeResultView;
            stopHelpTimer();
            // The main menu replaces the home pages with the result view.
            active_ = false;
            sendToController(new EvMoxUiSelectAsset());
            break;
        default:
            break;
    }
}

void VelmorUiDataTransferWindow::keyHandler(const PegMessage& msg) {
    const int key = msg.iData;
    if (!active_) {
        // Only the power key still works once the page has handed over.
        if (key == MoxUiKeys::Power) MoxUiMenuWindow::keyHandler(msg);
        return;
    }
    MoxUiScreen* screen = getScreen();
    MoxUiPopUp* open = screen != nullptr ? screen->getPopUp() : nullptr;
    // While a pop-up is open it has the focus: its keys are the ones it passes on.
    const bool fromPopUp = open != nullptr && open->getPopUpOwner() == this;
    switch (key) {
        case MoxUiKeys::Enter:
            if (fromPopUp && popUpState_ >= NoKey && popUpState_ <= ConfirmRestore) {
                enterFromPopUp();
                return;
            }
            break;
        case MoxUiKeys::Esc:
            switch (popUpState_) {
                case NoKey:
                case FileExists:
                case Failure:
                case NoneFound:
                    popUpState_ = PopUpNone;
                    leaveOperation(msg);
                    return;
                case PopUpNone:
                    if (fromPopUp) return;
                    leaveOperation(msg);
                    return;
                case ConfirmRestore:
                    popUpState_ = PopUpNone;
                    selectedEntry_ = -1;
                    return;
                default:
                    return;
            }
        case MoxUiKeys::TestPressed:
            if (popUpState_ == PopUpNone && !fromPopUp && (mode_ == ModeBackup || mode_ == ModeExport) &&
                fieldText() == kEventLogName) {
                startTransfer(MoxString(kEventLogName), kEventLogFile);
            }
            return;
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
        case MoxUiKeys::Left:
        case MoxUiKeys::Right:
        case MoxUiKeys::Home:
            if (popUpState_ == PopUpNone && mode_ == ModeNone && !fromPopUp) MoxUiMenuWindow::keyHandler(msg);
            return;
        default:
            break;
    }
    if (fromPopUp) return;
    MoxUiMenuWindow::keyHandler(msg);
}

void VelmorUiDataTransferWindow::enterFromPopUp() {
    const int state = popUpState_;
    if (mode_ == ModeRestore && !haveNames()) {
        // Nothing was found: Enter looks again.
        popUpState_ = PopUpNone;
        searchRestoreFiles();
        return;
    }
    if (mode_ == ModeRestore && state == ConfirmRestore && selectedEntry_ >= 0) {
        popUpState_ = PopUpNone;
        const int entry = selectedEntry_;
        selectedEntry_ = -1;
        restoreEntry(entry);
        return;
    }
    if (state != Complete || mode_ == ModeNone) {
        popUpState_ = PopUpNone;
        // A pop-up that Enter does not close itself.
        MoxUiPopUp* open = getScreen() != nullptr ? getScreen()->getPopUp() : nullptr;
        if (open != nullptr && (open->getCloseMask() & kEnter) == 0) closePopUp();
        // The field lost its edit mode to the pop-up: without it the first
        // Enter would only start editing again, and the retry take two.
        // Once the pop-up has gone and the focus is back on the field.
        if (mode_ == ModeBackup || mode_ == ModeExport) PegKit::Post(PegMessage(kResumeNameMessage, this, 0));
        return;
    }
    popUpState_ = PopUpNone;
    if (mode_ == ModeBackup || mode_ == ModeExport) {
        backToMenu();
        // As Esc would: the window manager goes back.
        MoxUiMenuWindow::keyHandler(PegMessage::Key(MoxUiKeys::Esc, 0, this));
        return;
    }
    if (mode_ == ModeRestore) {
        // The restored database has its own clients: the main menu has one chosen.
        reportClientState();
        backToMenu();
    }
}

void VelmorUiDataTransferWindow::resumeName() {
    if (!active_ || popUpState_ != PopUpNone || (mode_ != ModeBackup && mode_ != ModeExport) || !isFileNameShown() ||
        fileNameField_->isEditing())
        return;
    PegPresentationManager* pm = Presentation();
    if (pm == nullptr || pm->GetCurrentThing() != fileNameField_) return;
    // Enter outside edit mode enters it and leaves the text as it is.
    fileNameField_->Message(PegMessage::Key(MoxUiKeys::Enter, 0, fileNameField_));
}

void VelmorUiDataTransferWindow::backToMenu() {
    hideFileName();
    hideFileList();
    setHelpText(kGeneralHelp);
    mode_ = ModeNone;
    clearNames();
    fileList_.clear();
    startHelpTimer();
}

void VelmorUiDataTransferWindow::leaveOperation(const PegMessage& esc) {
    if (mode_ == ModeBackup || mode_ == ModeExport) hideFileName();
    if (mode_ == ModeRestore) hideFileList();
    setHelpText(kGeneralHelp);
    startHelpTimer();
    MoxUiMenuWindow::keyHandler(esc);
    mode_ = ModeNone;
    selectedEntry_ = -1;
    clearNames();
    fileList_.clear();
}

void VelmorUiDataTransferWindow::reportClientState() {
    int32_t count = 0;
    DatabaseQuery q;
    q.kind = 11;
    // A count that fails counts none, as an empty database: a client is made first.
    if (MoxDatabaseManager::getInstance().countRows(DatabaseAsset, MoxAssetDatabase::TableClient, &q, &count, true) !=
        0)
        count = 0;
    const int option = count > 0 ? 3 : count == 0 ? 1 : 2;
    MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiSetupMenuOption(option));
}

// ---- the operations -------------------------------------------------------------------------

void VelmorUiDataTransferWindow::startTransfer(const MoxString& name, const char* source) {
    if (mode_ != ModeBackup && mode_ != ModeExport) return;
    if (!isValidName(name)) {
        fileNameField_->SetText(u"");
        fileNameField_->Redraw();
        return;
    }
    Driver& driver = Driver::getInstance();
    int result = Driver::Failure;
    if (mode_ == ModeBackup) {
        popUp(kBackupRunning, kMessageTitle, kNoClose, BackupRunning);
        MoxAssetCache& cache = MoxAssetCache::getInstance();
        cache.writeSerialNumber();
        cache.writeModel();
    } else {
        popUp(kExportRunning, kMessageTitle, kNoClose, ExportRunning);
    }
    if (source != nullptr) {
        fileNameField_->SetText(u"");
        result = driver.copyFileToKey(MoxString(source), name);
    } else if (mode_ == ModeBackup) {
        result = driver.exportAssetDatabase(name);
    } else {
        result = driver.exportCsv(name);
    }
    closePopUp();
    popUpState_ = PopUpNone;
    switch (result) {
        case Driver::Done:
            popUp(kCompleteText, kMessageTitle, kEnter, Complete);
            break;
        case Driver::NoKey:
            popUp(kNoKeyText, kWarningTitleUsb, kEnterEsc, NoKey);
            break;
        case Driver::FileExists:
            popUp(kFileExistsText, kWarningTitleUsb, kEnterEsc, FileExists);
            break;
        default:
            popUp(kFailureText, kErrorTitle, kEnterEsc, Failure);
            break;
    }
}

void VelmorUiDataTransferWindow::searchRestoreFiles() {
    closePopUp();
    popUp(kSearching, kMessageTitle, kNoClose, Searching);
    clearNames();
    fileList_.clear();
    int result = Driver::getInstance().listDatabaseFiles(names_);
    // The driver lists only what its name rule lets through; so does this page.
    if (result == Driver::Done) {
        fillFileList();
        if (fileList_.empty()) {
            clearNames();
            result = Driver::NoDatabaseFile;
        }
    } else {
        clearNames();
    }
    closePopUp();
    popUpState_ = PopUpNone;
    switch (result) {
        case Driver::Done:
            setHelpText(kChooseFileHelp);
            showFileList();
            break;
        case Driver::NoKey:
            popUp(kNoKeyText, kWarningTitleUsb, kEsc, NoKey);
            break;
        case Driver::NoDatabaseFile:
            popUp(kNoneFoundText, kWarningTitleUsb, kEsc, NoneFound);
            break;
        default:
            popUp(kFailureText, kErrorTitle, kEsc, Failure);
            break;
    }
}

void VelmorUiDataTransferWindow::fillFileList() {
    while (fileListBox_->EntryCount() > 0) delete fileListBox_->RemoveEntry(fileListBox_->EntryAt(0));
    fileList_.clear();
    for (int i = 0; i < kMaxNames; ++i) {
        const MoxString name = getFoundName(i);
        if (name.length() == 0) break;
        if (!isValidName(name)) continue;
        fileList_.push_back(FileEntry{name, i});
    }
    std::stable_sort(fileList_.begin(), fileList_.end(),
                     [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
    const int height = PegFontTable::TextHeight(PegFontTable::Get(kListFont));
    const int width = kListRect.Width() - 6;
    int item = 1;
    for (const FileEntry& e : fileList_) {
        auto* prompt =
            new PegPrompt(PegRect(0, 0, width - 1, height - 1), reinterpret_cast<const PEGCHAR*>(e.name.getText()),
                          static_cast<uint16_t>(item++), FF_NONE | TJ_LEFT);
        prompt->SetFont(kListFont);
        useColours(prompt);
        fileListBox_->AddEntry(prompt);
    }
    if (fileListBox_->EntryCount() > 0) {
        fileListBox_->SetSelectedIndex(0);
        fileListBox_->SetRestoreEntry(fileListBox_->GetSelected());
    }
    fileListBox_->fitListHeight(GetReal(), true);
}

void VelmorUiDataTransferWindow::restoreEntry(int index) {
    closePopUp();
    const MoxString name = getFoundName(index);
    if (!isValidName(name)) {
        popUp(kFailureText, kErrorTitle, kEnterEsc, Failure);
        return;
    }
    // The right is read again: the page may have been built for another user.
    if (!userMayRestore()) {
        beepRefused();
        return;
    }
    popUp(kRestoreRunning, kMessageTitle, kNoClose, RestoreRunning);
    const int result = Driver::getInstance().restoreAssetDatabase(name);
    closePopUp();
    popUpState_ = PopUpNone;
    switch (result) {
        case Driver::Done: {
            popUp(kCompleteText, kMessageTitle, kEnter, Complete);
            UserRecord user;
            MoxString by;
            if (MoxUserManager::getInstance().getCurrentUser(user) == 0) by = user.Name;
            MoxEventLog::getInstance().write(MoxEventLog::BothLogs, true, 0,
                                             MoxString("Restored Asset Database from USB"),
                                             MoxString("File Name: ") + name + " <--> Restored By: " + by);
            // What the location table held belongs to the database that has gone.
            MoxLocationTable::getInstance().invalidateCount();
            break;
        }
        case Driver::NoKey:
            popUp(kNoKeyText, kWarningTitleUsb, kEnterEsc, NoKey);
            break;
        case Driver::NotAssetDatabase:
            popUp(kNotDatabaseText, kErrorTitle, kEnter, NotValidDatabase);
            break;
        default:
            popUp(kFailureText, kErrorTitle, kEnterEsc, Failure);
            break;
    }
}
