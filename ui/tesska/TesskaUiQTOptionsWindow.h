// The test options panel: the base of the single-test menu windows (the
// smaller family's five, the larger family's flash, insulation and leakage
// menus). A menu window with a fixed panel of texts around its menu:
//
//   heading          (0, 10)-(R, 30)
//   information 1    (0, 10 + line1Offset)-(R, B - 30)        optional
//   information 2    (0, top of 1 + line2Offset)-(R, B - 30)  optional
//   "Test Duration:" at (0, Y - 30), sized to its text; the value beside it
//                    from (label right + 2, Y - 40) to (R, Y)
//
// in the window's rectangle (right edge R, bottom B), with Y = B - 30 when an
// information line exists, else 30. An offset of 0 leaves that line out.
// The texts take no focus, so the keys reach the menu and the window.
//
// A deriving window builds its menu (createMenu), fills the texts, and
// passes every message it does not handle itself to panelMessage; its key
// handler calls this class's for the keys it does not use, where soft key 5
// moves the menu as the left-arrow key does (out of a submenu).
//
//   TesskaUiRpeMenuWindow(const PegRect& r, uint16_t style) : TesskaUiQTOptionsWindow(r, style) {
//       createMenu(kBond, 0, 1, 0, 35);
//       setHeadingText(270);
//       setInfoLine1Text(269);
//       formatDuration(seconds);
//       setDurationValueText(getDurationText());
//   }
#pragma once

#include <cstdint>

#include "ui/texts/MoxUiTextIds.h"
#include "ui/windows/MoxUiMenuWindow.h"

class OMEvent;
class PegMLTextButton;
class PegPrompt;

class TesskaUiQTOptionsWindow : public MoxUiMenuWindow {
public:
    // Code units of the duration buffer, the end mark included.
    static constexpr int kDurationUnits = 20;
    // Style of the panel's texts: enabled, no frame, left-aligned, own copy.
    static constexpr uint16_t kTextStyle = 0xa041;
    static constexpr int kTextFont = 36;
    // UI texts: "Test Duration:" and "Infinite".
    static constexpr int16_t kDurationLabelText = txt::TestDuration;
    static constexpr int16_t kInfiniteText = txt::Infinite;

    // One information line, 60 below the heading's top.
    TesskaUiQTOptionsWindow(const PegRect& rect, uint16_t style);
    TesskaUiQTOptionsWindow(const PegRect& rect, uint16_t style, int line1Offset, int line2Offset);
    ~TesskaUiQTOptionsWindow() override = 0;

    // Each does nothing when its widget is absent (and, for characters, when
    // the text is null). A text id of -1 shows nothing.
    void setHeadingText(int16_t textId);
    void setInfoLine1Text(int16_t textId);
    void setInfoLine2Text(int16_t textId);
    void moveInfoLine1(const PegRect& rect);
    void moveInfoLine2(const PegRect& rect);
    // Moves line 1 so that its top is `y`, keeping its height.
    void setInfoLine1Top(int y);
    void setDurationLabelText(const PEGCHAR* text);
    void setDurationValueText(const PEGCHAR* text);
    void moveDurationLabel(const PegRect& rect);
    void moveDurationValue(const PegRect& rect);

    // Writes `seconds` into the duration buffer: "5s", or "Infinite" in the
    // current language for 0. Show it with setDurationValueText.
    void formatDuration(uint32_t seconds);
    const PEGCHAR* getDurationText() const { return durationText_; }

    // Soft key 5 is the left-arrow key of the menu; the rest to the window base.
    void keyHandler(const PegMessage& msg) override;

    PegPrompt* getHeading() const { return heading_; }
    PegMLTextButton* getInfoLine1() const { return infoLine1_; }
    PegMLTextButton* getInfoLine2() const { return infoLine2_; }
    PegPrompt* getDurationLabel() const { return durationLabel_; }
    PegPrompt* getDurationValue() const { return durationValue_; }

    // The live test sockets the present supply allows (flags 1 230 V, 2 120 V,
    // 3 110 V; flag 0 unused): 0, or the error of the reading, with every
    // flag clear. The supply's own query unless a stand-in is set.
    using LiveSocketQuery = int (*)(bool sockets[4]);
    static int queryLiveSockets(bool sockets[4]);
    // The sets of sockets the menus tell apart; NoSocket also when the
    // supply could not be read.
    enum LiveSockets { NoSocket, Sockets230And110, Only230, Only110, Only120 };
    static LiveSockets liveSockets();
    // For tests: combinations of sockets the board cannot give; null restores
    // the supply's own query.
    static void setLiveSocketQuery(LiveSocketQuery query);

protected:
    // The shared handling of the deriving windows' messages: the window
    // base's, then, when the window becomes current, the notebook's selected
    // colours (text 0 on light grey) and the focus to the menu.
    int panelMessage(const PegMessage& msg);
    // The button id of a menu click (128 + 16 id + 4), else -1.
    static int clickedButton(const PegMessage& msg);
    // The button id of the menu's highlighted entry; 0 with none (or an
    // entry that opens a submenu).
    int highlightedOption() const;
    // A test chosen in a menu: EvTestContinue to the smaller family's main
    // menu, then `start` to the window's controller.
    void sendTestStart(OMEvent* start);
    // The menus that start their test from an entry (flash, leakage,
    // insulation, bond): a click on an entry with an id of 1..options, or TEST
    // on the highlighted one, selects it; Esc goes back to the main menu, home
    // leaves, the window's own hot key is dropped. `keys` is the window's
    // keys flag (one start per window).
    int optionMessage(const PegMessage& msg, int options);
    void optionKey(const PegMessage& msg, uint8_t& keys, int hotKey);
    virtual void selectOption(int /*option*/) {}

private:
    PEGCHAR durationText_[kDurationUnits] = {};
    PegPrompt* heading_ = nullptr;
    PegMLTextButton* infoLine1_ = nullptr;
    PegMLTextButton* infoLine2_ = nullptr;
    PegPrompt* durationLabel_ = nullptr;
    PegPrompt* durationValue_ = nullptr;
};
