/*
 * Shows the clients in a drop-down list and makes the picked one current, moving the current
 * location along with it. The constructor reads the rows into clients_, and buildList() puts a
 * sorted layer of positions, order_, between them and the list entries. Soft key 5 runs choose(),
 * which checks and reads before it writes through the asset cache and then hands over to the
 * location list. active_ ends key handling once the window has passed control on, while popUpOpen_
 * holds back choosing and leaving as long as a message of this window is up.
 */
#include "screens/VelmorUiSelectClientWindow.h"

#include <algorithm>
#include <cstdlib>

#include "core/DatabaseQuery.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextBox.h"
#include "storage/MoxAssetCache.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/VelmorUiComboBox.h"

namespace {

constexpr int16_t kTabText = txt::SelectClient;
constexpr int16_t kTextChoose = txt::PleaseSelectTheCurrentClient;
constexpr int16_t kTextReadFailure = txt::DatabaseErrorFailedToRetreiveClients;
constexpr int16_t kTextNoLocation = txt::NoLocationExistsForSelected;
constexpr int16_t kTextDatabaseFailure = txt::DatabaseOperationFailurePressOk;
constexpr int16_t kTitleInformation = txt::Information346;
constexpr int16_t kTitleError = txt::Error345;
constexpr int16_t kKeyConfirm = txt::K;
constexpr uint16_t kPopUpStyle = FF_RAISED;  // 4
constexpr int kFont = 34;
constexpr int kHelpFont = 36;
constexpr int kRowHeight = 16;

constexpr bool kReadMount = false;
constexpr int kQueryAll = 3;
constexpr int kQueryCount = 11;
// Stride of the pointer table that readClients() hands to selectRows(): one slot per column of a
// client row, wanted or not.
constexpr int kClientColumns = 9;
constexpr int kClientIndexColumn = 0;
constexpr int kClientIdColumn = 5;
// A column of the location table, unrelated to kClientIdColumn although the number is the same;
// the queries filter on it with a ClientIndex as the value.
constexpr int kLocationClientColumn = 5;
constexpr int kSelectMode = 0;

// CurrentParameters row 1 or 2 (the current client or location) as a
// number; 0 when it cannot be read.
int32_t currentParameter(int row) {
    static const int32_t valueColumn[1] = {1};
    MoxString value;
    // Slots go by column number: column 1 is read through c[1], and c[0] stays null because that
    // column is not selected.
    void* c[2] = {nullptr, &value};
    DatabaseQuery q;
    q.kind = 1;
    q.index = row;
    q.selectCount = 1;
    q.selectColumns = valueColumn;
    if (MoxDatabaseManager::getInstance().selectRows(DatabaseAsset, MoxAssetDatabase::TableCurrentParameters, &q, c,
                                                     kReadMount, nullptr, nullptr) != 0)
        return 0;
    const char* a = value.toAscii();
    const long n = a != nullptr ? std::strtol(a, nullptr, 10) : 0;
    // The text "12" gives 12, while "0", "-3" and text without a number end as 0, which
    // buildList() and choose() take as no current client.
    return n >= 1 && n <= 0x7fffffff ? static_cast<int32_t>(n) : 0;
}

// Lends the string's own buffer without a copy, so the pointer is good only while the string lives
// unchanged. A string with no buffer gives an empty text instead of null.
const PEGCHAR* kitText(const MoxString& s) {
    const unsigned short* units = s.getBuffer();
    return units != nullptr ? reinterpret_cast<const PEGCHAR*>(units) : u"";
}

}  // namespace

