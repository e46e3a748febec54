// The form shared by the four user windows (add, edit, delete, change PIN):
// the rows of one user record, the map between the record and the rows,
// the save soft key, the question about unsaved changes and the refusals of
// the user manager shown as pop-ups.
//
// Rows, top to bottom, each a row of the vertical list that sets the focus
// order (Up and Down move between them): the user combo box (edit and delete
// only), Username (up to 25 characters, a "*" after it: required), PIN and
// Confirm PIN (4 digits, drawn as stars), Licence Number (up to 12), a gap,
// then the check boxes Expert Options, Supervisor and, when the instrument
// has the polarity relay, Reverse L-N Polarity. The change-PIN window lists
// only the two PIN rows; the other rows are built and hold the user's
// values but are not shown.
//
// A stored PIN is never shown: both PIN fields read "****" while the user
// has one (erase the stars to type a new PIN) and are empty otherwise; the
// digits typed are drawn as stars too. Checking Supervisor checks Expert
// Options and locks it; unchecking Supervisor unlocks it again.
//
// Every check on names, PINs, rights and the number of supervisors is
// MoxUserManager's; a refusal shows its error's text (database failures:
// "Database Operation Failure") with the two refusal tones, keeps what was
// typed, and puts the focus on the row at fault once the pop-up is closed.
#pragma once

#include <cstdint>

#include "core/MoxString.h"
#include "storage/MoxUserManager.h"
#include "ui/screen/MoxUiWindow.h"

class MoxUiCheckBox;
class PegNormalList;
class PegThing;
class VelmorUiComboBox;
class VelmorUiEditField;

class VelmorUiModifyUserBase : public MoxUiWindow {
public:
    enum Kind { AddForm, EditForm, DeleteForm, ChangePinForm };
    enum Field { UsernameField = 0, PinField, ConfirmPinField, LicenceField, kFields };
    enum Check { ExpertCheck = 0, SupervisorCheck, PolarityCheck, kChecks };
    // Pop-up states.
    enum { NoPopUp = 0, ChangesQuestion = 1, ErrorPopUp = 2, DeleteQuestion = 3 };

    static constexpr int kNameRoom = 25;
    static constexpr int kPinRoom = 4;
    static constexpr int kLicenceRoom = 12;
    static constexpr int kMinNameLength = 3;
    static constexpr uint16_t kUserBoxId = 50;
    // What the PIN fields read while the user has a PIN.
    static const char16_t kPinPlaceholder[];

    ~VelmorUiModifyUserBase() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    // The record onto the rows (Expert Options locked while Supervisor is checked).
    void recordToForm(const UserRecord& record);
    // The rows into `record` (a fresh one: every other column stays as it is).
    void formToRecord(UserRecord& record) const;
    // Whether the rows differ from `record`.
    bool isFormChanged(const UserRecord& record) const;
    // Saveable from the rows, and the save soft key shown or hidden.
    void updateSoftKeys();
    // Both PIN fields back to what the loaded user has.
    void resetPinFields();
    // The row at fault for a refusal gets the focus (at once, or as soon as
    // the form is current again): Username for 122 and 125, PIN for 126, 127
    // and 131, Supervisor for 129.
    void focusForError(int error);

    // What tests look at.
    Kind getKind() const { return kind_; }
    VelmorUiEditField* getField(int field) const;
    // Null for Reverse L-N Polarity when the relay is not fitted.
    MoxUiCheckBox* getCheckBox(int check) const;
    // Null in the add and change-PIN windows.
    VelmorUiComboBox* getUserBox() const { return userBox_; }
    PegNormalList* getList() const { return list_; }
    const UserRecord& getLoadedUser() const { return loaded_; }
    int getPopUpState() const { return popUpState_; }
    int getLastError() const { return lastError_; }
    bool isSaveable() const { return saveable_; }
    bool isActive() const { return active_; }
    bool hasPolarityRow() const { return checks_[PolarityCheck] != nullptr; }
    // The row widget that has the focus (null when none of them has).
    PegThing* focusedRow() const;

protected:
    VelmorUiModifyUserBase(const PegRect& rect, uint16_t style, Kind kind);

    // The window's own save: the user manager's answer for `record` (made by
    // formToRecord) and the PIN typed.
    virtual int saveRecord(UserRecord& record, const MoxString& pin) = 0;
    // Where the window goes after a save, or on Esc with nothing to lose.
    virtual void leave();

    MoxString fieldText(int field) const;
    bool checked(int check) const;
    // The refusal of `error`: stored, its pop-up, the two tones.
    void refuse(int error);
    void openPopUp(int16_t textId, int16_t titleId, uint32_t closeMask, int state);
    // Loads `userIdx` (the combo box's choice) onto the rows.
    void chooseUser(int userIdx);
    // The user list again, with this window's controller.
    void showUserList();
    // Queues `event` to the main-menu controller.
    static void sendToMainMenu(OMEvent* event);

    UserRecord loaded_;
    int popUpState_ = NoPopUp;
    int heldKey_ = 0;
    int lastError_ = 0;
    bool saveable_ = false;
    bool active_ = true;

private:
    void buildRows();
    void fillUsers();
    // The form's rows that signalled (text typed, a box checked).
    void rowChanged(PegThing* source, bool becameChecked);
    void setCheck(int check, bool on);
    void enableCheck(int check, bool on);
    void setFieldText(int field, const MoxString& text);
    void resetPinFieldsFor(const UserRecord& record);
    void redrawList();
    void save();
    void askFirst(int key);
    PegThing* rowOf(PegThing* widget) const;

    Kind kind_;
    VelmorUiEditField* fields_[kFields] = {};
    MoxUiCheckBox* checks_[kChecks] = {};
    VelmorUiComboBox* userBox_ = nullptr;
    PegNormalList* list_ = nullptr;
    // Every row built, shown or not (the change-PIN window shows two).
    static constexpr int kRows = 10;  // combo box, four text rows, gap, three check boxes (and room)
    PegThing* rows_[kRows] = {};
    int rowCount_ = 0;
    MoxUiScreen* shownOn_ = nullptr;
};
