#include "ui/tesska/TesskaUiRisoMenuWindow.h"

#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "ui/screen/MoxUiKeys.h"

namespace {

constexpr int kEnd = -1;
constexpr uint16_t kOn = AF_ENABLED;
constexpr int kHotKey = 'c';
constexpr int kLowSupplyVolts = 180;

// UI texts of the entries.
enum : int {
    App110V = 0,
    App230V = 1,
    ClassI250 = 249,
    ClassI500 = 250,
    ClassII250 = 251,
    ClassII500 = 252,
};

// Option id -> voltage code (1 250 V, 2 500 V), class, supply code (1 230 V, 2 120 V, 3 110 V).
struct Option {
    int voltage;
    int applianceClass;
    int supply;
};
constexpr int kOptions = 12;
constexpr Option kOption[kOptions + 1] = {{0, 0, 0},                                   //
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

TesskaUiRisoMenuWindow::TesskaUiRisoMenuWindow(const PegRect& rect, uint16_t style)
    : TesskaUiQTOptionsWindow(rect, style) {
    const MoxIdentification& id = MoxIdentification::getInstance();
    setTabTextId(id.getKeypadType() == 0 ? 253 : 167);
    const PegMenuDescription* menu = kMains;
    if (id.getWorkingSupplyVoltage() < kLowSupplyVolts)
        menu = kLowSupply;
    else if (id.getTestSocket110V())
        menu = kWith110V;
    createMenu(menu, 0, 1, 0, 35);
    setHeadingText(255);
    setInfoLine1Text(254);
    formatDuration(static_cast<uint32_t>(MoxConfiguration::getInstance().getRisoTestTime()));
    setDurationValueText(getDurationText());
}

TesskaUiRisoMenuWindow::~TesskaUiRisoMenuWindow() = default;

int TesskaUiRisoMenuWindow::Message(const PegMessage& msg) {
    return optionMessage(msg, kOptions);
}

void TesskaUiRisoMenuWindow::selectOption(int option) {
    if (keys_ == 0 || option < 1 || option > kOptions || getController() == nullptr) return;
    keys_ = 0;
    const Option& o = kOption[option];
    sendTestStart(new EvRisoStart(this, o.voltage, o.applianceClass, o.supply));
}

void TesskaUiRisoMenuWindow::keyHandler(const PegMessage& msg) {
    optionKey(msg, keys_, kHotKey);
}
