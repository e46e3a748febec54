// The smaller family's earth-bond and continuity menu: "200mA Continuity"
// (option 3, current code 3), "10Amp Earth Bond" (option 2, code 1),
// "25Amp Earth Bond" (option 1, code 2). Choosing an entry (Enter on it, or
// TEST on the highlighted one) sends EvTestContinue to the smaller family's
// main menu and EvRpeStart (current code) to the window's controller, once:
// after that every key is dropped. Esc leaves with EvMoxUiBack to the main
// menu; home goes on to the window manager; 'z' does nothing here.
#pragma once

#include <cstdint>

#include "ui/tesska/TesskaUiQTOptionsWindow.h"

class TesskaUiRpeMenuWindow : public TesskaUiQTOptionsWindow {
public:
    TesskaUiRpeMenuWindow(const PegRect& rect, uint16_t style);
    ~TesskaUiRpeMenuWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;
    // Starts option 1..3 (nothing for another id, without a controller, or
    // after a start).
    void selectOption(int option) override;
    bool getKeysEnabled() const { return keys_ != 0; }

private:
    uint8_t keys_ = 1;
};
