// The form that adds a client: its name (required, unique as typed) and
// address, and whether its labels print the test and retest dates.
//
// Saving inserts the client, makes it the current client and opens the
// location form in add mode, forced, for the client's first location (the
// form's own controller is that window's controller). A forced form (the
// main menu opens it so after the last client was deleted) cannot be left
// without saving: Esc, quick test, home and power are ignored.
//
// The name is checked while it is typed (not empty) and when its edit ends
// (Enter) and again at every save (no other client has exactly this name):
// a taken name is emptied and "Client already exists." shows for three
// seconds with the refused-save tones. Leaving with an accepted name asks
// first (text 542); Enter on the question carries out the key that raised it.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/screen/MoxUiWindow.h"

class MoxUiCheckBox;
class MoxUiScreen;
class VelmorUiEditField;

class VelmorUiClientAddWindow : public MoxUiWindow {
public:
    // Pop-up states.
    enum { NoPopUp = 0, AbortQuestion = 1, DatabaseFailure = 2, NameExists = 3 };
    // Text rows: name, Address1 to Address4, Postcode.
    static constexpr int kTextRows = 6;

    VelmorUiClientAddWindow(const PegRect& rect, uint16_t style, int zero, bool forced);
    ~VelmorUiClientAddWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    bool isActive() const { return active_; }
    bool isForced() const { return forced_; }
    bool isNameAccepted() const { return nameAccepted_; }
    int getPopUpState() const { return popUpState_; }
    // Row 0 the name, 1..4 Address1..4, 5 Postcode.
    VelmorUiEditField* getField(int row) const;
    // 0 PrintDate, 1 PrintNextDate.
    MoxUiCheckBox* getCheckBox(int which) const;

private:
    // Checks the name: final (the edit ended, or a save) or while typing.
    // True when it is accepted.
    bool checkName(bool final);
    void withdrawName();
    void save();
    // Carries out a leave key (Esc, quick test, home, power).
    void leave(int key);
    void showPopUp(int16_t text, int16_t title, uint32_t mask, int colourType, int state);
    void moveFocus(int step);

    bool active_ = true;
    bool forced_;
    bool nameAccepted_ = false;
    int popUpState_ = NoPopUp;
    int popUpKey_ = 0;
    bool firstFocus_ = true;
    VelmorUiEditField* fields_[kTextRows] = {};
    MoxUiCheckBox* checks_[2] = {};
    std::vector<PegThing*> order_;
    MoxUiScreen* shownOn_ = nullptr;
};
