/*
 * Builds a read-only view of one client at a time and carries out its deletion. The constructor
 * reads the client rows once into clients_. The list box reports a choice through Message, and
 * showClient copies the chosen row into the fields and records it in selectedIndex_ and
 * selectedPlace_. keyHandler then moves popUpState_ from no pop-up to the question and on to
 * deleteClient, which uses the recorded place. While active_ is false, keys and list choices are
 * ignored, and it becomes true again only after a failed deletion.
 */
#include "screens/VelmorUiClientDeleteWindow.h"

#include "core/DatabaseQuery.h"
#include "core/MoxEvents.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "storage/MoxAssetCache.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxEventLog.h"
#include "storage/MoxLocationTable.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/MoxUiCheckBox.h"
#include "ui/widgets/VelmorUiComboBox.h"

using namespace velmorclients;

namespace {

constexpr int16_t kTab = txt::DeleteClient;
constexpr int16_t kRowLabels[VelmorUiClientDeleteWindow::kTextRows] = {txt::Address1, txt::Address2, txt::TownCity,
                                                                       txt::CountyState, txt::PostcodeZip};
constexpr int16_t kNameLabel = txt::ClientName;
constexpr uint16_t kListId = 1;
constexpr uint16_t kFirstCheckId = 8;
constexpr uint16_t kPopUpStyle = 4;
constexpr int16_t kDeleteLabel = txt::J;
constexpr int16_t kBlankText = txt::Blank523;
constexpr int16_t kQuestionText = txt::YouAreAboutToDeleteThis;
constexpr int16_t kProgressText = txt::DatabaseOperationInProgressPlease;
constexpr int16_t kFailureText = txt::DatabaseOperationFailurePressOk;
constexpr int16_t kWarningTitle = txt::Warning342;
constexpr int16_t kMessageTitle = txt::Message;
constexpr int16_t kErrorTitle = txt::Error345;
constexpr int kDeleteClientQuery = 4;
constexpr int kAddClientForced = 1;
constexpr int kChooseClientForced = 3;

}  // namespace

// The supervisor right is read once here, so a change of user while the form is open does not
// alter it. The soft keys start blank because no client is chosen yet; showClient labels key 5
// later.
VelmorUiClientDeleteWindow::VelmorUiClientDeleteWindow(const PegRect& rect, uint16_t style)
    : MoxUiWindow(rect, style), supervisor_(currentUserIsSupervisor()) {
    setTabTextId(kTab);
    setSoftKeyLabels(kNoText, kNoText, kNoText, kNoText, kNoText);
    // The rows must be read before makeClientList, which fills the list from them. Later code
    // relies on list entry n standing for clients_[n - 1].
    readClients(clients_);
    const PegRect& c = GetClient();
    int y = c.wTop + kFirstRowY;
    AddToEnd(makeLabel(c.wLeft + kLabelX, y, kNameLabel), false);
    list_ = makeClientList(PegRect(c.wLeft + kFieldX, y, c.wLeft + kFieldRight, y + kFieldHeight), kListId, clients_);
    AddToEnd(list_, false);
    for (int row = 0; row < kTextRows; ++row) {
        // Row 0 holds the list, so text row 0 sits one pitch below it and text row 4 five pitches
        // below. The print rows start at six pitches plus the spacer.
        y = c.wTop + kFirstRowY + kRowPitch * (row + 1);
        AddToEnd(makeLabel(c.wLeft + kLabelX, y, kRowLabels[row]), false);
        fields_[row] = makeReadOnlyField(PegRect(c.wLeft + kFieldX, y, c.wLeft + kFieldRight, y + kFieldHeight - 1),
                                         MoxString(static_cast<short>(kBlankText)));
        AddToEnd(fields_[row], false);
    }
    addPrintRows(this, kFirstRowY + kRowPitch * (kTextRows + 1) + kSpacer, kFirstCheckId, true, true, false, checks_);
}

