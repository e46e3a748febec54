/*
 * Arranges child widgets in a grid, moves a current cell among the selectable ones by arrow key
 * and draws the grid lines. layout() turns widget sizes and line widths into the cell rectangles
 * that Draw() reads, so a changed widget, alignment or line width affects placement only after
 * another layout(). selectCell() makes a cell current and moves the focus status with it. Arrow
 * keys run from Message() through moveByKey() and search(). When no cell is left to select, the
 * current position is -1, -1.
 */
#include "ui/widgets/MoxUiTable.h"

#include <algorithm>
#include <cstdio>

#include "core/MoxString.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPresentationManager.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/widgets/MoxUiPrompt.h"

namespace {
constexpr int kFrameWidth = 2;
}

MoxUiTable::MoxUiTable(const PegRect& rect, int columns, int rows, uint16_t style) : PegWindow(rect, style) {
    AddStatus(PSF_ACCEPTS_FOCUS | PSF_KEEPS_CHILD_FOCUS);
    // Bad sizes leave mCells empty, so cell() gives null for every position and the cell setters
    // do nothing.
    if (columns < 1 || rows < 1) {
        std::printf("MoxUiTable: invalid arguments\n");
        std::fflush(stdout);
        return;
    }
    miColumns = columns;
    miRows = rows;
    mCells.resize(static_cast<size_t>(columns) * static_cast<size_t>(rows));
    // One line before each row and one after the last: 3 columns and 2 rows need 4 column lines
    // and 3 row lines.
    mRowLines.resize(static_cast<size_t>(rows) + 1);
    mColumnLines.resize(static_cast<size_t>(columns) + 1);
}

// The kit window destroys the cell widgets with its other children.
MoxUiTable::~MoxUiTable() = default;

// Cells lie row by row: with 3 columns, column 1 of row 2 is index 1 + 2 * 3 = 7. Positions
// outside the table, among them -1 for no current cell, give null.
MoxUiTable::Cell* MoxUiTable::cell(int column, int row) {
    if (mCells.empty() || column < 0 || row < 0 || column >= miColumns || row >= miRows) return nullptr;
    return &mCells[static_cast<size_t>(column + row * miColumns)];
}

const MoxUiTable::Cell* MoxUiTable::cell(int column, int row) const {
    return const_cast<MoxUiTable*>(this)->cell(column, row);
}

PegRect MoxUiTable::getCellRect(int column, int row) const {
    const Cell* c = cell(column, row);
    return c != nullptr ? c->rect : PegRect();
}

bool MoxUiTable::isCellSelectable(int column, int row) const {
    const Cell* c = cell(column, row);
    return c != nullptr && c->selectable != 0;
}

PegThing* MoxUiTable::getCellWidget(int column, int row) const {
    const Cell* c = cell(column, row);
    return c != nullptr ? c->widget : nullptr;
}

