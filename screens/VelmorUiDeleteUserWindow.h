// The form that deletes a user (a supervisor's task): the user combo box on
// top chooses the user, the rows below show that user read-only. Soft key 5
// asks first ("You are about to delete this user..."); Enter deletes, Esc
// keeps the user. After a deletion the user list comes back; a supervisor
// who deleted themself is logged out: the home screen, then the login.
#pragma once

#include <cstdint>

#include "screens/VelmorUiModifyUserBase.h"

class VelmorUiDeleteUserWindow : public VelmorUiModifyUserBase {
public:
    // How long the form waits for the main menu to take it off the screen
    // after its user deleted themself, before it asks for the login anyway
    // (ticks of 50 ms).
    static constexpr int kLoginWaitTicks = 40;

    VelmorUiDeleteUserWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiDeleteUserWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    // The login is still to be asked for (the user deleted themself).
    bool isLoginOwed() const { return loginOwed_; }

protected:
    int saveRecord(UserRecord& record, const MoxString& pin) override;

private:
    void deleteShownUser();
    void askForLogin();

    bool loginOwed_ = false;
};
