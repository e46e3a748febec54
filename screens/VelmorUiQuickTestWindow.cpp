/*
 * Builds a numbered list of the tests the current model offers and turns a number key into the
 * event for that test or its menu. The constructor asks about each kind once, packs the offered
 * ones into the front of entries_ and makes one read-only row for each. Later keys go from
 * keyHandler to choose, which looks only at entries_, so the number on a row and the key that
 * picks it stay in step. keys_ is the latch both share: once it is false, keyHandler drops
 * whatever still arrives.
 */
#include "screens/VelmorUiQuickTestWindow.h"

#include <string>

#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextTable.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/MoxUiMenu.h"

namespace {

constexpr int16_t kTab = txt::QuickTestOptions;
// Enabled, no frame, left-aligned, the prompt keeps its own copy of the text.
constexpr uint16_t kRowStyle = AF_ENABLED | TT_COPY | TJ_LEFT | FF_NONE;
constexpr int kRowLeft = 10;
constexpr int kRowTop = 10;
// The currents of EvMoxUiRPETest: 1 10 A bond, 2 25 A bond, 3 200 mA continuity.
constexpr int kBond10A = 1;
constexpr int kBond25A = 2;
constexpr int kContinuity = 3;

// The values index kLabels and are stored as Entry::kind, so the order here must match that table.
// The value after Flash, 8, is kEmptyEntry; a ninth kind would collide with it unless both
// constants grow too.
enum Kind { Bond25A = 0, Bond10A, Continuity, Insulation, Load, Leakage, Rcd, Flash };

// Labels of the kinds 0..7.
constexpr int16_t kLabels[VelmorUiQuickTestWindow::kEntries] = {txt::N25AmpBondTest,
                                                                txt::N10AmpBondTest,
                                                                txt::N200mAContinuityTest,
                                                                txt::InsulationTestOptions,
                                                                txt::LoadTest443,
                                                                txt::EarthLeakageTestOptions,
                                                                txt::RcdTest,
                                                                txt::FlashTestOptions};

// Load and Leakage fall to the default branch and so need no capability record. The RCD test is
// decided by the identity alone, so a null record does not hide it.
bool offered(int kind) {
    const MoxIdentification& id = MoxIdentification::getInstance();
    const ModelCapabilities* caps = id.getModelCapabilities();
    // Without a capability record only the tests every model has.
    const auto has = [caps](int feature) { return caps != nullptr && caps->hasFeature(feature); };
    switch (kind) {
        case Bond25A:
        case Bond10A:
            return has(ModelCapabilities::EarthBond);
        case Continuity:
            return has(ModelCapabilities::Continuity);
        case Insulation:
            return has(ModelCapabilities::Insulation);
        case Rcd:
            return id.getRcd() == 1;
        case Flash:
            return has(ModelCapabilities::Flash);
        default:
            return true;
    }
}

// The kit's line-start key, which some keypads send for their home key.
constexpr int kLineStart = 602;

}  // namespace

VelmorUiQuickTestWindow::VelmorUiQuickTestWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(kTab);
    int used = 0;
    for (int kind = 0; kind < kEntries; ++kind)
        if (offered(kind)) {
            // Numbers follow the offered tests, not the kinds. On a model without the bond tests
            // but with the continuity test, kind 2 goes to entries_[0] with key '1', and its row
            // reads "1 - ...".
            entries_[used] = {'1' + used, kind};
            ++used;
        }
    // Unused entries keep their digit, but their kind sends choose to its default branch.
    for (int i = used; i < kEntries; ++i) entries_[i] = {'1' + i, kEmptyEntry};

    PegLockGuard g;
    const PegRect& c = GetClient();
    for (int i = 0; i < used; ++i) {
        const std::string number = std::to_string(i + 1) + " - ";
        // The number and the dash are plain ASCII, so widening them char by char gives correct
        // UTF-16. If the lookup finds no label, the row shows the number alone.
        std::u16string text(number.begin(), number.end());
        if (const PEGCHAR* label = lookupUiText(kLabels[entries_[i].kind])) text += label;
        // The third row (i = 2) starts 10 + 2 * 20 = 50 pixels below the client top and ends at
        // 69, since a rectangle's bottom edge belongs to it.
        const int top = c.wTop + kRowTop + kRowHeight * i;
        auto* row = new PegPrompt(PegRect(c.wLeft + kRowLeft, top, c.wRight - kRowLeft, top + kRowHeight - 1),
                                  text.c_str(), 0, kRowStyle);
        row->SetFont(kRowFont);
        row->SetColor(PCI_NORMAL, WHITE);
        row->SetColor(PCI_SELECTED, WHITE);
        row->SetColor(PCI_NTEXT, BLACK);
        row->SetColor(PCI_STEXT, BLACK);
        // Read-only rows: the keys stay with the window.
        row->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS | PSF_SELECTABLE);
        AddToEnd(row, false);
        rows_[i] = row;
    }
}

