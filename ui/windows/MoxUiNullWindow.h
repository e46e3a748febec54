// The test-lead null window: store or remove the resistance of the test lead
// (or of the extension lead with its adaptor) that the bond and continuity
// results subtract.
//
// Four menu entries, top to bottom: Set Lead Null (1), Remove Lead Null (2),
// Set Extension Lead Null (3), Remove Extension Lead Null (4). An info box
// below shows how to connect for the highlighted entry, or the outcome of the
// last store or removal. TEST on a "Set" entry asks the lead-null controller
// (MoxNullController, the window's controller) to measure; it hands the
// reading back through saveNullValue, and the window decides whether it is
// stored. TEST or Enter on a "Remove" entry removes that null at once.
//
// Every store, removal or refused value opens a fresh null window, which
// shows the outcome (class-wide, so it survives the window's replacement)
// until the user moves the highlight. Nothing touches a window after it
// asked for its successor.
//
// Only 0 <= value <= limit is stored: 1.0 ohm on models with the earth-bond
// test, 9.99 ohm on the others. A setting that cannot be saved keeps its
// previous value, in memory too, and the window shows the save's error.
//
// The controller is reached by its role (MoxControllerRegistry::Null): its
// idle state decides what Esc, home and power mean here.
#pragma once

#include <atomic>
#include <cstdint>

#include "ui/windows/MoxUiMenuWindow.h"

class PegMLTextButton;

class MoxUiNullWindow : public MoxUiMenuWindow {
public:
    // The menu's button ids.
    enum Button { SetLeadNull = 1, RemoveLeadNull = 2, SetExtLeadNull = 3, RemoveExtLeadNull = 4 };
    // What the next window shows.
    enum Outcome {
        Instructions = 0,
        NotSetAboveLimit = 1,  // "Null not set > <limit> Ω"
        NullSet = 2,           // "Null set < 0.01 Ω" or "Null set = x.xx Ω"
        NullRemoved = 3,       // "Lead null OFF"
        SaveFailed = 4,        // the save's error text
        NotSet = 5,            // "Null not set" (a reading that is no resistance)
    };

    static constexpr uint16_t kInfoTimerId = 1395;
    static constexpr int kInfoTimerTicks = 5;
    static constexpr int kInfoFont = 38;
    static constexpr uint16_t kInfoStyle = 0xa041;
    // Units of the outcome text, the end mark included.
    static constexpr int kTextUnits = 253;
    static constexpr double kBondNullLimit = 1.0;
    static constexpr double kContinuityNullLimit = 9.99;
    // The lead-null controller's idle state.
    static constexpr int kControllerIdleState = 4;
    // The settings rows of the two nulls.
    static constexpr int kLeadNullRow = 7;
    static constexpr int kExtLeadNullRow = 30;

    MoxUiNullWindow(const PegRect& rect, uint16_t style);
    ~MoxUiNullWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    // The measured value (ohms) of the lead (0) or extension lead (non-zero):
    // stored when 0 <= value <= limit, then a fresh window shows the outcome.
    // This window is gone when it returns.
    void saveNullValue(double value, unsigned char extensionLead);
    // The info box shows the UI text.
    void setStatusText(int16_t textId);
    // Remove the stored null (0.0); a fresh window shows the outcome. This
    // window is gone when they return.
    void clearLeadNull();
    void clearExtLeadNull();

    // The highest null stored on this instrument.
    static double nullLimit();
    bool areKeysEnabled() const { return keysEnabled_; }
    PegMLTextButton* getInfoBox() const { return infoBox_; }
    // What the next window shows, and the value and error it shows.
    static int getNullStatus() { return nullStatus_; }
    static double getLastNullValue() { return lastNullValue_; }
    static int getLastSaveError() { return lastSaveError_; }

private:
    // Stores `value` in the setting of the lead or extension lead; on a
    // failed save the previous value is put back. 0 or the save's error.
    static int storeNull(double value, bool extensionLead);
    // The outcome into the info box (the instructions for Instructions).
    void showOutcome(int status);
    // The instructions for the highlighted entry, when it changed since the
    // last look.
    void refreshInstructions();
    // The menu's highlighted button id (0 with none).
    int highlightedButton() const;
    bool controllerIdle() const;
    // A fresh null window for the lead-null controller.
    void reopen();
    void remove(bool extensionLead);

    std::atomic<bool> keysEnabled_{true};
    // TEST handed a measurement to the controller (until the reading replaces this window).
    std::atomic<bool> measurementAsked_{false};
    PegMLTextButton* infoBox_ = nullptr;
    int lastHighlight_ = 0;
    char number_[kTextUnits] = {};
    char16_t text_[kTextUnits] = {};

    static std::atomic<int> nullStatus_;
    static std::atomic<double> lastNullValue_;
    static std::atomic<int> lastSaveError_;
};
