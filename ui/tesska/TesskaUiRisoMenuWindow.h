// The smaller family's insulation-test menu: appliance class and test
// voltage (250 V or 500 V), and on an instrument with a 110 V test socket
// the appliance's supply. Choosing an entry (Enter on it, or TEST on the
// highlighted one) sends EvTestContinue to the smaller family's main menu
// and EvRisoStart (this window, voltage code, class, supply code) to the
// window's controller, once: after that every key is dropped. Esc leaves
// with EvMoxUiBack to the main menu; home goes on to the window manager;
// 'c' (the insulation hot key) does nothing here.
//
// Entries "Class II 250V", "Class I 250V", "Class II 500V", "Class I 500V":
//   supply below 180 V   options 12, 11, 6, 5 (120 V)
//   110 V socket         each opens "110V Appliance" / "230V Appliance": 10 / 9, 8 / 7, 4 / 3, 2 / 1
//   otherwise            options 9, 7, 3, 1 (230 V)
#pragma once

#include <cstdint>

#include "ui/tesska/TesskaUiQTOptionsWindow.h"

class TesskaUiRisoMenuWindow : public TesskaUiQTOptionsWindow {
public:
    TesskaUiRisoMenuWindow(const PegRect& rect, uint16_t style);
    ~TesskaUiRisoMenuWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;
    // Starts option 1..12 (nothing for another id, without a controller, or
    // after a start).
    void selectOption(int option) override;
    bool getKeysEnabled() const { return keys_ != 0; }

private:
    uint8_t keys_ = 1;
};
