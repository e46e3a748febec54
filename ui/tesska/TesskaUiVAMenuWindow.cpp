/*
 * Offers the load test for whichever sockets the present supply makes live. The constructor lays
 * out the warning lines and then either builds a menu or stores the one possible option in
 * defaultOption_. Enter, TEST and menu clicks all end in selectOption, which sends EvVAStart at
 * most once because it clears keys_ first.
 */
#include "ui/tesska/TesskaUiVAMenuWindow.h"

#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegMLTextButton.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int kEnd = -1;
constexpr uint16_t kOn = AF_ENABLED;
constexpr int kLargerFamily = 3;
constexpr int kGerman = 2;
constexpr int kDutch = 3;

// Option id -> supply code (1 230 V, 2 120 V, 3 110 V).
constexpr int kOptions = 3;
// The menu lists only options 1 and 2. Option 3 (120 V) can be reached only as the default option,
// so clicks are checked against this smaller limit.
constexpr int kMenuOptions = 2;
// Indexed by option id with slot 0 as filler. Options 2 and 3 swap: option 2 (110 V) gives code 3
// and option 3 (120 V) gives code 2.
constexpr int kSupply[kOptions + 1] = {0, 1, 3, 2};

const PegMenuDescription kBothSockets[] = {
    {txt::N230VAppliance, 1, kOn, nullptr}, {txt::N110VAppliance, 2, kOn, nullptr}, {kEnd, 0, 0, nullptr}};

}  // namespace

TesskaUiVAMenuWindow::TesskaUiVAMenuWindow(const PegRect& rect, uint16_t style)
    : TesskaUiQTOptionsWindow(rect, style, 20, 65) {
    const MoxIdentification& id = MoxIdentification::getInstance();
    const int language = MoxConfiguration::getInstance().getLanguageSetting();
    const bool germanOrDutch = language == kGerman || language == kDutch;
    setTabTextId(id.getKeypadType() == 0 ? txt::Va318 : txt::LoadTest);

    const PegRect& r = GetReal();
    // German and Dutch get five lines of 15 pixels instead of three. With the window top at 0 the
    // warning spans 30 to 105 for them and 30 to 75 otherwise. The second text then starts at 105
    // or, after a gap of 20, at 95.
    const PegRect line1(r.wLeft, r.wTop + 30, r.wLeft + 313, r.wTop + 30 + (germanOrDutch ? 5 : 3) * 15);
    moveInfoLine1(line1);
    if (PegMLTextButton* warning = getInfoLine1()) {
        warning->SetColor(PCI_NTEXT, LIGHTRED);
        warning->SetFont(35);
        // The old justification bits are cleared first, since setting TJ_CENTER on top of them
        // could leave two justifications combined.
        warning->SetStyle(static_cast<uint16_t>((warning->Style() & ~TJ_MASK) | TJ_CENTER));
    }
    const int line2Top = line1.wBottom + (germanOrDutch ? 0 : 20);
    moveInfoLine2(PegRect(r.wLeft, line2Top, r.wLeft + 290, line2Top + 4 * 16));
    setInfoLine2Text(txt::PressOkOrTestTo);

    const LiveSockets live = liveSockets();
    switch (live) {
        case Sockets230And110:
            setTabTextId(txt::VaMenu);
            createMenu(kBothSockets, 0, 1, 75, 35);
            setHeadingText(txt::SelectTestVoltageAndPress);
            break;
        case Only230:
        case Only110:
        case Only120: {
            int16_t warning = txt::AssetWillOperateEnsureAsset;
            // A 110 V test socket decides the warning first, and the PE check default counts only
            // on instruments without that socket.
            if (id.getTestSocket110V())
                warning = id.getFamily() == kLargerFamily ? txt::AssetWillOperateEnsureOnlyOne
                                                          : txt::WarningPowerWillBeApplied;
            else if (id.getPECheckDefault())
                warning = txt::BothSocketsWillBeLive;
            setInfoLine1Text(warning);
            defaultOption_ = live == Only230 ? 1 : live == Only110 ? 2 : 3;
            break;
        }
        // defaultOption_ stays 0 and no menu exists, so selectOption rejects Enter and TEST by its
        // range check.
        case NoSocket:
            setInfoLine1Text(txt::IncompatibleSupplyVoltageTestDisabled);
            break;
    }
    formatDuration(static_cast<uint32_t>(MoxConfiguration::getInstance().getVaTestTime()));
    setDurationValueText(getDurationText());
}

TesskaUiVAMenuWindow::~TesskaUiVAMenuWindow() = default;

int TesskaUiVAMenuWindow::Message(const PegMessage& msg) {
    int button = clickedButton(msg);
    if (button >= 1 && button <= kMenuOptions) {
        selectOption(button);
        return 0;
    }
    return panelMessage(msg);
}

void TesskaUiVAMenuWindow::selectOption(int option) {
    if (keys_ == 0 || option < 1 || option > kOptions || getController() == nullptr) return;
    keys_ = 0;
    sendTestStart(new EvVAStart(this, kSupply[option]));
}

void TesskaUiVAMenuWindow::keyHandler(const PegMessage& msg) {
    if (keys_ == 0) return;
    switch (msg.iData) {
        case MoxUiKeys::Enter:
        case MoxUiKeys::TestPressed:
            // With a menu the highlighted entry replaces the default. Without one, the option the
            // constructor stored is used.
            if (getMenu() != nullptr) defaultOption_ = static_cast<uint16_t>(highlightedOption());
            selectOption(defaultOption_);
            return;
        case MoxUiKeys::Home:
            keys_ = 0;
            TesskaUiQTOptionsWindow::keyHandler(msg);
            return;
        case MoxUiKeys::Tab:
        case 'm':
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
        case MoxUiKeys::Left:
        case MoxUiKeys::Right:
            return;
        default:
            TesskaUiQTOptionsWindow::keyHandler(msg);
            return;
    }
}
