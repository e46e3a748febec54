#include "screens/VelmorUiFlashMenuWindow.h"

#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"

namespace {

constexpr int kEnd = -1;
constexpr uint16_t kOn = AF_ENABLED;
constexpr int kLowSupplyVolts = 180;
constexpr int kMenuTop = 50;

// UI texts.
enum : int {
    App110V = 0,
    App230V = 1,
    Tab = 128,
    Heading = 129,
    Flash1500 = 224,
    Flash3000 = 225,
    ClassIINote = 254,
};

// Entry -> voltage code (1 1500 V, 2 3000 V) and supply code.
struct Option {
    int voltage;
    int supply;
};
constexpr Option kOption[VelmorUiFlashMenuWindow::kOptions + 1] = {{0, 0}, {1, 1}, {1, 2}, {1, 3},
                                                                   {2, 1}, {2, 2}, {2, 3}};

const PegMenuDescription kLowSupply[] = {
    {Flash3000, 5, kOn, nullptr}, {Flash1500, 2, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
const PegMenuDescription k3000BySocket[] = {
    {App110V, 6, kOn, nullptr}, {App230V, 4, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
const PegMenuDescription k1500BySocket[] = {
    {App110V, 3, kOn, nullptr}, {App230V, 1, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
const PegMenuDescription kWith110V[] = {
    {Flash3000, 0, kOn, k3000BySocket}, {Flash1500, 0, kOn, k1500BySocket}, {kEnd, 0, 0, nullptr}};
const PegMenuDescription kMains[] = {{Flash3000, 4, kOn, nullptr}, {Flash1500, 1, kOn, nullptr}, {kEnd, 0, 0, nullptr}};

}  // namespace

VelmorUiFlashMenuWindow::VelmorUiFlashMenuWindow(const PegRect& rect, uint16_t style)
    : VelmorUiSingleTestMenu(rect, style, 120, 0, kOptions) {
    setTabTextId(Tab);
    const MoxIdentification& id = MoxIdentification::getInstance();
    const PegMenuDescription* menu = kMains;
    if (id.getWorkingSupplyVoltage() < kLowSupplyVolts)
        menu = kLowSupply;
    else if (id.getTestSocket110V())
        menu = kWith110V;
    createMenu(menu, 0, 1, 0, kMenuTop);
    setHeadingText(Heading);
    setInfoLine1Text(ClassIINote);
    setDurationLabelText(u"");
    setDurationValueText(u"");
    placeTexts(2, 0);
}

VelmorUiFlashMenuWindow::~VelmorUiFlashMenuWindow() = default;

OMEvent* VelmorUiFlashMenuWindow::startEvent(int option) const {
    if (option < 1 || option > kOptions) return nullptr;
    return new EvFlashStart(nullptr, kOption[option].voltage, kOption[option].supply);
}
