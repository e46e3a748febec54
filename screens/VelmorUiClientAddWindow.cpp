/*
 * Runs the form that adds a client, from typing the name to opening the location form for the new
 * client. Typing in the name row leads to checkName(false), Enter to checkName(true); the
 * resulting nameAccepted_ decides whether soft key 5 saves and whether leaving asks first.
 * popUpState_ tells which pop-up is open, and keyHandler reads it to decide what a key means.
 * active_ goes false before the form hands over to another window, and from then on its keys and
 * name signals are no longer acted on.
 */
#include "screens/VelmorUiClientAddWindow.h"

#include "core/DatabaseQuery.h"
#include "core/ErrorNumbers.h"
#include "core/MoxEvents.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "screens/VelmorUiClientFormSupport.h"
#include "storage/MoxAssetCache.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/MoxUiCheckBox.h"
#include "ui/widgets/VelmorUiEditField.h"

using namespace velmorclients;

namespace {

constexpr int16_t kTab = txt::AddClient;
constexpr int16_t kRowLabels[VelmorUiClientAddWindow::kTextRows] = {
    txt::ClientName, txt::Address1, txt::Address2, txt::TownCity, txt::CountyState, txt::PostcodeZip};
constexpr uint16_t kNameId = 1;
// The text rows take the ids from kNameId upwards, 1 to 6, so this has to move if a row is added.
constexpr uint16_t kFirstCheckId = 7;
constexpr uint16_t kTimerId = 1;
constexpr int kTimedTicks = 60;
constexpr uint16_t kPopUpStyle = 4;
constexpr int16_t kSaveLabel = txt::K;
constexpr int16_t kAbortText = txt::ClientInformationHasNotBeen;
constexpr int16_t kExistsText = txt::ClientAlreadyExists;
constexpr int16_t kFailureText = txt::DatabaseOperationFailurePressOk;
constexpr int16_t kWarningTitle = txt::Warning;
constexpr int16_t kInformationTitle = txt::Information346;
constexpr int16_t kErrorTitle = txt::Error345;
constexpr int kDatabaseFull = err::DbFull;

// The keys that end the form, possibly after the abort question. TEST is not among them:
// keyHandler drops it earlier.
bool isLeaveKey(int key) {
    return key == MoxUiKeys::Esc || key == MoxUiKeys::QuickTest || key == MoxUiKeys::Home || key == MoxUiKeys::Power;
}

}  // namespace

VelmorUiClientAddWindow::VelmorUiClientAddWindow(const PegRect& rect, uint16_t style, int zero, bool forced)
    : MoxUiWindow(rect, style), forced_(forced) {
    (void)zero;
    setTabTextId(kTab);
    // Soft key 5 gets its label only once checkName accepts a name.
    setSoftKeyLabels(kNoText, kNoText, kNoText, kNoText, kNoText);
    const PegRect& c = GetClient();
    for (int row = 0; row < kTextRows; ++row) {
        const int y = c.wTop + kFirstRowY + kRowPitch * row;
        AddToEnd(makeLabel(c.wLeft + kLabelX, y, kRowLabels[row]), false);
        fields_[row] = makeTextField(PegRect(c.wLeft + kFieldX, y, c.wLeft + kFieldRight, y + kFieldHeight - 1),
                                     static_cast<uint16_t>(kNameId + row));
        AddToEnd(fields_[row], false);
        // order_ is the path of Up and Down: the text rows from top to bottom, then the two check
        // boxes.
        order_.push_back(fields_[row]);
    }
    auto* marker = new PegPrompt(c.wLeft + kMarkerX, c.wTop + kFirstRowY, u"*", 0, AF_ENABLED | TJ_LEFT | FF_NONE, 34);
    marker->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS);
    AddToEnd(marker, false);
    addPrintRows(this, kFirstRowY + kRowPitch * kTextRows + kSpacer, kFirstCheckId, true, true, true, checks_);
    // addPrintRows fills checks_, so the boxes can join the focus order only after that call.
    order_.push_back(checks_[0]);
    order_.push_back(checks_[1]);
}

VelmorUiClientAddWindow::~VelmorUiClientAddWindow() {
    KillTimer(kTimerId);
    // Uses the screen remembered at PM_SHOW, which therefore has to outlive this window; it is
    // null if the window was never shown.
    if (shownOn_ != nullptr) shownOn_->setKeepSoftKeyPanel(false);
}

VelmorUiEditField* VelmorUiClientAddWindow::getField(int row) const {
    return row >= 0 && row < kTextRows ? fields_[row] : nullptr;
}

MoxUiCheckBox* VelmorUiClientAddWindow::getCheckBox(int which) const {
    return which >= 0 && which < 2 ? checks_[which] : nullptr;
}

