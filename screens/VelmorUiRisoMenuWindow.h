// The larger family's insulation menu: class I or class II at 250 V or
// 500 V, and on an instrument with a 110 V test socket the appliance's
// supply in a submenu of each. One of three fixed lists, chosen when the
// window is built:
//
//   supply below 180 V   "Class II 250V" 12, "Class I 250V" 11, "Class II 500V" 6, "Class I 500V" 5
//   110 V test socket    each opens "110V Appliance" / "230V Appliance":
//                        II 250 V 10 / 9, I 250 V 8 / 7, II 500 V 4 / 3, I 500 V 2 / 1
//   otherwise            "Class II 250V" 9, "Class I 250V" 7, "Class II 500V" 3, "Class I 500V" 1
//
// An entry sends EvRisoStart (0, voltage code, class, supply code) to the
// insulation controller, once (VelmorUiSingleTestMenu):
//
//   entry    1  2  3  4  5  6  7  8  9 10 11 12
//   voltage  2  2  2  2  2  2  1  1  1  1  1  1   (1 250 V, 2 500 V)
//   class    1  1  2  2  1  2  1  1  2  2  1  2
//   supply   1  3  1  3  2  2  1  3  1  3  2  2   (1 230 V, 2 below 180 V, 3 110 V)
#pragma once

#include <cstdint>

#include "screens/VelmorUiSingleTestMenu.h"
#include "ui/tesska/SingleTestMenuTables.h"

class VelmorUiRisoMenuWindow : public VelmorUiSingleTestMenu {
public:
    static constexpr int kOptions = singletestmenu::kRisoOptions;

    VelmorUiRisoMenuWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiRisoMenuWindow() override;

protected:
    OMEvent* startEvent(int option) const override;
};
