/*
 * Passes the separator on to PegTextButton and differs from it only in the type it reports, which
 * is set after the base constructor has run.
 */
#include "platform/gui/PegMLTextButton.h"

PegMLTextButton::PegMLTextButton(const PegRect& rect, int textId, PEGCHAR separator, uint16_t id, uint16_t style)
    : PegTextButton(rect, textId, id, style, separator) {
    mType = TYPE_MLTEXTBUTTON;
}

PegMLTextButton::PegMLTextButton(const PegRect& rect, const PEGCHAR* text, PEGCHAR separator, uint16_t id,
                                 uint16_t style)
    : PegTextButton(rect, text, id, style, separator) {
    mType = TYPE_MLTEXTBUTTON;
}
