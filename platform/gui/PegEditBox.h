// Multi-line editable text: a cursor moved by the arrow keys, insertion,
// Backspace and Delete, and a marked range that typing or Backspace replaces.
// Up in the first line and Down in the last go to the parent.
#pragma once

#include "platform/gui/PegTextBox.h"

class PegEditBox : public PegTextBox {
public:
    PegEditBox(const PegRect& rect, uint16_t id = 0, uint16_t style = FF_RECESSED | EF_EDIT | TJ_LEFT,
               int maxChars = 1000);

    int Message(const PegMessage& msg) override;
    void Draw() override;
    void SetText(const PEGCHAR* text) override;
    void SetTextId(int id) override;

    int Cursor() const { return miCursor; }
    void SetCursor(int index);
    // Marks characters [start, end); an empty range clears the mark.
    void MarkText(int start, int end);
    bool HasMark() const { return miMarkEnd > miMarkStart; }
    int MarkStart() const { return miMarkStart; }
    int MarkEnd() const { return miMarkEnd; }
    // Deletes the marked text; true when there was some.
    bool DeleteMarked();

private:
    int lineOf(const std::vector<PegTextLayout::Line>& lines, int index) const;
    void keepCursorVisible();

    int miCursor = 0;
    int miMarkStart = 0;
    int miMarkEnd = 0;
};
