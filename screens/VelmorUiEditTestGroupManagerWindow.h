// The test-group editing menu: a supervisor adds, edits or deletes test
// groups from here. It shows a fixed help text; soft key 2 opens the editor
// to add a group (unless table TestGroup holds its 100 groups already: the
// key then shows the "not available" icon and does nothing), soft key 3 to
// edit one, soft key 4 to delete one, each as EvMoxUiTestGroupMain with the
// editor's mode to the main-menu controller. Esc goes back to the home
// screen's set-up page (EvMoxUiBack; the main menu comes back on its set-up
// page from the editor's states). Other keys go to the base window (home,
// quick test, power).
//
// Once it has sent an event it ignores further keys, so a second press
// sends nothing while the main menu replaces it.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class PegTextBox;

class VelmorUiEditTestGroupManagerWindow : public MoxUiWindow {
public:
    VelmorUiEditTestGroupManagerWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiEditTestGroupManagerWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    // The groups counted at construction (0 when the count failed).
    int getGroupCount() const { return groupCount_; }
    bool isAddAllowed() const { return addAllowed_; }
    bool isActive() const { return active_; }

private:
    void leave(OMEvent* event);

    int groupCount_ = 0;
    bool addAllowed_ = false;
    bool active_ = true;
    bool firstShow_ = true;
    PegTextBox* helpText_ = nullptr;
};
