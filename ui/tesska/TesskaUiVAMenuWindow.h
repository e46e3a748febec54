// The load-test menu (both families). What it offers depends on the live
// test sockets of the present supply:
//   230 V and 110 V   a menu "230V Appliance" (1), "110V Appliance" (2)
//                     under the heading "Select test voltage ..."
//   exactly one       no menu: a warning, and that socket is the default
//                     option (230 V 1, 110 V 2, 120 V 3)
//   none, or the supply could not be read
//                     "Incompatible supply voltage, test disabled." and
//                     no test can start
// Enter or TEST starts the highlighted entry's option (with a menu) or the
// default option: EvTestContinue to the smaller family's main menu and
// EvVAStart (this window, supply code: 1 230 V, 3 110 V, 2 120 V) to the
// window's controller, once: after that every key is dropped. Home goes on
// to the window manager, Esc too (the window manager's back); Tab, 'm' and
// the arrows that reach the window do nothing.
#pragma once

#include <cstdint>

#include "ui/tesska/TesskaUiQTOptionsWindow.h"

class TesskaUiVAMenuWindow : public TesskaUiQTOptionsWindow {
public:
    TesskaUiVAMenuWindow(const PegRect& rect, uint16_t style);
    ~TesskaUiVAMenuWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;
    // Starts option 1..3 (nothing for another id, without a controller, or
    // after a start).
    void selectOption(int option);
    bool getKeysEnabled() const { return keys_ != 0; }
    // The option Enter and TEST start without a menu (0: none).
    uint16_t getDefaultOption() const { return defaultOption_; }

private:
    uint8_t keys_ = 1;
    uint16_t defaultOption_ = 0;
};
