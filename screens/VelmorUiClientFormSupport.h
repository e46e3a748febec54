// What the client forms and the location windows share: the client record
// and its reads, the current user's rights and name, the refused-save tones,
// the soft-key label changes of a form that keeps the soft-key panel, and
// the widgets of a form row (labels, text fields, read-only fields).
//
// Every read goes through the database manager with the text as a value of
// the query, so whatever a user types never becomes part of a statement.
#pragma once

#include <cstdint>
#include <vector>

#include "core/MoxString.h"
#include "platform/gui/PegRect.h"

class MoxUiCheckBox;
class MoxUiScreen;
class MoxUiWindow;
class OMEvent;
class OMReactive;
class PegPrompt;
class PegThing;
class VelmorUiComboBox;
class VelmorUiEditField;

namespace velmorclients {

// One row of the asset database's Client table, in column order.
struct ClientRow {
    int32_t ClientIndex = 0;
    MoxString Address1, Address2, Address3, Address4;
    MoxString ClientId;
    MoxString Postcode;
    int32_t PrintDate = 1;
    int32_t PrintNextDate = 1;

    // One pointer per column, in table order.
    void bind(void* columns[9]);
};

constexpr int kMaxClients = 100;
// Room of every text field of the client and location forms (characters).
constexpr int kTextRoom = 100;
// The column of ClientId in the Client table.
constexpr int kClientIdColumn = 5;

// All clients ordered by name without regard to case (at most 100). A failed
// count or read leaves `out` empty; 0 or the database's error.
int readClients(std::vector<ClientRow>& out);
// The Client row whose ROWID is `clientIndex`: 102 below 1, 115 when there
// is no such row, else 0 or the database's error.
int readClient(int32_t clientIndex, ClientRow& out);
// The number of clients whose name is exactly `name` (0 or the error).
int countClientsNamed(const MoxString& name, int32_t& count);

// The logged-in user is a supervisor (a failed read: not a supervisor).
bool currentUserIsSupervisor();
// The logged-in user's name (empty when it cannot be read).
MoxString currentUserName();

// The main-menu controller of the larger family (null when there is none).
OMReactive* mainMenu();
// Queues `event` to the main-menu controller.
void sendToMainMenu(OMEvent* event);

// The two tones of a refused save: 200 Hz for 45 ticks, then 150 Hz for 35,
// each waited for.
void refusedTones();

// A form's soft key 1..5 gets `label`: the keep-the-panel request of the
// form's show message is withdrawn and the soft keys are drawn again.
void setFormSoftKey(MoxUiWindow* window, int key, int16_t label);

// Geometry of the client forms (relative to the window's client area): a
// label column and a value column, text rows 18 pixels apart, a spacer, then
// the two print check boxes whose labels take two lines each.
constexpr int kLabelX = 4;
constexpr int kFieldX = 100;
constexpr int kFieldRight = 262;
constexpr int kMarkerX = 266;
constexpr int kFirstRowY = 4;
constexpr int kRowPitch = 18;
constexpr int kFieldHeight = 16;
constexpr int kSpacer = 8;
constexpr int kCheckRowPitch = 34;

// The widgets of a form row.
// A label at (x, y) with a UI text, font 34, never focused.
PegPrompt* makeLabel(int x, int y, int16_t textId);
// A text field in `rect` with room for kTextRoom characters.
VelmorUiEditField* makeTextField(const PegRect& rect, uint16_t id);
// A read-only field in `rect` on a grey background, never focused.
PegPrompt* makeReadOnlyField(const PegRect& rect, const MoxString& text);
// Two check-box rows from `y` (client-relative): the labels 417/418 and
// 419/420 and a check box each (ids `firstId`, `firstId` + 1), ticked as
// given, changeable or not; added to `window` in that order.
void addPrintRows(PegThing* window, int y, uint16_t firstId, bool printDate, bool printNextDate, bool changeable,
                  MoxUiCheckBox* boxes[2]);
// The list box of the edit and delete forms in `rect`: entry 0 "Please
// select client" (text 532), then the name of each client in order; entry k
// has id k and stands for clients[k - 1]. Entry 0 is selected.
VelmorUiComboBox* makeClientList(const PegRect& rect, uint16_t id, const std::vector<ClientRow>& clients);
// A text thing's text as a MoxString (empty for none).
MoxString textOf(const PegThing* thing);
// Puts `text` into a field (cut to its room) and draws it again.
void setFieldText(PegThing* field, const MoxString& text);

}  // namespace velmorclients
