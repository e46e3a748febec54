// A one-line text entry: a cursor, insertion, Backspace and Delete, an
// optional maximum length and digits-only input. Editable while the style
// has EF_EDIT. Signals PSF_TEXT_EDIT on each change and PSF_TEXT_EDITDONE on
// Enter (mask settable, e.g. 0x1604).
#pragma once

#include "platform/gui/PegThing.h"

class PegEditField : public PegThing {
public:
    PegEditField(const PegRect& rect, const PEGCHAR* text, uint16_t id = 0,
                 uint16_t style = FF_RECESSED | EF_EDIT | TJ_LEFT, int maxLength = 0, bool digitsOnly = false);
    PegEditField(const PegRect& rect, int textId, uint16_t id = 0, uint16_t style = FF_RECESSED | EF_EDIT | TJ_LEFT,
                 int maxLength = 0, bool digitsOnly = false);

    int Message(const PegMessage& msg) override;
    void Draw() override;
    // The text is always the field's own copy (a text id is looked up once).
    void SetText(const PEGCHAR* text) override;
    void SetTextId(int id) override;
    int MaxLength() const { return miMaxLength; }
    void SetMaxLength(int length);
    bool DigitsOnly() const { return mbDigitsOnly; }
    void SetDigitsOnly(bool on) { mbDigitsOnly = on; }
    int Cursor() const { return miCursor; }
    void SetCursor(int index);

    static bool IsCharacterKey(int key);

private:
    void init(int maxLength, bool digitsOnly);
    bool insert(PEGCHAR c);

    int miMaxLength = 0;
    bool mbDigitsOnly = false;
    int miCursor = 0;
    int miScroll = 0;  // first character shown
};
