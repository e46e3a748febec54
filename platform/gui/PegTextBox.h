// Read-only multi-line text: lines break at '\n' and wrap at blanks to the
// width. With a scroll mode other than 0, Up and Down scroll the lines when
// they do not all fit; otherwise they go to the parent.
#pragma once

#include <vector>

#include "platform/gui/PegTextLayout.h"
#include "platform/gui/PegThing.h"

class PegTextBox : public PegThing {
public:
    PegTextBox(const PegRect& rect, uint16_t id = 0, uint16_t style = FF_THIN | TJ_LEFT, int maxChars = 1000);
    PegTextBox(const PegRect& rect, uint16_t id, uint16_t style, const PEGCHAR* text, int maxChars = 1000);

    int Message(const PegMessage& msg) override;
    void Draw() override;
    void SetText(const PEGCHAR* text) override;
    void SetTextId(int id) override;
    int MaxChars() const { return miMaxChars; }
    void SetMaxChars(int maxChars);
    void SetScrollMode(int mode) { miScrollMode = mode; }
    int ScrollMode() const { return miScrollMode; }
    int TopLine() const { return miTopLine; }
    void SetTopLine(int line);
    int LineCount() const;
    int VisibleLines() const;

protected:
    std::vector<PegTextLayout::Line> layout() const;
    PegRect textArea() const { return mClient.Inset(2); }
    bool ScrollsText() const override { return miScrollMode != 0; }

    int miMaxChars;
    int miScrollMode = 0;
    int miTopLine = 0;

private:
    void init(int maxChars);
};
