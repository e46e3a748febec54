// The smaller family's flash-test menu: the test voltage (1500 V or
// 3000 V) and, on an instrument with a 110 V test socket, the appliance's
// supply. Choosing an entry (Enter on it, or TEST on the highlighted one)
// sends EvTestContinue to the smaller family's main menu and EvFlashStart
// (this window, test class, supply code) to the window's controller, once:
// after that every key is dropped. Esc leaves with EvMoxUiBack to the main
// menu; home goes on to the window manager; '.' (the flash hot key) does
// nothing here.
//
//   supply below 180 V   "Flash 3000 Vac" (5: class 2, 120 V), "Flash 1500 Vac" (2: class 1, 120 V)
//   110 V socket         each voltage opens "110V Appliance" / "230V Appliance":
//                        3000 V 6 / 4, 1500 V 3 / 1
//   otherwise            "Flash 3000 Vac" (4: class 2, 230 V), "Flash 1500 Vac" (1: class 1, 230 V)
#pragma once

#include <cstdint>

#include "ui/tesska/TesskaUiQTOptionsWindow.h"

class TesskaUiFlashMenuWindow : public TesskaUiQTOptionsWindow {
public:
    TesskaUiFlashMenuWindow(const PegRect& rect, uint16_t style);
    ~TesskaUiFlashMenuWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;
    // Starts option 1..6 (nothing for another id, without a controller, or
    // after a start).
    void selectOption(int option) override;
    bool getKeysEnabled() const { return keys_ != 0; }

private:
    uint8_t keys_ = 1;
};
