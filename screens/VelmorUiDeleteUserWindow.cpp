/*
 * Turns the shared user form into an ask-first deletion. Soft key 5 raises the question, Enter
 * deletes the user in loaded_, and the outcome is a refusal, the user list, or a logout when the
 * user deleted was the one logged in. popUpState_ decides what Enter and Esc mean. loginOwed_
 * carries the owed login to the destructor or the timer, whichever comes first.
 */
#include "screens/VelmorUiDeleteUserWindow.h"

#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {
constexpr int16_t kTab = txt::DeleteUser;  // "Delete User"
constexpr int16_t kDeleteQuestion = txt::YouAreAboutToDeleteThisUser;
constexpr int16_t kWarningTitle = txt::Warning;
// Must differ from timer numbers used by the base class, because Message takes this one before the
// base sees it.
constexpr uint16_t kLoginTimer = 2;
}  // namespace

VelmorUiDeleteUserWindow::VelmorUiDeleteUserWindow(const PegRect& rect, uint16_t style)
    : VelmorUiModifyUserBase(rect, style, DeleteForm) {
    setTabTextId(kTab);
}

VelmorUiDeleteUserWindow::~VelmorUiDeleteUserWindow() {
    KillTimer(kLoginTimer);
    // Taken off the screen: the main menu has put up its home screen, and
    // only now may the login go over it (the other way round, the home
    // screen would hide the login with nobody logged in).
    if (loginOwed_) askForLogin();
}

int VelmorUiDeleteUserWindow::saveRecord(UserRecord& record, const MoxString& pin) {
    (void)record;
    (void)pin;
    return 0;
}

void VelmorUiDeleteUserWindow::askForLogin() {
    // Cleared before sending, so the timer and the destructor cannot both ask for the login.
    loginOwed_ = false;
    MoxControllerRegistry::send(MoxControllerId::VelmorStartup, new EvMoxUiDrawLogin());
}

int VelmorUiDeleteUserWindow::Message(const PegMessage& msg) {
    if (msg.wType == PM_TIMER && msg.iData == kLoginTimer) {
        // The main menu left this form on the screen: the login all the same.
        KillTimer(kLoginTimer);
        if (loginOwed_) askForLogin();
        return 0;
    }
    return VelmorUiModifyUserBase::Message(msg);
}

void VelmorUiDeleteUserWindow::deleteShownUser() {
    MoxUserManager& users = MoxUserManager::getInstance();
    UserRecord me;
    // Read before the deletion, while the current user's record still exists to be compared with
    // the deleted one.
    const bool knowMe = users.getCurrentUser(me) == 0;
    const int error = users.deleteUser(loaded_.UserIdx);
    popUpState_ = NoPopUp;
    if (MoxUiScreen* screen = getScreen()) screen->closePopUp();
    if (error != 0) {
        refuse(error);
        return;
    }
    if (knowMe && me.UserIdx == loaded_.UserIdx) {
        // Nobody is logged in now: the home screen, then the login.
        active_ = false;
        loginOwed_ = true;
        sendToMainMenu(new EvMoxUiBack());
        // 40 ticks of 50 ms give the main menu two seconds; if the form is destroyed sooner, the
        // destructor stops the timer and asks.
        SetTimer(kLoginTimer, kLoginWaitTicks, 0);
        return;
    }
    showUserList();
}

void VelmorUiDeleteUserWindow::keyHandler(const PegMessage& msg) {
    const int key = msg.iData;
    if (!active_) {
        if (key == MoxUiKeys::Power) MoxUiWindow::keyHandler(msg);
        return;
    }
    switch (key) {
        case MoxUiKeys::SoftKey5:
            // The mask 0 names no closing key, so the Enter and Esc branches take this pop-up down
            // themselves.
            if (popUpState_ == NoPopUp) openPopUp(kDeleteQuestion, kWarningTitle, 0, DeleteQuestion);
            return;
        case MoxUiKeys::Enter:
            if (popUpState_ == DeleteQuestion) {
                deleteShownUser();
                return;
            }
            // Under another pop-up, Enter just acknowledges it and forgets the error; nothing is
            // deleted.
            if (popUpState_ != NoPopUp) {
                popUpState_ = NoPopUp;
                lastError_ = 0;
                return;
            }
            MoxUiWindow::keyHandler(msg);
            return;
        case MoxUiKeys::Esc:
            if (popUpState_ == DeleteQuestion) {
                popUpState_ = NoPopUp;
                if (MoxUiScreen* screen = getScreen()) screen->closePopUp();
                return;
            }
            if (popUpState_ != NoPopUp) {
                popUpState_ = NoPopUp;
                lastError_ = 0;
                return;
            }
            showUserList();
            return;
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
            if (popUpState_ != NoPopUp) return;
            MoxUiWindow::keyHandler(msg);
            return;
        default:
            MoxUiWindow::keyHandler(msg);
            return;
    }
}
