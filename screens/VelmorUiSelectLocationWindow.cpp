/*
 * Lists the current client's locations and acts on the picked one: it becomes current, or the form
 * to edit or delete it opens, depending on the mode. The constructor does the reading and either
 * builds the list and sets built_, or records in empty_ why there is none and stops early.
 * keyHandler() branches on built_: keyWithoutList() serves the window without a list, choose() the
 * one with it, and leave() both. indexes_ runs in step with the list entries and turns a selected
 * position into a location.
 */
#include "screens/VelmorUiSelectLocationWindow.h"

#include "core/MoxEvents.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextBox.h"
#include "screens/VelmorUiClientFormSupport.h"
#include "storage/MoxAssetCache.h"
#include "storage/MoxLocationTable.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/VelmorUiComboBox.h"

using namespace velmorclients;

namespace {

constexpr int16_t kTab = txt::SelectLocation;
constexpr int16_t kChooseHelp = txt::PleaseSelectTheCurrentLocation;
constexpr int16_t kEditHelp = txt::PleaseSelectTheLocationYou;
constexpr int16_t kDeleteHelp = txt::PleaseSelectTheLocationYouWish;
constexpr int16_t kReadFailedHelp = txt::DatabaseErrorFailedToRetreive;
constexpr int16_t kNoLocationsHelp = txt::NoLocationExistsForSelected;
constexpr int16_t kChooseLabel = txt::K;
constexpr int16_t kOpenLabel = txt::U;
constexpr int16_t kFailureText = txt::DatabaseOperationFailurePressOk;
constexpr int16_t kErrorTitle = txt::Error345;
constexpr uint16_t kPopUpStyle = 4;
// Message() recognises the list's signals by this id, so the list must be created with it.
constexpr uint16_t kListId = 1;
constexpr uint16_t kEntryStyle = 0xa041;
constexpr int kFont = 35;
constexpr int kHelpHeight = 40;
constexpr int kListHeight = 19;
constexpr int kAddLocationForced = 2;

// Used by both key paths, which clear active_ before they pass one of these keys to the base
// class.
bool isLeaveKey(int key) {
    return key == MoxUiKeys::QuickTest || key == MoxUiKeys::Home || key == MoxUiKeys::Power;
}

}  // namespace

VelmorUiSelectLocationWindow::VelmorUiSelectLocationWindow(const PegRect& rect, uint16_t style, int mode, bool forced)
    : MoxUiWindow(rect, style), forced_(forced), mode_(mode) {
    setTabTextId(kTab);
    const int32_t client = MoxAssetCache::getInstance().getCurrentClient();
    std::vector<LocationListEntry*> entries(MoxLocationTable::kMaxLocations, nullptr);
    int32_t count = 0;
    const int result = MoxLocationTable::getInstance().listLocations(client, entries.data(), count, false, true);
    // Keeps the loop below inside entries, which has exactly kMaxLocations slots.
    if (result == 0 && count > MoxLocationTable::kMaxLocations) count = MoxLocationTable::kMaxLocations;
    // A negative count is taken as a failed read too, so count is at least 1 wherever empty_ stays
    // HasLocations.
    if (result != 0 || count < 0)
        empty_ = ReadFailed;
    else if (count == 0)
        empty_ = NoLocations;

    const PegRect& c = GetClient();
    int16_t helpText = kReadFailedHelp;
    if (empty_ == NoLocations) helpText = kNoLocationsHelp;
    if (empty_ == HasLocations)
        helpText = mode == EditMode ? kEditHelp : mode == DeleteMode ? kDeleteHelp : kChooseHelp;
    help_ = new PegTextBox(PegRect(c.wLeft + 8, c.wTop + 8, c.wRight - 8, c.wTop + 8 + kHelpHeight - 1), 0,
                           FF_NONE | TJ_LEFT | TT_WRAP);
    help_->SetTextId(helpText);
    help_->SetFont(kFont);
    help_->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS);
    AddToEnd(help_, false);
    // Stops with list_ null, built_ false and no soft key label; keyWithoutList() handles the keys
    // from then on.
    if (empty_ != HasLocations) return;

    // Rectangle edges are inclusive, hence the - 1 terms. Counted from the client area's top, the
    // help text covers 8 to 47, a gap of 4 follows, and the list covers 52 to 70.
    const int top = c.wTop + 8 + kHelpHeight + 4;
    list_ = new VelmorUiComboBox(PegRect(c.wLeft + 8, top, c.wRight - 8, top + kListHeight - 1), kListId,
                                 AF_ENABLED | FF_THIN, true);
    list_->SetFont(kFont);
    const int entryWidth = c.Width() - 16 - kListHeight;
    const int32_t current = MoxAssetCache::getInstance().getCurrentLocation();
    // Position 0 is the fallback when the current location is not in this client's list.
    int selected = 0;
    for (int i = 0; i < count; ++i) {
        const LocationListEntry* e = entries[static_cast<size_t>(i)];
        // A skipped slot leaves no hole, because ids and positions come from indexes_.size() and
        // not from i. If slot 1 is null, the entry from slot 2 gets id 2 and position 1.
        if (e == nullptr) continue;
        const unsigned short* units = e->LocationId.getText();
        // Built from pointer and length, so c_str() below is terminated whatever follows the
        // source text. A null text still gets an entry, with an empty name.
        const std::u16string name = units != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(units),
                                                                      static_cast<size_t>(e->LocationId.length()))
                                                     : std::u16string();
        auto* entry = new PegPrompt(PegRect(0, 0, entryWidth - 1, kFieldHeight - 1), name.c_str(),
                                    static_cast<uint16_t>(indexes_.size() + 1), kEntryStyle);
        entry->SetFont(kFont);
        entry->SetColor(PCI_NORMAL, WHITE);
        entry->SetColor(PCI_SELECTED, BLUE);
        entry->SetColor(PCI_NTEXT, BLACK);
        entry->SetColor(PCI_STEXT, WHITE);
        list_->AddEntry(entry);
        if (e->LocationIndex == current) selected = static_cast<int>(indexes_.size());
        // Comes after the id and the preselection have used the old size; pushed earlier, it would
        // shift both by one.
        indexes_.push_back(e->LocationIndex);
    }
    list_->SetSelectedIndex(selected);
    list_->SetRestoreEntry(list_->EntryAt(selected));
    // The bounds given are a 320 by 240 area from the origin, not this window's own rectangle.
    list_->fitListHeight(PegRect(0, 0, 319, 239), false);
    AddToEnd(list_, false);
    setSoftKeyLabels(kNoText, kNoText, kNoText, kNoText, mode == ChooseMode ? kChooseLabel : kOpenLabel);
    // Set last, so that keyHandler() takes its normal path only with a complete list.
    built_ = true;
}

