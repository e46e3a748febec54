// Page 1 of the test-group editor, on the main menu's edit buffer
// (TestGroupEditBuffer): the group's name, description, supply voltage,
// class and the tests it contains. The tests' parameters are set, and the
// group saved, on page 2; page 1 itself writes the database only to delete
// a group.
//
// Modes (the buffer's mode): 1 add (the name is typed), 2 edit, 3 delete and
// 4 view (the name is chosen from the stored groups; in delete and view mode
// every other field is grey and cannot be changed). A user who is not a
// supervisor only ever views, whatever mode the page is opened in. With
// keep set (coming back from page 2) the buffer is shown as it is;
// otherwise the page resets it, and in the modes other than add loads the
// first stored group.
//
// Fields, by index (also the bit of the modified mask): 0 name, 1
// description, 2 supply, 3..7 the tests Visual, Earth Bond, Continuity,
// Insulation, Polarity, 8 class, 9..14 Flash, Leakage, Load, RCD, Touch
// Leak, Subs. Leak (the last two on a multi-leak model only). Column 1 holds
// name and description, column 2 supply and the first five tests, column 3
// class and the others; Up, Down, Left and Right move between them in add
// and edit mode.
//
// A ticked test is kept only when TestGroupRules lets the group hold it; a
// refused tick is taken back. A typed name is taken (upper case, 7-bit) when
// it is committed: with Enter, on leaving its field, or with soft key 5; a
// name that exists already is refused with "Test group already exists."
// Soft key 5 goes on to page 2 (EvMoxUiEditTestGroup) while the form allows
// it; in delete mode soft key 1 deletes the shown group (asked first,
// refused while an asset uses it, logged in both logs). Esc, home, quick
// test and power ask first while there are unsaved changes.
//
// Everything runs in the GUI task under the kit's lock; the buffer belongs
// to the main-menu controller, which does not touch it while a page is open.
#pragma once

#include <cstdint>
#include <vector>

#include "core/MoxString.h"
#include "screens/TestGroupEditBuffer.h"
#include "storage/MoxTestGroupTable.h"
#include "ui/screen/MoxUiWindow.h"

class PegThing;
class MoxUiCheckBox;
class VelmorUiComboBox;
class VelmorUiEditField;

class VelmorUiEditTestGroupWindow1 : public MoxUiWindow {
public:
    enum Field {
        FieldName = 0,
        FieldDescription,
        FieldSupply,
        FieldVisual,
        FieldEarthBond,
        FieldContinuity,
        FieldInsulation,
        FieldPolarity,
        FieldClass,
        FieldFlash,
        FieldLeakage,
        FieldLoad,
        FieldRcd,
        FieldTouchLeakage,
        FieldSubstituteLeakage,
        kFields
    };
    enum DialogState {
        DialogNone = 0,
        DialogDeleteConfirm = 1,
        DialogDatabaseFailure = 2,
        DialogDeleting = 3,
        DialogInUse = 4,
        DialogUnsaved = 5,
        DialogExists = 6,
    };
    static constexpr int kNameLength = 10;
    static constexpr int kDescriptionLength = 256;
    // Every field but the name marked modified (coming back from page 2).
    static constexpr uint32_t kAllModified = 0x1FFF;
    // The GUI timer that ends the timed notices (60 ticks of 50 ms).
    static constexpr uint16_t kTimerId = 1;
    static constexpr int kTimerTicks = 60;

    VelmorUiEditTestGroupWindow1(const PegRect& rect, uint16_t style, int* mode, TestGroupRecord* group, uint8_t* flags,
                                 TestSpecificationRecord* specifications, bool keep);
    ~VelmorUiEditTestGroupWindow1() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    // ---- read-outs (GUI task, or under the kit's lock) ----------------------
    int getMode() const { return mode_; }
    uint32_t getModifiedMask() const { return modified_; }
    int getDialogState() const { return dialog_; }
    int getGroupCount() const { return groupCount_; }
    // The stored group shown (index into the sorted list), -1 when none.
    int getLoadedGroup() const { return loaded_; }
    bool isActive() const { return active_; }
    // The field's widget (null when the model has no such field).
    PegThing* getField(int field) const;
    // The field's column (0..2 for columns 1..3) and row in it; false when none.
    bool fieldPlace(int field, int& column, int& row) const { return locate(field, column, row); }
    // The field that has the focus, -1 when none.
    int getFocusedField() const;
    // A test box's state, a combo box's selected item, a text field's text.
    bool isChecked(int field) const;
    int getSelectedItem(int field) const;
    MoxString getFieldText(int field) const;
    // The test a field stands for (0 for the other fields).
    static int testOf(int field);

private:
    struct Slot {
        int field = -1;
        PegThing* widget = nullptr;
    };

    // ---- building ---------------------------------------------------------------
    void readGroups();
    void buildFields();
    PegThing* makeLabel(int x, int y, int width, int16_t textId);
    VelmorUiComboBox* makeComboBox(const PegRect& rect, int field, bool enabled);
    void addComboItem(VelmorUiComboBox* box, const MoxString& text, int id);
    MoxUiCheckBox* makeCheckBox(int x, int y, int field, bool enabled);
    VelmorUiEditField* makeEditField(const PegRect& rect, int field, int maxLength, bool enabled);
    void greyOut(PegThing* widget);
    void place(int column, int field, PegThing* widget);

    // ---- the buffer on the form ------------------------------------------------------
    void loadGroup(int k, bool kept);
    void showBuffer(bool kept);
    void showEmpty();
    void setChecked(int field, bool on);

    // ---- changes -----------------------------------------------------------------------
    // 1 accepted and changed, 0 accepted without a change, -1 refused.
    int nameChanged(bool committed);
    int nameChosen(int item);
    int descriptionChanged(bool committed);
    int classChosen(int item);
    int supplyChosen(int item);
    int testTicked(int field, bool on);
    void fieldChanged(int field, int result);
    void textFieldCommitted(int field);
    bool commitTextFields();
    void barcode(const char* utf8);

    // ---- soft keys, keys, dialogs ----------------------------------------------------
    bool mayGoOn() const;
    bool hasUnsavedData() const;
    void updateSoftKey5(bool redraw);
    void goOn();
    void askDelete();
    void deleteGroup();
    void unsavedWarning(int key);
    void leave(OMEvent* event, bool toMainMenu);
    void timedNotice(int16_t textId, int state);
    void databaseFailure();
    void closeNotice();

    // ---- focus ----------------------------------------------------------------------------
    void focusField(int column, int row);
    bool locate(int field, int& column, int& row) const;
    void navigate(int key);
    const std::vector<int>& columnFields(int column) const;
    bool isTextField(int field) const;

    // The buffer (the main-menu controller's).
    TestGroupRecord* record_;
    uint8_t* selected_;
    TestSpecificationRecord* specifications_;
    bool keep_;

    int mode_;
    bool supervisor_ = false;
    TestGroupRules::ModelFacts model_;
    int volts_[2] = {};
    int voltCount_ = 0;

    std::vector<TestGroupRecord> groups_;
    int groupCount_ = 0;
    int loaded_ = -1;

    uint32_t modified_ = 0;
    int dialog_ = DialogNone;
    int savedKey_ = 0;
    bool active_ = true;
    bool firstFocus_ = true;
    // The shown group's tests could not be read.
    bool unreadable_ = false;
    // Page 2 shows this page's state: the soft key 5 rule held last time.
    bool goOnShown_ = false;

    PegThing* fields_[kFields] = {};
    std::vector<int> columns_[3];
    int column_ = 0;  // 0..2 = columns 1..3
    int row_ = 0;
};
