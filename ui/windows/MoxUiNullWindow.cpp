#include "ui/windows/MoxUiNullWindow.h"

#include <cmath>
#include <cstdio>

#include "core/ErrorNumbers.h"
#include "core/ModelCapabilities.h"
#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegMenuButton.h"
#include "platform/gui/PegTextTable.h"
#include "platform/oxf/OMReactive.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/MoxUiMenu.h"

std::atomic<int> MoxUiNullWindow::nullStatus_{MoxUiNullWindow::Instructions};
std::atomic<double> MoxUiNullWindow::lastNullValue_{0.0};
std::atomic<int> MoxUiNullWindow::lastSaveError_{0};

namespace {

constexpr int16_t kTabText = txt::LeadNull;  // "Lead Null"
constexpr int16_t kLeadInstructions =
    txt::ConnectBondLeadBetweenOhm;                 // "Connect bond lead between Ω Probe|Socket and Zero Ω post.|..."
constexpr int16_t kNotSetText = txt::NullNotSet;    // "Null not set"
constexpr int16_t kNullOffText = txt::LeadNullOff;  // "Lead null OFF"
constexpr int16_t kNullSetText = txt::NullSet;      // "Null set"
constexpr int16_t kBlankText = txt::Space;          // " "
constexpr int16_t kExtInstructions =
    txt::ConnectExtensionLeadAdaptorBetween;  // "Connect extension lead adaptor |between test socket and IEC plug.|..."
// "Error 108 - Database Operation Failure": a save error without a text of its own.
constexpr int16_t kSaveFailedText = txt::ErrorDatabaseOperationFailure;

constexpr uint16_t kEntryStyle = 0x8000;
constexpr int kMenuOffset = 10;
constexpr int kPassKeys = 1;
constexpr int kFamilySmaller = 2;
constexpr int kFamilyLarger = 3;
constexpr int kUserAborted = err::UserAborted;
// Not selectable, focusable, movable or sizable, and no focus mark: the box is text.
constexpr uint16_t kNotInteractive = 0x45c;
constexpr PEGCHAR kOhm[] = u"\u03a9";

// The kit keeps the entries in this order: the buttons read 1 to 4 from the top.
const PegMenuDescription kMenu[] = {
    {txt::SetLeadNull, MoxUiNullWindow::SetLeadNull, kEntryStyle, nullptr},
    {txt::RemoveLeadNull, MoxUiNullWindow::RemoveLeadNull, kEntryStyle, nullptr},
    {txt::SetExtensionLeadNull, MoxUiNullWindow::SetExtLeadNull, kEntryStyle, nullptr},
    {txt::RemoveExtensionLeadNull, MoxUiNullWindow::RemoveExtLeadNull, kEntryStyle, nullptr},
    {-1, 0, 0, nullptr}};

int clickedButton(const PegMessage& msg) {
    if (msg.wType < FIRST_SIGNAL || msg.wType >= FIRST_USER_MESSAGE) return -1;
    if ((msg.wType & 15) != PSF_CLICKED) return -1;
    return (msg.wType - FIRST_SIGNAL) >> 4;
}

// `text` in front, then the narrow number, then `tail`, cut to `units` (end mark included).
void compose(PEGCHAR* out, int units, const PEGCHAR* text, const char* narrow, const PEGCHAR* tail) {
    int at = 0;
    for (; text != nullptr && *text != 0 && at + 1 < units; ++text) out[at++] = *text;
    for (; narrow != nullptr && *narrow != 0 && at + 1 < units; ++narrow)
        out[at++] = static_cast<PEGCHAR>(static_cast<unsigned char>(*narrow));
    for (; tail != nullptr && *tail != 0 && at + 1 < units; ++tail) out[at++] = *tail;
    out[at] = 0;
}

}  // namespace

MoxUiNullWindow::MoxUiNullWindow(const PegRect& rect, uint16_t style) : MoxUiMenuWindow(rect, style) {
    PegLockGuard guard;
    setTabTextId(kTabText);

    const int lineHeight = PegFontTable::TextHeight(PegFontTable::Get(kInfoFont));
    const PegRect box(rect.wLeft + 5, rect.wTop + 130, rect.wLeft + 305, rect.wTop + 130 + 4 * lineHeight);
    infoBox_ = new PegMLTextButton(box, -1, u'|', 0, kInfoStyle);
    infoBox_->RemoveStatus(kNotInteractive);
    infoBox_->SetColor(PCI_NORMAL, WHITE);
    infoBox_->SetFont(kInfoFont);
    Add(infoBox_, false);
    PegMessage size(PM_SIZE, infoBox_);
    size.Rect = box;
    infoBox_->Message(size);
    infoBox_->SetStyle(static_cast<uint16_t>((infoBox_->Style() & ~TJ_MASK) | TJ_CENTER));

    createMenu(kMenu, 0, kPassKeys, kMenuOffset, kMenuOffset);
    lastHighlight_ = highlightedButton();

    // An outcome is shown once: the window after this one shows the instructions.
    showOutcome(nullStatus_.exchange(Instructions));
}

