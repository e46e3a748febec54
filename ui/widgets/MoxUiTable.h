// A grid of widgets (labels, edit fields, combo boxes, check boxes) that the
// user walks with the arrow keys: the location editor and the test-group
// manager of the larger family are built on it.
//
// Each cell (column, row), counted from 0, holds at most one widget. layout
// sizes each column to its widest widget and each row to its highest, can
// stretch them over the client area, places every widget in its cell by the
// cell's alignment and makes the first selectable cell current when none is.
// The current cell's widget is the only one that accepts the focus, so the
// focus given to the table lands on it.
//
//   auto* t = new MoxUiTable(PegRect(10, 30, 269, 200), 2, 3, FF_NONE);
//   t->setCellText(0, 0, MoxString("Name"), true);
//   t->setCellWidget(1, 0, new VelmorUiEditField(120, 5), true);
//   t->setCellSelectable(0, 0, false);
//   t->layout();
//
// Arrow keys move to the nearest selectable cell in their direction; at the
// edge the edge mode decides: 0 the key goes to the parent window, 1 stay,
// 2 wrap around to the other end of the column or row.
//
// A table built with fewer than one column or row says so on the console and
// has no cells: every cell operation does nothing, and it is never laid out
// or drawn.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gui/PegWindow.h"

class MoxString;

class MoxUiTable : public PegWindow {
public:
    enum Align { AlignLeft = 0, AlignCentre = 1, AlignRight = 2 };
    enum VAlign { AlignTop = 0, AlignMiddle = 1, AlignBottom = 2 };
    enum EdgeMode { EdgeToParent = 0, EdgeStay = 1, EdgeWrap = 2 };

    struct Cell {
        int32_t horizontal = AlignLeft;
        uint8_t selectable = 0;
        PegRect rect;  // set by layout
        uint8_t fill = 0;
        PegThing* widget = nullptr;
        int32_t vertical = AlignTop;
    };
    struct Line {
        PegColorValue colour = 0;
        int32_t width = 0;  // 0: no line
    };

    MoxUiTable(const PegRect& rect, int columns, int rows, uint16_t style);
    ~MoxUiTable() override;

    void layout();
    // Puts `widget` (may be null) into the cell; the old one is destroyed or
    // only taken out of the table.
    void setCellWidget(int column, int row, PegThing* widget, bool destroyOld);
    // A label with its own copy of `text` (font 35).
    void setCellText(int column, int row, const MoxString& text, bool destroyOld);
    PegThing* getCellWidget(int column, int row) const;
    void setCellAlignment(int column, int row, int horizontal, int vertical);
    // Clearing it on the current cell moves the current cell to the first
    // selectable one.
    void setCellSelectable(int column, int row, bool selectable);
    void setColumnSelectable(int column, bool selectable);
    void setRowSelectable(int row, bool selectable);
    // Makes the cell current (when it exists and is selectable) and gives
    // its widget the focus.
    void selectCell(int column, int row);
    // 1 and the cell when there is a current cell, else 0.
    int getCurrentCell(int& column, int& row) const;
    // Every column and row line: the width (when 0 or more) and the colour.
    void setGridLines(int width, PegColorValue colour);
    void setTopEdgeMode(int mode) { miTopEdge = mode; }
    void setBottomEdgeMode(int mode) { miBottomEdge = mode; }
    void setCurrentCellFrame(bool on) { mbCurrentFrame = on; }
    void setStretchColumns(bool on) { mbStretchColumns = on; }
    void setStretchRows(bool on) { mbStretchRows = on; }

    int getColumns() const { return miColumns; }
    int getRows() const { return miRows; }
    bool isValid() const { return !mCells.empty(); }
    // The cell's rectangle as the last layout set it (empty outside the table).
    PegRect getCellRect(int column, int row) const;
    bool isCellSelectable(int column, int row) const;

    int Message(const PegMessage& msg) override;
    void Draw() override;

private:
    Cell* cell(int column, int row);
    const Cell* cell(int column, int row) const;
    // The first selectable cell row by row; false when there is none.
    bool firstSelectable(int& column, int& row) const;
    // From (column, row) in steps of (dc, dr), the first selectable cell.
    bool search(int column, int row, int dc, int dr, int& foundColumn, int& foundRow) const;
    bool moveByKey(int key);

    bool mbStretchColumns = true;
    bool mbStretchRows = false;
    int32_t miBottomEdge = EdgeStay;
    int32_t miLeftEdge = EdgeStay;
    int32_t miRightEdge = EdgeStay;
    int32_t miTopEdge = EdgeToParent;
    std::vector<Cell> mCells;
    int32_t miCurrentColumn = -1;
    int32_t miCurrentRow = -1;
    std::vector<Line> mRowLines;
    int32_t miColumns = 0;
    int32_t miRows = 0;
    std::vector<Line> mColumnLines;
    bool mbCurrentFrame = false;
};