VelmorUiQuickTestWindow::~VelmorUiQuickTestWindow() = default;

int16_t VelmorUiQuickTestWindow::labelOf(int kind) {
    return kind >= 0 && kind < kEntries ? kLabels[kind] : -1;
}

// An index out of range gives key 0 and the empty kind, so callers need no check of their own.
VelmorUiQuickTestWindow::Entry VelmorUiQuickTestWindow::getEntry(int index) const {
    return index >= 0 && index < kEntries ? entries_[index] : Entry{0, kEmptyEntry};
}

int VelmorUiQuickTestWindow::getEntryCount() const {
    int n = 0;
    for (const Entry& e : entries_) n += e.kind != kEmptyEntry;
    return n;
}

PegPrompt* VelmorUiQuickTestWindow::getRow(int index) const {
    return index >= 0 && index < kEntries ? rows_[index] : nullptr;
}

// The index must be 0 to 7; keyHandler guarantees this by its digit test. Without a controller it
// returns before an event is allocated and with keys_ still set.
void VelmorUiQuickTestWindow::choose(int index) {
    if (getController() == nullptr) return;
    OMEvent* event = nullptr;
    switch (entries_[index].kind) {
        case Bond25A:
            event = new EvMoxUiRPETest(kBond25A);
            break;
        case Bond10A:
            event = new EvMoxUiRPETest(kBond10A);
            break;
        case Continuity:
            event = new EvMoxUiRPETest(kContinuity);
            break;
        case Insulation:
            event = new EvMoxUiRISOMenu();
            break;
        case Load:
            event = new EvMoxUiVAMenu();
            break;
        case Leakage:
            event = new EvMoxUiIpeMenu();
            break;
        case Rcd:
            event = new EvMoxUiRCDMenu();
            break;
        case Flash:
            event = new EvMoxUiFlashMenu();
            break;
        default:
            // An empty entry: nothing, and the list still takes keys.
            return;
    }
    // Cleared before the event goes out, so a key that comes in while it is being handled is
    // already dropped.
    keys_ = false;
    sendToController(event);
}

void VelmorUiQuickTestWindow::keyHandler(const PegMessage& msg) {
    if (!keys_) return;
    const int key = msg.iData;
    // The upper bound is '1' + 8 = '9' and is excluded, so '9' is treated like an ordinary key
    // further down.
    if (key >= '1' && key < '1' + kEntries) {
        choose(key - '1');
        return;
    }
    switch (key) {
        // This event goes to the main menu through the registry, so Esc works even when the window
        // has no controller.
        case MoxUiKeys::Esc:
            keys_ = false;
            MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiBack());
            return;
        case MoxUiKeys::Tab:
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
        case MoxUiKeys::Left:
        case MoxUiKeys::Right:
            return;
        case kLineStart:
        case MoxUiKeys::Power:
            // The window is left: nothing after this key.
            keys_ = false;
            MoxUiWindow::keyHandler(msg);
            return;
        default:
            break;
    }
    if (MoxUiMenu::isHotKeyLetter(key)) return;  // the smaller family's menu letters
    MoxUiWindow::keyHandler(msg);
}