MoxUiNullWindow::~MoxUiNullWindow() {
    // The kit destroys the box with the window.
    infoBox_ = nullptr;
}

double MoxUiNullWindow::nullLimit() {
    const ModelCapabilities* model = MoxIdentification::getInstance().getModelCapabilities();
    return model != nullptr && model->hasFeature(ModelCapabilities::EarthBond) ? kBondNullLimit : kContinuityNullLimit;
}

// ------------------------------------------------------------------ texts

void MoxUiNullWindow::showOutcome(int status) {
    const PEGCHAR* label = nullptr;
    const PEGCHAR* tail = kOhm;
    number_[0] = 0;
    switch (status) {
        case NotSetAboveLimit:
            label = lookupUiText(kNotSetText);
            std::snprintf(number_, sizeof number_, " > %#.2f ", nullLimit());
            break;
        case NullSet: {
            label = lookupUiText(kNullSetText);
            const double value = lastNullValue_;
            if (value < 0.01)
                std::snprintf(number_, sizeof number_, " < 0.01 ");
            else
                std::snprintf(number_, sizeof number_, " = %#.2f ", value);
            break;
        }
        case NullRemoved:
            label = lookupUiText(kNullOffText);
            tail = nullptr;
            break;
        case SaveFailed: {
            const int16_t id = getErrorTextId(lastSaveError_);
            label = lookupUiText(id >= 0 ? id : kSaveFailedText);
            tail = nullptr;
            break;
        }
        case NotSet:
            label = lookupUiText(kNotSetText);
            tail = nullptr;
            break;
        default:
            infoBox_->SetTextId(kLeadInstructions);
            infoBox_->Redraw();
            return;
    }
    compose(text_, kTextUnits, label, number_, tail);
    infoBox_->SetText(text_);
    infoBox_->Redraw();
}

void MoxUiNullWindow::setStatusText(int16_t textId) {
    PegLockGuard guard;
    if (infoBox_ == nullptr) return;
    infoBox_->SetTextId(textId);
    infoBox_->Redraw();
}

int MoxUiNullWindow::highlightedButton() const {
    MoxUiMenu* menu = getMenu();
    if (menu == nullptr) return 0;
    PegMenuButton* button = menu->getSelectedButton();
    return button != nullptr ? button->Id() : 0;
}

void MoxUiNullWindow::refreshInstructions() {
    const int button = highlightedButton();
    // An outcome stays until the user moves; a menu without focus shows no
    // highlight, and that is no move.
    if (button == 0 || button == lastHighlight_) return;
    lastHighlight_ = button;
    int16_t text = -1;
    switch (button) {
        case SetLeadNull:
            text = kLeadInstructions;
            break;
        case RemoveLeadNull:
        case RemoveExtLeadNull:
            text = kBlankText;
            break;
        case SetExtLeadNull:
            text = kExtInstructions;
            break;
        default:
            return;
    }
    infoBox_->SetTextId(text);
    infoBox_->Redraw();
}

// ------------------------------------------------------------------ messages and keys

int MoxUiNullWindow::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_CURRENT:
            // (The focus goes on to the menu, the one widget that takes it.)
            SetTimer(kInfoTimerId, kInfoTimerTicks, kInfoTimerTicks);
            break;
        case PM_HIDE:
        case PM_NONCURRENT:
            KillTimer(kInfoTimerId);
            break;
        case PM_TIMER:
            if (msg.iData == kInfoTimerId) refreshInstructions();
            break;
        default:
            switch (clickedButton(msg)) {
                case RemoveLeadNull:
                case RemoveExtLeadNull:
                    if (keysEnabled_.exchange(false)) {
                        // The window is replaced: nothing of it is used after this.
                        remove(clickedButton(msg) == RemoveExtLeadNull);
                        return 0;
                    }
                    return 0;
                case SetLeadNull:
                case SetExtLeadNull:
                    // Those start with TEST.
                    return 0;
                default:
                    break;
            }
            break;
    }
    return MoxUiMenuWindow::Message(msg);
}

