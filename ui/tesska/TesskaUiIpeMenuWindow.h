// The smaller family's leakage menu: substitute leakage, touch current and
// differential leakage, with the appliance class and supply entries that
// the instrument's identity and the live test sockets of the present supply
// allow (built anew each time the window is made). Choosing an entry (Enter
// on it, or TEST on the highlighted one) sends EvTestContinue to the
// smaller family's main menu and EvIpeStart (this window, supply code,
// class, method) to the window's controller, once: after that every key is
// dropped. Esc leaves with EvMoxUiBack to the main menu; home goes on to
// the window manager; 'b' (the leakage hot key) does nothing here.
//
//   option  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15
//   supply  1  2  3  1  2  3  1  2  3  1  2  3  1  2  3   (1 230 V, 2 120 V, 3 110 V)
//   class   1  1  1  2  2  2  2  2  2  1  1  1  2  2  2
//   method  1  1  1  1  1  1  2  2  2  3  3  3  3  3  3   (differential, touch, substitute)
#pragma once

#include <cstdint>

#include "ui/tesska/TesskaUiQTOptionsWindow.h"

class TesskaUiIpeMenuWindow : public TesskaUiQTOptionsWindow {
public:
    TesskaUiIpeMenuWindow(const PegRect& rect, uint16_t style);
    ~TesskaUiIpeMenuWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;
    // Starts option 1..15 (nothing for another id, without a controller, or
    // after a start).
    void selectOption(int option) override;
    bool getKeysEnabled() const { return keys_ != 0; }

private:
    void buildMenu(bool germanOrDutch);
    void layOut(bool germanOrDutch);

    uint8_t keys_ = 1;
};
