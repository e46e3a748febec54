// A check box with a label. Enter or Space toggles it while it is enabled
// (AF_ENABLED); the checked state is the style bit BF_SELECTED. Signals
// PSF_CHECK_ON / PSF_CHECK_OFF.
#pragma once

#include "platform/gui/PegThing.h"

class PegCheckBox : public PegThing {
public:
    PegCheckBox(const PegRect& rect, int textId, uint16_t id = 0, uint16_t style = AF_ENABLED);
    PegCheckBox(const PegRect& rect, const PEGCHAR* text, uint16_t id = 0, uint16_t style = AF_ENABLED);

    int Message(const PegMessage& msg) override;
    void Draw() override;
    bool IsChecked() const { return mwStyle & BF_SELECTED; }
    void SetChecked(bool checked);

private:
    void init();
};
