// The factory production-test screen. It echoes each of the eight function
// keys (power, home, Esc and the five soft keys, keys 1 to 8 in its
// instructions) and starts the hardware checks on keys:
//
//   mode 3 (the larger family): 1 clears the fields, 2 ramps the backlight,
//     3 sweeps the buzzer, 4 checks the clock, 5 checks a USB key; a timer
//     keeps the USB row showing whether a key is present;
//   mode 2 (the smaller family): 1 ramps the backlight, 2 sweeps the buzzer.
//
// Rows: "Key Pressed:" (both modes), "RTC Test:" and "USB Test:" (mode 3);
// below them the instructions. Any other mode builds no rows and uses no key.
// Home and power never reach the window manager here: they are keys 1 and 2.
//
// The checks run in the key handler, in the kit's task: the screen and the
// timer wait until a check returns. The clock and USB rows show "Please
// Wait..." while theirs runs, then "Passed" or "Failed"; the backlight and
// buzzer are judged by eye and ear. A USB result stays until the key is
// pulled or the fields are cleared. The window sends no events and never
// closes itself.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class MoxUiPrompt;
class PegTextBox;

class MoxUiProductionTestWindow : public MoxUiWindow {
public:
    enum Row { KeyRow = 0, RtcRow = 1, UsbRow = 2 };
    static constexpr int kMaxRows = 3;
    // The presence timer: kit timer 1, every 20 ticks.
    static constexpr uint16_t kTimerId = 1;
    static constexpr int kTimerTicks = 20;

    MoxUiProductionTestWindow(const PegRect& rect, uint16_t style, int mode);
    // Stops the timer and drops the window's queued messages.
    ~MoxUiProductionTestWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    int getMode() const { return mode_; }
    // The value field of a row (null for a row not built).
    MoxUiPrompt* getValueField(int row) const;
    PegTextBox* getHelpText() const { return helpText_; }
    bool isResultShown() const { return resultShown_; }

private:
    int rowCount() const;
    void buildRow(int row);
    void show(int row, const char16_t* text);
    // Clock "Not Tested", USB row by presence, no USB result shown.
    void clearFields();
    void onTimer();
    void runClockCheck();
    void runUsbCheck();
    void startTimer();
    void stopTimer();

    int mode_;
    bool resultShown_ = false;
    MoxUiPrompt* valueFields_[kMaxRows] = {};
    PegTextBox* helpText_ = nullptr;
};
