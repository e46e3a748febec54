// The user list: the supervisor's hub from which the soft keys open the add
// (2), edit (3) and delete (4) user forms, each for this window's
// controller (the larger family's main menu). Three lines say what the keys
// do; a line shows only while its key does something.
//
// Adding is offered while fewer than 100 users exist (soft key 2 shows the
// "unavailable" glyph otherwise and does nothing); deleting while more than
// one exists (the last user cannot go: soft key 4 has no label then). Both
// are decided afresh whenever the window is built. The list is for
// supervisors: for anyone else (say a supervisor who has just made
// themself a plain user) no soft key opens a form and no line shows.
//
// Esc sends EvMoxUiBack to the main menu (the home screen comes back on its
// users page) and home goes to the window manager, each once: the window is
// inactive from then on and ignores Esc, home and its soft keys until it is
// replaced (other keys go on to the window base).
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class PegTextBox;

class VelmorUiManageUserWindow : public MoxUiWindow {
public:
    static constexpr int kMaxUsers = 100;
    // The hint lines, top to bottom: add, edit, delete.
    enum Hint { AddHint = 0, EditHint, DeleteHint, kHints };

    VelmorUiManageUserWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiManageUserWindow() override;

    void keyHandler(const PegMessage& msg) override;

    bool isSupervisor() const { return supervisor_; }
    bool isAddAllowed() const { return addAllowed_; }
    bool isDeleteAllowed() const { return deleteAllowed_; }
    bool areKeysActive() const { return keysActive_; }
    // The hint line when it is shown, else null.
    PegTextBox* getHint(int index) const;

private:
    bool supervisor_ = false;
    bool addAllowed_ = false;
    bool deleteAllowed_ = false;
    bool keysActive_ = true;
    PegTextBox* hints_[kHints] = {};
};