// Undoes the request made on PM_SHOW, on the same screen that received it. The pointer is still
// null if the form was never shown.
VelmorUiClientDeleteWindow::~VelmorUiClientDeleteWindow() {
    if (shownOn_ != nullptr) shownOn_->setKeepSoftKeyPanel(false);
}

PegPrompt* VelmorUiClientDeleteWindow::getField(int row) const {
    return row >= 0 && row < kTextRows ? fields_[row] : nullptr;
}

MoxUiCheckBox* VelmorUiClientDeleteWindow::getCheckBox(int which) const {
    return which >= 0 && which < 2 ? checks_[which] : nullptr;
}

int VelmorUiClientDeleteWindow::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_SHOW:
            shownOn_ = getScreen();
            if (shownOn_ != nullptr) shownOn_->setKeepSoftKeyPanel(true);
            return MoxUiWindow::Message(msg);
        case PM_CURRENT:
            // Only the first PM_CURRENT puts the focus on the list; later ones leave it where it
            // is.
            if (firstFocus_) {
                firstFocus_ = false;
                if (PegPresentationManager* pm = Presentation()) pm->SetFocus(list_);
            }
            return MoxUiWindow::Message(msg);
        case PM_KEY:
            return MoxUiWindow::Message(msg);
        default:
            break;
    }
    // Both the signal type and the sender are checked. A choice that arrives while a pop-up is
    // open or the form is inactive is swallowed, so the client under the question cannot change
    // before Enter is pressed.
    if (msg.wType == SignalType(kListId, PSF_LIST_SELECT) && msg.pSource == list_) {
        if (active_ && popUpState_ == NoPopUp) showClient(list_->GetSelectedIndex());
        return 0;
    }
    // The list's arrow reports: the form has no other row to move to.
    if (msg.wType == SignalType(kListId, PSF_KEY_RECEIVED)) return 0;
    return MoxUiWindow::Message(msg);
}

void VelmorUiClientDeleteWindow::showClient(int entry) {
    PegLockGuard g;
    // Entry 0 is the list's first, clientless entry, so the highest valid entry equals the number
    // of clients. With three clients, entry 3 shows clients_[2], while 4 or -1 falls back to entry
    // 0.
    if (entry < 0 || entry > static_cast<int>(clients_.size())) entry = 0;
    if (entry == 0) {
        for (PegPrompt* f : fields_) setFieldText(f, MoxString(static_cast<short>(kBlankText)));
        selectedIndex_ = 0;
    } else {
        const ClientRow& client = clients_[static_cast<size_t>(entry - 1)];
        const MoxString* texts[kTextRows] = {&client.Address1, &client.Address2, &client.Address3, &client.Address4,
                                             &client.Postcode};
        for (int row = 0; row < kTextRows; ++row) setFieldText(fields_[row], *texts[row]);
        checks_[0]->SetChecked(client.PrintDate != 0);
        checks_[1]->SetChecked(client.PrintNextDate != 0);
        // This is the database index used to delete the client and to compare it with the current
        // one. It is not a position in clients_.
        selectedIndex_ = client.ClientIndex;
    }
    // Entry 0 gives -1, which deleteClient rejects as no client; entry 3 gives 2.
    selectedPlace_ = entry - 1;
    Invalidate();
    if (IsVisible()) Redraw();
    // The delete key is labelled once a client is chosen; it acts for a
    // supervisor only.
    setFormSoftKey(this, 5, entry > 0 ? kDeleteLabel : kNoText);
}

