// A spreadsheet: rows x columns of text cells with an optional heading row
// (column headings) and heading column (row headings), per-column widths, a
// selected row and per-row colours. Up and Down move a selected row and
// send PSF_LIST_SELECT with the row. Colours: 0 cell background, 1 selected
// row background, 2 selected row text, 3 cell text, 4 heading background,
// 5 heading text.
#pragma once

#include <string>
#include <vector>

#include "platform/gui/PegThing.h"

class PegSpreadSheet : public PegThing {
public:
    PegSpreadSheet(const PegRect& rect, int rows, int columns, uint16_t id = 0, uint16_t style = FF_THIN | PS_NOTIFY,
                   PegThing* owner = nullptr);

    int Message(const PegMessage& msg) override;
    void Draw() override;
    PegThing* SignalTarget() const override { return mpOwner != nullptr ? mpOwner : Parent(); }

    int Rows() const { return miRows; }
    int Columns() const { return miColumns; }
    // Out-of-range cells are ignored (getters give null).
    void SetCellText(int row, int column, const PEGCHAR* text);
    void SetCellTextId(int row, int column, int textId);
    const PEGCHAR* GetCellText(int row, int column) const;
    void SetColumnHeading(int column, const PEGCHAR* text);
    void SetColumnHeadingId(int column, int textId);
    const PEGCHAR* GetColumnHeading(int column) const;
    void SetRowHeading(int row, const PEGCHAR* text);
    void SetRowHeadingId(int row, int textId);
    const PEGCHAR* GetRowHeading(int row) const;
    void ShowColumnHeadings(bool on) { mbColumnHeadings = on; }
    void ShowRowHeadings(bool on) { mbRowHeadings = on; }
    void SetCellFont(int font) { miCellFont = font; }
    void SetHeadingFont(int font) { miHeadingFont = font; }
    void SetRowHeadingFont(int font) { miRowHeadingFont = font; }
    void SetColumnWidth(int column, int width);
    int GetColumnWidth(int column) const;
    void SetRowHeadingWidth(int width) { miRowHeadingWidth = width; }
    // Row colours that override slots 0 and 3 (-1 clears).
    void SetRowColors(int row, int background, int text);
    void SelectRow(int row);  // -1: none
    int GetSelectedRow() const { return miSelected; }
    int RowHeight() const;
    int HeadingHeight() const;
    // Fits the height to the heading and the rows (top-left and width kept).
    void ResizeToFit();
    PegRect CellRect(int row, int column) const;
    PegThing* GetOwner() const { return mpOwner; }

private:
    struct Cell {
        int textId = -1;
        std::u16string text;
        const PEGCHAR* get() const;
    };
    Cell* cell(int row, int column);
    const Cell* cell(int row, int column) const;

    int miRows;
    int miColumns;
    std::vector<Cell> mCells;
    std::vector<Cell> mColumnHeadings;
    std::vector<Cell> mRowHeadings;
    std::vector<int> mWidths;
    std::vector<std::pair<int, int>> mRowColors;
    bool mbColumnHeadings = false;
    bool mbRowHeadings = false;
    int miCellFont = 34;
    int miHeadingFont = 34;
    int miRowHeadingFont = 34;
    int miRowHeadingWidth = 40;
    int miSelected = -1;
    PegThing* mpOwner;
};
