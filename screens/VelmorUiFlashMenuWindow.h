// The larger family's flash-test menu: the test voltage (1500 V or 3000 V
// AC) and, on an instrument with a 110 V test socket, the appliance's
// supply in a submenu of each:
//
//   supply below 180 V   "Flash 3000 Vac" 5, "Flash 1500 Vac" 2
//   110 V test socket    each opens "110V Appliance" / "230V Appliance": 3000 V 6 / 4, 1500 V 3 / 1
//   otherwise            "Flash 3000 Vac" 4, "Flash 1500 Vac" 1
//
// An entry sends EvFlashStart (0, voltage code, supply code) to the flash
// controller (entries 1-3: 1500 V, 4-6: 3000 V; supply 1 230 V, 2 below
// 180 V, 3 110 V). Like the other menus it starts once and then takes no
// keys (VelmorUiSingleTestMenu): a quick second TEST press must never ask
// for a second high-voltage test. The flash test shows no duration.
#pragma once

#include <cstdint>

#include "screens/VelmorUiSingleTestMenu.h"
#include "ui/tesska/SingleTestMenuTables.h"

class VelmorUiFlashMenuWindow : public VelmorUiSingleTestMenu {
public:
    static constexpr int kOptions = singletestmenu::kFlashOptions;

    VelmorUiFlashMenuWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiFlashMenuWindow() override;

protected:
    OMEvent* startEvent(int option) const override;
};
