// The results table of the larger family's test-group run: one row per test
// of the group, the columns the show call names (test, result, limits), and
// the keys of the run sent to the window's controller, which decides what
// they mean in the current step of the run.
//
// Keys, each sent only when a controller is set:
//   Enter EvMoxUiOkKey, Esc EvMoxUiEscKey, TEST EvMoxUiTestOn / EvMoxUiTestOff,
//   'F'/'f' RCDManualFail, 'R'/'r' retry, home EvMoxUiMainMenu,
//   soft keys 2-5 EvMoxUiKeyHK2..HK5. Caps Lock alone is no modifier: soft
//   key 4 with any other modifier sends EvMoxUiKeyHK4_Shift; soft key 5 with
//   Shift alone EvMoxUiKeyHK5_Shift, with any other modifier nothing.
// These are sent whatever the class-wide keys byte of the results windows
// says: the controller clears that byte while its run is locked, and must
// still hear Esc, TEST and the prompt answers then. Tab and the arrows are
// swallowed; every other key (soft key 1, quick test, power) goes to the
// base, which drops it while the byte is clear.
//
// The table stands within the page (280 pixels, the soft-key column beside
// it): its columns share kTableWidth pixels from the start, as the
// controllers set them when a run ends, so no heading stands where the
// soft-key column comes.
//
// Below the table: line 2 and, on the bottom row, lines 0 (the timer) and 1
// (the value or verdict); line 3, for the results view's tester, sits above
// the lines that view moves to the bottom, behind every other widget. Line 0
// is 81 pixels wide unless the text set through setMessage0Text needs more
// ("Tiempo: 10s", "Timer: 120s"); line 1 then starts after it and runs to
// the page's last column.
//
// A pop-up over the window hands it its keys, so OK, Esc and TEST on a
// prompt reach the controller as they would without the pop-up. Becoming
// current again (a pop-up or dialog closed) redraws the window and sends
// EvRefreshScreen to the controller.
#pragma once

#include <cstdint>

#include "ui/texts/MoxUiTextIds.h"
#include "ui/windows/MoxUiTestResultsWindow.h"

class MoxString;

class VelmorTestGroupResultsWindow : public MoxUiTestResultsWindow {
public:
    static constexpr int kMaxColumns = 5;
    static constexpr int kMaxRows = 10;
    // The width the table's columns share: within the page.
    static constexpr int kTableWidth = 270;
    // Soft-key labels (glyphs of the soft-key font).
    static constexpr int16_t kRepeatLabel = txt::M;      // soft key 2: repeat the group
    static constexpr int16_t kRepairLabel = txt::Tilde;  // soft key 3: repair code and notes
    static constexpr int16_t kSaveLabelLabel = txt::L;   // soft key 4: save and print a label
    static constexpr int16_t kSaveLabel = txt::K;        // soft key 5: save
    static constexpr int16_t kLabelKeyLabel = txt::X;    // soft key 5 as the label key

    // Column headings show the UI texts of columnIds, row headings those of
    // rowIds; counts beyond kMaxColumns / kMaxRows are cut to them. The
    // window has no soft keys until a setSoftKeys* call.
    VelmorTestGroupResultsWindow(const PegRect& rect, uint16_t style, int16_t tabTextId, const int16_t* columnIds,
                                 int columnCount, const int16_t* rowIds, int rowCount);
    ~VelmorTestGroupResultsWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    // Message line 0 (the timer) and line 1 (the value or the verdict), the
    // bottom row laid out for line 0's text first.
    void setMessage0Text(const PEGCHAR* text);
    void setMessage0Text(const MoxString& text);
    void setMessage1Text(const PEGCHAR* text);
    void setMessage1Text(const MoxString& text);
    void setMessage1TextId(int textId);

    // Soft-key sets; the caller refreshes the screen's soft keys unless said
    // otherwise: MoxUiScreen::refreshSoftKeys(true), which also brings the
    // panel in when the window had no keys before.
    // Only soft key 2 (repeat), as after an abort.
    void setSoftKeysKey2();
    // Soft keys 2 (repeat), 4 (save and label) and 5 (save); 3 (repair code)
    // too when `key3` is set.
    void setSoftKeysKeys245(bool key3);
    // Only soft key 5, as the label key; closes the screen's pop-up first and
    // refreshes the soft keys (and the panel) itself.
    void setSoftKeysKey5();

    // The base's table operations the controllers use (the rest of the
    // base's setters are public already).
    using MoxUiTestResultsWindow::setColumnWidth;
    using MoxUiTestResultsWindow::setColumnWidths;

    int getRowCount() const { return rowCount_; }
    int getColumnCount() const { return columnCount_; }

private:
    // The bottom row's line 0 as wide as its text needs (81 at least), line 1
    // after it to the page's last column; `line0Text` null: line 0's own text.
    void layoutBottomRow(const PEGCHAR* line0Text);

    static constexpr int kLine0Width = 81;  // from 2 to 82 inclusive
    static constexpr int kLine1Right = 275;

    int rowCount_ = 0;
    int columnCount_ = 0;
};