int VelmorUiClientAddWindow::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_SHOW:
            shownOn_ = getScreen();
            if (shownOn_ != nullptr) shownOn_->setKeepSoftKeyPanel(true);
            return MoxUiWindow::Message(msg);
        case PM_TIMER:
            if (msg.iData != kTimerId) return 0;
            KillTimer(kTimerId);
            // The pop-up is closed only if it is still the one the timer was started for; another
            // may have taken its place meanwhile.
            if (popUpState_ == NameExists) {
                popUpState_ = NoPopUp;
                if (MoxUiScreen* s = getScreen()) s->closePopUp();
            }
            return 0;
        case PM_CURRENT:
            // Only the first PM_CURRENT puts the focus on the name; later ones leave it on the row
            // the user had reached.
            if (firstFocus_) {
                firstFocus_ = false;
                if (PegPresentationManager* pm = Presentation()) pm->SetFocus(fields_[0]);
            }
            return MoxUiWindow::Message(msg);
        case PM_KEY:
            return MoxUiWindow::Message(msg);
        default:
            break;
    }
    // Only the name row is checked while editing. Signals of the other rows go to the base class,
    // and their texts are not read before save.
    if (active_ && msg.pSource == fields_[0]) {
        if (msg.wType == SignalType(kNameId, PSF_TEXT_EDIT)) {
            checkName(false);
            return 0;
        }
        if (msg.wType == SignalType(kNameId, PSF_TEXT_EDITDONE)) {
            checkName(true);
            return 0;
        }
    }
    return MoxUiWindow::Message(msg);
}

// The form opens its pop-ups through this method, so that popUpState_ is set with each. mask names
// the keys that close the pop-up; with 0, as for NameExists, closing is left to the timer.
void VelmorUiClientAddWindow::showPopUp(int16_t text, int16_t title, uint32_t mask, int colourType, int state) {
    popUpState_ = state;
    if (MoxUiScreen* s = getScreen()) s->showPopUp(text, title, mask, kPopUpStyle, colourType);
}

// Empties the name and takes the save label away with it, so soft key 5 cannot save a refused
// name.
void VelmorUiClientAddWindow::withdrawName() {
    setFieldText(fields_[0], MoxString(""));
    if (nameAccepted_) {
        nameAccepted_ = false;
        setFormSoftKey(this, 5, kNoText);
    }
}

// While typing, a name that is not empty is accepted without asking the database, so Save appears
// with the first character. The final check also counts the clients with that name and refuses if
// there is one or if the count fails.
bool VelmorUiClientAddWindow::checkName(bool final) {
    const MoxString name = textOf(fields_[0]);
    if (name.length() == 0) {
        withdrawName();
        return false;
    }
    if (final) {
        int32_t count = 0;
        // A failed count leaves open whether the name is taken, so it is refused like a duplicate.
        if (countClientsNamed(name, count) != 0) {
            withdrawName();
            showPopUp(kFailureText, kErrorTitle, MoxUiPopUp::kCloseOnEnter, 1, DatabaseFailure);
            return false;
        }
        if (count > 0) {
            withdrawName();
            showPopUp(kExistsText, kInformationTitle, 0, 0, NameExists);
            SetTimer(kTimerId, kTimedTicks, 0);
            refusedTones();
            return false;
        }
    }
    // The label is set only when the state changes, not again for each character typed.
    if (!nameAccepted_) {
        nameAccepted_ = true;
        setFormSoftKey(this, 5, kSaveLabel);
    }
    return true;
}

void VelmorUiClientAddWindow::save() {
    // The name is checked again whichever row has the focus: a name typed
    // and left without Enter has had only the check while typing.
    if (!checkName(true)) return;
    ClientRow row;
    row.ClientId = textOf(fields_[0]);
    row.Address1 = textOf(fields_[1]);
    row.Address2 = textOf(fields_[2]);
    row.Address3 = textOf(fields_[3]);
    row.Address4 = textOf(fields_[4]);
    row.Postcode = textOf(fields_[5]);
    row.PrintDate = checks_[0]->IsChecked() ? 1 : 0;
    row.PrintNextDate = checks_[1]->IsChecked() ? 1 : 0;
    void* columns[9];
    // The columns point into row, so row has to stay in place until writeRows returns.
    row.bind(columns);
    DatabaseQuery insert;
    insert.kind = 7;
    int result =
        MoxDatabaseManager::getInstance().writeRows(DatabaseAsset, MoxAssetDatabase::TableClient, &insert, columns);
    // Told apart before the general failure below, because it has its own text and tones.
    if (result == kDatabaseFull) {
        // The client list is full: a refused save, told with its reason.
        showPopUp(getErrorTextId(kDatabaseFull), kWarningTitle, MoxUiPopUp::kCloseOnEnter, 1, DatabaseFailure);
        refusedTones();
        return;
    }
    if (result == 0) {
        // The new row's key, read back by its name (which no other client has).
        ClientRow added;
        void* back[9];
        added.bind(back);
        // Zeroed so that a read which delivers nothing is caught by the test for an index below 1.
        added.ClientIndex = 0;
        // Only the key is asked for; the other fields of added are not used.
        const int32_t keyColumn = 0;
        DatabaseQuery q;
        q.kind = 1;
        q.column = kClientIdColumn;
        q.value = &row.ClientId;
        q.selectCount = 1;
        q.selectColumns = &keyColumn;
        SelectStatus status;
        result = MoxDatabaseManager::getInstance().selectRows(DatabaseAsset, MoxAssetDatabase::TableClient, &q, back,
                                                              true, &status, nullptr);
        // A select that succeeds without finding the row counts as a failure, so that index 0
        // never becomes the current client.
        if (result == 0 && (status.rows < 1 || added.ClientIndex < 1)) result = err::NotFound;
        if (result == 0) result = MoxAssetCache::getInstance().setCurrentClient(added.ClientIndex);
    }
    if (result != 0) {
        showPopUp(kFailureText, kErrorTitle, MoxUiPopUp::kCloseOnEnter, 1, DatabaseFailure);
        return;
    }
    // Reached only after the new client has become the current one. Keys that arrive while the
    // location form opens are then ignored here.
    active_ = false;
    if (MoxUiScreen* s = getScreen()) s->showVelmorEditLocationWindow(getController(), -1, false, true);
}