// Measures the widest and tallest widget of each column and row, fits these sizes to the client
// area, then places cells and widgets. An empty cell adds nothing to the measure.
void MoxUiTable::layout() {
    if (!isValid()) return;
    PegLockGuard g;
    std::vector<int> widths(miColumns, 0), heights(miRows, 0);
    for (int r = 0; r < miRows; ++r)
        for (int c = 0; c < miColumns; ++c)
            if (PegThing* w = cell(c, r)->widget) {
                widths[c] = std::max(widths[c], w->GetReal().Width());
                heights[r] = std::max(heights[r], w->GetReal().Height());
            }

    // Spread the spare room (or the shortfall) so the columns fill the client
    // width exactly: the last column takes what the division leaves.
    auto spread = [](std::vector<int>& sizes, const std::vector<Line>& lines, int room, bool stretch) {
        int total = 0;
        for (int s : sizes) total += s;
        for (const Line& l : lines) total += std::max(0, static_cast<int>(l.width));
        // Without stretching, sizes that fit stay as measured; sizes that do not fit are shrunk
        // even so.
        if (!stretch && total <= room) return;
        int n = static_cast<int>(sizes.size());
        int extra = room - total;
        // Widths 50, 60, 70 in a room of 200 without lines: extra 20, each 6, the last takes 8,
        // giving 56, 66, 78. In 170 the extra is -10, each -3, the last -4, giving 47, 57, 66.
        int each = extra / n;
        for (int i = 0; i < n - 1; ++i) sizes[i] += each;
        sizes[n - 1] += extra - each * (n - 1);
        for (int& s : sizes) s = std::max(s, 0);
    };
    spread(widths, mColumnLines, mClient.Width(), mbStretchColumns);
    spread(heights, mRowLines, mClient.Height(), mbStretchRows);

    std::vector<int> lefts(miColumns), tops(miRows);
    int x = mClient.wLeft;
    for (int c = 0; c < miColumns; ++c) {
        // The line in front of a column takes its room first, then the cell. Draw() walks the same
        // way and must stay in step.
        x += std::max(0, static_cast<int>(mColumnLines[c].width));
        lefts[c] = x;
        x += widths[c];
    }
    int y = mClient.wTop;
    for (int r = 0; r < miRows; ++r) {
        y += std::max(0, static_cast<int>(mRowLines[r].width));
        tops[r] = y;
        y += heights[r];
    }

    for (int r = 0; r < miRows; ++r)
        for (int c = 0; c < miColumns; ++c) {
            Cell& cl = *cell(c, r);
            cl.rect = PegRect(lefts[c], tops[r], lefts[c] + widths[c] - 1, tops[r] + heights[r] - 1);
            PegThing* w = cl.widget;
            if (w == nullptr) continue;
            int ww = w->GetReal().Width(), wh = w->GetReal().Height();
            // A widget larger than its cell, as after shrinking, is resized to the cell just like
            // one that fills it.
            if (cl.fill == 0 && ww <= widths[c] && wh <= heights[r]) {
                int left = cl.rect.wLeft;
                // A widget 31 wide in a cell from 0 to 99: centred it starts at 69 / 2 = 34, on
                // the right at 99 - 31 + 1 = 69.
                if (cl.horizontal == AlignCentre)
                    left += (widths[c] - ww) / 2;
                else if (cl.horizontal == AlignRight)
                    left = cl.rect.wRight - ww + 1;
                int top = cl.rect.wTop;
                if (cl.vertical == AlignMiddle)
                    top += (heights[r] - wh) / 2;
                else if (cl.vertical == AlignBottom)
                    top = cl.rect.wBottom - wh + 1;
                w->Resize(PegRect(left, top, left + ww - 1, top + wh - 1));
            } else {
                w->Resize(cl.rect);
            }
        }

    // Picks a current cell only when there is none, so a later layout keeps the user's place.
    if (miCurrentColumn < 0) {
        int c = 0, r = 0;
        if (firstSelectable(c, r)) selectCell(c, r);
    }
    Invalidate();
    Redraw();
}

// With destroyOld false the old widget is only taken out of the window, and the caller has to look
// after it. The new one becomes a child here but gets its place in layout().
void MoxUiTable::setCellWidget(int column, int row, PegThing* widget, bool destroyOld) {
    Cell* c = cell(column, row);
    if (c == nullptr) return;
    PegLockGuard g;
    if (widget != nullptr && widget == c->widget) return;  // already there: never destroy what is put back
    if (PegThing* old = c->widget) {
        // Cleared first, so that nothing running during the removal finds the old widget through
        // the cell.
        c->widget = nullptr;
        if (destroyOld) {
            PegPresentationManager* pm = Presentation();
            if (pm != nullptr)
                pm->Destroy(old);
            else
                delete old;
        } else {
            Remove(old);
        }
    }
    c->widget = widget;
    if (widget == nullptr) return;
    // Only the current cell's widget takes the focus.
    widget->RemoveStatus(PSF_ACCEPTS_FOCUS);
    Add(widget);
    // The current cell's new widget has just lost the focus status; selecting the cell again gives
    // it back.
    if (column == miCurrentColumn && row == miCurrentRow) selectCell(column, row);
}

