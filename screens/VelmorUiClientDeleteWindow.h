// The form that deletes a client with its locations, their assets and the
// assets' test results: a list of the clients and, for the chosen one, its
// address and print flags, read-only.
//
// Only a supervisor deletes: for anyone else the form shows the clients and
// offers no delete key. Soft key 5 asks first (text 522); Enter deletes in
// one batch. Only a deletion that succeeded is logged ("Client Deleted" in
// both logs) and handed on: deleting the current client leads to the client
// list, forced (or, when it was the only client, to the add form, forced);
// any other client back to the client page. A failed deletion shows the
// database failure and keeps the form.
#pragma once

#include <cstdint>
#include <vector>

#include "screens/VelmorUiClientFormSupport.h"
#include "ui/screen/MoxUiWindow.h"

class MoxUiCheckBox;
class MoxUiScreen;
class PegPrompt;
class VelmorUiComboBox;

class VelmorUiClientDeleteWindow : public MoxUiWindow {
public:
    enum { NoPopUp = 0, DeleteQuestion = 1, DeleteFailed = 2 };
    // Read-only rows: Address1 to Address4, Postcode.
    static constexpr int kTextRows = 5;

    VelmorUiClientDeleteWindow(const PegRect& rect, uint16_t style);
    ~VelmorUiClientDeleteWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    bool isActive() const { return active_; }
    bool isSupervisor() const { return supervisor_; }
    int getPopUpState() const { return popUpState_; }
    // ClientIndex of the chosen client (0 for none) and its list place.
    int getSelectedClientIndex() const { return selectedIndex_; }
    int getSelectedPlace() const { return selectedPlace_; }
    int getClientCount() const { return static_cast<int>(clients_.size()); }
    VelmorUiComboBox* getClientList() const { return list_; }
    PegPrompt* getField(int row) const;
    MoxUiCheckBox* getCheckBox(int which) const;

private:
    void showClient(int entry);
    void deleteClient();

    bool active_ = true;
    bool supervisor_;
    int popUpState_ = NoPopUp;
    int selectedIndex_ = 0;
    int selectedPlace_ = -1;
    bool firstFocus_ = true;
    std::vector<velmorclients::ClientRow> clients_;
    VelmorUiComboBox* list_ = nullptr;
    PegPrompt* fields_[kTextRows] = {};
    MoxUiCheckBox* checks_[2] = {};
    MoxUiScreen* shownOn_ = nullptr;
};
