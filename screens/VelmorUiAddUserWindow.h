// The form that adds a user (a supervisor's task): Username, PIN typed twice,
// Licence Number, Expert Options, Supervisor and, with the polarity relay,
// Reverse L-N Polarity. Soft key 5 saves once the Username has at least 3
// characters; the new user gets the twin-socket setting on an instrument
// with twin sockets. A save, or Esc with nothing typed, goes back to the
// user list.
#pragma once

#include <cstdint>

#include "screens/VelmorUiModifyUserBase.h"

class VelmorUiAddUserWindow : public VelmorUiModifyUserBase {
public:
    VelmorUiAddUserWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiAddUserWindow() override;

protected:
    int saveRecord(UserRecord& record, const MoxString& pin) override;
};
