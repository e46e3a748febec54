/*
 * Keeps a grid of text cells with optional headings and paints it cell by cell. The constructor
 * fixes the row and column counts and sizes the arrays to match, so a range check is enough before
 * indexing them. The text, width and colour setters only store, and the change shows at the next
 * Draw; SelectRow asks for a redraw itself. CellRect turns widths, heading flags and fonts into
 * pixels, and Draw takes the rectangle of each cell and heading from it.
 */
#include "platform/gui/PegSpreadSheet.h"

#include <algorithm>

#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegScreen.h"
#include "platform/gui/PegTextTable.h"

// An id of -1 means the cell holds its own text. Other ids are looked up on each call, so a
// language change needs no update of the cells, and the result is null when the tables have no
// such text.
const PEGCHAR* PegSpreadSheet::Cell::get() const {
    return textId != -1 ? lookupUiText(textId) : text.c_str();
}

// Negative counts are taken as 0. The base constructor has already set mClient, so its width can
// be shared out here: 100 pixels over 3 columns give 33 each and leave one pixel over.
PegSpreadSheet::PegSpreadSheet(const PegRect& rect, int rows, int columns, uint16_t id, uint16_t style, PegThing* owner)
    : PegThing(rect, id, style), miRows(std::max(0, rows)), miColumns(std::max(0, columns)), mpOwner(owner) {
    mType = TYPE_SPREADSHEET;
    mwSignalMask = 1u << PSF_LIST_SELECT;
    muColors[PCI_NORMAL] = WHITE;
    muColors[PCI_SELECTED] = BLUE;
    muColors[PCI_NTEXT] = WHITE;
    muColors[PCI_STEXT] = BLACK;
    muColors[PCI_SS_HEADBACK] = LIGHTGRAY;
    muColors[PCI_SS_HEADTEXT] = BLACK;
    mCells.resize(static_cast<size_t>(miRows) * miColumns);
    mColumnHeadings.resize(miColumns);
    mRowHeadings.resize(miRows);
    // -1 in either half means no override, so Draw falls back to the slot colour.
    mRowColors.assign(miRows, {-1, -1});
    int w = miColumns > 0 ? mClient.Width() / miColumns : 0;
    mWidths.assign(miColumns, std::max(w, 1));
}

// Cells lie row after row: with 4 columns, row 2, column 1 is index 9. The null for a position
// outside the grid is what lets the cell setters ignore it.
PegSpreadSheet::Cell* PegSpreadSheet::cell(int row, int column) {
    if (row < 0 || row >= miRows || column < 0 || column >= miColumns) return nullptr;
    return &mCells[static_cast<size_t>(row) * miColumns + column];
}

const PegSpreadSheet::Cell* PegSpreadSheet::cell(int row, int column) const {
    return const_cast<PegSpreadSheet*>(this)->cell(row, column);
}

void PegSpreadSheet::SetCellText(int row, int column, const PEGCHAR* text) {
    if (Cell* c = cell(row, column)) {
        // The id must be cleared too, because get() prefers an id to the stored text.
        c->textId = -1;
        c->text = text != nullptr ? std::u16string(text) : std::u16string();
    }
}

void PegSpreadSheet::SetCellTextId(int row, int column, int textId) {
    if (Cell* c = cell(row, column)) {
        c->textId = textId;
        c->text.clear();
    }
}

const PEGCHAR* PegSpreadSheet::GetCellText(int row, int column) const {
    const Cell* c = cell(row, column);
    return c != nullptr ? c->get() : nullptr;
}

void PegSpreadSheet::SetColumnHeading(int column, const PEGCHAR* text) {
    if (column < 0 || column >= miColumns) return;
    mColumnHeadings[column] = Cell{-1, text != nullptr ? std::u16string(text) : std::u16string()};
    // Giving a heading also turns the heading row on, which moves the cells down by
    // HeadingHeight().
    mbColumnHeadings = true;
}

void PegSpreadSheet::SetColumnHeadingId(int column, int textId) {
    if (column < 0 || column >= miColumns) return;
    mColumnHeadings[column] = Cell{textId, {}};
    mbColumnHeadings = true;
}

const PEGCHAR* PegSpreadSheet::GetColumnHeading(int column) const {
    return (column >= 0 && column < miColumns) ? mColumnHeadings[column].get() : nullptr;
}

void PegSpreadSheet::SetRowHeading(int row, const PEGCHAR* text) {
    if (row < 0 || row >= miRows) return;
    mRowHeadings[row] = Cell{-1, text != nullptr ? std::u16string(text) : std::u16string()};
    mbRowHeadings = true;
}

void PegSpreadSheet::SetRowHeadingId(int row, int textId) {
    if (row < 0 || row >= miRows) return;
    mRowHeadings[row] = Cell{textId, {}};
    mbRowHeadings = true;
}

const PEGCHAR* PegSpreadSheet::GetRowHeading(int row) const {
    return (row >= 0 && row < miRows) ? mRowHeadings[row].get() : nullptr;
}

void PegSpreadSheet::SetColumnWidth(int column, int width) {
    if (column >= 0 && column < miColumns && width > 0) mWidths[column] = width;
}

int PegSpreadSheet::GetColumnWidth(int column) const {
    return (column >= 0 && column < miColumns) ? mWidths[column] : 0;
}

void PegSpreadSheet::SetRowColors(int row, int background, int text) {
    if (row >= 0 && row < miRows) mRowColors[row] = {background, text};
}

