#include "screens/VelmorUiRisoMenuWindow.h"

#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"

namespace {

constexpr int kEnd = -1;
constexpr uint16_t kOn = AF_ENABLED;
constexpr int kLowSupplyVolts = 180;
constexpr int kMenuTop = 35;

// UI texts.
enum : int {
    App110V = 0,
    App230V = 1,
    ClassI250 = 249,
    ClassI500 = 250,
    ClassII250 = 251,
    ClassII500 = 252,
    TabInt = 253,
    ClassIINote = 254,
    Heading = 255,
    TabUk = 167,
};

struct Option {
    int voltage;
    int applianceClass;
    int supply;
};
constexpr Option kOption[VelmorUiRisoMenuWindow::kOptions + 1] = {{0, 0, 0},                                   //
                                                                  {2, 1, 1}, {2, 1, 3}, {2, 2, 1}, {2, 2, 3},  // 1-4
                                                                  {2, 1, 2}, {2, 2, 2},                        // 5-6
                                                                  {1, 1, 1}, {1, 1, 3}, {1, 2, 1}, {1, 2, 3},  // 7-10
                                                                  {1, 1, 2}, {1, 2, 2}};                       // 11-12

const PegMenuDescription kLowSupply[] = {{ClassII250, 12, kOn, nullptr},
                                         {ClassI250, 11, kOn, nullptr},
                                         {ClassII500, 6, kOn, nullptr},
                                         {ClassI500, 5, kOn, nullptr},
                                         {kEnd, 0, 0, nullptr}};
const PegMenuDescription kClassII250[] = {
    {App110V, 10, kOn, nullptr}, {App230V, 9, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
const PegMenuDescription kClassI250[] = {{App110V, 8, kOn, nullptr}, {App230V, 7, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
const PegMenuDescription kClassII500[] = {
    {App110V, 4, kOn, nullptr}, {App230V, 3, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
const PegMenuDescription kClassI500[] = {{App110V, 2, kOn, nullptr}, {App230V, 1, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
const PegMenuDescription kWith110V[] = {{ClassII250, 0, kOn, kClassII250},
                                        {ClassI250, 0, kOn, kClassI250},
                                        {ClassII500, 0, kOn, kClassII500},
                                        {ClassI500, 0, kOn, kClassI500},
                                        {kEnd, 0, 0, nullptr}};
const PegMenuDescription kMains[] = {{ClassII250, 9, kOn, nullptr},
                                     {ClassI250, 7, kOn, nullptr},
                                     {ClassII500, 3, kOn, nullptr},
                                     {ClassI500, 1, kOn, nullptr},
                                     {kEnd, 0, 0, nullptr}};

}  // namespace

VelmorUiRisoMenuWindow::VelmorUiRisoMenuWindow(const PegRect& rect, uint16_t style)
    : VelmorUiSingleTestMenu(rect, style, 120, 0, kOptions) {
    const MoxIdentification& id = MoxIdentification::getInstance();
    setTabTextId(id.getKeypadType() != 0 ? TabUk : TabInt);
    const PegMenuDescription* menu = kMains;
    if (id.getWorkingSupplyVoltage() < kLowSupplyVolts)
        menu = kLowSupply;
    else if (id.getTestSocket110V())
        menu = kWith110V;
    createMenu(menu, 0, 1, 0, kMenuTop);
    setHeadingText(Heading);
    setInfoLine1Text(ClassIINote);
    formatDuration(static_cast<uint32_t>(MoxConfiguration::getInstance().getRisoTestTime()));
    setDurationValueText(getDurationText());
    placeTexts(2, 0);
}

VelmorUiRisoMenuWindow::~VelmorUiRisoMenuWindow() = default;

OMEvent* VelmorUiRisoMenuWindow::startEvent(int option) const {
    if (option < 1 || option > kOptions) return nullptr;
    const Option& o = kOption[option];
    return new EvRisoStart(nullptr, o.voltage, o.applianceClass, o.supply);
}