void VelmorUiClientAddWindow::leave(int key) {
    active_ = false;
    switch (key) {
        case MoxUiKeys::Esc:
            if (MoxUiScreen* s = getScreen()) s->showVelmorClientOptionsWindow(mainMenu());
            break;
        case MoxUiKeys::Home:
            sendToMainMenu(new EvMoxUiMainMenu());
            break;
        default:
            // Quick test and power go to the base class by its qualified name, since this form's
            // own keyHandler returns at once when active_ is false. The message is built anew
            // because the key may have been remembered while the abort question was open.
            MoxUiWindow::keyHandler(PegMessage::Key(key, 0, this));
            break;
    }
}

void VelmorUiClientAddWindow::moveFocus(int step) {
    PegPresentationManager* pm = Presentation();
    if (pm == nullptr || order_.empty()) return;
    const int n = static_cast<int>(order_.size());
    // Stays 0 when no entry has the focus, so Down then goes to the second row.
    int at = 0;
    for (int i = 0; i < n; ++i)
        if (order_[i]->IsCurrent()) at = i;
    // Adding n before the second remainder handles the negative result of % in C++. With 8
    // entries, Up from 0 gives (-1 + 8) % 8 = 7, and Down from 7 gives 0.
    pm->SetFocus(order_[((at + step) % n + n) % n]);
}

void VelmorUiClientAddWindow::keyHandler(const PegMessage& msg) {
    if (!active_) return;
    const int key = msg.iData;
    if (key == MoxUiKeys::TestPressed || key == MoxUiKeys::TestReleased) return;
    if (isLeaveKey(key)) {
        // A forced form, or one with a pop-up open, swallows the leave keys. Esc on the abort
        // question closes that pop-up through its mask, so only the state and the remembered key
        // are cleared, and the form stays.
        if (forced_ || popUpState_ != NoPopUp) {
            if (key == MoxUiKeys::Esc && popUpState_ == AbortQuestion) {
                popUpState_ = NoPopUp;
                popUpKey_ = 0;
            }
            return;
        }
        // Whether to ask depends on the accepted name alone; without one the form is left at once.
        if (nameAccepted_) {
            // Kept so that Enter on the question carries on with the same key: Home asked about
            // still leads to the main menu.
            popUpKey_ = key;
            showPopUp(kAbortText, kWarningTitle, MoxUiPopUp::kCloseOnEnter | MoxUiPopUp::kCloseOnEsc, 0, AbortQuestion);
            return;
        }
        leave(key);
        return;
    }
    switch (key) {
        case MoxUiKeys::Enter:
            if (popUpState_ == AbortQuestion) {
                // Copied before the fields are cleared, because leave needs the key after the
                // pop-up state has been reset.
                const int remembered = popUpKey_;
                popUpState_ = NoPopUp;
                popUpKey_ = 0;
                leave(remembered);
                return;
            }
            // Enter closes the failure pop-up through its mask; resetting the state lets the
            // arrows and soft key 5 work again.
            if (popUpState_ == DatabaseFailure) {
                popUpState_ = NoPopUp;
                return;
            }
            break;
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
            if (popUpState_ == NoPopUp) moveFocus(key == MoxUiKeys::Up ? -1 : 1);
            return;
        case MoxUiKeys::SoftKey5:
            if (popUpState_ == NoPopUp && nameAccepted_) save();
            return;
        default:
            break;
    }
    MoxUiWindow::keyHandler(msg);
}
