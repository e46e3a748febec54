// The results table of the larger family's test-group run.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorTestGroupResultsWindow : public MoxUiWindow {
public:
    VelmorTestGroupResultsWindow(const PegRect& rect, uint16_t style, int16_t tabTextId, const int16_t* columnIds,
                                 int columnCount, const int16_t* rowIds, int rowCount);
    ~VelmorTestGroupResultsWindow() override;
};
