/*
 * Runs the shared user form in its add mode and supplies its save step, which hands the finished
 * record and PIN to the user manager.
 */
#include "screens/VelmorUiAddUserWindow.h"

#include "core/MoxIdentification.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {
constexpr int16_t kTab = txt::AddUser;  // "Add User"
constexpr int32_t kTwinSocketSetting = 4;
}  // namespace

VelmorUiAddUserWindow::VelmorUiAddUserWindow(const PegRect& rect, uint16_t style)
    : VelmorUiModifyUserBase(rect, style, AddForm) {
    setTabTextId(kTab);
}

VelmorUiAddUserWindow::~VelmorUiAddUserWindow() = default;

int VelmorUiAddUserWindow::saveRecord(UserRecord& record, const MoxString& pin) {
    // Only this bit is added; the settings already in the record stay.
    if (MoxIdentification::getInstance().getTwinSocket() != 0) record.Settings |= kTwinSocketSetting;
    return MoxUserManager::getInstance().addUser(record, pin);
}