// Reads first, since the outcome picks the help text and decides whether a list is made at all.
// Without clients list_ stays null, which selectedClientIndex() and leaveKeysAllowed() test for.
VelmorUiSelectClientWindow::VelmorUiSelectClientWindow(const PegRect& rect, uint16_t style, bool forced)
    : MoxUiWindow(rect, style), forced_(forced) {
    setTabTextId(kTabText);
    const bool read = readClients();
    const PegRect& at = GetReal();
    help_ = new PegTextBox(PegRect(at.wLeft + 6, at.wTop + 6, at.wRight - 6, at.wTop + 45), 0, FF_NONE | TJ_LEFT, 1000);
    help_->SetTextId(read ? kTextChoose : kTextReadFailure);
    help_->SetFont(kHelpFont);
    help_->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SELECTABLE | PSF_SHOW_FOCUS);
    Add(help_, false);
    if (read) buildList();
    setSoftKeyLabels(kNoText, kNoText, kNoText, kNoText, kKeyConfirm);
}

// Takes down this window's own message if it is still up. The stored pointers are compared before
// anything is closed: the screen must be the one that showed the pop-up and must still show that
// same one, so a message put up since by other code stays.
VelmorUiSelectClientWindow::~VelmorUiSelectClientWindow() {
    MoxUiScreen* screen = MoxUiScreen::getInstance();
    if (popUp_ != nullptr && screen != nullptr && screen == popUpScreen_ && screen->getPopUp() == popUp_)
        screen->closePopUp();
    popUp_ = nullptr;
}

OMReactive* VelmorUiSelectClientWindow::mainMenu() {
    return MoxControllerRegistry::get(MoxControllerId::VelmorMainMenu);
}

// Fills clients_ and clientCount_. A failed count, a count of zero and a failed select all give
// false, so the user sees one help text for the three; clientCount_ is zeroed first and stays 0 in
// each case.
bool VelmorUiSelectClientWindow::readClients() {
    MoxDatabaseManager& db = MoxDatabaseManager::getInstance();
    clientCount_ = 0;
    DatabaseQuery count;
    count.kind = kQueryCount;
    int32_t n = 0;
    if (db.countRows(DatabaseAsset, MoxAssetDatabase::TableClient, &count, &n, kReadMount) != 0 || n <= 0) return false;
    // Row i, column j sits at 9 * i + j. For the third client (i = 2) the index is read through
    // slot 18 and the name through slot 23; the other seven slots of the row stay null.
    std::vector<void*> c(static_cast<size_t>(kClientColumns * kMaxClients), nullptr);
    for (int i = 0; i < kMaxClients; ++i) {
        c[kClientColumns * i + kClientIndexColumn] = &clients_[i].ClientIndex;
        c[kClientColumns * i + kClientIdColumn] = &clients_[i].ClientId;
    }
    DatabaseQuery q;
    q.kind = kQueryAll;
    q.index = 0;
    q.maxRows = kMaxClients;
    SelectStatus status;
    if (db.selectRows(DatabaseAsset, MoxAssetDatabase::TableClient, &q, c.data(), kReadMount, &status, nullptr) != 0)
        return false;
    // Bounds every later walk over clients_. With 130 clients in the table at most 100 are listed,
    // and those are the ones the select returned, not the first 100 by name, since sorting comes
    // later.
    clientCount_ = std::clamp<int32_t>(status.rows, 0, kMaxClients);
    return clientCount_ > 0;
}

