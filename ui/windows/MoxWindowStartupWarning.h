// The safety notice every user confirms at the end of start-up: a long
// warning text chosen by the instrument's model and sockets, in light red,
// and below it the confirmation line. Enter sends EvMoxUiOkKey to the
// controller (the start-up controller then opens the main menu); every other
// key is dropped, so the global keys have no effect while it is shown.
#pragma once

#include <cstdint>

#include "platform/gui/PegTypes.h"
#include "ui/screen/MoxUiWindow.h"
#include "ui/texts/MoxUiTextIds.h"

class PegTextBox;

class MoxWindowStartupWarning : public MoxUiWindow {
public:
    static constexpr int16_t kTabText = txt::Warning;                    // "Warning"
    static constexpr int16_t kConfirmText = txt::PressOkToConfirmThese;  // "Press OK to confirm ..."
    static constexpr int16_t kWarningWith110V =
        txt::WarningsTheFollowingWarningsMust;  // both sockets powered during testing
    static constexpr int16_t kWarningNo110V = txt::WarningsTheFollowingWarningsMustBe;  // no 110 V socket
    static constexpr int16_t kWarningModels5And6 = txt::WarningsTheFollowingWarningsMustBeRead;

    MoxWindowStartupWarning(const PegRect& rect, uint16_t style);
    ~MoxWindowStartupWarning() override;

    // The warning text for the instrument's identity.
    static int16_t warningTextId();
    // Creates text box `position` (0 the warning, 1 the confirmation line).
    void addTextBox(int position, const PegRect& rect, PegColorValue textColour, int16_t textId, int font);
    PegTextBox* getTextBox(int position) const;

    void keyHandler(const PegMessage& msg) override;

private:
    PegTextBox* textBoxes_[2] = {};
};
