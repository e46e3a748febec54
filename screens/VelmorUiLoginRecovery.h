// The login recovery: three centred lines that warn that every user will be
// cleared. Enter answers the start-up controller with EvMoxUiOkKey (it then
// deletes the user database), Esc with EvMoxUiBack (nothing is deleted and
// the log-in follows). Tab, the arrows and the TEST key do nothing; the rest
// goes to the window base (the power key still switches off). No soft keys.
// The window answers once; after that only the keys of a pop-up over it
// (the failed deletion's) are answered again.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class PegTextBox;

class VelmorUiLoginRecovery : public MoxUiWindow {
public:
    static constexpr int kLines = 3;

    VelmorUiLoginRecovery(const PegRect& rect, uint16_t style);
    ~VelmorUiLoginRecovery() override;

    void keyHandler(const PegMessage& msg) override;

    // Line 0..2 (null outside).
    PegTextBox* getLine(int line) const;

private:
    PegTextBox* lines_[kLines] = {};
    bool active_ = true;
};
