// The larger family's data transfer page (page 2 of its home screen): the
// asset database backed up to a USB key and restored from one, the results
// exported to the key as a CSV file, and the way to the result view.
//
// A menu (View Results, Export Results To USB, Restore From USB, Backup To
// USB) over a help text. Backup and export ask for a file name (1 to 8 ASCII
// letters or digits; anything else empties the field; the field starts empty
// at each choice of the entry) and run on Enter;
// restore searches the key, lists its database files sorted by name and,
// once one is chosen and the overwrite question answered with Enter,
// replaces the asset database with it, writes "Restored Asset Database from
// USB" to both event logs and, after the closing Enter, has the main menu
// choose a client again (EvMoxUiSetupMenuOption 1, 2 or 3 by the client
// count). View Results sends EvMoxUiSelectAsset to the controller.
//
// Every USB call is MoxUsbMassStorageDriver's and runs here, in the kit's
// task, while a progress pop-up shows; its outcome shows as a pop-up that
// leaves the page in its mode, so the user can try again (Enter) or leave
// (Esc). Which pop-up is open, and what Enter and Esc do with it, is the
// pop-up state below.
//
// Rights: restoring replaces every record of the instrument, so it is only
// for a supervisor (user type 2) or a user with permission bit 1. Others see
// the entry disabled, and the right is read again when a search or a restore
// starts, so a menu built for an earlier user gives nothing away. The service
// copy of the event log (TEST while the name field holds "eventlog") is for
// every user.
//
// While the page is current with no operation open, a help timer (the kit's
// window timer 1, every 5 ticks) keeps the help text in line with the menu:
// the backup help while Backup To USB is highlighted, the general text
// otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "core/MoxString.h"
#include "storage/MoxUsbMassStorageDriver.h"
#include "ui/windows/MoxUiMenuWindow.h"

class MoxUiPrompt;
class PegTextBox;
class VelmorUiComboBox;
class VelmorUiEditField;

class VelmorUiDataTransferWindow : public MoxUiMenuWindow {
public:
    // The menu's item ids.
    enum Item { ItemBackup = 1, ItemRestore = 2, ItemExport = 3, ItemViewResults = 4 };
    enum Mode { ModeNone = 0, ModeBackup = 1, ModeRestore = 2, ModeExport = 3, ModeResultView = 4 };
    // Which pop-up (or operation) is open.
    enum PopUpState {
        PopUpNone = 0,
        BackupRunning = 1,
        RestoreRunning = 2,
        ExportRunning = 3,
        Searching = 4,
        NoKey = 5,
        FileExists = 6,
        NotValidDatabase = 7,
        Failure = 8,
        NoneFound = 9,
        Complete = 10,
        ConfirmRestore = 11,
    };
    // One name of the restore list as shown, with its place among the names found.
    struct FileEntry {
        MoxString name;
        int index;
    };

    static constexpr uint16_t kFileListId = 20;
    static constexpr uint16_t kFileNameId = 21;
    static constexpr uint16_t kHelpTimer = 1;
    // The page's own message: ask about restoring an entry of the list (iData).
    static constexpr uint16_t kAskRestoreMessage = FIRST_USER_MESSAGE + 0x20;
    // The page's own message: the name field, back from a failed backup or
    // export's pop-up, takes the next Enter as the end of its edit.
    static constexpr uint16_t kResumeNameMessage = FIRST_USER_MESSAGE + 0x21;
    static constexpr int kHelpTicks = 5;
    static constexpr int kMaxNameLength = 8;
    static constexpr int kMaxNames = MoxUsbMassStorageDriver::kMaxListedNames;
    static constexpr int kNameSlot = MoxUsbMassStorageDriver::kNameSlot;
    // The name that, with TEST, copies the event log instead.
    static constexpr const char* kEventLogName = "eventlog";
    static constexpr const char* kEventLogFile = "/data0/configuration/eventlog.db";

    VelmorUiDataTransferWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiDataTransferWindow() override;

    int Message(const PegMessage& msg) override;
    // The help text grows and shrinks with the page.
    void Resize(const PegRect& rect) override;
    void keyHandler(const PegMessage& msg) override;

    // Whether `name` is 1 to 8 ASCII letters or digits.
    static bool isValidName(const MoxString& name);
    // Whether the logged-in user may restore (and copy the event log).
    static bool userMayRestore();

    // What tests look at.
    int getMode() const { return mode_; }
    int getPopUpState() const { return popUpState_; }
    int getSelectedEntry() const { return selectedEntry_; }
    bool isHelpTimerRunning() const { return helpTimerRunning_; }
    bool isActive() const { return active_; }
    const std::vector<FileEntry>& getFileList() const { return fileList_; }
    // The name found at `index` ("" outside or past the last).
    MoxString getFoundName(int index) const;
    VelmorUiComboBox* getFileListBox() const { return fileListBox_; }
    VelmorUiEditField* getFileNameField() const { return fileNameField_; }
    MoxUiPrompt* getFileNameLabel() const { return fileNameLabel_; }
    PegTextBox* getHelpText() const { return helpText_; }
    bool isFileListShown() const;
    bool isFileNameShown() const;

private:
    void menuChosen(int item);
    void startTransfer(const MoxString& name, const char* source);
    void searchRestoreFiles();
    void fillFileList();
    void restoreEntry(int index);
    // Enter that the open pop-up passed on.
    void enterFromPopUp();
    // Esc with no operation open: back to the menu.
    void leaveOperation(const PegMessage& esc);
    // The name field, focused again, in edit mode: Enter retries at once.
    void resumeName();
    // Back to the menu after a completed backup, export or restore.
    void backToMenu();
    // The main menu is told how many clients the database now holds.
    void reportClientState();

    void startHelpTimer();
    void stopHelpTimer();
    void setHelpText(int textId);
    void showFileName();
    void hideFileName();
    void showFileList();
    void hideFileList();
    void focusMenu();
    // `thing` placed at `rect` (relative to the window's client area) and added.
    void addAt(PegThing* thing, const PegRect& rect);
    void popUp(int16_t message, int16_t title, uint32_t closeMask, int state);
    void closePopUp();
    void clearNames();
    bool haveNames() const { return names_[0] != 0; }
    MoxString fieldText() const;

    int mode_ = ModeNone;
    int popUpState_ = PopUpNone;
    int selectedEntry_ = -1;
    bool helpTimerRunning_ = false;
    bool active_ = true;
    char names_[MoxUsbMassStorageDriver::kListBufferSize] = {};
    std::vector<FileEntry> fileList_;
    VelmorUiComboBox* fileListBox_ = nullptr;
    VelmorUiEditField* fileNameField_ = nullptr;
    MoxUiPrompt* fileNameLabel_ = nullptr;
    PegTextBox* helpText_ = nullptr;
};
