// The form that adds an asset: its asset ID, test group, description, serial
// number, fuse or VA rating, room and retest frequency, filed under the
// current client and location. Two modes, fixed when it is built:
//   - add mode (the main menu opens it, with a scanned or typed asset ID to
//     start with, or none): soft key 5 stores the asset and goes back to the
//     main menu, TEST stores it and starts its test-group run;
//   - save-results mode (the test-group controller opens it with the
//     TestGroupId of a run that had no asset): the form offers only that
//     group, and names the asset the run's results are saved under, a new
//     one or an existing one of the current client (EvTGCSaveResults, or
//     EvMoxUiStartTest to save and test again).
//
// Rows (VelmorAssetForm::Row): 0 asset ID, 1 test group, 2 description, 3
// serial number, 4 fuse or VA rating, 5 room, 6 retest frequency (months,
// 0..228), 7 client and 8 location (shown only). A row's bit in the filled
// mask is set while it holds an acceptable value; with all nine (511) the
// form is complete and soft key 5 shows "save". An asset ID is checked
// against the current client's assets when its edit ends (Enter, leaving
// the row, a scan, a save); a duplicate is refused with a timed pop-up and
// two tones. Soft key 1 copies the location's newest asset (its ID marked
// to be changed), soft key 2 copies it with the next free asset ID.
//
// The window answers only with events to its controller; it writes nothing
// but one new Asset row.
#pragma once

#include <atomic>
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

class VelmorUiAddAssetWindow : public MoxUiWindow {
public:
    static constexpr uint16_t kComplete = 511;
    enum PopUpState { NoPopUp = 0, AbortQuestion = 1, DatabaseFailure = 2, TimedInformation = 3, ExistingQuestion = 4 };
    // The next free asset ID is looked for among this many IDs at most (the
    // Asset table holds no more rows than this, less one).
    static constexpr int kNextIdTries = 10001;

    // assetId: null or empty for none; testGroupName: empty in add mode.
    VelmorUiAddAssetWindow(const PegRect& rect, uint16_t style, const PEGCHAR* assetId, const MoxString& testGroupName);
    // Drops the window's queued messages and its timer.
    ~VelmorUiAddAssetWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    // While set, TEST only sends EvMoxUiTestOn to the controller; starts
    // clear. Called from the controller's thread.
    void setTestKeyEnabled(bool enabled) { testKeyEnabled_ = enabled; }
    bool getTestKeyEnabled() const { return testKeyEnabled_; }
    bool isSaveResultsMode() const { return saveResultsMode_; }

    // The test-group controller shows that the results were not saved: Enter,
    // TEST and Esc answer it with EvMoxUiOkKey (and do nothing else).
    void setSaveErrorShown(bool shown) { saveErrorShown_ = shown; }
    bool isSaveErrorShown() const { return saveErrorShown_; }
    // The test-group controller is back at the form after a failed save:
    // the form answers again.
    void resumeAfterFailedSave();

    // Checks `row` (text rows: `text`; the test-group row: the list
    // position) in final or preliminary mode; true when it was accepted.
    bool checkRow(int row, const MoxString* text, int position, bool final);
    // Soft keys 1 (nextId false) and 2 (true). True when the asset ID was
    // filled in with a free one.
    bool fillFromPreviousAsset(bool nextId);
    // 0, or the error after the failure pop-up.
    int saveAsset();
    // The next free asset ID of the current client after `id`: 0, a count's
    // error number, or VelmorAssetForm::NextIdNoRoom / NextIdExhausted.
    int nextAssetId(const MoxString& id, MoxString& next);

    // ---- read-outs (tests) ------------------------------------------------------
    uint16_t getFilledRows() const { return filled_; }
    bool isComplete() const { return filled_ == kComplete; }
    int getPopUpState() const { return popUpState_; }
    bool isActive() const { return active_; }
    bool isReviewing() const { return reviewing_; }
    bool isCopyNextActive() const { return copyNext_; }
    const AssetRecord& getNewAsset() const { return newAsset_; }
    const AssetRecord& getPreviousAsset() const { return previousAsset_; }
    const AssetRecord& getExistingAsset() const { return existingAsset_; }
    int getPresetTestGroupIndex() const { return presetTestGroupIndex_; }
    int getTestGroupCount() const { return static_cast<int>(testGroups_.size()); }
    const MoxString& getClientText() const { return clientText_; }
    const MoxString& getLocationText() const { return locationText_; }
    // The text a row shows (the combo box's selected entry for row 1).
    MoxString getRowText(int row) const;
    VelmorAssetForm::FormField* getField(int row) const;
    VelmorUiComboBox* getTestGroupBox() const { return testGroupBox_; }
    PegTextBox* getHelpText() const { return help_; }
    int getHelpTextId() const { return helpTextId_; }
    // The row the value column has selected (-1 when none).
    int getFocusedRow() const;

private:
    void readCurrentSelections();
    void buildForm(const PEGCHAR* assetId);
    void setHelp(int16_t textId);
    void completed();
    void uncompleted();
    void accepted(int row);
    void rejected(int row);
    bool openPopUp(int16_t messageId, int16_t titleId, uint32_t mask, int state);
    void closePopUp();
    void databaseFailure();
    void refreshSoftKeys();
    void leaving(const PegMessage& msg);
    void saveAnd(bool test);
    void reviewExisting();
    void leaveReview();
    void setRowText(int row, const MoxString& text);
    void focusRow(int row);
    void moveFocus(int row, int step);
    int rowOf(const PegThing* widget) const;
    PegThing* rowWidget(int row) const;
    void signal(const PegMessage& msg);
    void scanned(const PegMessage& msg);
    void emptyAssetId();
    bool hasTestGroupAt(int position) const;

    std::atomic<bool> testKeyEnabled_{false};
    std::atomic<bool> saveErrorShown_{false};
    const bool saveResultsMode_;
    bool testGroupPreset_ = false;
    bool copyNext_ = false;
    bool active_ = true;
    bool reviewing_ = false;
    MoxString clientText_;
    MoxString locationText_;
    int32_t currentClient_ = 0;
    int32_t currentLocation_ = 0;
    AssetRecord existingAsset_;
    AssetRecord previousAsset_;
    AssetRecord newAsset_;
    uint16_t filled_ = 0;
    int popUpState_ = NoPopUp;
    int popUpKey_ = 0;
    std::vector<VelmorAssetForm::TestGroupEntry> testGroups_;
    // The combo box's entries: the place in testGroups_ (1 first) of each,
    // 0 for the "Select test group" entry.
    std::vector<int> entryPlaces_;
    int32_t presetTestGroupIndex_ = 0;
    MoxString testGroupName_;
    int16_t helpTextId_ = txt::EnterAssetIdAndSelect;
    // A row was inserted but its AssetIndex not read back yet: a second
    // attempt reads it back (and brings it up to date) instead of adding
    // another row.
    bool pendingInsert_ = false;
    AssetRecord inserted_;

    PegPrompt* labels_[VelmorAssetForm::kRows] = {};
    VelmorAssetForm::RowList* list_ = nullptr;
    VelmorAssetForm::FormField* fields_[VelmorAssetForm::kRows] = {};
    VelmorUiComboBox* testGroupBox_ = nullptr;
    PegPrompt* displays_[VelmorAssetForm::kRows] = {};
    PegPrompt* stars_[2] = {};
    PegTextBox* help_ = nullptr;
};
