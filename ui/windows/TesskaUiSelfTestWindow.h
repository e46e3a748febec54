// The smaller family's self-test page: supply voltage, frequency and
// polarity, serial number and the start-up relay self-test state, one row of
// label and value each.
//
// The start-up controller shows it alone and fills it reading by reading
// (refresh flag 0); the main menu shows it as the home page (refresh flag 1),
// where it reads every row at once and then refreshes the supply rows from
// its kit timer (0xA5A5, every 20 ticks) while it is shown and current. The
// timer's readings run in the kit's task, only while the window has a
// controller and the power-down controller does not hold the system
// functions off. Once any self-test window has started its timer, every
// self-test window starts it again when it becomes current.
//
// Keys: the soft keys do nothing; every other key goes on through the kit to
// the window manager's global keys (never to the window base's key handler).
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class MoxString;
class MoxUiPrompt;

class TesskaUiSelfTestWindow : public MoxUiWindow {
public:
    static constexpr int kRows = 5;
    enum Row { VoltageRow = 0, FrequencyRow, PolarityRow, SerialNumberRow, SelfTestRow };
    // Ticks of the kit's timer (50 ms) to the first refresh and between them.
    static constexpr int kRefreshTicks = 20;

    // The relay results and their count are not used by the window.
    TesskaUiSelfTestWindow(const PegRect& rect, uint16_t style, const int* relayResults, int resultCount,
                           uint8_t refresh);
    ~TesskaUiSelfTestWindow() override;

    // "%#.1f VAC" / "%#.1f Hz", in light red when `error` is not 0, else black.
    void showSupplyVoltage(double volts, int error);
    void showSupplyFrequency(double hertz, int error);
    // 1 Normal, 2 Reversed, others Unknown.
    void showSupplyPolarity(int polarity);
    void showSerialNumber(const char* serialNumber);
    // The relay self-test's state: 1 Passed, 2 Failed, 3 (not run yet)
    // Please Wait..., others Unknown.
    void showSelfTestStatus(int state);

    // Every row from the hardware, the identification and the relay self-test.
    void refreshAll();
    // The supply rows, only with a controller and the system functions not
    // held off by the power-down controller.
    void refreshSupply();
    void startRefreshTimer();
    void stopRefreshTimer();
    // Whether some self-test window has started its refresh timer.
    static bool refreshTimerEverStarted();
    // Forgets that, as after a restart (tests: one process, many starts).
    static void resetRefreshTimerStarted();

    int Message(const PegMessage& msg) override;

    // The row's label or value prompt (null outside 0..4).
    MoxUiPrompt* getLabel(int row) const;
    MoxUiPrompt* getValue(int row) const;

private:
    void showValue(int row, const PEGCHAR* text, uint8_t colour);
    void showValue(int row, const MoxString& text, uint8_t colour);

    MoxUiPrompt* labels_[kRows] = {};
    MoxUiPrompt* values_[kRows] = {};
};
