// The smaller family's setup menu (page 1 of its home screen): the
// language, the lead null, the quick-test options and, in a submenu, the
// settings of the RCD, IEC lead, class II and class I test groups.
//
// The language window goes to the family's main menu; the other choices
// first tell the main menu (EvMoxUiSetupMenuOption) and then open their
// window: the lead null with the null controller, the others without a
// controller (Esc there is the window manager's). Both controllers are
// found in MoxControllerRegistry.
#pragma once

#include <cstdint>

#include "ui/windows/MoxUiMenuWindow.h"

class TesskaUiSetupMenuWindow : public MoxUiMenuWindow {
public:
    // Option ids of the menu's buttons.
    enum Option {
        OptionLanguage = 3,
        OptionQuickTest = 4,
        OptionClassI = 5,
        OptionClassII = 6,
        OptionIec = 7,
        OptionLeadNull = 8,
        OptionRcd = 9,
    };

    TesskaUiSetupMenuWindow(const PegRect& rect, uint16_t style);
    ~TesskaUiSetupMenuWindow() override;

    // The menu's click signals open the chosen window; the rest to the window base.
    int Message(const PegMessage& msg) override;

private:
    // True when `option` is one of the menu's.
    bool selectOption(int option);
};
