// The repair-code dialog of a test-group run, in two forms: "Visual Test
// Failure" (300 x 220) with eight check boxes for the failed inspection
// points, and "User Notes" (300 x 180, soft key 3 of the results window)
// without them. Both hold the notes (at most 255 characters) and a repair
// code (digits only, 0 to 65536; empty means none).
//
// TEST checks the repair code (a code out of range stays in the dialog, its
// field showing "0" with the two tones) and sends EvMoxUiVisualFail with the
// failure mask (box id n stands for bit n-1), the notes and the code's text;
// Esc sends 0 and two empty texts. Either way the dialog then closes itself,
// and it answers once.
//
// Focus: the first check box of the visual-failure form, the repair-code
// field of the notes form. The arrows move between the parts: Left and
// Right between the check-box columns (same row), Down from a column's last
// box to the notes, Up from the notes to the check boxes, Down from the
// notes to the repair code and Up from it back to the notes; Tab steps
// through them too. The arrows, quick-test, home and power keys go no
// further than the dialog: the run waits for its answer.
#pragma once

#include "core/MoxString.h"
#include "ui/screen/MoxUiDialogBox.h"

class MoxUiCheckBox;
class MoxUiEditBox;
class OMReactive;
class PegVertList;
class VelmorUiEditField;

class VelmorUiRepairCode : public MoxUiDialogBox {
public:
    static constexpr int kNotesLength = 255;
    static constexpr int kCodeLength = 10;
    static constexpr double kHighestCode = 65536.0;
    static constexpr uint16_t kCodeId = 9;
    static constexpr uint16_t kNotesId = 10;
    static constexpr uint16_t kLeftListId = 99;
    static constexpr uint16_t kRightListId = 100;
    static constexpr int kBoxes = 8;

    // notes and repairCode may be null (empty texts); notes longer than the
    // box takes are cut to it.
    VelmorUiRepairCode(const PegRect& rect, OMReactive* controller, bool withCheckBoxes, const PEGCHAR* notes,
                       const PEGCHAR* repairCode);
    ~VelmorUiRepairCode() override;

    void buildContent() override;
    int Message(const PegMessage& msg) override;
    int keyHandler(const PegMessage& msg) override;

    OMReactive* getController() const { return controller_; }
    bool hasCheckBoxes() const { return withCheckBoxes_; }
    int getFailureMask() const { return failureMask_; }
    // The check box with id 1..8 (null without check boxes).
    MoxUiCheckBox* getCheckBox(int id) const;
    MoxUiEditBox* getNotesBox() const { return notesBox_; }
    VelmorUiEditField* getCodeField() const { return codeField_; }

private:
    // A check box's report or a passed-on arrow from one of the widgets.
    void navigate(int sourceId, int key);
    void focusColumn(int column, int row);
    void focus(PegThing* what);
    // The repair-code field's verdict (an empty field passes).
    bool codeValid();
    // Sends the answer to the controller and closes the dialog.
    void answer(int failureMask, const MoxString& notes, const MoxString& repairCode);

    OMReactive* controller_;
    bool withCheckBoxes_;
    MoxString notes_;
    MoxString repairCode_;
    int failureMask_ = 0;
    int column_ = 0;  // the current check-box column: 0 left, 1 right
    bool answered_ = false;
    PegVertList* lists_[2] = {nullptr, nullptr};
    MoxUiCheckBox* boxes_[kBoxes + 1] = {};  // by id, 1..8
    MoxUiEditBox* notesBox_ = nullptr;
    VelmorUiEditField* codeField_ = nullptr;
};
