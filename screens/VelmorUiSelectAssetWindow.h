// The asset selection of the larger family: the technician finds an asset of
// the current client by typing or scanning its asset ID, or by choosing it
// from a paged list, and acts on it. Two modes, fixed when it is built:
//
//   - test mode (tab "Test Asset"): an asset or a test group is selected and
//     TEST asks the controller for a test-group run (EvMoxUiStartTest);
//   - view-results mode (tab "View Test Results"): soft key 2 asks for the
//     shown asset's last results (EvMoxUiViewTestResults).
//
// In both, soft key 4 asks to add an asset (with the last ID that named
// none) and soft key 5 to edit the shown one. The window reads the asset
// database and never writes it; it answers its controller only with events.
//
// Nine rows, a label and a value each: asset ID, test group, description,
// serial number, fuse or VA rating, room, retest frequency, client and
// location. Rows 0 and 1 change with the entry state:
//
//   AssetEntry  row 0 the asset-ID field (20 characters), row 1 a prompt
//   AssetList   row 0 a drop-down list of the client's assets, 2000 a page,
//               "Previous..." and "Next..." to turn the pages
//   GroupEntry  row 0 a prompt, row 1 the test-group field (test mode)
//   GroupList   row 0 a prompt, row 1 a drop-down list of the test groups
//
// Soft key 1 toggles AssetEntry and AssetList (and leaves the group states
// for AssetEntry); soft key 2 (test mode) goes to GroupEntry and then
// toggles GroupEntry and GroupList. Rows 0 and 1 therefore never hold an
// asset widget and a group widget at once.
//
// Texts handed to the controller by pointer (EvMoxUiAddAsset,
// EvMoxUiEditAsset, EvMoxUiViewTestResults) are copies kept in a small ring
// that outlives the window, so they stay valid until the controller has
// copied them even if something else replaces the window first.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/MoxString.h"
#include "storage/MoxAssetReader.h"
#include "ui/screen/MoxUiWindow.h"

class MoxUiPopUp;
class MoxUiScreen;
class PegPrompt;
class PegTextBox;
class PegThing;
class PegVertList;
class VelmorUiComboBox;
class VelmorUiEditField;

class VelmorUiSelectAssetWindow : public MoxUiWindow {
public:
    enum EntryState { AssetEntry = 0, AssetList = 1, GroupEntry = 2, GroupList = 3 };
    enum PopUpState { NoPopUp = 0, DatabaseFailure = 1, AssetNotFound = 2, ReadingResults = 3, GroupNotFound = 4 };

    static constexpr int kRows = 9;
    static constexpr int kPageSize = 2000;
    static constexpr int kMaxGroups = 100;
    static constexpr int kAssetIdLength = 20;
    static constexpr int kGroupIdLength = 100;
    // The kit timer that ends the "test group does not exist" pop-up.
    static constexpr uint16_t kPopUpTimer = 1;
    static constexpr int kPopUpTicks = 60;
    // Widget ids (signals).
    static constexpr uint16_t kAssetFieldId = 1;
    static constexpr uint16_t kGroupFieldId = 2;
    static constexpr uint16_t kAssetListId = 3;
    static constexpr uint16_t kGroupListId = 4;
    // The window's own message: an entry of the asset list was chosen
    // (handled from the message loop, once the list box is out of its handler).
    static constexpr uint16_t kAssetChosenMessage = 0x4100;
    // The barcode reader's scanned text.
    static constexpr uint16_t kScanMessage = 0x4000;

    VelmorUiSelectAssetWindow(const PegRect& rect, uint16_t style, const PEGCHAR* text, bool testMode);
    ~VelmorUiSelectAssetWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    // ---- read-outs (under the kit lock) -----------------------------------
    bool isTestMode() const { return testMode_; }
    bool isActive() const { return active_; }
    int getEntryState() const { return entryState_; }
    int getPopUpState() const { return popUpState_; }
    int32_t getShownAssetIndex() const { return shownAssetIndex_; }
    const AssetRecord& getShownAsset() const { return shownAsset_; }
    int32_t getSelectedTestGroup() const { return selectedGroup_; }
    const MoxString& getPendingAssetId() const { return pendingAssetId_; }
    int32_t getCurrentClient() const { return currentClient_; }
    int32_t getCurrentLocation() const { return currentLocation_; }
    int32_t getPageOffset() const { return pageOffset_; }
    int32_t getPageRows() const { return pageRows_; }
    int32_t getTotalAssets() const { return totalAssets_; }
    int32_t getTestGroupCount() const { return groupCount_; }
    // The text row 0..8 shows (the field's, the list's selected entry's or the prompt's).
    const PEGCHAR* getRowText(int row) const;
    // The background colour of row `row`'s value.
    int getRowColour(int row) const;
    // The focused row of the value list (-1 when none).
    int getFocusedRow() const;
    // Entries of the asset list box or the test-group list box (null when not built).
    VelmorUiComboBox* getAssetListBox() const { return assetList_; }
    VelmorUiComboBox* getTestGroupListBox() const { return groupList_; }
    VelmorUiEditField* getAssetField() const { return assetField_; }
    VelmorUiEditField* getTestGroupField() const { return groupField_; }
    PegTextBox* getHelpBox() const { return helpBox_; }

private:
    struct AssetListEntry {
        MoxString AssetId;
        int32_t AssetIndex = 0;
    };
    struct TestGroupEntry {
        MoxString TestGroupId;
        int32_t TestGroupIndex = 0;
    };

