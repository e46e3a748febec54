// The results window of a single RCD test: the trip-time rows of the
// configured sequence (two rows, or four for the full sequence) with their
// results and limits.
#pragma once

#include <cstdint>

#include "ui/windows/MoxUiTestResultsWindow.h"

class TesskaUiRcdResultsWindow : public MoxUiTestResultsWindow {
public:
    TesskaUiRcdResultsWindow(const PegRect& rect, uint16_t style);
    ~TesskaUiRcdResultsWindow() override;

    void keyHandler(const PegMessage& msg) override;
};
