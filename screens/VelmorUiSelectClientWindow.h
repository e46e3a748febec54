// The client list: every client by its name (ClientId), in the text order of
// MoxString (ASCII letters without regard to case, equal names in the order
// read), the current client preselected. Soft key 5 makes the chosen client
// the current one and opens the location list (forced, choose mode) with the
// larger family's main menu as its controller; a client without a location
// is refused with a pop-up and nothing changes.
//
// The current location follows the client: it stays when it belongs to the
// chosen client, else it becomes the chosen client's first location in the
// order of the location list, so that the instrument never holds a current
// location of another client.
//
// Free (the set-up page opens it) the list is left with Esc (EvMoxUiBack to
// the main menu) or the leave keys (quick test, home, power); forced (after a
// client was deleted) only choosing a client leaves it. When no client could
// be read there is nothing to choose: the list then offers Esc and the leave
// keys even when forced. Once it has passed a key on to leave, the window
// ignores every key.
#pragma once

#include <cstdint>
#include <vector>

#include "core/MoxString.h"
#include "ui/screen/MoxUiWindow.h"

class MoxUiPopUp;
class MoxUiScreen;
class OMReactive;
class PegTextBox;
class VelmorUiComboBox;

class VelmorUiSelectClientWindow : public MoxUiWindow {
public:
    static constexpr int kMaxClients = 100;
    static constexpr int kMaxLocations = 2000;

    VelmorUiSelectClientWindow(const PegRect& rect, uint16_t style, bool forced);
    ~VelmorUiSelectClientWindow() override;

    void keyHandler(const PegMessage& msg) override;

    bool isForced() const { return forced_; }
    bool isActive() const { return active_; }
    bool isPopUpOpen() const { return popUpOpen_; }
    int getClientCount() const { return clientCount_; }
    // The list box (null when no client could be read) and the help text.
    VelmorUiComboBox* getListBox() const { return list_; }
    PegTextBox* getHelpBox() const { return help_; }
    // The names in list order.
    std::vector<MoxString> listedNames() const;
    // ClientIndex of the list box's selected entry (0 when none).
    int32_t selectedClientIndex() const;

private:
    struct ClientEntry {
        int32_t ClientIndex = 0;
        MoxString ClientId;
    };

    bool readClients();
    void buildList();
    void choose();
    // The location the current location becomes for `client` (0: leave it).
    int32_t locationFor(int32_t client);
    void openPopUp(int16_t messageId, int16_t titleId);
    bool leaveKeysAllowed() const;
    static OMReactive* mainMenu();

    bool forced_;
    bool popUpOpen_ = false;
    bool active_ = true;
    ClientEntry clients_[kMaxClients];
    int32_t clientCount_ = 0;
    // Positions in clients_, in list order.
    std::vector<int> order_;
    VelmorUiComboBox* list_ = nullptr;
    PegTextBox* help_ = nullptr;
    MoxUiPopUp* popUp_ = nullptr;
    MoxUiScreen* popUpScreen_ = nullptr;
};
