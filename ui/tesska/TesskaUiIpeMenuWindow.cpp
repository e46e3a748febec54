/*
 * Builds a leakage menu from the instrument's identity, its supply voltage and its live sockets,
 * then turns one choice into one test start. The constructor does the whole set-up: entries first,
 * then texts and duration, then positions. After that, clicks come in through Message and keys
 * through keyHandler, and both reach selectOption by way of the base's optionMessage and
 * optionKey. They share keys_, which drops to 0 on a start, on Esc or on home and is never set
 * back, so another test needs a new window.
 */
#include "ui/tesska/TesskaUiIpeMenuWindow.h"

#include <vector>

#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegPrompt.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/tesska/SingleTestMenuTables.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int kEnd = -1;
constexpr uint16_t kOn = AF_ENABLED;
constexpr int kHotKey = 'b';
// Without a 110 V test socket this limit picks the substitute entries: 179 V gives options 14 and
// 11, while 180 V already gives 13 and 10.
constexpr int kLowSupplyVolts = 180;
constexpr int kGerman = 2;
constexpr int kDutch = 3;

// UI texts of the entries.
enum : int {
    Differential = txt::DifferentialLeakage,
    Substitute = txt::SubstituteLeakage,
    Touch = txt::TouchCurrent,
    Touch110V = txt::TouchCurrent110V,
    Touch230V = txt::TouchCurrent230V,
    ClassI = txt::ClassI215,
    ClassI110V = txt::ClassI110V,
    ClassI230V = txt::ClassI230V,
    ClassII = txt::ClassIi218,
    ClassII110V = txt::ClassIi110V,
    ClassII230V = txt::ClassIi230V,
};

// Option id -> supply code (1 230 V, 2 120 V, 3 110 V), class, method (1
// differential, 2 touch current, 3 substitute).
using Entries = std::vector<PegMenuDescription>;

// The lists are handed on as bare pointers without a length, so the kEnd entry is what marks where
// each one stops.
Entries list(std::initializer_list<PegMenuDescription> entries) {
    Entries e(entries);
    e.push_back({kEnd, 0, 0, nullptr});
    return e;
}

// An entry that starts a test: the option becomes the button id, which clickedButton and
// highlightedOption later hand back to selectOption.
PegMenuDescription item(int text, int option) {
    return {text, static_cast<uint16_t>(option), kOn, nullptr};
}

}  // namespace

TesskaUiIpeMenuWindow::TesskaUiIpeMenuWindow(const PegRect& rect, uint16_t style)
    : TesskaUiQTOptionsWindow(rect, style, 90, 46) {
    const MoxIdentification& id = MoxIdentification::getInstance();
    const int language = MoxConfiguration::getInstance().getLanguageSetting();
    const bool germanOrDutch = language == kGerman || language == kDutch;
    setTabTextId(id.getKeypadType() == 0 ? txt::IpeMenu : txt::LeakageMenu);
    buildMenu(germanOrDutch);
    // The longer German and Dutch texts take the heading's room.
    setHeadingText(germanOrDutch ? -1 : txt::SelectOptionAndPressOk);
    int16_t warning = txt::AssetWillOperateEnsureAsset;
    // The order decides the text: with a 110 V test socket its warning wins, even when the PE
    // check default is also set.
    if (id.getTestSocket110V())
        warning = txt::WarningPowerWillBeApplied;
    else if (id.getPECheckDefault())
        warning = txt::BothSocketsWillBeLive;
    setInfoLine1Text(warning);
    setInfoLine2Text(txt::NoteThatForClassIi);
    // A test time of 0 gives the text for infinite. The text lands in the base's buffer first and
    // shows only once it is passed to setDurationValueText.
    formatDuration(static_cast<uint32_t>(MoxConfiguration::getInstance().getIpeTestTime()));
    setDurationValueText(getDurationText());
    layOut(germanOrDutch);
}

TesskaUiIpeMenuWindow::~TesskaUiIpeMenuWindow() = default;

