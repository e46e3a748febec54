// The form that edits a user (a supervisor's task): the user combo box on
// top chooses the user (the user logged in last comes first), the rows below
// show and change that user. Soft key 5 saves once something changed and the
// Username has at least 3 characters; a save, or Esc with nothing changed,
// goes back to the user list.
//
// What the rows do not show stays as stored: the time of the last log-in,
// the two spare texts, the setting bits and rights the rows do not map, the
// twin-socket setting, and expert mode while the expert right stays. The PIN
// stays while both PIN fields read "****"; emptying both removes it.
#pragma once

#include <cstdint>

#include "screens/VelmorUiModifyUserBase.h"

class VelmorUiEditUserWindow : public VelmorUiModifyUserBase {
public:
    VelmorUiEditUserWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiEditUserWindow() override;

protected:
    int saveRecord(UserRecord& record, const MoxString& pin) override;
};
