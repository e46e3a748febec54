/*
 * Reads client rows from the asset database and builds the labels, fields, check boxes and list
 * from which the client forms are put together. A row read binds the members of a row to an array
 * of column pointers, hands that array to selectRows and passes the result on only when the select
 * succeeds. The widget builders return new objects or add them to a window, and textOf and
 * setFieldText then carry text between widgets and strings. Nothing is kept here between calls:
 * the database, user and controller objects are looked up each time.
 */
#include "screens/VelmorUiClientFormSupport.h"

#include <algorithm>
#include <string>

#include "core/DatabaseQuery.h"
#include "core/ErrorNumbers.h"
#include "core/MoxControllerRegistry.h"
#include "drivers/Buzzer.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPrompt.h"
#include "platform/oxf/OMEvent.h"
#include "platform/oxf/OMReactive.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxUserManager.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/screen/MoxUiWindow.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/MoxUiCheckBox.h"
#include "ui/widgets/VelmorUiComboBox.h"
#include "ui/widgets/VelmorUiEditField.h"

namespace velmorclients {

namespace {

// Stride of the pointer array handed to selectRows; it has to equal the number of entries
// ClientRow::bind fills, or the rows would overlap.
constexpr int kClientColumns = 9;
constexpr int kLabelFont = 34;
constexpr uint16_t kLabelStyle = AF_ENABLED | TJ_LEFT | FF_NONE;
constexpr uint16_t kFieldStyle = AF_ENABLED | TJ_LEFT | FF_THIN;
constexpr int kFieldFont = 34;
constexpr int kNotFound = err::NotFound;
constexpr int16_t kSelectClientText = txt::PleaseSelectClient;
constexpr uint16_t kEntryStyle = 0xa041;  // enabled, own text copy, left-aligned, no frame

MoxDatabaseManager& db() {
    return MoxDatabaseManager::getInstance();
}

}  // namespace

// Index 5 has to stay equal to kClientIdColumn, by which the queries sort and match names. The
// pointers lead to this object's own members, so the row must not move or be destroyed before the
// select has filled it.
void ClientRow::bind(void* columns[9]) {
    columns[0] = &ClientIndex;
    columns[1] = &Address1;
    columns[2] = &Address2;
    columns[3] = &Address3;
    columns[4] = &Address4;
    columns[5] = &ClientId;
    columns[6] = &Postcode;
    columns[7] = &PrintDate;
    columns[8] = &PrintNextDate;
}

// Counts first and returns 0 with an empty list when the table has no rows. The rows are moved
// into `out` only after a select that succeeded, so a caller never sees half-read ones.
int readClients(std::vector<ClientRow>& out) {
    out.clear();
    DatabaseQuery count;
    count.kind = 11;
    int32_t n = 0;
    int r = db().countRows(DatabaseAsset, MoxAssetDatabase::TableClient, &count, &n, true);
    if (r != 0) return r;
    if (n <= 0) return 0;
    if (n > kMaxClients) n = kMaxClients;
    std::vector<ClientRow> rows(static_cast<size_t>(kMaxClients));
    std::vector<void*> columns(static_cast<size_t>(kMaxClients * kClientColumns));
    // Row i takes the nine places from i * 9, so row 2 uses 18 to 26. All 100 rows are bound to
    // match q.maxRows, and `rows` must not be resized before the select is done, because the
    // pointers lead into its elements.
    for (int i = 0; i < kMaxClients; ++i) rows[i].bind(&columns[static_cast<size_t>(i * kClientColumns)]);
    DatabaseQuery q;
    q.kind = 4;
    q.orderColumn = kClientIdColumn;
    q.index = 0;
    q.maxRows = kMaxClients;
    SelectStatus status;
    r = db().selectRows(DatabaseAsset, MoxAssetDatabase::TableClient, &q, columns.data(), true, &status, nullptr);
    if (r != 0) return r;
    // Keeps as many rows as the select reported, held to 0..100: a status of 7 leaves seven rows,
    // a negative one none.
    rows.resize(static_cast<size_t>(std::max(0, std::min<int32_t>(status.rows, kMaxClients))));
    out = std::move(rows);
    return 0;
}

// Reads into a local row, so `out` keeps its old content on every failure. The index that came
// back is compared with the one asked for, and a different one counts as not found.
int readClient(int32_t clientIndex, ClientRow& out) {
    if (clientIndex < 1) return err::DbParam;
    ClientRow row;
    void* columns[kClientColumns];
    row.bind(columns);
    DatabaseQuery q;
    q.kind = 1;
    q.index = clientIndex;
    SelectStatus status;
    int r = db().selectRows(DatabaseAsset, MoxAssetDatabase::TableClient, &q, columns, true, &status, nullptr);
    if (r != 0) return r;
    if (status.rows < 1 || row.ClientIndex != clientIndex) return kNotFound;
    out = row;
    return 0;
}

// The count covers the whole table, so a client being edited is counted too when its stored name
// is the one asked for.
int countClientsNamed(const MoxString& name, int32_t& count) {
    count = 0;
    DatabaseQuery q;
    q.kind = 11;
    q.column = kClientIdColumn;
    q.value = &name;
    return db().countRows(DatabaseAsset, MoxAssetDatabase::TableClient, &q, &count, true);
}

bool currentUserIsSupervisor() {
    UserRecord user;
    // The result of the read is tested first, so Type decides only when the record was filled.
    return MoxUserManager::getInstance().getCurrentUser(user) == 0 && user.Type == MoxUserManager::TypeSupervisor;
}

MoxString currentUserName() {
    UserRecord user;
    if (MoxUserManager::getInstance().getCurrentUser(user) != 0) return MoxString("");
    return user.Name;
}

OMReactive* mainMenu() {
    return MoxControllerRegistry::get(MoxControllerId::VelmorMainMenu);
}

void sendToMainMenu(OMEvent* event) {
    MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, event);
}