void TesskaUiIpeMenuWindow::buildMenu(bool germanOrDutch) {
    const MoxIdentification& id = MoxIdentification::getInstance();
    const bool socket110 = id.getTestSocket110V();
    const bool lowSupply = id.getWorkingSupplyVoltage() < kLowSupplyVolts;
    const LiveSockets live = liveSockets();

    // Every list is complete before the one above points into it.
    Entries substitute;
    // These entries depend on the 110 V test socket and the supply voltage, not on the live
    // sockets, so they are offered even for NoSocket.
    if (socket110)
        substitute = list({item(ClassII110V, 15), item(ClassII230V, 13), item(ClassI110V, 12), item(ClassI230V, 10)});
    else if (lowSupply)
        substitute = list({item(ClassII, 14), item(ClassI, 11)});
    else
        substitute = list({item(ClassII, 13), item(ClassI, 10)});

    Entries touch;
    Entries differential;
    // Both live sockets need supply-specific entries, so touch current gets a submenu here. With a
    // single socket it has just one option, which is added directly to the top level below, and
    // touch stays empty.
    switch (live) {
        case Sockets230And110:
            touch = list({item(ClassII110V, 9), item(ClassII230V, 7)});
            differential = list({item(ClassII110V, 6), item(ClassII230V, 4), item(ClassI110V, 3), item(ClassI230V, 1)});
            break;
        case Only230:
            differential = socket110 ? list({item(ClassII230V, 4), item(ClassI230V, 1)})
                                     : list({item(ClassII, 4), item(ClassI, 1)});
            break;
        case Only110:
            differential = list({item(ClassII110V, 6), item(ClassI110V, 3)});
            break;
        case Only120:
            differential = list({item(ClassII, 5), item(ClassI, 2)});
            break;
        case NoSocket:
            break;
    }

    Entries top;
    // Entries that open a submenu carry id 0. That lies outside 1..kIpeOptions, so neither a click
    // nor TEST on them can start a test. The data() pointers hold only while the vectors stay
    // unchanged, which must be so until createMenu returns.
    top.push_back({Substitute, 0, kOn, substitute.data()});
    switch (live) {
        case Sockets230And110:
            top.push_back({Touch, 0, kOn, touch.data()});
            break;
        case Only230:
            top.push_back(item(socket110 ? Touch230V : Touch, 7));
            break;
        case Only110:
            top.push_back(item(Touch110V, 9));
            break;
        case Only120:
            top.push_back(item(Touch, 8));
            break;
        case NoSocket:
            break;
    }
    // With no live socket the differential list has not even an end mark, so the entry is left out
    // rather than pointing at nothing.
    if (!differential.empty()) top.push_back({Differential, 0, kOn, differential.data()});
    top.push_back({kEnd, 0, 0, nullptr});
    // The menu keeps its own copy of the lists.
    createMenu(top.data(), 0, 1, 0, germanOrDutch ? 5 : 35);
}

void TesskaUiIpeMenuWindow::layOut(bool germanOrDutch) {
    const PegRect& r = GetReal();
    const int top = germanOrDutch ? 70 : 100;
    const int lines = germanOrDutch ? 5 : 3;
    const PegRect line1(r.wLeft + 0, r.wTop + top, r.wLeft + 313, r.wTop + top + lines * 15);
    moveInfoLine1(line1);
    if (PegMLTextButton* warning = getInfoLine1()) {
        warning->SetColor(PCI_NTEXT, LIGHTRED);
        warning->SetFont(35);
        // The old alignment bits are cleared first, since the panel style starts out left-aligned
        // and the two settings would otherwise mix.
        warning->SetStyle(static_cast<uint16_t>((warning->Style() & ~TJ_MASK) | TJ_CENTER));
    }
    const int line2Top = line1.wBottom + 1;
    const PegRect line2(r.wLeft, line2Top, r.wLeft + 290, line2Top + 2 * 16);
    moveInfoLine2(line2);
    // The duration right under the note: one line of its font.
    if (PegPrompt* label = getDurationLabel()) {
        const int labelTop = line2.wBottom + 1;
        // Measured from the label's present text and font, so a change to either has to come
        // before this. Rectangle edges are inclusive, hence the - 1 when the width and height
        // become right and bottom.
        const int width = PegFontTable::TextWidth(label->GetText(), label->Font()) + 2;
        const int height = PegFontTable::TextHeight(label->Font()) + 2;
        const PegRect labelRect(r.wLeft, labelTop, r.wLeft + width - 1, labelTop + height - 1);
        moveDurationLabel(labelRect);
        moveDurationValue(PegRect(labelRect.wRight + 2, labelRect.wTop, r.wRight, labelRect.wBottom));
    }
}

int TesskaUiIpeMenuWindow::Message(const PegMessage& msg) {
    return optionMessage(msg, singletestmenu::kIpeOptions);
}

void TesskaUiIpeMenuWindow::selectOption(int option) {
    // A refused call leaves keys_ set, so the user can choose again. The controller is checked
    // before the start event is made.
    if (keys_ == 0 || option < 1 || option > singletestmenu::kIpeOptions || getController() == nullptr) return;
    // Cleared before anything is sent, so a second click or key press cannot start the test twice.
    keys_ = 0;
    sendTestStart(singletestmenu::ipeStart(option, this));
}

void TesskaUiIpeMenuWindow::keyHandler(const PegMessage& msg) {
    optionKey(msg, keys_, kHotKey);
}