// Sorts positions rather than records, so clients_ stays as read. Names read as "Delta", "Acme",
// "Beta" give order_ = 1, 2, 0, and list position 0 then means clients_[1].
void VelmorUiSelectClientWindow::buildList() {
    order_.clear();
    for (int i = 0; i < clientCount_; ++i) order_.push_back(i);
    std::stable_sort(order_.begin(), order_.end(),
                     [this](int a, int b) { return clients_[a].ClientId < clients_[b].ClientId; });

    const PegRect& at = GetReal();
    list_ = new VelmorUiComboBox(PegRect(at.wLeft + 6, at.wTop + 50, at.wRight - 6, at.wTop + 50 + kRowHeight + 1), 0,
                                 AF_ENABLED | FF_THIN, true);
    list_->SetFont(kFont);
    list_->SetColor(PCI_NORMAL, WHITE);
    list_->SetColor(PCI_SELECTED, BLUE);
    list_->SetColor(PCI_NTEXT, BLACK);
    list_->SetColor(PCI_STEXT, WHITE);
    const int32_t current = currentParameter(1);
    // With -1 the list keeps its own initial selection, for a current client that is unknown or
    // not among those read.
    int selected = -1;
    for (size_t k = 0; k < order_.size(); ++k) {
        const ClientEntry& client = clients_[order_[k]];
        // Entry ids start at 1, so position k has id k + 1. The text pointer leads into clients_,
        // which is filled once, before the list is built.
        auto* entry = new PegPrompt(PegRect(0, 0, 10, kRowHeight - 1), kitText(client.ClientId),
                                    static_cast<uint16_t>(k + 1), FF_NONE | TJ_LEFT);
        entry->SetFont(kFont);
        entry->RemoveStatus(PSF_SHOW_FOCUS);
        list_->AddEntry(entry);
        if (selected < 0 && current >= 1 && client.ClientIndex == current) selected = static_cast<int>(k);
    }
    if (selected >= 0) list_->SetSelectedIndex(selected);
    // Taken after the preselection, so that the restore entry is the one now selected whether or
    // not the current client was found.
    list_->SetRestoreEntry(list_->GetSelected());
    list_->fitListHeight(at, false);
    Add(list_, false);
}

std::vector<MoxString> VelmorUiSelectClientWindow::listedNames() const {
    std::vector<MoxString> out;
    for (int pos : order_) out.push_back(clients_[pos].ClientId);
    return out;
}

// Goes from the list position through order_ to the record. No list, or a position outside order_,
// gives 0, which choose() refuses.
int32_t VelmorUiSelectClientWindow::selectedClientIndex() const {
    if (list_ == nullptr) return 0;
    const int k = list_->GetSelectedIndex();
    return k >= 0 && k < static_cast<int>(order_.size()) ? clients_[order_[k]].ClientIndex : 0;
}

// Returns 0 as soon as one of the client's locations proves to be the current one, and choose()
// then leaves the location alone. The scan has to go on past a good name, as the current location
// may be the last row.
int32_t VelmorUiSelectClientWindow::locationFor(int32_t client) {
    std::vector<MoxString> names(kMaxLocations);
    std::vector<int32_t> indexes(kMaxLocations, 0);
    // The select names two columns, so rows are packed in pairs: row 3 uses slots 6 and 7, unlike
    // the nine-slot rows of readClients(). The pointers lead into names and indexes, so neither
    // vector may grow from here on.
    std::vector<void*> c(static_cast<size_t>(2 * kMaxLocations));
    for (int i = 0; i < kMaxLocations; ++i) {
        c[2 * i] = &indexes[i];
        c[2 * i + 1] = &names[i];
    }
    DatabaseQuery q;
    q.kind = kQueryAll;
    q.column = kLocationClientColumn;
    q.value = &client;
    q.maxRows = kMaxLocations;
    SelectStatus status;
    if (MoxDatabaseManager::getInstance().selectRows(DatabaseAsset, MoxAssetDatabase::TableLocation, &q, c.data(),
                                                     kReadMount, &status, "LocationIndex, LocationId") != 0)
        return 0;
    const int rows = std::clamp<int32_t>(status.rows, 0, kMaxLocations);
    if (rows == 0) return 0;
    const int32_t current = currentParameter(2);
    int first = 0;
    for (int i = 0; i < rows; ++i) {
        if (indexes[i] == current) return 0;  // already one of the client's
        // Strictly less keeps the earlier row on equal names. With "Ward", "Lab", "Attic" and
        // indexes 7, 4, 9, first goes 0, 1, 2 and 9 is returned; with 4 as the current location
        // the loop ends at the second row with 0.
        if (names[i] < names[first]) first = i;
    }
    return indexes[first];
}

