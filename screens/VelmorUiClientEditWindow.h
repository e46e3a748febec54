// The form that edits a client: a list of the clients (by name, without
// regard to case) and, for the chosen one, its name, address and print
// flags as editable fields.
//
// Soft key 5 saves while the fields differ from what is stored and the name
// is not empty. A name that another client has exactly is put back to the
// stored name and "Client already exists." shows for three seconds with the
// refused-save tones (when the name's edit ends, and again at the save). A
// failed update shows the database failure and keeps the form. Leaving with
// changes asks first (text 542); Enter on the question carries out the key.
#pragma once

#include <cstdint>
#include <vector>

#include "screens/VelmorUiClientFormSupport.h"
#include "ui/screen/MoxUiWindow.h"

class MoxUiCheckBox;
class MoxUiScreen;
class VelmorUiComboBox;
class VelmorUiEditField;

class VelmorUiClientEditWindow : public MoxUiWindow {
public:
    static constexpr int kTextRows = 6;

    VelmorUiClientEditWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiClientEditWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    bool isActive() const { return active_; }
    bool isChanged() const { return changed_; }
    // List place of the chosen client (0 the first), -1 while none is chosen.
    int getSelected() const { return selected_; }
    bool isQuestionOpen() const { return questionOpen_; }
    bool isTimedPopUpOpen() const { return timedOpen_; }
    int getClientCount() const { return static_cast<int>(clients_.size()); }
    VelmorUiComboBox* getClientList() const { return list_; }
    // Row 0 the name, 1..4 Address1..4, 5 Postcode.
    VelmorUiEditField* getField(int row) const;
    MoxUiCheckBox* getCheckBox(int which) const;

private:
    void showClient(int entry);
    void updateChanged();
    // True when no other client has exactly the typed name; otherwise the
    // stored name is put back and the user is told.
    bool checkName();
    void save();
    void leave(int key);
    void moveFocus(int step);
    void focus(PegThing* thing);

    bool active_ = true;
    bool changed_ = false;
    int selected_ = -1;
    bool questionOpen_ = false;
    bool timedOpen_ = false;
    bool failureOpen_ = false;
    int popUpKey_ = 0;
    bool firstFocus_ = true;
    std::vector<velmorclients::ClientRow> clients_;
    VelmorUiComboBox* list_ = nullptr;
    VelmorUiEditField* fields_[kTextRows] = {};
    MoxUiCheckBox* checks_[2] = {};
    std::vector<PegThing*> order_;
    MoxUiScreen* shownOn_ = nullptr;
};
