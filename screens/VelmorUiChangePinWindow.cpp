#include "screens/VelmorUiChangePinWindow.h"

#include "core/MoxEvents.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {
constexpr int16_t kTab = txt::ChangePin;  // "Change PIN"
}  // namespace

VelmorUiChangePinWindow::VelmorUiChangePinWindow(const PegRect& rect, uint16_t style)
    : VelmorUiModifyUserBase(rect, style, ChangePinForm) {
    setTabTextId(kTab);
}

VelmorUiChangePinWindow::~VelmorUiChangePinWindow() = default;

int VelmorUiChangePinWindow::saveRecord(UserRecord& record, const MoxString& pin) {
    // The user as loaded, not the rows: a new PIN must not cost the user
    // their expert mode, twin-socket setting or last log-in.
    (void)record;
    UserRecord user = loaded_;
    return MoxUserManager::getInstance().changePin(user, pin, true);
}

void VelmorUiChangePinWindow::leave() {
    active_ = false;
    sendToMainMenu(new EvMoxUiBack());
}