void refusedTones() {
    // A tone that does not start (result other than 0) is not waited for, and the second is tried
    // either way.
    if (Buzzer_Beep(200, 45) == 0) Buzzer_Wait();
    if (Buzzer_Beep(150, 35) == 0) Buzzer_Wait();
}

void setFormSoftKey(MoxUiWindow* window, int key, int16_t label) {
    if (window == nullptr) return;
    // Keys count from 1 here and from 0 in the window, so key 5 sets label 4. The label is set
    // even without a screen; the redraw is left out unless this window is the current one, so a
    // form behind another does not draw its keys.
    window->setSoftKeyLabel(key - 1, label);
    if (MoxUiScreen* screen = window->getScreen()) {
        screen->setKeepSoftKeyPanel(false);
        if (screen->getCurrentWindow() == window) screen->refreshSoftKeys(false);
    }
}

PegPrompt* makeLabel(int x, int y, int16_t textId) {
    auto* label = new PegPrompt(x, y, textId, 0, kLabelStyle, kLabelFont);
    label->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS);
    return label;
}

VelmorUiEditField* makeTextField(const PegRect& rect, uint16_t id) {
    auto* field = new VelmorUiEditField(rect, -1, id, kFieldStyle, kTextRoom, false, false, false);
    field->SetFont(kFieldFont);
    return field;
}

PegPrompt* makeReadOnlyField(const PegRect& rect, const MoxString& text) {
    auto* field = new PegPrompt(rect, reinterpret_cast<const PEGCHAR*>(text.getBuffer()), 0, kFieldStyle);
    field->SetFont(kFieldFont);
    // Normal and selected use the same colours, so the field looks no different when it is marked
    // selected.
    field->SetColor(PCI_NORMAL, LIGHTGRAY);
    field->SetColor(PCI_SELECTED, LIGHTGRAY);
    field->SetColor(PCI_NTEXT, BLACK);
    field->SetColor(PCI_STEXT, BLACK);
    field->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS);
    return field;
}

