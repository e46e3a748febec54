// The logged-in user's expert options: up to three check boxes in a group,
// each a bit of the user's Settings word in the user database:
//
//   Expert Mode            bit 0   always
//   Reverse L-N Polarity   bit 1   when the polarity relay is fitted
//   Measure PE Option      bit 2   when the Schuko socket is fitted
//
// A box starts checked when its bit is set. Only a user with the expert
// right (Permissions bits 0 and 1 both set) may change them; anyone else
// sees the boxes disabled. Soft key 5 (save) shows while a box differs from
// the stored bit. The save keeps every bit of a row not shown, and every
// other bit of the word, and writes through MoxUserManager::updateUserSettings
// (which checks the right once more). Switching expert mode on asks first
// (931: it turns the advisory messages off); Enter writes, Esc stays without
// writing. A refused or failed write shows its reason (910 for a refusal,
// 333 "Database Operation Failure" otherwise) with the two tones of a
// refusal and stays, so the user may save again or leave; a write that
// succeeds goes back to the users page (EvMoxUiBack to the main menu).
//
// Leaving with changes (Esc, quick test, home, power) asks first (447);
// Enter leaves as the key asked, Esc stays. Up and Down move between the
// boxes. While the window is shown the screen keeps the soft-key panel.
#pragma once

#include <cstdint>

#include "storage/MoxUserManager.h"
#include "ui/screen/MoxUiWindow.h"

class MoxUiCheckBox;
class MoxUiScreen;
class PegGroup;

class VelmorUiExpertOptionsWindow : public MoxUiWindow {
public:
    enum Row { ExpertRow = 0, PolarityRow, PeRow, kRows };
    enum PopUpState { NoPopUp = 0, AbandonQuestion = 1, ErrorShown = 2, ExpertQuestion = 3 };
    static constexpr uint16_t kFirstBoxId = 20;
    // The expert right: both Permissions bits.
    static constexpr int32_t kExpertRight = 3;

    VelmorUiExpertOptionsWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiExpertOptionsWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    // What tests look at.
    const UserRecord& getUser() const { return user_; }
    const UserRecord& getEditedUser() const { return edited_; }
    bool isRowShown(int row) const { return row >= 0 && row < kRows && shown_[row]; }
    // The row's box (null when the row is not shown).
    MoxUiCheckBox* getBox(int row) const;
    bool mayChange() const { return mayChange_; }
    bool isChanged() const { return changed_; }
    int getPopUpState() const { return popUpState_; }
    bool isExpertNewlyOn() const { return expertNewlyOn_; }
    int getLastResult() const { return lastResult_; }
    bool isActive() const { return active_; }

private:
    // The Settings word the boxes ask for (rows not shown keep their bits).
    int32_t settingsFromBoxes() const;
    void boxChanged();
    void askBeforeLeaving(int key);
    void save();
    void write();
    void leave(const PegMessage& msg);
    void moveFocus(int step);

    UserRecord user_;
    UserRecord edited_;
    bool shown_[kRows] = {};
    MoxUiCheckBox* boxes_[kRows] = {};
    PegGroup* group_ = nullptr;
    bool mayChange_ = false;
    bool expertNewlyOn_ = false;
    int popUpState_ = NoPopUp;
    int pendingKey_ = 0;
    bool changed_ = false;
    int lastResult_ = 0;
    bool active_ = true;
    MoxUiScreen* shownOn_ = nullptr;
};
