#include "screens/VelmorUiEditUserWindow.h"

#include "ui/texts/MoxUiTextIds.h"

namespace {
constexpr int16_t kTab = txt::EditUser;  // "Edit User"
constexpr int32_t kExpertRight = 1;
constexpr int32_t kExpertMode = 1;
constexpr int32_t kReversedPolarity = 2;
constexpr int32_t kTwinSocketSetting = 4;
// The bits the rows map: Permissions 0-1, Settings 0-2.
constexpr int32_t kMappedPermissions = 3;
constexpr int32_t kMappedSettings = 7;
}  // namespace

VelmorUiEditUserWindow::VelmorUiEditUserWindow(const PegRect& rect, uint16_t style)
    : VelmorUiModifyUserBase(rect, style, EditForm) {
    setTabTextId(kTab);
}

VelmorUiEditUserWindow::~VelmorUiEditUserWindow() = default;

int VelmorUiEditUserWindow::saveRecord(UserRecord& record, const MoxString& pin) {
    MoxUserManager& users = MoxUserManager::getInstance();
    // The user manager writes every column: those the rows do not show go
    // back as stored now (the loaded record when the row cannot be read; the
    // user manager then answers for the missing user).
    UserRecord stored;
    if (users.readUser(loaded_.UserIdx, stored) != 0) stored = loaded_;
    record.DateTime = stored.DateTime;
    record.MiscA = stored.MiscA;
    record.MiscB = stored.MiscB;
    record.Permissions |= stored.Permissions & ~kMappedPermissions;
    record.Settings |= stored.Settings & ~kMappedSettings;
    if (!hasPolarityRow()) record.Settings |= stored.Settings & kReversedPolarity;
    // Expert mode stays on while the user keeps the right to it.
    if ((loaded_.Permissions & kExpertRight) != 0 && (record.Permissions & kExpertRight) != 0 &&
        (loaded_.Settings & kExpertMode) != 0)
        record.Settings |= kExpertMode;
    if ((loaded_.Settings & kTwinSocketSetting) != 0) record.Settings |= kTwinSocketSetting;

    bool pinChanged = false;
    if (pin == MoxString(kPinPlaceholder)) {
        record.PinHash = loaded_.PinHash;
    } else {
        // An emptied field removes the PIN the user had.
        pinChanged = loaded_.PinHash.length() != 0 || pin.length() != 0;
        if (!pinChanged) record.PinHash = loaded_.PinHash;
    }
    return users.changeUserBySupervisor(record, pin, pinChanged);
}
