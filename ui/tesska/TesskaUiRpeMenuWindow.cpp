/*
 * Offers the three earth-bond and continuity currents and starts the chosen one once. Clicks and
 * keys pass through the base class's helpers, and selectOption maps the option to a current code
 * and sends it in EvRpeStart. A start clears keys_, which blocks another.
 */
#include "ui/tesska/TesskaUiRpeMenuWindow.h"

#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int kEnd = -1;
constexpr uint16_t kOn = AF_ENABLED;
constexpr int kHotKey = 'z';

// UI texts of the entries.
enum : int { Bond10A = txt::N10AmpEarthBond, Bond25A = txt::N25AmpEarthBond, Continuity = txt::N200mAContinuity };

// Option id -> bond current code (1 10 A, 2 25 A, 3 200 mA continuity).
constexpr int kOptions = 3;
// Indexed by option id, so slot 0 is only filler. Option 1 (25 A) gives code 2 and option 2 (10 A)
// gives code 1.
constexpr int kCurrent[kOptions + 1] = {0, 2, 1, 3};

const PegMenuDescription kBond[] = {
    {Continuity, 3, kOn, nullptr}, {Bond10A, 2, kOn, nullptr}, {Bond25A, 1, kOn, nullptr}, {kEnd, 0, 0, nullptr}};

}  // namespace

TesskaUiRpeMenuWindow::TesskaUiRpeMenuWindow(const PegRect& rect, uint16_t style)
    : TesskaUiQTOptionsWindow(rect, style) {
    setTabTextId(MoxIdentification::getInstance().getKeypadType() == 0 ? txt::RpeMenu : txt::BondMenu);
    createMenu(kBond, 0, 1, 0, 35);
    setHeadingText(txt::SelectTestCurrentAndPress);
    setInfoLine1Text(txt::NoteUseTheRemoteProbe);
    formatDuration(static_cast<uint32_t>(MoxConfiguration::getInstance().getRpeTestTime()));
    setDurationValueText(getDurationText());
}

TesskaUiRpeMenuWindow::~TesskaUiRpeMenuWindow() = default;

int TesskaUiRpeMenuWindow::Message(const PegMessage& msg) {
    return optionMessage(msg, kOptions);
}

void TesskaUiRpeMenuWindow::selectOption(int option) {
    // The range check also keeps the kCurrent lookup below within its four entries.
    if (keys_ == 0 || option < 1 || option > kOptions || getController() == nullptr) return;
    keys_ = 0;
    sendTestStart(new EvRpeStart(kCurrent[option]));
}

void TesskaUiRpeMenuWindow::keyHandler(const PegMessage& msg) {
    optionKey(msg, keys_, kHotKey);
}
