#include "screens/VelmorTestGroupResultsWindow.h"

VelmorTestGroupResultsWindow::VelmorTestGroupResultsWindow(const PegRect& rect, uint16_t style, int16_t tabTextId,
                                                           const int16_t* columnIds, int columnCount,
                                                           const int16_t* rowIds, int rowCount)
    : MoxUiWindow(rect, style) {
    (void)columnIds;
    (void)columnCount;
    (void)rowIds;
    (void)rowCount;
    setTabTextId(tabTextId);
}

VelmorTestGroupResultsWindow::~VelmorTestGroupResultsWindow() = default;
