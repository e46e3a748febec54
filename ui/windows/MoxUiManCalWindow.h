// The window one manual-calibration option runs in: the step's instruction
// in the upper text box, which keys to press in the lower one and, for a step
// that takes a reference value, an entry line between them: a label, a
// seven-character field 000.000 edited digit by digit and the unit.
//
// Up and down change the focused digit (with wrap), left and right move
// among the six digits (with wrap, over the decimal point). Enter confirms
// the value: inside the step's limits (the second pair on 230 V
// instruments) it goes to the controller as EvMoxUiManCalMeasurement;
// outside them every digit goes back to 0, the first digit takes the focus
// and nothing is sent. Enter on a step without entry sends EvMoxUiOkKey; TEST
// is passed on only while an entry is shown. Esc, home and power go to the
// controller (home and power then on to the window manager); every other key
// is dropped.
//
// The controller drives it only through showStep, under the screen's lock.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"
#include "ui/windows/ManCalEntryRecord.h"

class MoxUiPrompt;
class PegTextBox;

class MoxUiManCalWindow : public MoxUiWindow {
public:
    // Object ids of the entry line.
    enum EntryId { LabelId = 3, FrameId = 4, FirstCellId = 5, PointCellId = 8, LastCellId = 11, UnitId = 12 };
    static constexpr int kFirstEntryWidget = 2;
    static constexpr int kLastEntryWidget = 11;
    static constexpr int kCells = 7;

    MoxUiManCalWindow(const PegRect& rect, uint16_t style, int16_t titleTextId);
    ~MoxUiManCalWindow() override;

    // Shows a step: the two texts (-1: empty) and the entry line when the
    // entry takes a value; `uses230V` picks the limit pair.
    void showStep(int16_t promptTextId, int16_t keyPromptTextId, const ManCalEntryRecord& entry, bool uses230V);

    void keyHandler(const PegMessage& msg) override;

    // For tests.
    PegTextBox* getTextBox(int index) const { return index >= 0 && index < 2 ? textBoxes[index] : nullptr; }
    // Entry widgets by position 2..11 (null outside).
    MoxUiPrompt* getEntryWidget(int position) const;
    bool isEntryShown() const { return entryShown; }
    // The seven cells joined ("012.345").
    void entryText(PEGCHAR* out, int units) const;
    const ManCalEntryRecord& getCurrentEntry() const { return currentEntry; }
    bool getUses230V() const { return uses230V; }

private:
    MoxUiPrompt* cell(int id) const { return entryWidgets[id - 1]; }
    bool isDigitCell(const PegThing* thing) const;
    void changeDigit(PegThing* focused, bool up);
    void moveFocus(PegThing* focused, bool right);
    void clearDigits();
    void confirmEntry();
    void focusFirstDigit();

    PegTextBox* textBoxes[2] = {};
    // Positions 2..11 (index = position).
    MoxUiPrompt* entryWidgets[kLastEntryWidget + 1] = {};
    bool entryShown = true;
    ManCalEntryRecord currentEntry;
    bool uses230V = false;
};