// Runs when Enter answers the question. It closes the question, shows the progress message,
// deletes synchronously and then either returns to the form on failure or hands over to another
// window.
void VelmorUiClientDeleteWindow::deleteClient() {
    MoxUiScreen* s = getScreen();
    if (s == nullptr || selectedPlace_ < 0 || selectedPlace_ >= static_cast<int>(clients_.size())) return;
    // A copy is taken so that the index and the name for the log stay at hand through the whole
    // operation.
    const ClientRow client = clients_[static_cast<size_t>(selectedPlace_)];
    s->closePopUp();
    // The form goes inactive before the database call, so a key reaching keyHandler during the
    // deletion cannot start a second one. The progress message has a zero mask and is closed by
    // the code below.
    active_ = false;
    s->showPopUp(kProgressText, kMessageTitle, 0, kPopUpStyle, 0);
    DatabaseQuery q;
    q.kind = 12;
    q.subKind = kDeleteClientQuery;
    q.index = client.ClientIndex;
    const int result = MoxDatabaseManager::getInstance().deleteRows(DatabaseAsset, MoxAssetDatabase::TableClient, &q);
    s->closePopUp();
    popUpState_ = NoPopUp;
    // The held location list may be the deleted client's (a new client can
    // get its index again).
    MoxLocationTable::getInstance().invalidateCount();
    if (result != 0) {
        // Nothing was deleted (the batch is one transaction): neither logged
        // nor handed on as done.
        active_ = true;
        popUpState_ = DeleteFailed;
        s->showPopUp(kFailureText, kErrorTitle, MoxUiPopUp::kCloseOnEnter, kPopUpStyle, 1);
        return;
    }
    MoxEventLog::getInstance().write(
        2, true, 0, MoxString("Client Deleted"),
        MoxString("Client: ") + client.ClientId + MoxString(" <--> Deleted By: ") + currentUserName());
    // Deleting the current client would leave the rest of the program pointing at a client that is
    // gone, so the main menu is told to have another one added or chosen.
    if (client.ClientIndex == MoxAssetCache::getInstance().getCurrentClient()) {
        // clients_ still includes the deleted row, because the form does not read it again. A size
        // of 1 therefore means that no client is left, and a size of 2 that one remains to be
        // chosen.
        const bool wasOnly = clients_.size() == 1;
        sendToMainMenu(new EvMoxUiSetupMenuOption(wasOnly ? kAddClientForced : kChooseClientForced));
        return;
    }
    s->showVelmorClientOptionsWindow(mainMenu());
}

// Keys are read according to popUpState_: the question takes Enter and Esc, the failure message
// takes Enter only, and the bare form takes Esc and soft key 5. Keys not handled or swallowed here
// go to the base class.
void VelmorUiClientDeleteWindow::keyHandler(const PegMessage& msg) {
    if (!active_) return;
    const int key = msg.iData;
    if (key == MoxUiKeys::TestPressed || key == MoxUiKeys::TestReleased) return;
    switch (popUpState_) {
        case DeleteQuestion:
            if (key == MoxUiKeys::Enter) {
                deleteClient();
                return;
            }
            // The question was opened with kCloseOnEsc, so only the form's own state is reset
            // here. Enter is not in that mask, which is why deleteClient closes the pop-up itself.
            if (key == MoxUiKeys::Esc) {
                popUpState_ = NoPopUp;
                return;
            }
            // The arrows are swallowed so that the focus and the list stay put behind the
            // question.
            if (key == MoxUiKeys::Up || key == MoxUiKeys::Down || key == MoxUiKeys::Left || key == MoxUiKeys::Right)
                return;
            break;
        case DeleteFailed:
            if (key == MoxUiKeys::Enter) popUpState_ = NoPopUp;
            return;
        default:
            if (key == MoxUiKeys::Esc) {
                active_ = false;
                if (MoxUiScreen* s = getScreen()) s->showVelmorClientOptionsWindow(mainMenu());
                return;
            }
            if (key == MoxUiKeys::SoftKey5) {
                // Both conditions are tested here because the key's label does not depend on the
                // supervisor right. Without a chosen client selectedIndex_ is 0 and the key does
                // nothing.
                if (supervisor_ && selectedIndex_ > 0) {
                    popUpState_ = DeleteQuestion;
                    if (MoxUiScreen* s = getScreen())
                        s->showPopUp(kQuestionText, kWarningTitle, MoxUiPopUp::kCloseOnEsc, kPopUpStyle, 0);
                }
                return;
            }
            break;
    }
    MoxUiWindow::keyHandler(msg);
}