// Nothing is written until the client is known to have a location, and active_ is cleared only
// when the writes are through, so after a message the user can pick again.
void VelmorUiSelectClientWindow::choose() {
    const int32_t client = selectedClientIndex();
    if (client < 1) return;
    int32_t locations = 0;
    DatabaseQuery q;
    q.kind = kQueryCount;
    q.column = kLocationClientColumn;
    q.value = &client;
    if (MoxDatabaseManager::getInstance().countRows(DatabaseAsset, MoxAssetDatabase::TableLocation, &q, &locations,
                                                    kReadMount) != 0)
        locations = 0;
    if (locations <= 0) {
        openPopUp(kTextNoLocation, kTitleInformation);
        return;
    }
    MoxAssetCache& cache = MoxAssetCache::getInstance();
    const int32_t location = locationFor(client);
    // Must be read before setCurrentClient(), which would replace it: this is the client to go
    // back to if the location cannot be set.
    const int32_t previous = currentParameter(1);
    if (cache.setCurrentClient(client) != 0) {
        openPopUp(kTextDatabaseFailure, kTitleError);
        return;
    }
    if (location >= 1 && cache.setCurrentLocation(location) != 0) {
        // The current location stays another client's: the client goes back
        // too, or new assets would be filed under the wrong client.
        if (previous >= 1) cache.setCurrentClient(previous);
        openPopUp(kTextDatabaseFailure, kTitleError);
        return;
    }
    MoxUiScreen* screen = getScreen();
    if (screen == nullptr) return;
    active_ = false;
    screen->showVelmorSelectLocationWindow(mainMenu(), kSelectMode, true);
}

// One lock covers the test, the showing and the fetching, so the pointer kept belongs to the
// message just shown. If a pop-up is already up, this message is dropped and the window's state
// stays as it was.
void VelmorUiSelectClientWindow::openPopUp(int16_t messageId, int16_t titleId) {
    MoxUiScreen* s = getScreen();
    if (s == nullptr) return;
    MoxUiScreen::Lock guard(*s);
    if (s->getPopUp() != nullptr) return;
    s->showPopUp(messageId, titleId, MoxUiPopUp::kCloseOnEnter, kPopUpStyle, 0);
    popUp_ = s->getPopUp();
    popUpScreen_ = s;
    // Follows the pointer: if no pop-up came up, there is no Enter to wait for and the keys stay
    // free.
    popUpOpen_ = popUp_ != nullptr;
}

bool VelmorUiSelectClientWindow::leaveKeysAllowed() const {
    // Forced: only a choice leaves, when there is something to choose.
    return !popUpOpen_ && (!forced_ || list_ == nullptr);
}

void VelmorUiSelectClientWindow::keyHandler(const PegMessage& msg) {
    if (!active_) return;
    switch (msg.iData) {
        case MoxUiKeys::Enter:
            // This Enter only answers the message. It is not passed on, so it does not work the
            // list as well.
            if (popUpOpen_) {
                // The pop-up closes itself.
                popUpOpen_ = false;
                popUp_ = nullptr;
                return;
            }
            MoxUiWindow::keyHandler(msg);
            return;
        case MoxUiKeys::Esc:
            if (!leaveKeysAllowed()) return;
            // Cleared before the event goes out, so a second Esc cannot send a second EvMoxUiBack.
            active_ = false;
            MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiBack());
            return;
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
            if (popUpOpen_) return;
            MoxUiWindow::keyHandler(msg);
            return;
        case MoxUiKeys::SoftKey5: {
            MoxUiScreen* s = getScreen();
            // popUpOpen_ knows only this window's own messages; asking the screen also covers a
            // pop-up put up by other code.
            if (popUpOpen_ || (s != nullptr && s->getPopUp() != nullptr)) return;
            choose();
            return;
        }
        case MoxUiKeys::QuickTest:
        case MoxUiKeys::Home:
        case MoxUiKeys::Power:
            if (!leaveKeysAllowed()) return;
            active_ = false;
            MoxUiWindow::keyHandler(msg);
            return;
        default:
            MoxUiWindow::keyHandler(msg);
            return;
    }
}
