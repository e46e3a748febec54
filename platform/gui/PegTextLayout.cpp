/*
 * Cuts a text into lines without copying it: each line is a start index and a length into the
 * caller's text. The outer loop takes one paragraph at a time and the inner one wraps it. An empty
 * text gives one empty line, a null text none.
 */
#include "platform/gui/PegTextLayout.h"

#include "platform/gui/PegFontTable.h"

std::vector<PegTextLayout::Line> PegTextLayout::Split(const PEGCHAR* text, PEGCHAR separator, const PegFont* font,
                                                      int wrapWidth) {
    std::vector<Line> lines;
    if (text == nullptr) return lines;
    int i = 0;
    for (;;) {
        // One paragraph: up to a break character or the end.
        int start = i;
        while (text[i] != 0 && text[i] != u'\n' && (separator == 0 || text[i] != separator)) ++i;
        int end = i;
        if (wrapWidth < 0) {
            lines.push_back({start, end - start});
        } else {
            int ls = start;
            while (true) {
                int width = 0, lastBlank = -1, j = ls;
                while (j < end) {
                    int cw = PegFontTable::CharWidth(font, text[j]);
                    // The first character is taken even if it is too wide, so each pass moves
                    // forward and the loop ends.
                    if (width + cw > wrapWidth && j > ls) break;
                    if (text[j] == u' ') lastBlank = j;
                    width += cw;
                    ++j;
                }
                if (j >= end) {
                    lines.push_back({ls, end - ls});
                    break;
                }
                // Break after the last blank that fits, else inside the word.
                int brk = lastBlank > ls ? lastBlank : j;
                // With characters 10 wide and a width of 35, "ab cd" stops at 'c' and gives {0,
                // 2}; the blank is skipped and {3, 2} follows.
                lines.push_back({ls, brk - ls});
                ls = brk;
                while (ls < end && text[ls] == u' ') ++ls;
                if (ls >= end) break;
            }
        }
        if (text[i] == 0) break;
        ++i;  // skip the break character
    }
    return lines;
}