void addPrintRows(PegThing* window, int y, uint16_t firstId, bool printDate, bool printNextDate, bool changeable,
                  MoxUiCheckBox* boxes[2]) {
    const PegRect& c = window->GetClient();
    const int16_t labels[2][2] = {{txt::PrintTest, txt::Date418}, {txt::PrintRetest, txt::Date420}};
    const bool ticked[2] = {printDate, printNextDate};
    for (int i = 0; i < 2; ++i) {
        const int top = c.wTop + y + kCheckRowPitch * i;
        window->AddToEnd(makeLabel(c.wLeft + kLabelX, top, labels[i][0]), false);
        window->AddToEnd(makeLabel(c.wLeft + kLabelX, top + kFieldHeight, labels[i][1]), false);
        // Centres the 16 pixel box on its two label lines: (32 - 16) / 2 puts it 8 pixels below
        // the row's top. The row pitch of 34 leaves 2 pixels free after those lines.
        const int boxTop = top + (2 * kFieldHeight - kFieldHeight) / 2;
        auto* box = new MoxUiCheckBox(
            PegRect(c.wLeft + kFieldX, boxTop, c.wLeft + kFieldX + kFieldHeight + 4, boxTop + kFieldHeight - 1), -1,
            static_cast<uint16_t>(firstId + i), static_cast<uint16_t>(changeable ? AF_ENABLED : 0), false, 0);
        box->SetFont(kLabelFont);
        box->SetChecked(ticked[i]);
        if (!changeable) box->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS);
        window->AddToEnd(box, false);
        boxes[i] = box;
    }
}

VelmorUiComboBox* makeClientList(const PegRect& rect, uint16_t id, const std::vector<ClientRow>& clients) {
    auto* box = new VelmorUiComboBox(rect, id, AF_ENABLED | FF_THIN, true);
    box->SetFont(kFieldFont);
    const int entryHeight = kFieldHeight;
    // Entries are narrower than the box by the box's height: a width of 160 and a height of 16
    // give 144.
    const int width = rect.Width() - rect.Height();
    auto addEntry = [&](PegPrompt* entry) {
        entry->SetFont(kFieldFont);
        entry->SetColor(PCI_NORMAL, WHITE);
        entry->SetColor(PCI_SELECTED, BLUE);
        entry->SetColor(PCI_NTEXT, BLACK);
        entry->SetColor(PCI_STEXT, WHITE);
        box->AddEntry(entry);
    };
    addEntry(new PegPrompt(PegRect(0, 0, width - 1, entryHeight - 1), kSelectClientText, 0, kEntryStyle));
    for (size_t k = 0; k < clients.size(); ++k) {
        const MoxString& name = clients[k].ClientId;
        const unsigned short* units = name.getText();
        // A client without text still gets an (empty) entry. Skipping it would shift the later
        // entries against their places in `clients`.
        const std::u16string text = units != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(units),
                                                                      static_cast<size_t>(name.length()))
                                                     : std::u16string();
        addEntry(new PegPrompt(PegRect(0, 0, width - 1, entryHeight - 1), text.c_str(), static_cast<uint16_t>(k + 1),
                               kEntryStyle));
    }
    box->SetSelectedIndex(0);
    box->SetRestoreEntry(box->EntryAt(0));
    box->fitListHeight(PegRect(0, 0, 319, 239), false);
    return box;
}

MoxString textOf(const PegThing* thing) {
    if (thing == nullptr) return MoxString("");
    const PEGCHAR* text = thing->GetText();
    return text != nullptr ? MoxString(text) : MoxString("");
}

void setFieldText(PegThing* field, const MoxString& text) {
    if (field == nullptr) return;
    // The lock spans the new text and the redraw, so no other holder of it comes between them. A
    // field that is not visible yet only takes the text, which lets a form fill its fields while
    // it is being built.
    PegLockGuard g;
    const unsigned short* units = text.getText();
    std::u16string copy(units != nullptr ? reinterpret_cast<const char16_t*>(units) : u"",
                        static_cast<size_t>(text.length()));
    field->SetText(copy.c_str());
    if (field->IsVisible()) field->Redraw();
}

}  // namespace velmorclients
