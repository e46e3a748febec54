// The smaller family's quick-test options: the durations of the single
// tests started from its menus (RisoTestTime, RpeTestTime, VATestTime,
// IpeTestTime; 0 means no time limit, "Infinite") and, where the hardware
// has them, two options of the logged-in user (the leakage test on both
// supply polarities with the polarity relay, bit 1 of the user's settings;
// asking whether PE can be measured with Schuko sockets, bit 2).
//
// Positions 0-8 of the column: 0 the heading, 1-4 the durations, 5 the
// heading of the options, 6 and 7 the options (8 is never used). A changed
// choice is saved at once (the configuration row, or the user's record);
// a refused save leaves the old value in force and on screen and is shown
// in a pop-up. Up and Down with a list closed move between the lists.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class PegPrompt;
class VelmorUiComboBox;

class TesskaUiQuickTestConfigWindow : public MoxUiWindow {
public:
    static constexpr int kPositions = 9;
    static constexpr int kLabels = 8;
    // Combo box ids: 10 + position.
    static constexpr uint16_t kFirstBoxId = 10;
    // Bits of the user's settings word.
    static constexpr int32_t kReversePolarityBit = 2;
    static constexpr int32_t kMeasurePEBit = 4;

    TesskaUiQuickTestConfigWindow(const PegRect& rect, uint16_t style);
    ~TesskaUiQuickTestConfigWindow() override;

    // Signals of the combo boxes (selection saves, arrows move); the rest to the window base.
    int Message(const PegMessage& msg) override;
    // Stores the choice of the combo box that sent `msg`: 0 or the save's error number.
    int saveSetting(const PegMessage& msg);

    // What the window holds (null where a position has none).
    PegPrompt* getLabel(int position) const;
    VelmorUiComboBox* getComboBox(int position) const;
    int getLabelCount() const;
    int getComboBoxCount() const;
    int getFocusedPosition() const { return focused_; }

private:
    int positionOf(const PegThing* box) const;
    void choiceMade(const PegMessage& msg, int position);
    void moveFocus(int step);
    int saveUserBit(int32_t bit, bool on);

    bool schukoFitted_;
    bool relayFitted_;
    int16_t labelIds_[kLabels] = {};
    PegPrompt* labels_[kLabels] = {};
    VelmorUiComboBox* boxes_[kPositions] = {};
    // The entry of each list that shows what is stored.
    int storedIndex_[kPositions] = {};
    int focused_ = 1;
    bool firstFocus_ = true;
};
