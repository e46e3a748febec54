/*
 * A vertical list that differs from its base only in its type.
 */
#include "platform/gui/PegNormalList.h"

PegNormalList::PegNormalList(const PegRect& rect, uint16_t id, uint16_t style) : PegVertList(rect, id, style) {
    mType = TYPE_NORMALLIST;
}
