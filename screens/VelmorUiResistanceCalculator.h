// The lead-resistance calculator of a test-group run: a modal dialog over
// the results window, opened when a failed earth-bond result is offered lead
// compensation. The user picks the supply cable's length and conductor
// cross-section, and the dialog looks the cable's resistance up in a fixed
// table of 84 cables, or types a measured resistance of 0 to 4 ohms instead.
//
//   Length:          [ 1.00      ]    (combo box 201, 1 m to 50 m)
//   Cross-Section:   [ 0.50      ]    (combo box 202, 0.5 to 4.0 mm²)
//   Resistance:      [ 0.0390    ]    (edit field 203)
//   instruction line
//
// The three inputs sit in one vertical list (204), in that order: Up and
// Down move between them. A new choice in either combo box, or the focus
// coming back onto the resistance field, looks the resistance up again and
// writes it into the field ("%2.4f"), replacing anything typed.
//
// A typed value may use a comma for the decimal point ("0,25"). It must read
// whole as one plain number from 0.0 to 4.0: the characters "," to "9" let
// "-1", "0/5", "1.2.3" or "1,2,5" through the keypad, and each of them is
// refused like an out-of-range value (the field shows "???" with the two
// tones, the instruction line says why) rather than read as far as it goes.
//
// TEST sends EvMoxUiResistanceCalc (ohms, not cancelled) with the field's
// value, the field then reading that value followed by "-->SET OK"; with no
// acceptable value it stays open and says that Esc leaves. Esc sends (0.0,
// cancelled). Either way the dialog closes itself and answers once. The
// arrows, the quick-test, home and power keys go no further than the
// dialog: the run waits for its answer.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiDialogBox.h"

class OMReactive;
class PegTextBox;
class PegVertList;
class VelmorUiComboBox;
class VelmorUiEditField;

class VelmorUiResistanceCalculator : public MoxUiDialogBox {
public:
    // One cable of the table: cross-section (mm²), length (m), resistance (ohms).
    struct CableRow {
        double crossSection;
        double length;
        double ohms;
    };
    static constexpr int kLengths = 12;
    static constexpr int kCrossSections = 7;
    static constexpr int kRows = kLengths * kCrossSections;
    // The cables, cross-section by cross-section, each over every length;
    // the resistances are the resistance per metre times the length,
    // rounded half-up to 4 decimal places, written out as such.
    static const CableRow kTable[kRows];
    // The combo boxes' options, in list order (the same literals as the table's).
    static const double kLengthOptions[kLengths];
    static const double kCrossSectionOptions[kCrossSections];

    static constexpr uint16_t kFirstItemId = 200;  // + the option's index
    static constexpr uint16_t kLengthBoxId = 201;
    static constexpr uint16_t kCrossSectionBoxId = 202;
    static constexpr uint16_t kResistanceFieldId = 203;
    static constexpr uint16_t kInputListId = 204;
    static constexpr double kLowestOhms = 0.0;
    static constexpr double kHighestOhms = 4.0;

    VelmorUiResistanceCalculator(const PegRect& rect, OMReactive* controller);
    ~VelmorUiResistanceCalculator() override;

    void buildContent() override;
    int Message(const PegMessage& msg) override;
    int keyHandler(const PegMessage& msg) override;

    // The table's resistance of that cable; -1 when the table has no such
    // cable (the values must be the table's own literals).
    static double lookUp(double crossSection, double length);

    OMReactive* getController() const { return controller_; }
    double getResistance() const { return resistance_; }
    bool isValueValid() const { return valueValid_; }
    VelmorUiComboBox* getLengthBox() const { return lengthBox_; }
    VelmorUiComboBox* getCrossSectionBox() const { return crossSectionBox_; }
    VelmorUiEditField* getResistanceField() const { return field_; }
    PegVertList* getInputList() const { return inputs_; }
    // The UI text id the instruction line shows.
    int16_t getInstructionTextId() const { return instructionId_; }

private:
    // The resistance of the chosen cable into the field.
    void lookUpChoice();
    // The field checked and read into the result: true when it holds an
    // acceptable value.
    bool takeFieldValue(bool commaToPoint);
    void setInstruction(int16_t textId);
    // Sends the answer to the controller and closes the dialog.
    void answer(double ohms, bool cancelled);

    OMReactive* controller_;
    double resistance_ = 0.0;
    bool valueValid_ = false;
    bool answered_ = false;
    int16_t instructionId_ = 0;
    VelmorUiComboBox* lengthBox_ = nullptr;
    VelmorUiComboBox* crossSectionBox_ = nullptr;
    VelmorUiEditField* field_ = nullptr;
    PegVertList* inputs_ = nullptr;
    PegTextBox* instruction_ = nullptr;
};
