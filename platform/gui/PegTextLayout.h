// Splits a text into lines: at a separator character, at '\n', and (when a
// width is given) at blanks so no line is wider than the width.
#pragma once

#include <vector>

#include "platform/gui/PegTypes.h"

class PegTextLayout {
public:
    struct Line {
        int start;
        int length;
    };
    // wrapWidth < 0: no wrapping. separator 0: only '\n' breaks.
    static std::vector<Line> Split(const PEGCHAR* text, PEGCHAR separator, const PegFont* font, int wrapWidth);
};
