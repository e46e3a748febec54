// The current client's locations as a list, in name order (ASCII letters
// without regard to case), the current location preselected.
//
// Mode 0 (choose): soft key 5 makes the chosen location the current one and
// goes back to the controller (EvMoxUiBack). Modes 1 and 2: soft key 5 opens
// the location form for the chosen location, to edit or to delete it.
// Forced (mode 0 only), the list ignores Esc, quick test, home and power.
//
// A list with nothing to choose never traps the user: when the read failed
// (text 450) every mode leaves on Esc, forced or not; when the client has no
// location (text 662) a forced list goes on to the location form in add
// mode, forced, on Enter, and a free one leaves on Enter or Esc.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/screen/MoxUiWindow.h"

class PegTextBox;
class VelmorUiComboBox;

class VelmorUiSelectLocationWindow : public MoxUiWindow {
public:
    enum Mode { ChooseMode = 0, EditMode = 1, DeleteMode = 2 };
    // Why nothing can be chosen.
    enum Empty { HasLocations = 0, ReadFailed = 1, NoLocations = 2 };

    VelmorUiSelectLocationWindow(const PegRect& rect, uint16_t style, int mode, bool forced);
    ~VelmorUiSelectLocationWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    bool isBuilt() const { return built_; }
    bool isActive() const { return active_; }
    bool isForced() const { return forced_; }
    int getMode() const { return mode_; }
    int getEmpty() const { return empty_; }
    VelmorUiComboBox* getList() const { return list_; }
    // LocationIndex of list entry `entry` (0 outside the list).
    int32_t getEntryLocation(int entry) const;
    int getEntryCount() const { return static_cast<int>(indexes_.size()); }

private:
    // Leaves the list as Esc does in its mode.
    void leave();
    void choose();
    void keyWithoutList(int key, const PegMessage& msg);

    bool forced_;
    bool built_ = false;
    bool active_ = true;
    int mode_;
    int empty_ = HasLocations;
    bool failureOpen_ = false;
    bool firstFocus_ = true;
    std::vector<int32_t> indexes_;
    VelmorUiComboBox* list_ = nullptr;
    PegTextBox* help_ = nullptr;
};
