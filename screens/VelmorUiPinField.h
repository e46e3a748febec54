#pragma once
// A PIN field of the login and the user forms: digits only, drawn as one
// star each so that nobody reads a PIN over the user's shoulder; the text
// itself stays the digits typed.
#include "ui/widgets/VelmorUiEditField.h"

class VelmorUiPinField : public VelmorUiEditField {
public:
    VelmorUiPinField(const PegRect& rect, uint16_t id, uint16_t style, int room);

    void Draw() override;
};