    // ---- building ------------------------------------------------------------
    void buildWidgets(const PEGCHAR* text);
    PegPrompt* makeValuePrompt(int row);
    VelmorUiComboBox* makeListBox(uint16_t id);
    void readCurrentParameters();

    // ---- rows ------------------------------------------------------------------
    PegThing* rowWidget(int row) const;
    // Puts `widget` into `row` in place of what is there (which is kept for
    // later use, not destroyed); with `focus` the row becomes the focused one.
    void setRowWidget(int row, PegThing* widget, bool focus);
    void focusRow(int row);
    void setRowText(int row, const MoxString& text);
    void setRowColour(int row, int colour);

    // ---- database ------------------------------------------------------------------
    bool loadTestGroups();
    // 0 found, 1 not found, 2 the read failed.
    int readAssetById(const MoxString& id);
    void loadAssetList();
    void readLocation();

    // ---- the algorithms ------------------------------------------------------------
    bool lookUpAsset(const MoxString& text, bool popUps);
    bool lookUpTestGroup(const MoxString& text);
    void showAsset(int32_t assetIndex);
    void displayShownAsset();
    void clearDisplay();
    void buildAssetListBox();
    void fillTestGroupListBox();
    void assetListOrEntry();
    void testGroupEntryOrList();
    void assetChosen(int place);
    void start();
    void viewResults();
    void scanned(const PegMessage& msg);
    void fieldTextChanged(const PegMessage& msg);
    void setViewLabel(int16_t label);
    void leave(OMEvent* event);
    void openPopUp(int16_t messageId, int16_t titleId, uint32_t closeMask, int state, int colourType);
    void refuse();
    bool popUpOpen() const;
    MoxString fieldText(const VelmorUiEditField* field) const;

    bool testMode_;
    bool active_ = true;
    int entryState_ = AssetEntry;
    int popUpState_ = NoPopUp;
    MoxString pendingAssetId_;
    AssetRecord shownAsset_;
    int32_t shownAssetIndex_ = 0;
    int32_t pageOffset_ = 0;
    int32_t pageRows_ = 0;
    int32_t totalAssets_ = 0;
    int32_t currentClient_ = 0;
    int32_t currentLocation_ = 0;
    int32_t listedClient_ = -1;
    MoxString clientId_;
    int32_t locationClient_ = 0;
    MoxString locationId_;
    std::vector<AssetListEntry> assets_;
    TestGroupEntry groups_[kMaxGroups];
    int32_t groupCount_ = 0;
    int32_t selectedGroup_ = 0;
    int16_t softKey2_ = kNoText;
    // Counts the builds of the asset list box (a choice made in an older one is dropped).
    unsigned listGeneration_ = 0;

    // Widgets: the labels and the help box are children of the window; the
    // value list holds one widget per row; the row widgets not in the list
    // are kept here and destroyed with the window.
    PegPrompt* labels_[kRows] = {};
    PegVertList* values_ = nullptr;
    PegPrompt* prompts_[kRows] = {};  // rows 1..8; [0] the row-0 prompt of the group states
    VelmorUiEditField* assetField_ = nullptr;
    VelmorUiEditField* groupField_ = nullptr;
    VelmorUiComboBox* assetList_ = nullptr;
    VelmorUiComboBox* groupList_ = nullptr;
    PegTextBox* helpBox_ = nullptr;
    PegRect area_;

    // The pop-up this window opened, so that it does not outlive the window.
    MoxUiPopUp* popUp_ = nullptr;
    MoxUiScreen* popUpScreen_ = nullptr;
};
