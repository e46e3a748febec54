// The window shown when the instrument is about to be switched off (the
// power-button controller) and while the remote test server has the
// instrument (which sets its first line): "It is now safe to remove power."
// and, when asked for, "You will be logged out" and three blank lines below.
//
// Outputs that may be live are never reported safe: what it says follows
// what the board reads, for every program's outputs. While the last safe
// state could not be confirmed (CleanUp::safeStateConfirmed), the window
// says the error ("ERROR 43 - Hazardous relay failure") and that the outputs
// may still be live instead of its own lines; while anything is energised
// on the board under a confirmed safe state (a remote test running, the
// service shell holding a relay on) it says that the outputs may still be
// live, without an error. It looks again every kCheckTicks, and once the
// board is at rest (CleanUp::atRest) its own lines come back.
//
// Keys: Esc sends EvMoxPowerButtonOn to the window's controller; every other
// key, the power key and the soft keys included, is dropped. Shown, it
// clears the window manager's keep-soft-key-panel flag.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class PegPrompt;

class TesskaUiPowerDownWindow : public MoxUiWindow {
public:
    static constexpr int kLines = 5;
    // How often (kit ticks of 50 ms) the safe state is looked at while shown.
    static constexpr int kCheckTicks = 5;
    static constexpr int kWarningLines = 2;

    // `logoutNotice`: the four lines below the first are shown too.
    TesskaUiPowerDownWindow(const PegRect& rect, uint16_t style, bool logoutNotice);
    ~TesskaUiPowerDownWindow() override;

    // The first line shows this UI text, redrawn (while the safe state is
    // unconfirmed, once it has been confirmed).
    void setFirstLineText(int16_t textId);

    // Shows what the board calls for now: its own lines, or the warning
    // (with the error while the safe state is unconfirmed). True while the
    // warning is shown.
    bool showSafeState();
    bool warningShown() const { return shown_ != Shown::Safe; }
    // The error line is shown above the warning (the safe state is unconfirmed).
    bool errorShown() const { return shown_ == Shown::Unconfirmed; }

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    // Line 0..4 (null when not shown; line 0 is the error's while it is shown).
    PegPrompt* getLine(int line) const;
    // The warning's lines below the error, 0..1 (null while not shown).
    PegPrompt* getWarningLine(int line) const;

private:
    PegPrompt* lines_[kLines] = {};
    PegPrompt* warningLines_[kWarningLines] = {};
    int shownLines_ = 1;
    int16_t firstLineText_;
    enum class Shown { Safe, Live, Unconfirmed };
    Shown shown_ = Shown::Safe;
};
