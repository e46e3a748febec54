// A dialog: a window with a title bar (title text id, -1 for none), light
// grey background and optional standard buttons along the bottom. A standard
// button's click ends the dialog: the owner gets the dialog's click signal
// (128 + 16 x dialog id + PSF_CLICKED) with the button id, and the dialog is
// destroyed. Without an owner, the parent it has when shown is the owner.
// Left, Right and Tab move the focus between its children.
#pragma once

#include "platform/gui/PegWindow.h"

// Standard buttons (a mask) and their ids.
constexpr uint16_t PDB_OK = 0x01;
constexpr uint16_t PDB_CANCEL = 0x02;
constexpr uint16_t PDB_YES = 0x04;
constexpr uint16_t PDB_NO = 0x08;
constexpr uint16_t PDB_CLOSE = 0x10;
constexpr uint16_t IDB_OK = 1001;
constexpr uint16_t IDB_CANCEL = 1002;
constexpr uint16_t IDB_YES = 1003;
constexpr uint16_t IDB_NO = 1004;
constexpr uint16_t IDB_CLOSE = 1005;

class PegDialog : public PegWindow {
public:
    PegDialog(const PegRect& rect, int titleId = -1, PegThing* owner = nullptr, uint16_t style = FF_THICK);
    PegDialog(const PegRect& rect, const PEGCHAR* title, PegThing* owner = nullptr, uint16_t style = FF_THICK);

    int Message(const PegMessage& msg) override;
    void Draw() override;
    void InitClient() override;

    void SetTitleId(int id);
    void SetTitle(const PEGCHAR* text);
    const PEGCHAR* GetTitle() const;
    bool HasTitle() const;
    void SetTitleFont(int font);
    int GetTitleFont() const { return miTitleFont; }
    PegRect TitleRect() const;
    PegThing* GetOwner() const { return mpOwner; }
    void SetOwner(PegThing* owner) { mpOwner = owner; }

    // Adds the buttons of the mask in a row along the bottom.
    void AddStandardButtons(uint16_t mask);
    // Tells the owner and destroys the dialog (later, from the message loop).
    virtual void EndDialog(uint16_t buttonId);
    PegThing* SignalTarget() const override { return mpOwner != nullptr ? mpOwner : Parent(); }

protected:
    int miTitleId = -1;
    std::u16string mTitle;
    bool mbOwnTitle = false;
    int miTitleFont;
    PegThing* mpOwner;
    uint16_t mwButtons = 0;

private:
    void init();
};
