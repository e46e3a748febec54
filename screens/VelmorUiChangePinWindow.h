// The form on which the logged-in user changes their own PIN: the PIN typed
// twice (both fields read "****" while the user has a PIN; emptying both
// removes it). Soft key 5 saves once a PIN field changed. Only the PIN
// changes: the user's name, rights, settings and last log-in stay as they
// are. A save, or Esc with nothing changed, goes back to the users page.
#pragma once

#include <cstdint>

#include "screens/VelmorUiModifyUserBase.h"

class VelmorUiChangePinWindow : public VelmorUiModifyUserBase {
public:
    VelmorUiChangePinWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiChangePinWindow() override;

protected:
    int saveRecord(UserRecord& record, const MoxString& pin) override;
    void leave() override;
};
