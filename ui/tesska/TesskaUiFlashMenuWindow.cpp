#include "ui/tesska/TesskaUiFlashMenuWindow.h"

#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "ui/screen/MoxUiKeys.h"

namespace {

constexpr int kEnd = -1;
constexpr uint16_t kOn = AF_ENABLED;
constexpr int kHotKey = '.';
constexpr int kLowSupplyVolts = 180;

// UI texts of the entries.
enum : int { App110V = 0, App230V = 1, Flash1500 = 224, Flash3000 = 225 };

// Option id -> test class (1 1500 V, 2 3000 V) and supply code (1 230 V, 2 120 V, 3 110 V).
struct Option {
    int testClass;
    int supply;
};
constexpr int kOptions = 6;
constexpr Option kOption[kOptions + 1] = {{0, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}};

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

TesskaUiFlashMenuWindow::TesskaUiFlashMenuWindow(const PegRect& rect, uint16_t style)
    : TesskaUiQTOptionsWindow(rect, style) {
    setTabTextId(128);
    const MoxIdentification& id = MoxIdentification::getInstance();
    const PegMenuDescription* menu = kMains;
    if (id.getWorkingSupplyVoltage() < kLowSupplyVolts)
        menu = kLowSupply;
    else if (id.getTestSocket110V())
        menu = kWith110V;
    createMenu(menu, 0, 1, 0, 50);
    setHeadingText(129);
    setInfoLine1Text(254);
    // The flash test has no duration to show.
    setDurationLabelText(u"");
    setDurationValueText(u"");
}

TesskaUiFlashMenuWindow::~TesskaUiFlashMenuWindow() = default;

int TesskaUiFlashMenuWindow::Message(const PegMessage& msg) {
    return optionMessage(msg, kOptions);
}

void TesskaUiFlashMenuWindow::selectOption(int option) {
    if (keys_ == 0 || option < 1 || option > kOptions || getController() == nullptr) return;
    keys_ = 0;
    sendTestStart(new EvFlashStart(this, kOption[option].testClass, kOption[option].supply));
}

void TesskaUiFlashMenuWindow::keyHandler(const PegMessage& msg) {
    optionKey(msg, keys_, kHotKey);
}
