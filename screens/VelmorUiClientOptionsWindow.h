// The client page of the set-up area: three lines on what the soft keys do
// with clients, and the soft keys that open the add (2), edit (3) and delete
// (4) forms, each with the larger family's main menu as its controller.
//
// Adding is offered only while fewer than 100 clients exist (a failed count
// allows it); deleting only to a supervisor (a failed read of the user hides
// it). Both are decided afresh whenever the page is built.
//
// Esc sends EvMoxUiBack to the main menu and home goes to the window
// manager, each once: the page is inactive from then on and ignores both
// (and soft keys 2 to 4) until the window manager replaces it.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class OMReactive;
class PegTextBox;

class VelmorUiClientOptionsWindow : public MoxUiWindow {
public:
    static constexpr int kMaxClients = 100;
    // The help texts: add, edit, delete.
    static constexpr int kHelpBoxes = 3;

    VelmorUiClientOptionsWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiClientOptionsWindow() override;

    void keyHandler(const PegMessage& msg) override;

    bool isSupervisor() const { return supervisor_; }
    bool isAddAllowed() const { return addAllowed_; }
    bool isActive() const { return active_; }
    // The help box 0..2 when it is shown, else null.
    PegTextBox* getHelpBox(int index) const;

private:
    static OMReactive* mainMenu();

    bool supervisor_ = false;
    bool active_ = true;
    bool addAllowed_ = true;
    PegTextBox* help_[kHelpBoxes] = {};
};
