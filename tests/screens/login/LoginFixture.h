// The login and the login recovery on the larger family's start-up: the
// real start-up controller shows them (users added to the user database
// first), keys are tapped on the board's keypad, and what the windows show
// is read back: the user in the combo box, the PIN row, the error line.
#pragma once

#include <string>

#include "platform/gui/PegComboBox.h"
#include "platform/gui/PegEditField.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegTextBox.h"
#include "screens/VelmorUiLoginRecovery.h"
#include "screens/VelmorUiLoginWindow.h"
#include "tests/control/ControllerRunChecks.h"
#include "tests/flows/velmorstart/VelmorStartFixture.h"
#include "ui/screen/MoxUiNotebook.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/widgets/VelmorUiComboBox.h"

namespace logintest {

using controltest::utf8;
using velmorstart::text;
using velmorstart::VSC;
using Login = VelmorUiLoginWindow;

class LoginTest : public velmorstart::VelmorStartTest {
protected:
    Login* login() {
        PegLockGuard lock;
        return dynamic_cast<Login*>(currentWindow());
    }
    // Start-up as far as the login window.
    void toLogin() {
        begin(VSC::Login);
        ASSERT_NE(login(), nullptr);
        runFor(50);
    }
    // The user the combo box shows ("" when none).
    std::string shownUser() {
        PegLockGuard lock;
        Login* w = login();
        PegThing* item = w != nullptr && w->getUserBox() != nullptr ? w->getUserBox()->GetSelected() : nullptr;
        return item != nullptr ? utf8(item->GetText()) : std::string();
    }
    std::string errorLine() {
        PegLockGuard lock;
        Login* w = login();
        if (w == nullptr || !w->isErrorLineShown()) return "";
        return utf8(w->getPrompt(Login::ErrorPrompt)->GetText());
    }
    std::string pinText() {
        PegLockGuard lock;
        Login* w = login();
        PegEditField* f = w != nullptr ? w->getPinField() : nullptr;
        return f != nullptr ? utf8(f->GetText()) : std::string("<no PIN row>");
    }
    bool pinRowShown() {
        PegLockGuard lock;
        Login* w = login();
        return w != nullptr && w->isPinRowShown();
    }
    bool pinHasFocus() {
        PegLockGuard lock;
        Login* w = login();
        return w != nullptr && w->pinFieldHasFocus() && w->getPinField() != nullptr && w->getPinField()->HasFocus();
    }
    bool boxHasFocus() {
        PegLockGuard lock;
        Login* w = login();
        return w != nullptr && w->getUserBox() != nullptr && w->getUserBox()->HasFocus();
    }
    // Chooses a user in the combo box as a user does: Up to the box, Enter
    // opens the list, Down to the name, Enter.
    void choose(const std::string& name) {
        if (pinHasFocus()) tap("up");
        ASSERT_TRUE(boxHasFocus());
        tap("enter");
        for (const char* key : {"down", "up"})
            for (int i = 0; i < 10 && shownUser() != name; ++i) tap(key);
        ASSERT_EQ(shownUser(), name);
        tap("enter");
    }
    void typePin(const std::string& digits) {
        for (char c : digits) tap(std::string(1, c));
    }
    std::string popUpText() {
        PegLockGuard lock;
        MoxUiPopUp* p = screen->getPopUp();
        return p != nullptr ? utf8(p->GetMessage()) : std::string();
    }
    static std::string uiText(int id) { return utf8(lookupUiText(id)); }
    std::string tab() {
        PegLockGuard lock;
        return screen->getNotebook() != nullptr ? utf8(screen->getNotebook()->GetTabText(0)) : std::string();
    }
};

}  // namespace logintest
