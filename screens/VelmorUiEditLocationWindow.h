// The location form in three modes: add (location index below 0: a new
// location of the current client), edit and delete (the location of that
// index), as a table of the client's name and the location's name and
// address.
//
// Add and edit: soft key 5 saves once the location's name is not empty and
// something was typed. A name the client already has (also when an edited
// location is renamed onto another's name) is refused with "Location
// already exists." for three seconds; an empty name with text 449; the
// 2000-locations limit with its error text; each with the refused-save
// tones. A new location becomes the current location. Leaving with changes
// asks first (text 447).
//
// Delete: only a supervisor is offered soft key 5; it asks first (454), then
// deletes the location with its assets and their results in one batch. Only
// a deletion that succeeded is logged ("Location Deleted") and handed on:
// when it was the current location, to the location form in add mode,
// forced (none left), or to the location list, forced; otherwise back to
// the location page. A failed deletion shows text 455 and keeps the form.
//
// Forced (add mode after a client was added, or after the current location
// was deleted) the form ignores Esc, quick test, home and power.
#pragma once

#include <cstdint>

#include "screens/VelmorUiClientFormSupport.h"
#include "storage/MoxLocationTable.h"
#include "ui/screen/MoxUiWindow.h"

class MoxUiScreen;
class MoxUiTable;
class PegTextBox;
class VelmorUiEditField;

class VelmorUiEditLocationWindow : public MoxUiWindow {
public:
    enum State { Idle = 0, LeaveQuestion = 1, DeleteQuestion = 2, ErrorShown = 3, Deleting = 4, TimedInfo = 5 };
    static constexpr int kRows = 7;

    VelmorUiEditLocationWindow(const PegRect& rect, uint16_t style, int locationIndex, bool deleteMode, bool forced);
    ~VelmorUiEditLocationWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    bool isActive() const { return active_; }
    bool isForced() const { return forced_; }
    bool isDeleteMode() const { return deleteMode_; }
    bool isAddMode() const { return location_.LocationIndex < 0; }
    bool isSavable() const { return savable_; }
    bool isSupervisor() const { return supervisor_; }
    int getState() const { return state_; }
    // The error text shown instead of the table (451, 452), or -1.
    int getErrorText() const { return errorText_; }
    MoxUiTable* getTable() const { return table_; }
    // Row 1 the location's name, 2..5 Address1..4, 6 Postcode (null for row 0).
    PegThing* getField(int row) const;
    const LocationRecord& getLocation() const { return location_; }
    const velmorclients::ClientRow& getClient() const { return client_; }

private:
    void build();
    void textChanged(int row);
    void save();
    void deleteLocation();
    void leave(int key);
    void showPopUp(int16_t text, int16_t title, uint32_t mask, int colourType, State state);
    void refuse(int16_t text, int16_t title, uint32_t mask, bool timed);

    bool deleteMode_;
    bool forced_;
    bool savable_ = false;
    bool active_ = true;
    bool supervisor_ = false;
    int state_ = Idle;
    int stateKey_ = 0;
    int errorText_ = -1;
    velmorclients::ClientRow client_;
    LocationRecord location_;
    MoxUiTable* table_ = nullptr;
    PegThing* fields_[kRows] = {};
    PegTextBox* error_ = nullptr;
    MoxUiScreen* shownOn_ = nullptr;
};