VelmorUiSelectLocationWindow::~VelmorUiSelectLocationWindow() = default;

// A position outside the list, such as the -1 that choose() passes when there is no list, gives 0,
// and choose() stops at that.
int32_t VelmorUiSelectLocationWindow::getEntryLocation(int entry) const {
    return entry >= 0 && entry < static_cast<int>(indexes_.size()) ? indexes_[static_cast<size_t>(entry)] : 0;
}

int VelmorUiSelectLocationWindow::Message(const PegMessage& msg) {
    if (msg.wType == PM_CURRENT && firstFocus_ && list_ != nullptr) {
        // Cleared before SetFocus(), so only the first PM_CURRENT moves the focus to the list;
        // later ones just go to the base class.
        firstFocus_ = false;
        if (PegPresentationManager* pm = Presentation()) pm->SetFocus(list_);
        return MoxUiWindow::Message(msg);
    }
    // The list's arrow reports: there is no other row to move to.
    if (msg.wType == SignalType(kListId, PSF_KEY_RECEIVED) || msg.wType == SignalType(kListId, PSF_LIST_SELECT))
        return 0;
    return MoxUiWindow::Message(msg);
}

// The edit and delete modes were entered for a form, so they return to the location options page
// with the same controller; choose mode reports to the controller with an event instead.
void VelmorUiSelectLocationWindow::leave() {
    active_ = false;
    if (mode_ == EditMode || mode_ == DeleteMode) {
        if (MoxUiScreen* s = getScreen()) s->showVelmorLocationOptionsWindow(getController());
        return;
    }
    sendToController(new EvMoxUiBack());
}

void VelmorUiSelectLocationWindow::choose() {
    const int entry = list_ != nullptr ? list_->GetSelectedIndex() : -1;
    const int32_t location = getEntryLocation(entry);
    if (location < 1) return;
    MoxUiScreen* s = getScreen();
    if (mode_ == ChooseMode) {
        // Written before active_ is cleared: on failure the window stays in use, and failureOpen_
        // holds the keys until Enter answers the message.
        if (MoxAssetCache::getInstance().setCurrentLocation(location) != 0) {
            failureOpen_ = true;
            if (s != nullptr) s->showPopUp(kFailureText, kErrorTitle, MoxUiPopUp::kCloseOnEnter, kPopUpStyle, 1);
            return;
        }
        active_ = false;
        sendToController(new EvMoxUiBack());
        return;
    }
    active_ = false;
    // The third argument tells the form which job it has: false in edit mode, true in delete mode.
    if (s != nullptr) s->showVelmorEditLocationWindow(getController(), location, mode_ == DeleteMode, false);
}

// Here forced_ counts in whatever mode and only for NoLocations, where every key but Enter is
// dropped. A free window without locations leaves on Enter or Esc; after a failed read Enter goes
// to the base class.
void VelmorUiSelectLocationWindow::keyWithoutList(int key, const PegMessage& msg) {
    if (empty_ == NoLocations && forced_) {
        // Nothing to choose, and a location is needed: one is added.
        if (key == MoxUiKeys::Enter) {
            active_ = false;
            sendToMainMenu(new EvMoxUiSetupMenuOption(kAddLocationForced));
        }
        return;
    }
    // A list that could not be read (or a free one with nothing in it) is
    // left as a free list is.
    if (key == MoxUiKeys::Esc || (key == MoxUiKeys::Enter && empty_ == NoLocations)) {
        leave();
        return;
    }
    if (isLeaveKey(key)) active_ = false;
    MoxUiWindow::keyHandler(msg);
}

// The order of the tests matters: a window that has handed over takes nothing, then a window
// without a list goes its own way, then an open failure message swallows every key, and only then
// do keys act on the list.
void VelmorUiSelectLocationWindow::keyHandler(const PegMessage& msg) {
    if (!active_) return;
    const int key = msg.iData;
    if (!built_) {
        keyWithoutList(key, msg);
        return;
    }
    if (failureOpen_) {
        // Enter clears the flag but is not passed on, so the key that answers the message does not
        // work the list too.
        if (key == MoxUiKeys::Enter) failureOpen_ = false;
        return;
    }
    // Outside choose mode forced_ has no effect here, so the edit and delete lists can be left at
    // any time.
    const bool forcedChoice = mode_ == ChooseMode && forced_;
    if (key == MoxUiKeys::Esc) {
        if (!forcedChoice) leave();
        return;
    }
    if (key == MoxUiKeys::SoftKey5) {
        choose();
        return;
    }
    // A leave key that is allowed falls through to the base class below, with active_ already
    // cleared so that no later key is handled.
    if (isLeaveKey(key)) {
        if (forcedChoice) return;
        active_ = false;
    }
    MoxUiWindow::keyHandler(msg);
}