bool MoxUiNullWindow::controllerIdle() const {
    OMReactive* controller = MoxControllerRegistry::get(MoxControllerId::Null);
    return controller == nullptr || controller->getCurrentState() == kControllerIdleState;
}

void MoxUiNullWindow::keyHandler(const PegMessage& msg) {
    const int key = msg.iData;
    const bool idle = controllerIdle();
    // Esc stops a measurement also on the window whose TEST started it (its
    // other keys are off until the reading replaces it), and also before the
    // controller has taken that TEST: the abort queues behind the start.
    if (key == MoxUiKeys::Esc && (!idle || measurementAsked_)) {
        sendToController(new EvTestAborted(kUserAborted));
        return;
    }
    if (!keysEnabled_) return;
    switch (key) {
        case MoxUiKeys::Esc: {
            const int family = MoxIdentification::getInstance().getFamily();
            if (family == kFamilySmaller) {
                MoxUiMenuWindow::keyHandler(msg);
            } else if (family == kFamilyLarger) {
                keysEnabled_ = false;
                MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiBack());
            }
            return;
        }
        case MoxUiKeys::TestPressed: {
            // A null is measured only by an idle controller: a TEST that
            // would go unanswered must not leave this window without keys.
            if (!idle) return;
            switch (highlightedButton()) {
                case SetLeadNull:
                    keysEnabled_ = false;
                    measurementAsked_ = true;
                    sendToController(new EvMoxUiTestOnNull(0));
                    return;
                case RemoveLeadNull:
                    keysEnabled_ = false;
                    remove(false);
                    return;
                case SetExtLeadNull:
                    keysEnabled_ = false;
                    measurementAsked_ = true;
                    sendToController(new EvMoxUiTestOnNull(1));
                    return;
                case RemoveExtLeadNull:
                    keysEnabled_ = false;
                    remove(true);
                    return;
                default:
                    return;
            }
        }
        case MoxUiKeys::Home:
        case MoxUiKeys::Power:
            if (!idle) return;
            keysEnabled_ = false;
            MoxUiMenuWindow::keyHandler(msg);
            return;
        default:
            MoxUiMenuWindow::keyHandler(msg);
            return;
    }
}

// ------------------------------------------------------------------ the nulls

int MoxUiNullWindow::storeNull(double value, bool extensionLead) {
    MoxConfiguration& settings = MoxConfiguration::getInstance();
    const double previous = extensionLead ? settings.getExtLeadNull() : settings.getLeadNull();
    int row = extensionLead ? kExtLeadNullRow : kLeadNullRow;
    if (extensionLead)
        settings.setExtLeadNull(value);
    else
        settings.setLeadNull(value);
    const int result = settings.save(row);
    if (result != 0) {
        // Nothing half-saved: the results keep subtracting what is stored.
        if (extensionLead)
            settings.setExtLeadNull(previous);
        else
            settings.setLeadNull(previous);
    }
    return result;
}

void MoxUiNullWindow::saveNullValue(double value, unsigned char extensionLead) {
    const double limit = nullLimit();
    lastNullValue_ = value;
    if (value >= 0.0 && value <= limit) {
        const int error = storeNull(value, extensionLead != 0);
        lastSaveError_ = error;
        nullStatus_ = error == 0 ? NullSet : SaveFailed;
    } else {
        // Above the limit (also the 20 ohms of an aborted measurement), or no
        // resistance at all (negative, not a number): nothing is stored.
        nullStatus_ = value > limit ? NotSetAboveLimit : NotSet;
    }
    reopen();
}

void MoxUiNullWindow::remove(bool extensionLead) {
    const int error = storeNull(0.0, extensionLead);
    lastSaveError_ = error;
    nullStatus_ = error == 0 ? NullRemoved : SaveFailed;
    reopen();
}

void MoxUiNullWindow::clearLeadNull() {
    remove(false);
}

void MoxUiNullWindow::clearExtLeadNull() {
    remove(true);
}

void MoxUiNullWindow::reopen() {
    MoxUiScreen* screen = getScreen();
    if (screen == nullptr) return;
    OMReactive* controller = MoxControllerRegistry::get(MoxControllerId::Null);
    if (controller == nullptr) controller = getController();
    // This window goes with the call.
    screen->showNullWindow(controller);
}
