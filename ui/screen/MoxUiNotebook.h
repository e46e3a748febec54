// The window manager's page container: the kit's notebook with text tabs on
// top, one program window per page. It changes three things of the kit's
// notebook:
//   - keys: Down on the tab row moves the focus into the page (its first
//     child, a list's selected entry, or the window itself); the soft keys go
//     to the current page's window wherever the focus is in the notebook;
//   - a kit timer message that reaches it (a page window's timer) redraws
//     its frame;
//   - its frame, which shows in the tab row an indicator of the stored
//     test-lead nulls (MoxConfiguration LeadNull / ExtLeadNull).
// It owns the page windows as the kit's notebook does. A window dropped from
// its page is unlinked at once (the window manager forgets it); it is
// deleted at once, or, when the drop happens inside the kit's message
// dispatch (a window opened another window from its own handler), from the
// message loop right after that handler.
#pragma once

#include "platform/gui/PegNotebook.h"

class MoxUiNotebook : public PegNotebook {
public:
    // Where the indicator sits (screen coordinates) and its size.
    static constexpr int kIconX = 253;
    static constexpr int kIconY = 1;
    static constexpr int kIconWidth = 25;
    static constexpr int kIconHeight = 20;

    enum LeadNullIcon { NoIcon = 0, LeadIcon, ExtensionLeadIcon, BothIcon };

    MoxUiNotebook(const PegRect& rect, uint16_t style, int pages);

    int Message(const PegMessage& msg) override;
    void DrawFrame(bool fill = true) override;

    // Which indicator the stored nulls call for (a null counts when it is above 0).
    static LeadNullIcon leadNullIcon(double leadNull, double extensionLeadNull);
    // The 25 x 20 image of an indicator (null for NoIcon); colour 255 is transparent.
    static const PegBitmap* iconBitmap(LeadNullIcon icon);

protected:
    void DestroyClient(PegThing* client) override;

private:
    bool textTabsOnTop() const;
};