void MoxUiTable::setCellText(int column, int row, const MoxString& text, bool destroyOld) {
    // Checked before the prompt is made: setCellWidget() would return without taking it, and
    // nothing would own it.
    if (cell(column, row) == nullptr) return;
    setCellWidget(column, row, new MoxUiPrompt(text), destroyOld);
}

void MoxUiTable::setCellAlignment(int column, int row, int horizontal, int vertical) {
    Cell* c = cell(column, row);
    if (c == nullptr) return;
    c->horizontal = horizontal;
    c->vertical = vertical;
}

bool MoxUiTable::firstSelectable(int& column, int& row) const {
    for (int r = 0; r < miRows; ++r)
        for (int c = 0; c < miColumns; ++c)
            if (cell(c, r)->selectable) {
                column = c;
                row = r;
                return true;
            }
    return false;
}

void MoxUiTable::setCellSelectable(int column, int row, bool selectable) {
    Cell* c = cell(column, row);
    if (c == nullptr) return;
    PegLockGuard g;
    // Set before the search below, which could otherwise choose this same cell again.
    c->selectable = selectable ? 1 : 0;
    // Making a cell selectable does not make it current, even if there is no current cell;
    // layout() does that.
    if (selectable || column != miCurrentColumn || row != miCurrentRow) return;
    int fc = 0, fr = 0;
    if (firstSelectable(fc, fr)) {
        selectCell(fc, fr);
    } else {
        // Nothing left to select: no current cell.
        if (c->widget != nullptr) c->widget->RemoveStatus(PSF_ACCEPTS_FOCUS);
        miCurrentColumn = miCurrentRow = -1;
        Redraw();
    }
}

void MoxUiTable::setColumnSelectable(int column, bool selectable) {
    if (column < 0 || column >= miColumns) return;
    for (int r = 0; r < miRows; ++r) setCellSelectable(column, r, selectable);
}

void MoxUiTable::setRowSelectable(int row, bool selectable) {
    if (row < 0 || row >= miRows) return;
    // Clearing row 0 of a 2 by 2 table with the current cell at column 0: the selection goes to
    // column 1 of row 0, then, when that is cleared too, to column 0 of row 1.
    for (int c = 0; c < miColumns; ++c) setCellSelectable(c, row, selectable);
}

// Does nothing for a cell that is not selectable. The old widget gives up the focus status before
// the new one gets it; for a cell without a widget the table itself is the focus target.
void MoxUiTable::selectCell(int column, int row) {
    Cell* c = cell(column, row);
    if (c == nullptr || !c->selectable) return;
    PegLockGuard g;
    if (Cell* old = cell(miCurrentColumn, miCurrentRow); old != nullptr && old != c && old->widget != nullptr)
        old->widget->RemoveStatus(PSF_ACCEPTS_FOCUS);
    miCurrentColumn = column;
    miCurrentRow = row;
    PegThing* target = this;
    if (c->widget != nullptr) {
        c->widget->AddStatus(PSF_ACCEPTS_FOCUS);
        target = c->widget;
    }
    // A table that is not shown yet only remembers where the focus goes.
    mpLastFocus = target != this ? target : nullptr;
    if (IsVisible())
        if (PegPresentationManager* pm = Presentation()) pm->SetFocus(target);
    Redraw();
}

// Returns 0 and leaves both outputs untouched when there is no current cell.
int MoxUiTable::getCurrentCell(int& column, int& row) const {
    if (miCurrentColumn < 0 || miCurrentRow < 0) return 0;
    column = miCurrentColumn;
    row = miCurrentRow;
    return 1;
}

void MoxUiTable::setGridLines(int width, PegColorValue colour) {
    for (auto* lines : {&mColumnLines, &mRowLines})
        for (Line& l : *lines) {
            // A negative width changes the colour only.
            if (width >= 0) l.width = width;
            l.colour = colour;
        }
}

// Tests the starting cell too and stops at the table's edge. One of dc and dr must not be 0, or
// the walk would stay on an unselectable cell for ever.
bool MoxUiTable::search(int column, int row, int dc, int dr, int& foundColumn, int& foundRow) const {
    for (int c = column, r = row; cell(c, r) != nullptr; c += dc, r += dr)
        if (cell(c, r)->selectable) {
            foundColumn = c;
            foundRow = r;
            return true;
        }
    return false;
}

