// The single-line text entry of the larger family's forms: the kit's edit
// field with an explicit edit mode. Outside edit mode the arrow keys belong
// to the form (they go to the parent, or are signalled to it); typing or
// Enter starts edit mode, and then Left and Right move the cursor. Esc, the
// soft keys and Up/Down always go to the form.
//
// A form can restrict the characters to a range and, with the numeric check
// on, the value to limits; validateText colours a failed field dark red on
// yellow, beeps twice and can put a replacement text in:
//
//   field->setNumericLimits(true, 1.0, 100.0, ',', '9', &MoxString("50"));
//   bool ok = true;
//   field->validateText(ok, true);  // "12,5" passes, "120" fails
//
// Signals to the parent are key reports: message type 128 + 16 x id + 13
// with the key code as value, handed straight to the parent's Message.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/gui/PegEditField.h"

class MoxString;

class VelmorUiEditField : public PegEditField {
public:
    static constexpr uint16_t kSignalMask = 0x1604;
    static constexpr int kFont = 34;
    static constexpr uint16_t kCellStyle = AF_ENABLED | EF_EDIT | FF_RECESSED;  // 0x8108

    VelmorUiEditField(const PegRect& rect, int textId, uint16_t id, uint16_t style, int maxLength, bool signalParent,
                      bool keepEditingOnUpDown, bool digitsOnly);
    // For table cells: at (0, 0), no text, thin frame, font height + 2 high
    // and at least `minWidth` wide (never narrower than high).
    VelmorUiEditField(int minWidth, uint16_t id);
    ~VelmorUiEditField() override;

    // `replacement` is copied (null: the text stays as typed).
    void setNumericLimits(bool checkNumeric, double minimum, double maximum, int lowestChar, int highestChar,
                          const MoxString* replacement);
    // Checks the current text and shows the verdict (colours, beeps,
    // replacement text); the verdict goes to `valid`. An empty text keeps
    // the caller's `valid` unless the numeric check is on. Returns 0.
    int validateText(bool& valid, bool commaToPoint);

    int Message(const PegMessage& msg) override;
    // True when the key is used up here.
    virtual bool keyHandler(const PegMessage& msg);

    bool isEditing() const { return mbEditing; }
    bool getSignalParent() const { return mbSignalParent; }
    bool getKeepEditingOnUpDown() const { return mbKeepEditing; }

    // Characters of the keypad that count as typed text.
    static bool isTypedCharacter(int key);

private:
    void keyToParent(const PegMessage& msg);
    void signalKey(int key);
    bool charactersPass(const std::u16string& text) const;
    bool readsInRange(std::u16string text, bool commaToPoint) const;

    bool mbEditing = false;
    bool mbSignalParent = false;
    bool mbKeepEditing = false;
    bool mbCheckNumeric = false;
    int32_t miLowestChar = 0;
    double mdMaximum = 0.0;
    double mdMinimum = 0.0;
    std::unique_ptr<std::u16string> mpReplacement;
    int32_t miHighestChar = 0;
};
