// The login of the larger family: choose a user, type the PIN, soft key 5
// logs in. The only way on from here is a log-in that succeeds: Esc (but
// see below), the home, quick-test and TEST keys do nothing.
//
// From the top: the note that expert mode is on for the user shown (only
// then), "Username" and the user combo box, the PIN row ("PIN" and a field
// of four digits, shown as '*') only while the user shown has a PIN, and
// the error line of the last failed log-in. The combo box lists every user
// and starts on the user logged in last (else the first). Choosing another
// user hides the error line and brings the PIN row (with an empty field
// that has the focus) when that user has a PIN; Up and Down move the focus
// between the combo box and the PIN field.
//
// The log-in is MoxUserManager's: it answers EvMoxUiLoginOk to the start-up
// controller, once. A refused log-in shows its error's text, empties the PIN
// field and sounds the two tones of a refusal; the user may try again. While
// the user shown has to wait after wrong PINs (the wrong PIN that set the
// wait, a log-in refused during it, or chosen in the combo box meanwhile),
// the error line also says "Please Wait..." with the seconds left, counted
// down each second, and the wait's line goes when it has run out.
//
// With nobody to choose (no user could be listed: the user database cannot
// be read) Esc sends EvMoxUiBack to the controller, which offers the login
// recovery again, so that the window is never a dead end.
#pragma once

#include <cstdint>

#include "storage/MoxUserManager.h"
#include "ui/screen/MoxUiWindow.h"

class PegEditField;
class PegTextBox;
class VelmorUiComboBox;

class VelmorUiLoginWindow : public MoxUiWindow {
public:
    enum Prompt { UsernamePrompt = 0, PinPrompt, ExpertPrompt, ErrorPrompt, kPrompts };
    static constexpr uint16_t kUserBoxId = 1;
    static constexpr uint16_t kPinFieldId = 2;
    static constexpr int kPinLength = 4;
    // The countdown of a wait after wrong PINs: a kit timer, once a second.
    static constexpr uint16_t kWaitTimerId = 0x4C57;
    static constexpr int kWaitTimerTicks = 20;

    VelmorUiLoginWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiLoginWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    // What tests look at: the user shown, the widgets (null while hidden)
    // and the rows' flags.
    const UserRecord& getUser() const { return user_; }
    VelmorUiComboBox* getUserBox() const { return userBox_; }
    PegEditField* getPinField() const;
    PegTextBox* getPrompt(int index) const;
    bool isPinRowShown() const { return pinRowShown_; }
    bool isExpertNoteShown() const { return expertShown_; }
    bool isErrorLineShown() const { return errorShown_; }
    bool pinFieldHasFocus() const { return pinFocus_; }
    // The error line's text as shown (empty while it is hidden).
    MoxString errorLineText() const;

private:
    // Builds prompt `index` (not added): a text box in `rect` (relative to
    // the window's client area), text colour, UI text, font, centred or left.
    PegTextBox* makePrompt(int index, const PegRect& rect, PegColorValue colour, int textId, int font, bool centred);
    PegRect place(int left, int top, int right, int bottom) const;
    void fillUsers();
    void userChosen(int userIdx);
    void showPinRow();
    void hidePinRow();
    void showExpertNote();
    void hideExpertNote();
    // The error line: the refusal's text (-1: none) and, while the user shown
    // has to wait, the wait left; hidden when that leaves nothing to say.
    void showErrorLine(int textId);
    void hideErrorLine();
    void refreshWaitLine();
    void focusPinField(bool pin);
    void logIn();
    // Takes `thing` out of the window and deletes it (later when a handler
    // of its own may still run).
    void drop(PegThing* thing);

    UserRecord user_;
    PegTextBox* prompts_[kPrompts] = {};
    VelmorUiComboBox* userBox_ = nullptr;
    PegEditField* pinField_ = nullptr;
    bool errorShown_ = false;
    bool expertShown_ = false;
    bool pinRowShown_ = false;
    bool pinFocus_ = false;
    bool active_ = true;
    int errorTextId_ = -1;  // the refusal's text on the error line
    int listed_ = 0;        // users in the combo box
};
