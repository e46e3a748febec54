// A push button with a text; Enter or Space while enabled (AF_ENABLED) sends
// the click signal. With a separator character the text has several lines.
#pragma once

#include "platform/gui/PegThing.h"

class PegTextButton : public PegThing {
public:
    PegTextButton(const PegRect& rect, int textId, uint16_t id = 0, uint16_t style = AF_ENABLED | FF_RAISED | TJ_CENTER,
                  PEGCHAR separator = 0);
    PegTextButton(const PegRect& rect, const PEGCHAR* text, uint16_t id = 0,
                  uint16_t style = AF_ENABLED | FF_RAISED | TJ_CENTER, PEGCHAR separator = 0);

    int Message(const PegMessage& msg) override;
    void Draw() override;
    PEGCHAR Separator() const { return mSeparator; }
    void SetSeparator(PEGCHAR c) { mSeparator = c; }

protected:
    PEGCHAR mSeparator;

private:
    void init();
};
