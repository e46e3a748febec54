// The company details printed on labels: name, address, contact number and
// label text, the single Company row of the asset database.
//
// A supervisor edits them; anyone else sees them read-only (grey fields, no
// save key). Soft key 5 (save) shows while some text differs from what was
// read; saving writes the row (texts as values of the statement, each cut
// to its field's room) and goes back to the setup page. A save the database
// refuses is told (333, "Error") and the form stays with what was typed, so
// the save can be tried again or the form left.
//
// Esc, quick test, home and power leave; with unsaved changes they ask
// first (text 890), Enter then carries out the key, Esc stays. Up and Down
// move through the eight fields, wrapping. A row that cannot be read is told
// the same way; the form then shows nothing to save and can only be left.
#pragma once

#include <cstdint>

#include "storage/MoxCompanyTable.h"
#include "ui/screen/MoxUiWindow.h"

class MoxUiScreen;
class VelmorUiEditField;

class VelmorUiCompanyWindow : public MoxUiWindow {
public:
    // Pop-up states.
    enum { NoPopUp = 0, AbortQuestion = 1, DatabaseFailure = 2 };
    // Rows: Name, Address1..4, Postcode, ContactNo, LabelText.
    static constexpr int kRows = 8;
    // Room of each row's text (characters).
    static constexpr int kRoom[kRows] = {30, 100, 100, 100, 100, 100, 100, 30};

    VelmorUiCompanyWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiCompanyWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    bool isActive() const { return active_; }
    bool isEditable() const { return editable_; }
    bool isChanged() const { return changed_; }
    int getPopUpState() const { return popUpState_; }
    // The field of row 1..8 (null outside).
    VelmorUiEditField* getField(int row) const;
    // The row (1..8) whose field has the focus.
    int getFocusIndex() const { return focus_; }

private:
    void build();
    void read();
    void save();
    void textChanged();
    void updateSaveKey();
    void focusRow(int row);
    void leave(int key);
    void showPopUp(int16_t text, int16_t title, uint32_t mask, int colourType, int state);

    bool active_ = true;
    bool editable_ = false;
    bool readFailed_ = false;
    bool changed_ = false;
    bool firstFocus_ = true;
    int popUpState_ = NoPopUp;
    int pendingKey_ = 0;
    int focus_ = 1;
    CompanyRecord stored_;
    VelmorUiEditField* fields_[kRows] = {};
    MoxUiScreen* shownOn_ = nullptr;
};
