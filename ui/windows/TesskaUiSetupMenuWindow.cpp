/*
 * Builds a two-level menu from constant tables and turns its click signals into the opening of
 * other windows. Message takes the option id out of the signal and selectOption maps it to a show
 * call on the screen. An id used in the tables therefore needs a case in both switches of
 * selectOption.
 */
#include "ui/windows/TesskaUiSetupMenuWindow.h"

#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "platform/gui/PegLock.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/MoxUiMenu.h"

namespace {

constexpr int kEnd = -1;
constexpr uint16_t kOn = AF_ENABLED;

using W = TesskaUiSetupMenuWindow;

const PegMenuDescription kTestGroupKeys[] = {{txt::Rcd, W::OptionRcd, kOn, nullptr},
                                             {txt::IecLead, W::OptionIec, kOn, nullptr},
                                             {txt::ClassIi, W::OptionClassII, kOn, nullptr},
                                             {txt::ClassI, W::OptionClassI, kOn, nullptr},
                                             {kEnd, 0, 0, nullptr}};
// The submenu row has id 0, which is no Option value, so selectOption would refuse it and leave
// the signal to the base.
const PegMenuDescription kSetup[] = {{txt::Language, W::OptionLanguage, kOn, nullptr},
                                     {txt::LeadNull293, W::OptionLeadNull, kOn, nullptr},
                                     {txt::Options, W::OptionQuickTest, kOn, nullptr},
                                     {txt::TestGroupKeys, 0, kOn, kTestGroupKeys},
                                     {kEnd, 0, 0, nullptr}};

}  // namespace

TesskaUiSetupMenuWindow::TesskaUiSetupMenuWindow(const PegRect& rect, uint16_t style) : MoxUiMenuWindow(rect, style) {
    setTabTextId(txt::Setup);
    createMenu(kSetup, 0, 1, 0, 0);
    // From the window's corner 10 pixels left and 1 up, and 24 pixels
    // narrower than its buttons.
    PegLockGuard g;
    if (MoxUiMenu* menu = getMenu()) {
        const PegRect r = menu->GetReal();
        // Both edges shift by 10 and the right one by 24 more: 110 to 309 becomes 100 to 275. The
        // height stays.
        menu->Resize(PegRect(r.wLeft - 10, r.wTop - 1, r.wRight - 10 - 24, r.wBottom - 1));
        menu->Layout();
    }
}

TesskaUiSetupMenuWindow::~TesskaUiSetupMenuWindow() = default;

bool TesskaUiSetupMenuWindow::selectOption(int option) {
    // Foreign ids leave here, before any event is sent or window opened.
    switch (option) {
        case OptionLanguage:
        case OptionQuickTest:
        case OptionClassI:
        case OptionClassII:
        case OptionIec:
        case OptionLeadNull:
        case OptionRcd:
            break;
        default:
            return false;
    }
    MoxUiScreen* screen = getScreen();
    // Still true: the id was the menu's own, so Message must not pass the click on.
    if (screen == nullptr) return true;
    if (option == OptionLanguage) {
        screen->showLanguageWindow(MoxControllerRegistry::get(MoxControllerId::TesskaMainMenu));
        return true;
    }
    MoxControllerRegistry::send(MoxControllerId::TesskaMainMenu, new EvMoxUiSetupMenuOption(0));
    // Each show replaces this window's page: nothing of it is used afterwards.
    switch (option) {
        case OptionQuickTest:
            screen->showTesskaQuickTestConfigWindow(nullptr);
            break;
        case OptionClassI:
            screen->showTesskaTestGroupIConfigWindow(nullptr);
            break;
        case OptionClassII:
            screen->showTesskaTestGroupIIConfigWindow(nullptr);
            break;
        case OptionIec:
            screen->showTesskaTestGroupIECConfigWindow(nullptr);
            break;
        case OptionLeadNull:
            screen->showNullWindow(MoxControllerRegistry::get(MoxControllerId::Null));
            break;
        default:
            // The first switch and the language branch leave OptionRcd as the one id that gets
            // here.
            screen->showTesskaRCDConfigWindow(nullptr);
            break;
    }
    return true;
}

int TesskaUiSetupMenuWindow::Message(const PegMessage& msg) {
    // A signal carries the id above its low four bits and the code within them: offset 0x70 plus
    // PSF_CLICKED is option 7, the IEC lead.
    if (msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE &&
        ((msg.wType - FIRST_SIGNAL) & 0xf) == PSF_CLICKED && selectOption((msg.wType - FIRST_SIGNAL) >> 4))
        return 0;
    return MoxUiWindow::Message(msg);
}
