/*
 * Builds the leakage menu for the instrument and its present supply, and turns the chosen option
 * number into a start event. The constructor fills the menu first, then the heading, the warning,
 * the note and the test duration, and places them last. Submenus are made as local lists that end
 * in a marker entry, and the top list points into them until createMenu has taken it. The numbers
 * given to item() come back through startEvent, so they must keep the meaning ipeStart gives them.
 */
#include "screens/VelmorUiIpeMenuWindow.h"

#include <vector>

#include "core/MoxConfiguration.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegMLTextButton.h"
#include "ui/tesska/SingleTestMenuTables.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int kEnd = -1;
constexpr uint16_t kOn = AF_ENABLED;
constexpr int kLowSupplyVolts = 180;
constexpr int kMenuTop = 35;
constexpr int kInfoFont = 36;

// UI texts.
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
    Heading = txt::SelectOptionAndPressOk,
    ClassIINote = txt::NoteThatForClassIi,
    Warning = txt::AssetWillOperateEnsureAsset,
    WarningOneSocket = txt::AssetWillOperateEnsureOnlyOne,
    WarningBothSockets = txt::BothSocketsWillBeLive,
    TabInt = txt::IpeMenu,
    TabUk = txt::LeakageMenu,
};

using Entries = std::vector<PegMenuDescription>;

// An unassigned Entries has no marker, while a list made here has one even with no entries, so
// empty() means that nothing was assigned.
Entries list(std::initializer_list<PegMenuDescription> entries) {
    Entries e(entries);
    e.push_back({kEnd, 0, 0, nullptr});
    return e;
}

PegMenuDescription item(int text, int option) {
    return {text, static_cast<uint16_t>(option), kOn, nullptr};
}

}  // namespace

VelmorUiIpeMenuWindow::VelmorUiIpeMenuWindow(const PegRect& rect, uint16_t style)
    : VelmorUiSingleTestMenu(rect, style, 90, 46, kOptions) {
    const MoxIdentification& id = MoxIdentification::getInstance();
    setTabTextId(id.getKeypadType() != 0 ? TabUk : TabInt);
    buildMenu();
    setHeadingText(Heading);
    // The 110 V socket is asked first, so the PE check default counts when that socket is absent.
    int16_t warning = Warning;
    if (id.getTestSocket110V())
        warning = WarningOneSocket;
    else if (id.getPECheckDefault())
        warning = WarningBothSockets;
    setInfoLine1Text(warning);
    setInfoLine2Text(ClassIINote);
    formatDuration(static_cast<uint32_t>(MoxConfiguration::getInstance().getIpeTestTime()));
    setDurationValueText(getDurationText());
    layOut();
}

VelmorUiIpeMenuWindow::~VelmorUiIpeMenuWindow() = default;

void VelmorUiIpeMenuWindow::buildMenu() {
    const MoxIdentification& id = MoxIdentification::getInstance();
    const bool socket110 = id.getTestSocket110V();
    // The limit itself is not low: 179 V gives the low-supply entries, 180 V the ordinary ones.
    const bool lowSupply = id.getWorkingSupplyVoltage() < kLowSupplyVolts;
    const LiveSockets live = liveSockets();

    // Every list is complete before the one above points into it; the menu
    // keeps its own copy of them.
    Entries substitute;
    // The 110 V socket goes before the supply test, so with it both voltages are offered even on a
    // low supply. Substitute entries start at 10, in threes by supply: class II on 110 V is 12 + 3
    // = 15.
    if (socket110)
        substitute = list({item(ClassII110V, 15), item(ClassII230V, 13), item(ClassI110V, 12), item(ClassI230V, 10)});
    else if (!lowSupply)
        substitute = list({item(ClassII, 13), item(ClassI, 10)});
    else
        substitute = list({item(ClassII, 14), item(ClassI, 11)});

    Entries touch;
    Entries differential;
    switch (live) {
        case Sockets230And110:
            touch = list({item(ClassII110V, 9), item(ClassII230V, 7)});
            differential = list({item(ClassII110V, 6), item(ClassII230V, 4), item(ClassI110V, 3), item(ClassI230V, 1)});
            break;
        case Only110:
            differential = list({item(ClassII110V, 6), item(ClassI110V, 3)});
            break;
        // The labels name the voltage when a 110 V socket is fitted, but the option numbers stay
        // the same: 4 and 1 start the 230 V test under either label.
        case Only230:
            differential = socket110 ? list({item(ClassII230V, 4), item(ClassI230V, 1)})
                                     : list({item(ClassII, 4), item(ClassI, 1)});
            break;
        case Only120:
            differential = list({item(ClassII, 5), item(ClassI, 2)});
            break;
        case NoSocket:
            // Nothing can be made live: no touch current and no
            // differential leakage, not even as an entry that starts nothing.
            break;
    }

    Entries top;
    top.push_back({Substitute, 0, kOn, substitute.data()});
    switch (live) {
        case Sockets230And110:
            top.push_back({Touch, 0, kOn, touch.data()});
            break;
        // With one live voltage, touch current has a single choice, so it starts directly instead
        // of opening a submenu.
        case Only110:
            top.push_back(item(Touch110V, 9));
            break;
        case Only230:
            top.push_back(item(socket110 ? Touch230V : Touch, 7));
            break;
        case Only120:
            top.push_back(item(Touch, 8));
            break;
        case NoSocket:
            break;
    }
    // The list is empty just in the NoSocket case, where an entry would have no submenu to point
    // at.
    if (!differential.empty()) top.push_back({Differential, 0, kOn, differential.data()});
    top.push_back({kEnd, 0, 0, nullptr});
    createMenu(top.data(), 0, 1, 0, kMenuTop);
}

void VelmorUiIpeMenuWindow::layOut() {
    // The warning three lines high in light red, the note two.
    if (PegMLTextButton* warning = getInfoLine1()) {
        warning->SetColor(PCI_NTEXT, LIGHTRED);
        warning->SetFont(kInfoFont);
    }
    if (PegMLTextButton* note = getInfoLine2()) note->SetFont(kInfoFont);
    placeTexts(3, 2);
}

OMEvent* VelmorUiIpeMenuWindow::startEvent(int option) const {
    return singletestmenu::ipeStart(option, nullptr);
}
