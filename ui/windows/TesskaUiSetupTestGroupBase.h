// The base of the smaller family's test-group settings windows (class I,
// IEC lead, class II, RCD): a column of rows, each a label and a drop-down
// list (VelmorUiComboBox) of the allowed values of one setting.
//
// A changed choice is stored at once through the deriving window's
// saveSetting, which sets the setting and saves its one configuration row.
// A refused save is never shown as done: the setting keeps its value, the
// row shows the entry it showed before and a pop-up gives the error's text.
// Up and Down with a list closed move between the rows (wrapping round);
// the first time the window is current the first row gets the focus.
//
//   TesskaUiTestGroupIIConfigWindow(const PegRect& r, uint16_t style) : TesskaUiSetupTestGroupBase(r, style) {
//       buildOptionLists(GroupClassII, false);
//       addRow(1, 264, labelRect, options(InsulationTime), cfg.getCiiRisoTime(), boxRect);
//   }
//
// The quick-test options window builds its rows with the same helpers
// (makeLabel, makeComboBox, saveConfiguration, showSaveError).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ErrorNumbers.h"
#include "core/MoxConfiguration.h"
#include "ui/screen/MoxUiWindow.h"
#include "ui/texts/MoxUiTextIds.h"

class PegPrompt;
class VelmorUiComboBox;

class TesskaUiSetupTestGroupBase : public MoxUiWindow {
public:
    static constexpr int kMaxRows = 10;
    // Fonts of the row labels and of the list entries.
    static constexpr int kLabelFont = 36;
    static constexpr int kEntryFont = 35;
    // A row's list reaches no closer than this to the window's bottom edge.
    static constexpr int kListRoomMargin = 35;
    // The result for a row the window does not have.
    static constexpr int kNoSuchRow = err::GuiOperation;
    // The UI text of the "Off" entry, and the value it stands for in a test-group row.
    static constexpr int16_t kOffText = txt::Off;
    static constexpr int16_t kOffValue = 999;
    // The screen every list is fitted into.
    static const PegRect kScreen;

    // One allowed value and the label its entry shows (at most 28 characters).
    struct Option {
        std::u16string label;
        int16_t value;
    };
    using OptionList = std::vector<Option>;

    // The option lists the base builds.
    enum ListKind {
        InsulationLimit,
        InsulationTime,
        InsulationVoltage,
        BondCurrent,
        BondLimit,
        BondTime,
        LoadLimit,
        LoadTime,
        LeakageLimit,
        LeakageTime,
        ListCount
    };
    // A row of a deriving window: its id, label (keypad 0 / other keypads),
    // list and setting (the configuration row's name and accessors).
    struct RowBinding {
        int rowId;
        int16_t labelInt;
        int16_t labelOther;
        ListKind list;
        const char* settingName;
        int (MoxConfiguration::*get)() const;
        void (MoxConfiguration::*set)(int);
        // The row exists only on models with the earth-bond test.
        bool needsEarthBond = false;
    };
    // Where the rows go, relative to the window's client area (x of the
    // right edges absolute): row i's label at (left + labelX, top + labelY +
    // pitch x i)-(labelRight, ...), its combo box at (left + boxX, top + boxY
    // + pitch x i) up to boxRight.
    struct RowLayout {
        int labelX, labelY, labelRight;
        int boxX, boxY, boxRight;
        int pitch;
    };

    // Group kinds: "Off" heads the time lists of class I and class II.
    enum GroupKind { GroupOther = 0, GroupClassI = 1, GroupClassII = 2 };

    TesskaUiSetupTestGroupBase(const PegRect& rect, uint16_t style);
    ~TesskaUiSetupTestGroupBase() override;

    // Selections from the rows' lists save; their arrows move between rows.
    int Message(const PegMessage& msg) override;
    // Stores a changed value of row `rowId`: 0 (also when it is the value in
    // force), the save's error number (the setting keeps its value then), or
    // kNoSuchRow. The base has no rows of its own.
    virtual int saveSetting(int rowId, int value);

    // The rows, in position order.
    int getRowCount() const { return rowCount_; }
    int getRowId(int position) const;
    bool hasRow(int rowId) const;
    PegPrompt* getLabel(int position) const;
    VelmorUiComboBox* getComboBox(int position) const;
    // The row position that has (or last had) the focus.
    int getFocusedRow() const { return focused_; }
    const OptionList& options(ListKind kind) const { return lists_[kind]; }

    // ---- Helpers shared with the quick-test options window ------------------
    // "$R" in an ASCII label stands for the ohm sign.
    static std::u16string expandLabel(const char* ascii);
    // The text of a UI text in the current language (empty when it has none).
    static std::u16string uiText(int16_t textId);
    // A row label: the UI text in font 36, one line high, not focusable.
    static PegPrompt* makeLabel(const PegRect& rect, int16_t textId, uint16_t id);
    // A combo box with top-left `at` reaching to x `right`, one line high,
    // with an entry per option (id = value, font 35); the entry whose value
    // is `present` is selected, else entry 0; its list no higher than the
    // room down to `bottom` less `margin` (the window's bottom edge, in the
    // coordinates of `at`), and fitted to the screen.
    static VelmorUiComboBox* makeComboBox(PegPoint at, int right, uint16_t id, const OptionList& options, int present,
                                          int bottom, int margin);
    // Height of a combo box and of a label.
    static int comboBoxHeight();
    static int labelHeight();
    // Sets a setting and saves its configuration row, unless the value is
    // the one in force; a refused save puts the previous value back.
    // 0 or the save's error number.
    static int saveConfiguration(int configRow, int value, int (MoxConfiguration::*get)() const,
                                 void (MoxConfiguration::*set)(int));
    // The configuration row id of a setting's name (0 when there is none).
    static int configurationRow(const char* settingName);
    // Tells the user through the window manager's pop-up that a save failed.
    static void showSaveError(MoxUiWindow* window, int error);

protected:
    // Adds the rows the model has, in order, laid out by `layout`.
    void addRows(const RowBinding* rows, int count, const RowLayout& layout);
    // saveSetting for rows added by addRows.
    int saveBoundSetting(const RowBinding* rows, int count, int rowId, int value) const;

    // Builds the ten lists for the group kind; the insulation voltage list
    // has the class I labels for class I or when `classILabels` is set.
    void buildOptionLists(int groupKind, bool classILabels);
    // Adds a row at the next position: its label in `labelRect`, its combo
    // box from `boxAt` to x `boxRight` with `options`, showing `present`.
    void addRow(int rowId, int16_t labelTextId, const PegRect& labelRect, const OptionList& options, int present,
                PegPoint boxAt, int boxRight);

private:
    struct Row {
        int rowId = 0;
        int16_t labelTextId = -1;
        PegPrompt* label = nullptr;
        VelmorUiComboBox* box = nullptr;
        // The entry that shows what is stored (the one a refused save goes back to).
        int storedIndex = 0;
    };

    int positionOf(const PegThing* box) const;
    void choiceMade(int position);
    void moveFocus(int step);

    OptionList lists_[ListCount];
    Row rows_[kMaxRows];
    int rowCount_ = 0;
    int focused_ = 0;
    bool firstFocus_ = true;
};
