// A vertical list without a frame, for stacking a form's rows in focus order.
#pragma once

#include "platform/gui/PegVertList.h"

class PegNormalList : public PegVertList {
public:
    explicit PegNormalList(const PegRect& rect, uint16_t id = 0, uint16_t style = FF_NONE);
};