// Returns false for a key that is not an arrow, which Message() then gives to the window; an arrow
// counts as used even when nothing moves. The wrap position is the opposite edge in the same row
// or column.
bool MoxUiTable::moveByKey(int key) {
    int dc = 0, dr = 0, mode = EdgeStay;
    int wrapColumn = miCurrentColumn, wrapRow = miCurrentRow;
    switch (key) {
        case MoxUiKeys::Up:
            dr = -1;
            mode = miTopEdge;
            wrapRow = miRows - 1;
            break;
        case MoxUiKeys::Down:
            dr = 1;
            mode = miBottomEdge;
            wrapRow = 0;
            break;
        case MoxUiKeys::Left:
            dc = -1;
            mode = miLeftEdge;
            wrapColumn = miColumns - 1;
            break;
        case MoxUiKeys::Right:
            dc = 1;
            mode = miRightEdge;
            wrapColumn = 0;
            break;
        default:
            return false;
    }
    int c = 0, r = 0;
    // Starts one step beyond the current cell: Right from column 1 with column 2 unselectable
    // finds column 3.
    if (search(miCurrentColumn + dc, miCurrentRow + dr, dc, dr, c, r)) {
        selectCell(c, r);
        return true;
    }
    switch (mode) {
        case EdgeToParent:
            if (PegThing* parent = Parent()) {
                PegMessage m = PegMessage::Key(key, 0, parent);
                m.pSource = this;
                parent->Message(m);
            }
            break;
        case EdgeWrap:
            // Right from the last of 4 columns starts again at column 0 of the same row. The walk
            // may end on the current cell, which is then selected again.
            if (search(wrapColumn, wrapRow, dc, dr, c, r)) selectCell(c, r);
            break;
        default:
            selectCell(miCurrentColumn, miCurrentRow);
            break;
    }
    return true;
}

int MoxUiTable::Message(const PegMessage& msg) {
    // A MoxUiPrompt in a cell hands its arrow keys to its parent, so they arrive here while the
    // cell has the focus.
    if (msg.wType == PM_KEY && isValid() && miCurrentColumn >= 0) {
        PegLockGuard g;
        if (moveByKey(msg.iData)) return 0;
    }
    int result = PegWindow::Message(msg);
    // Runs after the window's own handling, so that the focus ends on the current cell's widget
    // wherever the window put it.
    if (msg.wType == PM_CURRENT) {
        const Cell* c = cell(miCurrentColumn, miCurrentRow);
        if (c != nullptr && c->widget != nullptr && !c->widget->HasFocus()) selectCell(miCurrentColumn, miCurrentRow);
    }
    return result;
}

void MoxUiTable::Draw() {
    if (!isValid()) return;
    BeginDraw();
    PegWindow::Draw();
    const PegRect& a = mClient;
    int x = a.wLeft;
    for (int c = 0; c <= miColumns; ++c) {
        int w = mColumnLines[c].width;
        if (w > 0) Bar(PegRect(x, a.wTop, x + w - 1, a.wBottom), mColumnLines[c].colour);
        x += std::max(0, w);
        // Row 0 stands for the whole column, as its cells share left edge and width. The last line
        // has no cell behind it.
        if (c < miColumns) x += cell(c, 0)->rect.Width();
    }
    int y = a.wTop;
    for (int r = 0; r <= miRows; ++r) {
        int w = mRowLines[r].width;
        if (w > 0) Bar(PegRect(a.wLeft, y, a.wRight, y + w - 1), mRowLines[r].colour);
        y += std::max(0, w);
        if (r < miRows) y += cell(0, r)->rect.Height();
    }
    // Drawn after the grid lines, so that they do not cover the frame.
    if (mbCurrentFrame)
        if (const Cell* c = cell(miCurrentColumn, miCurrentRow))
            Rectangle(c->rect, PegBrush{BLACK, WHITE, kFrameWidth, false});
    EndDraw();
}
