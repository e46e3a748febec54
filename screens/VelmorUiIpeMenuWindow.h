// The larger family's leakage menu: substitute leakage, touch current and
// differential leakage, with the appliance class and supply entries that
// the instrument's identity and the live test sockets of the present supply
// allow (read each time the window is built). Substitute leakage needs no
// live socket and is always offered; touch current and differential leakage
// only where a socket can be made live, so with none (or a supply that
// cannot be read) the menu offers substitute leakage alone.
//
// An entry sends EvIpeStart (0, supply code, class, method) to the leakage
// controller, once (VelmorUiSingleTestMenu):
//
//   entry   1  2  3  4  5  6  7  8  9 10 11 12 13 14 15
//   supply  1  2  3  1  2  3  1  2  3  1  2  3  1  2  3   (1 230 V, 2 below 180 V, 3 110 V)
//   class   1  1  1  2  2  2  2  2  2  1  1  1  2  2  2
//   method  1  1  1  1  1  1  2  2  2  3  3  3  3  3  3   (differential, touch, substitute)
#pragma once

#include <cstdint>

#include "screens/VelmorUiSingleTestMenu.h"
#include "ui/tesska/SingleTestMenuTables.h"

class VelmorUiIpeMenuWindow : public VelmorUiSingleTestMenu {
public:
    static constexpr int kOptions = singletestmenu::kIpeOptions;

    VelmorUiIpeMenuWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiIpeMenuWindow() override;

protected:
    OMEvent* startEvent(int option) const override;

private:
    void buildMenu();
    void layOut();
};
