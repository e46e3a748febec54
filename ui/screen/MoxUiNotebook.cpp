/*
 * Extends the kit's notebook with its own key routing, a frame that carries the lead-null
 * indicator, and a careful way of dropping page windows. The indicator images are built once from
 * character pictures, and each frame drawing reads the stored nulls again to choose one. Key
 * messages are tried as Down, then as soft keys, and fall back to PegNotebook. A dropped window is
 * first unlinked from the screen and only then deleted, at once or later from the message loop.
 */
#include "ui/screen/MoxUiNotebook.h"

#include <array>

#include "core/MoxConfiguration.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegVertList.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiScreen.h"

namespace {

// The indicators, drawn from these pictures: '.' transparent, '#' black
// outline and letters, 'y' yellow field. Lead: "L"; extension lead: "E";
// both: "LE".
constexpr int W = MoxUiNotebook::kIconWidth;
constexpr int H = MoxUiNotebook::kIconHeight;
// One string per pixel row. Every string needs at least W characters, because Icon reads W of them
// without looking for the end.
typedef const char* Picture[H];

const Picture kLeadPicture = {
    ".........................", "......#############......", "......#yyyyyyyyyyy#......", "......#yyyyyyyyyyy#......",
    "......#yyy##yyyyyy#......", "......#yyy##yyyyyy#......", "......#yyy##yyyyyy#......", "......#yyy##yyyyyy#......",
    "......#yyy##yyyyyy#......", "......#yyy##yyyyyy#......", "......#yyy##yyyyyy#......", "......#yyy##yyyyyy#......",
    "......#yyy##yyyyyy#......", "......#yyy#######y#......", "......#yyy#######y#......", "......#yyyyyyyyyyy#......",
    "......#yyyyyyyyyyy#......", "......#############......", ".........................", ".........................",
};
const Picture kExtensionPicture = {
    ".........................", "......#############......", "......#yyyyyyyyyyy#......", "......#yyyyyyyyyyy#......",
    "......#yyy#######y#......", "......#yyy#######y#......", "......#yyy##yyyyyy#......", "......#yyy##yyyyyy#......",
    "......#yyy#####yyy#......", "......#yyy#####yyy#......", "......#yyy##yyyyyy#......", "......#yyy##yyyyyy#......",
    "......#yyy##yyyyyy#......", "......#yyy#######y#......", "......#yyy#######y#......", "......#yyyyyyyyyyy#......",
    "......#yyyyyyyyyyy#......", "......#############......", ".........................", ".........................",
};
const Picture kBothPicture = {
    ".........................", "#########################", "#yyyyyyyyyyyyyyyyyyyyyyy#", "#yyyyyyyyyyyyyyyyyyyyyyy#",
    "#yy##yyyyyyyyy#######yyy#", "#yy##yyyyyyyyy#######yyy#", "#yy##yyyyyyyyy##yyyyyyyy#", "#yy##yyyyyyyyy##yyyyyyyy#",
    "#yy##yyyyyyyyy#####yyyyy#", "#yy##yyyyyyyyy#####yyyyy#", "#yy##yyyyyyyyy##yyyyyyyy#", "#yy##yyyyyyyyy##yyyyyyyy#",
    "#yy##yyyyyyyyy##yyyyyyyy#", "#yy#######yyyy#######yyy#", "#yy#######yyyy#######yyy#", "#yyyyyyyyyyyyyyyyyyyyyyy#",
    "#yyyyyyyyyyyyyyyyyyyyyyy#", "#########################", ".........................", ".........................",
};

// The bitmap points into this object's own pixels array, so an Icon must stay where it was built:
// the bitmap of a copy would still point at the source's pixels.
struct Icon {
    std::array<uint8_t, W * H> pixels{};
    PegBitmap bitmap;
    explicit Icon(const Picture& picture) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                char c = picture[y][x];
                // Pixels are stored row by row: x 6 in row 1 lands at 1 * 25 + 6 = 31. A character
                // other than '#' or 'y' becomes transparent.
                pixels[y * W + x] = c == '#' ? BLACK : c == 'y' ? YELLOW : 255;
            }
        bitmap.uFlags = BMF_HAS_TRANS;
        bitmap.uBitsPix = 8;
        bitmap.wWidth = W;
        bitmap.wHeight = H;
        bitmap.dTransColor = 255;  // palette 255 is black: it must never be drawn
        bitmap.pStart = pixels.data();
    }
};

}  // namespace

MoxUiNotebook::MoxUiNotebook(const PegRect& rect, uint16_t style, int pages) : PegNotebook(rect, style, pages) {
    SetId(MoxUiScreen::kNotebookId);
    SetTabFont(35);
    SetColor(PCI_NTEXT, DARKGRAY);
}

bool MoxUiNotebook::textTabsOnTop() const {
    // Both flags must be set; with only one of them, Down and the soft keys get the kit's own
    // handling.
    return (Style() & (NS_TOPTABS | NS_TEXTTABS)) == (NS_TOPTABS | NS_TEXTTABS);
}

// Zero and negative values count as no null: 0.2 and 0.0 give LeadIcon, 0.2 and 0.1 give BothIcon.
// Both must be tested first, or the single-lead tests would hide that case.
MoxUiNotebook::LeadNullIcon MoxUiNotebook::leadNullIcon(double leadNull, double extensionLeadNull) {
    bool lead = leadNull > 0.0;
    bool extension = extensionLeadNull > 0.0;
    if (lead && extension) return BothIcon;
    if (lead) return LeadIcon;
    if (extension) return ExtensionLeadIcon;
    return NoIcon;
}

