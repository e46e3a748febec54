// The results table of the smaller family's test-group run: up to 5 columns
// and 10 rows of results, the warning box in light red, and keys that go to
// the test-group controller.
#pragma once

#include <cstdint>

#include "ui/windows/MoxUiTestResultsWindow.h"

class MoxUiTestGroupResultsWindow : public MoxUiTestResultsWindow {
public:
    static constexpr int kMaxColumns = 5;
    static constexpr int kMaxRows = 10;

    // Column headings show the strings of columnIds, row headings rowIds;
    // counts beyond kMaxColumns / kMaxRows are cut to them.
    MoxUiTestGroupResultsWindow(const PegRect& rect, uint16_t style, int16_t tabTextId, const int16_t* columnIds,
                                int columnCount, const int16_t* rowIds, int rowCount);
    ~MoxUiTestGroupResultsWindow() override;

    // Becoming current (15) redraws the window and asks the controller to
    // refresh it; keys go to keyHandler.
    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    // The corner label stands higher (and taller) on this window.
    void setCornerLabel(const MoxString& text) override;
};
