// The base of everything on screen: absolute rectangles, a parent and an
// ordered child list (a new child goes in front), id, style, status, colour
// slots, font and text. Children move with their parent.
#pragma once

#include <string>

#include "platform/gui/PegMessage.h"
#include "platform/gui/PegRect.h"
#include "platform/gui/PegTypes.h"

class PegPresentationManager;
class PegScreen;

// Run-time types (Type()).
enum PegThingType : uint8_t {
    TYPE_THING = 1,
    TYPE_WINDOW,
    TYPE_PRESENTATION,
    TYPE_PROMPT,
    TYPE_TEXTBUTTON,
    TYPE_MLTEXTBUTTON,
    TYPE_CHECKBOX,
    TYPE_EDITFIELD,
    TYPE_TEXTBOX,
    TYPE_EDITBOX,
    TYPE_VERTLIST,
    TYPE_NORMALLIST,
    TYPE_COMBOBOX,
    TYPE_NOTEBOOK,
    TYPE_MENU,
    TYPE_MENU_BUTTON,
    TYPE_DIALOG,
    TYPE_MESSAGE_WINDOW,
    TYPE_SPREADSHEET,
    TYPE_GROUP,
};

class PegThing {
public:
    explicit PegThing(const PegRect& rect, uint16_t id = 0, uint16_t style = FF_NONE);
    // Destroys the children, stops the timers, drops queued messages aimed at
    // it and takes it out of its parent.
    virtual ~PegThing();
    PegThing(const PegThing&) = delete;
    PegThing& operator=(const PegThing&) = delete;

    // Handles a message; returns 0 when handled. Unused keys go to the parent.
    virtual int Message(const PegMessage& msg);
    // Draws itself and its children (between BeginDraw and EndDraw).
    virtual void Draw();
    // Draws the frame and, with `fill`, the client background.
    virtual void DrawFrame(bool fill = true);
    void DrawChildren();

    // Children. Add puts `what` in front of the others; AddToEnd behind them.
    virtual void Add(PegThing* what, bool draw = true);
    virtual void AddToEnd(PegThing* what, bool draw = true);
    virtual PegThing* Remove(PegThing* what, bool draw = true);
    PegThing* Parent() const { return mpParent; }
    PegThing* First() const { return mpFirst; }
    PegThing* Next() const { return mpNext; }
    int ChildCount() const;
    bool IsAncestorOf(const PegThing* other) const;

    // Geometry (absolute screen coordinates). Moving shifts the children along.
    virtual void Resize(const PegRect& rect);
    const PegRect& GetReal() const { return mReal; }
    const PegRect& GetClient() const { return mClient; }
    // The part that can show: the rectangle cut by the parents' client areas.
    PegRect VisibleRect() const;
    int FrameWidth() const;
    virtual void InitClient();

    // Drawing.
    void BeginDraw();
    void EndDraw();
    // Asks the kit's task to redraw this area later (any task may call it).
    void Invalidate();
    void Invalidate(const PegRect& rect);
    // Redraws now, with what lies on top of it.
    void Redraw();
    // Clipped drawing in this thing's visible area.
    PegRect ClipRect() const;
    void Bar(const PegRect& rect, PegColorValue color);
    void Line(int x1, int y1, int x2, int y2, PegColorValue color, int width = 1);
    void Rectangle(const PegRect& rect, const PegBrush& brush);
    void DrawText(PegPoint where, const PEGCHAR* text, const PegColor& color, const PegFont* font, int count = -1);
    // Lines split at `separator` (and '\n'), optionally wrapped at blanks to
    // the width of `area`, aligned by `align` (TJ_ bits), vertically centred
    // with `vcenter`, starting at line `firstLine`.
    void DrawTextLines(const PegRect& area, const PEGCHAR* text, const PegColor& color, const PegFont* font,
                       uint16_t align, PEGCHAR separator, bool wrap, bool vcenter, int firstLine = 0);
    void Bitmap(PegPoint where, const PegBitmap* bitmap);
    void DrawFocusIndicator(const PegRect& rect);

    // Words.
    uint16_t Id() const { return mwId; }
    void SetId(uint16_t id) { mwId = id; }
    uint16_t Style() const { return mwStyle; }
    virtual void SetStyle(uint16_t style);
    uint16_t Status() const { return mwStatus; }
    void AddStatus(uint16_t bits) { mwStatus |= bits; }
    void RemoveStatus(uint16_t bits) { mwStatus &= static_cast<uint16_t>(~bits); }
    bool IsVisible() const { return mwStatus & PSF_VISIBLE; }
    bool IsCurrent() const { return mwStatus & PSF_CURRENT; }
    // The thing that has the input focus itself (not just on the path to it).
    bool HasFocus() const;
    uint8_t Type() const { return mType; }

    // Colours and font.
    void SetColor(int slot, PegColorValue color);
    PegColorValue GetColor(int slot) const;
    virtual void SetFont(int font);
    int GetFont() const { return miFont; }
    const PegFont* Font() const;

    // Text: a UI text id (looked up whenever it is used) or an own copy.
    virtual void SetText(const PEGCHAR* text);
    virtual void SetTextId(int id);
    int TextId() const { return miTextId; }
    const PEGCHAR* GetText() const;
    int TextLength() const;

    // Signals: 128 + 16 x id + code, sent synchronously to the parent (or
    // the owner) when the id is not 0 and the code's bit is in the mask.
    void SetSignals(uint16_t mask) { mwSignalMask = mask; }
    uint16_t GetSignals() const { return mwSignalMask; }
    int SendSignal(uint8_t code, int16_t data = 0);
    virtual PegThing* SignalTarget() const { return mpParent; }

    // Window timers in ticks of 50 ms; killed when the thing is destroyed.
    void SetTimer(uint16_t id, int firstTicks, int periodTicks);
    void KillTimer(uint16_t id);

    // Run-time type queries.
    bool IsVertList() const { return mType == TYPE_VERTLIST || mType == TYPE_NORMALLIST; }
    bool IsComboBox() const { return mType == TYPE_COMBOBOX; }
    bool IsTextEntry() const { return mType == TYPE_EDITFIELD || mType == TYPE_EDITBOX; }

    static PegPresentationManager* Presentation();
    static PegScreen* Screen();

protected:
    friend class PegPresentationManager;
    void setVisibleTree(bool visible);
    void unlink(PegThing* child);
    // Whether lines below the text area can be scrolled into it (then they
    // are not cut off; PegClipCount).
    virtual bool ScrollsText() const { return false; }
    // Colour for text given the current state: slot 3 on 1 when current, else 2 on 0.
    PegColor TextColor(bool selected) const;

    PegRect mReal;
    PegRect mClient;
    PegThing* mpParent = nullptr;
    PegThing* mpFirst = nullptr;
    PegThing* mpNext = nullptr;
    PegThing* mpLastFocus = nullptr;  // child that last held the focus (keeps-child-focus)
    uint16_t mwId;
    uint16_t mwStyle;
    uint16_t mwStatus;
    uint16_t mwSignalMask = 0;
    uint8_t mType = TYPE_THING;
    PegColorValue muColors[PEG_COLOR_SLOTS] = {WHITE, BLUE, BLACK, WHITE, LIGHTGRAY, BLACK};
    int miFont = 0;
    int miTextId = -1;
    std::u16string mText;
};
