// The global keys and the smaller family's letter hot keys: the end of the
// key path.
#include "core/KeypadAccess.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxUiLinks.h"
#include "platform/oxf/OMReactive.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiScreen.h"

namespace {

constexpr int kSmallerFamily = 2;
constexpr int kLargerFamily = 3;
constexpr int kKeypadUk = 1;

}  // namespace

void MoxUiScreen::keyHandler(const PegMessage& msg) {
    Lock guard(*this);
    const int key = msg.iData;
    if (key == MoxUiKeys::Power) {
        KeypadAccess::enableKeypadInterrupt(false);
        KeypadAccess::enableTestKeyInterrupt(false);
        MoxControllerRegistry::send(MoxControllerId::PowerButton, new EvMoxPowerButtonOff());
        return;
    }
    // Until start-up is complete nothing here may reach the main menu (it is
    // already the key receiver while the start-up checks run).
    if (!MoxUiLinks::isStartupComplete()) return;
    OMReactive* controller = controller_;
    switch (key) {
        case MoxUiKeys::Esc:
            if (controller != nullptr) sendToController(new EvMoxUiBack());
            return;
        case MoxUiKeys::TestPressed:
            if (controller != nullptr) sendToController(new EvMoxUiTestOn());
            return;
        case MoxUiKeys::TestReleased:
            if (controller != nullptr) sendToController(new EvMoxUiTestOff());
            return;
        case MoxUiKeys::Home:
            if (controller != nullptr) sendToController(new EvMoxUiMainMenu());
            return;
        case MoxUiKeys::QuickTest:
            if (!MoxUiLinks::isManualCalibrationActive(kLargerFamily) && quickTestKey_ && controller != nullptr)
                sendToController(new EvMoxQuickTest());
            return;
        default:
            break;
    }
    if (key < '.' || key > 'z') return;  // every other key is consumed
    const MoxIdentification& id = MoxIdentification::getInstance();
    if (id.getFamily() != kSmallerFamily || hotKeys_ == 0 || MoxUiLinks::isManualCalibrationActive(kSmallerFamily))
        return;
    OMEvent* event = nullptr;
    switch (key) {
        case '.':
            event = new EvMoxUiFlashMenu();
            break;
        case 'b':
            event = new EvMoxUiIpeMenu();
            break;
        case 'c':
            event = new EvMoxUiRISOMenu();
            break;
        case 'i':
            event = new EvMoxUiRCDMenu();
            break;
        case 'm':
            event = new EvMoxUiVAMenu();
            break;
        case 'p':
            event = new EvMoxUiInfoWindow();
            break;
        case 'r':
            event = new EvMoxUiClassIIMenu();
            break;
        case 'w':
            event = new EvMoxUiClassIMenu();
            break;
        case 'y':
        case 'z': {
            // The UK layout has y and z the other way round.
            const bool iec = (key == 'y') == (id.getKeypadType() == kKeypadUk);
            if (iec) {
                event = new EvMoxUiIECMenu();
                break;
            }
            // The RPE menu also goes to the smaller family's main menu itself,
            // whoever the key receiver is.
            OMReactive* mainMenu = MoxControllerRegistry::get(MoxControllerId::TesskaMainMenu);
            if (controller != nullptr) sendToController(new EvMoxUiRPEMenu());
            if (mainMenu != nullptr) mainMenu->send(new EvMoxUiRPEMenu());
            return;
        }
        default:
            return;
    }
    if (controller != nullptr)
        sendToController(event);
    else
        event->destroyAfterDispatch();
}
