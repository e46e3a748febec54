// The manual-calibration options: the options in two columns, each with a
// check box that shows whether it has been calibrated since the start, and
// Exit. Enter on an option starts it in the calibration controller; Exit
// sends EvMoxUiMainMenu to the window's controller (the family's main menu).
//
// Hidden by model and supply: Bond Test on model numbers 1 and 4 (whose VA
// Test I starts the 10 A load option 12 instead of 11), Flash Test on every
// model but 3 and 6, RCD Test on 120 V instruments. The check marks are read
// once, when the window is built, from the calibration controller through
// MoxUiManCalProgress (found in MoxControllerRegistry).
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class MoxUiPrompt;
class PegCheckBox;

// What the options window asks of the calibration controller.
class MoxUiManCalProgress {
public:
    // 1 once option n (1..14) has run to its end since the start, else 0.
    virtual int isOptionCalibrated(int option) const = 0;

protected:
    ~MoxUiManCalProgress() = default;
};

class MoxUiManCalOptionsWindow : public MoxUiWindow {
public:
    static constexpr int kEntryCount = 14;
    static constexpr int kExitEntry = 13;
    static constexpr int kColumns = 2;
    static constexpr int kRowsPerColumn = 8;

    MoxUiManCalOptionsWindow(const PegRect& rect, uint16_t style);
    ~MoxUiManCalOptionsWindow() override;

    void keyHandler(const PegMessage& msg) override;

    // The option entry `entry` starts on this instrument (1..14), or 0 for
    // Exit and outside the table.
    static int optionOf(int entry);

    // For tests: the entry at a place (-1 for none), the selection, the
    // label and check box of an entry (null when it is hidden).
    int entryAt(int column, int row) const;
    int rowsIn(int column) const;
    int getCurrentColumn() const { return currentColumn; }
    int getCurrentRow() const { return currentRow; }
    MoxUiPrompt* getLabel(int entry) const;
    PegCheckBox* getMark(int entry) const;

private:
    static bool isHidden(int entry);
    bool isChecked(int entry) const;
    void select(int column, int row);
    void choose();

    MoxUiPrompt* labels[kEntryCount] = {};
    PegCheckBox* marks[kEntryCount - 1] = {};
    int entries[kColumns][kRowsPerColumn] = {};
    int counts[kColumns] = {};
    int currentColumn = 1;
    int currentRow = 0;
};
