// The common base of the windows that show test results: a results table at
// the top (column 0 holds the row headings, results go to columns 1 and up),
// message lines 0-2 below it (line 3 only in windows that create it), a
// warning box and an optional corner label.
//
// Controllers call the setters from their own threads while the kit draws on
// its task: each setter holds the kit's lock for all its kit calls, so a
// cell, line or colour change is never seen half done.
//
// Keys: while the class-wide keys byte is clear every key is dropped (the
// controllers clear it while a test runs); otherwise the window base handles
// them. Derived windows act on their own keys first and hand the rest to
// MoxUiTestResultsWindow::keyHandler.
//
// A setter of the table or of lines 0-2 whose widget is missing writes one
// "Trap fatal error! <setter>" console line and does nothing else; the other
// setters silently do nothing then. Out-of-range rows or columns and null
// strings are ignored.
#pragma once

#include <atomic>
#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class MoxString;
class OMEvent;
class PegMLTextButton;
class PegSpreadSheet;

class MoxUiTestResultsWindow : public MoxUiWindow {
public:
    // twoColumnBottom: lines 0 and 1 side by side on the bottom row (line 2
    // above them) instead of one under the other.
    MoxUiTestResultsWindow(const PegRect& rect, uint16_t style, bool twoColumnBottom);
    ~MoxUiTestResultsWindow() override;

    // Drops every key while the class-wide keys byte is clear.
    void keyHandler(const PegMessage& msg) override;

    // Cell (row, column), 1 <= column < columns; column 0 is never written.
    void setResultData(unsigned row, unsigned column, const PEGCHAR* text);
    void setResultData(unsigned row, unsigned column, int textId);
    // Column 0 of the row.
    void setRowHeading(unsigned row, int textId);

    // Message lines; a text id of -1 blanks the line.
    void setTextMessage0(const PEGCHAR* text);
    void setTextMessage0(int textId);
    // Line 0 drawn in light red once; a later redraw shows the normal colour.
    void setTextMessage0Red(int textId);
    void setTextMessage1(const PEGCHAR* text);
    void setTextMessage1(int textId);
    void setTextMessage2(const PEGCHAR* text);
    void setTextMessage2(int textId);
    void setTextMessage3(const PEGCHAR* text);
    void setTextMessage0Font(int font);
    void setTextMessage1Font(int font);
    void setTextMessage2Font(int font);
    void moveTextMessage0(const PegRect& rect);
    void moveTextMessage1(const PegRect& rect);
    void moveTextMessage2(const PegRect& rect);

    // Resizes the warning box and brings it in front of the other widgets.
    void showWarningBox(const PegRect& rect);
    // -1 clears the text.
    void setWarningText(int textId);
    void setWarningTextColour(uint8_t colour);

    // A label in the bottom right-hand corner; a later call replaces its text.
    virtual void setCornerLabel(const MoxString& text);

    // Selects the row with the selection background of that colour (a row
    // outside the table changes nothing).
    void highlightRowYellow(unsigned row);
    void highlightRowRed(unsigned row);
    void highlightRowGrey(unsigned row);
    void highlightRowGreen(unsigned row);

    // The class-wide keys byte shared by every results window (initially on).
    static void setKeysEnabled(bool enabled);
    static bool getKeysEnabled();

    // The widgets (null when absent), for derived windows and tests.
    PegSpreadSheet* getResultsTable() const { return resultsTable_; }
    PegMLTextButton* getMessageLine(int line) const;
    PegMLTextButton* getWarningBox() const { return warningBox_; }
    PegMLTextButton* getCornerLabel() const { return cornerLabel_; }

protected:
    // Builds the table over the window (inset by 2), one text id per row
    // heading and per column heading, heights fitted to the rows, every
    // column 308 / columns wide.
    void createTable(unsigned rows, unsigned columns, const int16_t* rowHeadingIds, const int16_t* columnHeadingIds);
    void setColumnWidths(int totalWidth, unsigned columns);
    void setColumnWidth(int width, unsigned column);
    void setColumnHeading(unsigned column, const PEGCHAR* text);
    // Creates line 3 at the rectangle (derived windows that need it).
    void createTextMessage3(const PegRect& rect);
    // The corner label at a given rectangle (created on the first call).
    void setCornerLabelAt(const PegRect& rect, const MoxString& text);
    // The warning box's background colour.
    void setWarningBackground(uint8_t colour);

    // For the key tables: the controller's top-level state and innermost
    // active sub-state numbers (0 without a controller), the larger family,
    // the larger family's main menu, and the base's handling of a key.
    int controllerState() const;
    int controllerSubState() const;
    static bool largerFamily();
    static void sendToMainMenu(OMEvent* event);
    void baseKey(const PegMessage& msg);
    // Back in front (a pop-up or dialog closed): redraws the whole window,
    // asks the controller to bring its content up to date (EvRefreshScreen)
    // and hands the message on to the base.
    int backInFront(const PegMessage& msg);
    // The key table of the one-row results windows that end on Esc, TEST and
    // home by their controller's state (leakage, insulation, load): `keys` is
    // the window's own keys flag.
    struct OneRowKeys {
        int resultState;       // the controller's state with the result shown
        bool needsController;  // Enter and TEST send only when a controller is set
        bool escClearsFlag;    // Esc with the result shown on the smaller family
        bool dropUp;           // the up arrow is dropped
    };
    void oneRowKey(const PegMessage& msg, std::atomic<uint8_t>& keys, const OneRowKeys& rules);
    // A string's text for the kit (an empty text, never null).
    static const PEGCHAR* pegText(const MoxString& text);

private:
    void setLine(PegMLTextButton* line, const PEGCHAR* text, const char* trapName);
    void setLine(PegMLTextButton* line, int textId, const char* trapName);
    void highlightRow(unsigned row, uint8_t colour);

    PegMLTextButton* cornerLabel_ = nullptr;
    PegMLTextButton* messageLine0_ = nullptr;
    PegMLTextButton* messageLine1_ = nullptr;
    PegMLTextButton* messageLine2_ = nullptr;
    PegMLTextButton* messageLine3_ = nullptr;
    PegMLTextButton* warningBox_ = nullptr;
    PegSpreadSheet* resultsTable_ = nullptr;

    static std::atomic<uint8_t> keysEnabled_;
};
