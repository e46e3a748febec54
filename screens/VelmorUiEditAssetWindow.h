// The form that looks up, changes and deletes an asset. It shows the nine
// rows of the add-asset form for one Asset row at a time: the technician
// names the asset by its ID (typed or scanned into row 0) or picks it from
// a list of the client's assets (soft key 1 switches row 0 to that list,
// pages of 2000 with "Previous…" and "Next…" entries). Changed values are
// written back to the row (soft key 5, or TEST to save and start its
// test-group run); an ID the client does not have offers the add-asset form
// (pop-up 503, or soft key 4).
//
// Rights: a supervisor (user Type 2) changes every row and may delete the
// asset with its results (soft key 3, question 361; logged as "Asset
// Deleted"). Any other user changes only the room, the client whose assets
// the form offers and the asset's location; the other rows are grey, take
// no focus and no scan, and there is no delete key.
//
// Change flags: bit 0 an asset is shown, bit r (1..8) row r was changed
// since; unsaved changes are bit 0 with any other bit. Leaving with unsaved
// changes asks question 335 first.
#pragma once

#include <cstdint>
#include <vector>

#include "core/MoxString.h"
#include "screens/VelmorUiAddAssetWindowParts.h"
#include "storage/MoxAssetReader.h"
#include "ui/screen/MoxUiWindow.h"
#include "ui/texts/MoxUiTextIds.h"

class PegPrompt;
class PegTextBox;
class VelmorUiComboBox;

class VelmorUiEditAssetWindow : public MoxUiWindow {
public:
    enum PopUpState { NoPopUp = 0, AbortQuestion = 1, DeleteQuestion = 2, Failure = 3, AddQuestion = 5 };
    enum Outcome { Unchanged = 0, Accepted = 1, AcceptedOther = 2, Rejected = 3 };
    static constexpr int kPage = 2000;
    static constexpr int kMaxClients = 100;
    // The window's own message: the asset list is rebuilt for another page
    // (after the list's handler has returned).
    static constexpr uint16_t kPageMessage = FIRST_USER_MESSAGE + 0x100;

    struct PageEntry {
        MoxString AssetId;
        int32_t AssetIndex = 0;
    };
    struct ClientEntry {
        int32_t ClientIndex = 0;
        MoxString ClientId;
    };
    struct LocationEntry {
        MoxString LocationId;
        int32_t LocationIndex = 0;
    };

    // assetId: the asset to show (of the current client), empty for none.
    VelmorUiEditAssetWindow(const PegRect& rect, uint16_t style, const MoxString& assetId);
    // Drops the window's queued messages and its timer.
    ~VelmorUiEditAssetWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    // Updates `row` with a text (text rows) or a list position (combo rows).
    Outcome updateRow(int row, const MoxString* text, int position, bool final);
    // Shows the asset of page position `position` (-1: by `assetIndex`; a
    // page count below 1 or assetIndex 0: the cleared form). True when an
    // asset is shown.
    bool showAsset(int position, int32_t assetIndex);
    // One page of the form client's assets from the page offset.
    void readClientAssetPage();

    // ---- read-outs (tests) ------------------------------------------------------
    bool isSupervisor() const { return supervisor_; }
    bool isActive() const { return active_; }
    bool isListMode() const { return listMode_; }
    bool isIdTyped() const { return idTyped_; }
    int getPopUpState() const { return popUpState_; }
    uint16_t getChangeFlags() const { return changeFlags_; }
    bool hasUnsavedChanges() const { return (changeFlags_ & 1) != 0 && (changeFlags_ & ~1) != 0; }
    const AssetRecord& getLoadedAsset() const { return loaded_; }
    const AssetRecord& getEditedAsset() const { return edited_; }
    const MoxString& getPendingAddId() const { return pendingAddId_; }
    int getPageOffset() const { return pageOffset_; }
    int getPageCount() const { return pageCount_; }
    int getClientAssetTotal() const { return clientAssetTotal_; }
    int getFormClient() const { return formClient_; }
    int getClientCount() const { return static_cast<int>(clients_.size()); }
    int getLocationCount() const { return static_cast<int>(locations_.size()); }
    int getTestGroupCount() const { return static_cast<int>(testGroups_.size()); }
    const std::vector<PageEntry>& getPage() const { return page_; }
    int getHelpTextId() const { return helpTextId_; }
    // The text a row shows (a combo box's selected entry).
    MoxString getRowText(int row) const;
    // The row's widget (row 0: the ID field or, in list mode, the asset list).
    PegThing* getRowWidget(int row) const;
    VelmorUiComboBox* getAssetList() const { return assetList_; }
    // Whether the row takes the focus (and typing and scans).
    bool isRowEditable(int row) const;
    int getFocusedRow() const;

private:
    void readLists();
    void readLocations();
    void buildForm(const MoxString& assetId);
    void rebuildLocationBox();
    void rebuildAssetList(int select);
    void clearForm();
    void setRowText(int row, const MoxString& text);
    void selectLocation(int32_t locationIndex);
    void selectClient(int32_t clientIndex);
    void setHelp(int16_t textId);
    void restoreKeys();
    void changedKeys();
    void refreshSoftKeys();
    void outcome(int row, Outcome o);
    bool openPopUp(int16_t messageId, int16_t titleId, uint32_t mask, int state);
    void closePopUp();
    void failure();
    void switchListMode();
    void saveAnd(bool test);
    void deleteShownAsset();
    void askDelete();
    void leaving(const PegMessage& msg);
    void leaveWith(int key);
    void signal(const PegMessage& msg);
    void listChoice(int index);
    void scanned(const PegMessage& msg);
    void moveFocus(int row, int key);
    void focusRow(int row);
    int rowOf(const PegThing* widget) const;
    int pagePositionOfEntry(int index) const;
    bool hasPrevious() const { return pageOffset_ > 0; }
    bool hasNext() const { return clientAssetTotal_ > pageOffset_ + pageCount_; }

    MoxString pendingAddId_;
    std::vector<PageEntry> page_;
    bool idTyped_ = false;
    bool listMode_ = false;
    bool active_ = true;
    bool supervisor_ = false;
    std::vector<ClientEntry> clients_;
    AssetRecord loaded_;
    int pageOffset_ = 0;
    int32_t currentClient_ = 0;
    int32_t currentLocation_ = 0;
    int32_t listedClient_ = -1;
    std::vector<LocationEntry> locations_;
    AssetRecord edited_;
    int pageCount_ = 0;
    uint16_t changeFlags_ = 0;
    int popUpState_ = NoPopUp;
    int popUpKey_ = 0;
    int32_t formClient_ = 0;
    std::vector<VelmorAssetForm::TestGroupEntry> testGroups_;
    int clientAssetTotal_ = 0;
    int16_t helpTextId_ = txt::EditAssetInformationPressAdd;
    // The page position a queued page change selects.
    int pendingSelect_ = 0;

    PegPrompt* labels_[VelmorAssetForm::kRows] = {};
    VelmorAssetForm::RowList* list_ = nullptr;
    VelmorAssetForm::FormField* idField_ = nullptr;
    VelmorUiComboBox* assetList_ = nullptr;
    VelmorUiComboBox* testGroupBox_ = nullptr;
    VelmorAssetForm::FormField* fields_[VelmorAssetForm::kRows] = {};
    VelmorUiComboBox* clientBox_ = nullptr;
    VelmorUiComboBox* locationBox_ = nullptr;
    PegTextBox* help_ = nullptr;
};
