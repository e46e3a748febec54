// The check box of the larger family's forms and dialogs: the kit's check
// box (Enter or Space toggles it while it is enabled; the checked state is
// its style bit BF_SELECTED) that can report the arrow keys to its form and
// can draw itself indented within its rectangle.
//
// With signal parent set, Left and Right are reported to the parent as
// message type 128 + 16 x id + 13 (value: the key code) and kept; Up and
// Down are reported and then go on to the kit, which passes them to the
// parent as keys. Tab is kept and does nothing.
//
// The draw offset moves the box and its label right by that many pixels;
// the widget's rectangle (focus, redrawing) stays as constructed.
#pragma once

#include <cstdint>

#include "platform/gui/PegCheckBox.h"

class MoxUiCheckBox : public PegCheckBox {
public:
    // `textId` -1: no label. Forms pass style AF_ENABLED and offset 0.
    MoxUiCheckBox(const PegRect& rect, int textId, uint16_t id, uint16_t style, bool signalParent, int drawOffset);
    ~MoxUiCheckBox() override;

    void Draw() override;
    // Always 0 (handled).
    int Message(const PegMessage& msg) override;
    // True when the key goes on to the kit check box.
    virtual bool keyHandler(const PegMessage& msg);

    bool getSignalParent() const { return miSignalParent != 0; }
    int getDrawOffset() const { return miDrawOffset; }

private:
    int32_t miSignalParent;
    int32_t miDrawOffset;
};
