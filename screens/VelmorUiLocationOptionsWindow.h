// The location page of the set-up area: explains the three location actions
// and opens, from soft keys 2 to 4, the location form in add mode, or the
// current client's location list for editing or for deleting.
//
// Adding is offered while the current client has fewer than 2000 locations
// and the instrument fewer than 25000 in all; deleting only to a supervisor.
// Each build counts one use ("LocationOptions"). Esc goes back to the main
// menu with EvMoxUiBack.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class PegTextBox;

class VelmorUiLocationOptionsWindow : public MoxUiWindow {
public:
    static constexpr int kMaxClientLocations = 2000;
    static constexpr unsigned kMaxAllLocations = 25000;

    VelmorUiLocationOptionsWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiLocationOptionsWindow() override;

    void keyHandler(const PegMessage& msg) override;

    bool isActive() const { return active_; }
    bool isSupervisor() const { return supervisor_; }
    bool isAddAllowed() const { return addAllowed_; }

private:
    bool active_ = true;
    bool supervisor_ = false;
    bool addAllowed_ = true;
    PegTextBox* help_[3] = {};
};