// The icons are built on the first call and live until the program ends, so the returned pointer
// stays valid and the caller must not delete it.
const PegBitmap* MoxUiNotebook::iconBitmap(LeadNullIcon icon) {
    static const Icon lead(kLeadPicture), extension(kExtensionPicture), both(kBothPicture);
    switch (icon) {
        case LeadIcon:
            return &lead.bitmap;
        case ExtensionLeadIcon:
            return &extension.bitmap;
        case BothIcon:
            return &both.bitmap;
        default:
            return nullptr;
    }
}

void MoxUiNotebook::DrawFrame(bool fill) {
    const PegRect& r = GetReal();
    const PegRect& c = GetClient();
    const bool thick = (Style() & FF_THICK) != 0;
    // b is how far the outline starts above the client area, d the same for the page frame's top
    // line. With a thick frame and a client top of 30, the tab row is filled down to 24, the
    // outline starts at 25 and the white line lies at 26.
    const int b = thick ? 5 : 2;
    const int d = thick ? 4 : 2;
    // The band from the tab row down to the bottom, outlined in light grey.
    PegBrush brush{LIGHTGRAY, GetColor(PCI_NORMAL), b, fill};
    Rectangle(PegRect(r.wLeft, c.wTop - b, r.wRight, r.wBottom), brush);
    // The tab row behind the tabs.
    if (fill) Bar(PegRect(r.wLeft, r.wTop, r.wRight, c.wTop - b - 1), GetColor(PCI_NORMAL));
    // The stored test-lead nulls.
    MoxConfiguration& settings = MoxConfiguration::getInstance();
    // Drawn after the tab row is filled, which would otherwise paint over it. A changed null shows
    // at the next frame drawing.
    if (const PegBitmap* icon = iconBitmap(leadNullIcon(settings.getLeadNull(), settings.getExtLeadNull())))
        Bitmap(PegPoint{kIconX, kIconY}, icon);
    // The page frame, one pixel inside the outline.
    PegRect f(r.wLeft + 1, c.wTop - d, r.wRight - 1, r.wBottom - 1);
    // White on the top and left and dark grey on the bottom and right make the page look raised.
    Line(f.wLeft, f.wTop, f.wRight, f.wTop, WHITE);
    Line(f.wLeft, f.wTop, f.wLeft, f.wBottom, WHITE);
    Line(f.wLeft, f.wBottom, f.wRight, f.wBottom, DARKGRAY);
    Line(f.wRight, f.wTop, f.wRight, f.wBottom, DARKGRAY);
}

int MoxUiNotebook::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_PARENTSIZED:
            PegNotebook::Message(msg);
            return 0;
        case PM_TIMER:
            // A page window's timer: the frame (and the lead-null indicator) again.
            if (IsVisible()) PegKit::Post(PegMessage(PM_DRAW, this));
            return 0;
        case PM_KEY:
            break;
        default:
            return PegNotebook::Message(msg);
    }
    const int key = msg.iData;
    // Can be null, so both key branches below check it before use.
    PegThing* page = GetPageClient(GetCurrentPage());
    if (key == MoxUiKeys::Down && textTabsOnTop() && page != nullptr) {
        // Picks the focus target in steps: the page's first child, or the page itself if it has
        // none; if that is a list with a selected entry, the entry. A list with nothing selected
        // takes the focus itself. The IsVertList test is what makes the static_cast valid.
        PegThing* target = page->First() != nullptr ? page->First() : page;
        if (target->IsVertList())
            if (PegThing* selected = static_cast<PegVertList*>(target)->GetSelected()) target = selected;
        if (page->First() != nullptr) {
            // The current tab no longer looks selected.
            SetColor(PCI_STEXT, BLACK);
            SetColor(PCI_SELECTED, LIGHTGRAY);
        }
        if (PegPresentationManager* pm = Presentation()) pm->SetFocus(target);
        RebuildTabs();
        return 0;
    }
    // Codes 654 to 658 give 0 to 4 and match; other keys give -1. A soft key ends here even
    // without a page, and the page's own result is dropped.
    if (MoxUiKeys::softKeyIndex(key) >= 0 && textTabsOnTop()) {
        if (page != nullptr) page->Message(msg);
        return 0;
    }
    return PegNotebook::Message(msg);
}

void MoxUiNotebook::DestroyClient(PegThing* client) {
    // The window manager forgets it now, whenever it is deleted.
    if (auto* window = dynamic_cast<MoxUiWindow*>(client)) {
        // Read before clearLinks, while the window's links are still in place. The screen has to
        // forget the window before any deletion below, or it would keep a dangling pointer.
        MoxUiScreen* screen = window->getScreen();
        window->clearLinks();
        if (screen != nullptr) screen->forgetWindow(window);
    }
    PegPresentationManager* pm = Presentation();
    if (pm != nullptr && pm->IsDispatching()) {
        // Its own handler may be below us on this task (it opened the window
        // that replaces it): delete it from the message loop instead.
        pm->DestroyLater(client);
        return;
    }
    // Reached when no dispatch is running or there is no presentation manager to defer to; the kit
    // then deletes the window right away.
    PegNotebook::DestroyClient(client);
}
