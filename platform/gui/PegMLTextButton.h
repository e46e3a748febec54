// A text button whose text breaks into lines at a separator character ('|').
#pragma once

#include "platform/gui/PegTextButton.h"

class PegMLTextButton : public PegTextButton {
public:
    PegMLTextButton(const PegRect& rect, int textId, PEGCHAR separator = u'|', uint16_t id = 0,
                    uint16_t style = AF_ENABLED | FF_RAISED | TJ_CENTER);
    PegMLTextButton(const PegRect& rect, const PEGCHAR* text, PEGCHAR separator = u'|', uint16_t id = 0,
                    uint16_t style = AF_ENABLED | FF_RAISED | TJ_CENTER);
};