// The 3 extra pixels are two above the text and one for the grid line below. A font 12 high gives
// a row of 15: drawCell centres the text on pixels 2 to 13 and the line takes pixel 14.
int PegSpreadSheet::RowHeight() const {
    int h = PegFontTable::Get(miCellFont)->uHeight;
    if (mbRowHeadings) h = std::max<int>(h, PegFontTable::Get(miRowHeadingFont)->uHeight);
    return h + 3;
}

int PegSpreadSheet::HeadingHeight() const {
    return mbColumnHeadings ? PegFontTable::Get(miHeadingFont)->uHeight + 3 : 0;
}

// Fonts and headings have to be set first, since both heights follow them. With a thin frame, a
// heading of 15 and 4 rows of 15 the height is 2 + 15 + 60 = 77, so the bottom is top + 76, as
// edges are inclusive.
void PegSpreadSheet::ResizeToFit() {
    int h = 2 * FrameWidth() + HeadingHeight() + miRows * RowHeight();
    Resize(PegRect(mReal.wLeft, mReal.wTop, mReal.wRight, mReal.wTop + std::max(h, 1) - 1));
}

// Row -1 is the heading row and column -1 the heading column. With the client at (1, 1), row
// headings 40 wide, columns of 50 and 60 and all heights 15, cell (2, 1) starts at x = 1 + 40 + 50
// = 91 and y = 1 + 15 + 30 = 46. A column past the last gets width 0.
PegRect PegSpreadSheet::CellRect(int row, int column) const {
    int x = mClient.wLeft + (mbRowHeadings ? miRowHeadingWidth : 0);
    for (int c = 0; c < column && c < miColumns; ++c) x += mWidths[c];
    int w = column < 0 ? miRowHeadingWidth : (column < miColumns ? mWidths[column] : 0);
    if (column < 0) x = mClient.wLeft;
    int y = mClient.wTop + HeadingHeight() + row * RowHeight();
    if (row < 0) y = mClient.wTop;
    int h = row < 0 ? HeadingHeight() : RowHeight();
    return PegRect(x, y, x + w - 1, y + h - 1);
}

void PegSpreadSheet::SelectRow(int row) {
    if (row < -1 || row >= miRows) return;
    miSelected = row;
    Redraw();
}

int PegSpreadSheet::Message(const PegMessage& msg) {
    if (msg.wType == PM_KEY && miSelected >= 0 && (msg.iData == PK_LNUP || msg.iData == PK_LNDN)) {
        int next = miSelected + (msg.iData == PK_LNUP ? -1 : 1);
        // At the first or last row the key is not used up; it falls through to PegThing::Message,
        // which passes it to the parent.
        if (next >= 0 && next < miRows) {
            SelectRow(next);
            // SelectRow itself sends nothing, so a selection made by the program raises no signal;
            // only the keys do.
            SendSignal(PSF_LIST_SELECT, static_cast<int16_t>(next));
            return 0;
        }
    }
    return PegThing::Message(msg);
}

void PegSpreadSheet::Draw() {
    BeginDraw();
    DrawFrame();
    PegScreen* s = Screen();
    PegRect clip = ClipRect() & mClient;
    const PegFont* cellFont = PegFontTable::Get(miCellFont);
    const PegFont* headFont = PegFontTable::Get(miHeadingFont);
    const PegFont* rowFont = PegFontTable::Get(miRowHeadingFont);
    auto drawCell = [&](const PegRect& r, const PEGCHAR* text, PegColorValue bg, PegColorValue fg, const PegFont* f,
                        uint16_t align) {
        s->Bar(clip, r, bg);
        DrawTextLines(PegRect(r.wLeft + 2, r.wTop + 1, r.wRight - 2, r.wBottom), text, PegColor(fg, bg), f, align, 0,
                      false, true);
        // Grid: right and bottom edge of each cell.
        s->Bar(clip, PegRect(r.wRight, r.wTop, r.wRight, r.wBottom), DARKGRAY);
        s->Bar(clip, PegRect(r.wLeft, r.wBottom, r.wRight, r.wBottom), DARKGRAY);
    };
    if (mbColumnHeadings) {
        if (mbRowHeadings)
            drawCell(CellRect(-1, -1), nullptr, muColors[PCI_SS_HEADBACK], muColors[PCI_SS_HEADTEXT], headFont,
                     TJ_LEFT);
        for (int c = 0; c < miColumns; ++c)
            drawCell(CellRect(-1, c), mColumnHeadings[c].get(), muColors[PCI_SS_HEADBACK], muColors[PCI_SS_HEADTEXT],
                     headFont, TJ_CENTER);
    }
    for (int r = 0; r < miRows; ++r) {
        bool sel = r == miSelected;
        // The selection wins over the row's own colours, and those win over the slots. Heading
        // cells keep the heading colours even in the selected row.
        PegColorValue bg =
            sel ? muColors[PCI_SELECTED]
                : (mRowColors[r].first >= 0 ? static_cast<PegColorValue>(mRowColors[r].first) : muColors[PCI_NORMAL]);
        PegColorValue fg =
            sel ? muColors[PCI_NTEXT]
                : (mRowColors[r].second >= 0 ? static_cast<PegColorValue>(mRowColors[r].second) : muColors[PCI_STEXT]);
        if (mbRowHeadings)
            drawCell(CellRect(r, -1), mRowHeadings[r].get(), muColors[PCI_SS_HEADBACK], muColors[PCI_SS_HEADTEXT],
                     rowFont, TJ_LEFT);
        // No null check is needed on cell(), as both loops stay inside the grid.
        for (int c = 0; c < miColumns; ++c) drawCell(CellRect(r, c), cell(r, c)->get(), bg, fg, cellFont, TJ_LEFT);
    }
    DrawChildren();
    EndDraw();
}
