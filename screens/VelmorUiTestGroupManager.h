// The quick-start list of test groups: one of four categories (1 "Class1",
// 2 "Class2", 3 "Ext Lead", 4 "RCD") with nine numbered positions, each
// showing the group put there and its description.
//
// Choosing a group in a position's box stores the assignment at once (the
// position's old row and the new one change in one transaction, so a
// failure keeps the old assignment, and the box shows what is stored
// again). A run starts with the position's digit pressed twice, the digit
// and then TEST, or TEST on a row's box or description: the page sends the
// group's TestGroupId (EvStartTGMTest, which copies the text) to its
// controller. Soft keys 1-4 show another category (EvTestGroupTest), 5 adds
// an asset (EvMoxUiAddAsset), Esc and 602 go back (EvMoxUiBack), both to the
// main menu. Once the page has sent an event it ignores every key.
//
// A category outside 1..4, a failed read of the groups or of the positions
// leave the page without its table; its keys still work.
#pragma once

#include <cstdint>
#include <memory>

#include "core/MoxString.h"
#include "storage/MoxTestGroupPositionTable.h"
#include "storage/MoxTestGroupTable.h"
#include "ui/screen/MoxUiWindow.h"

class MoxUiTable;
class PegPrompt;
class VelmorUiComboBox;

class VelmorUiTestGroupManager : public MoxUiWindow {
public:
    static constexpr int kPositions = 9;
    // Selection states of the digit start.
    enum Selection { SelectNone = 0, SelectHighlighted = 1, SelectConfirmed = 2 };

    VelmorUiTestGroupManager(const PegRect& rect, uint16_t style, int category);
    ~VelmorUiTestGroupManager() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;
    void Resize(const PegRect& rect) override;

    int getCategory() const { return category_; }
    bool isActive() const { return active_; }
    bool hasTable() const { return table_ != nullptr; }
    int getSelection() const { return selection_; }
    int getHighlighted() const { return highlighted_; }
    // The TestGroupId on position 1..9 (empty when none).
    MoxString getAssignedId(int position) const;
    MoxUiTable* getTable() const { return table_; }
    VelmorUiComboBox* getBox(int position) const;

private:
    struct Row {
        int group = -1;  // index into groups_, -1 none
        PegPrompt* number = nullptr;
        VelmorUiComboBox* box = nullptr;
        PegPrompt* description = nullptr;
    };

    int readPositions();
    void buildTable();
    void placeCells();
    // Shows row p's stored assignment in its box and description.
    void showRow(int position);
    void assign(int position, int item);
    void digit(int position);
    void testKey();
    void highlight(int position);
    void paintRow(int position, uint8_t numberColour, uint8_t descriptionColour);
    void start(int position);
    void showDatabaseError();
    bool hasGroup(int position) const;

    int category_;
    bool active_ = true;
    std::unique_ptr<TestGroupListEntry[]> groups_;
    int32_t groupCount_ = 0;
    TestGroupPositionRecord positions_[MoxTestGroupPositionTable::kMaxPositions];
    int32_t positionCount_ = 0;
    int assignedCount_ = 0;
    Row rows_[kPositions + 1];  // 1..9
    MoxUiTable* table_ = nullptr;
    int selection_ = SelectNone;
    int highlighted_ = 0;
    bool errorShown_ = false;
};
