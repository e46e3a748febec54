/*
 * Gives a window its type and status flags, keeps the two current-state messages from reaching
 * PegThing, and paints the frame before the children so they land on it.
 */
#include "platform/gui/PegWindow.h"

PegWindow::PegWindow(const PegRect& rect, uint16_t style) : PegThing(rect, 0, style) {
    mType = TYPE_WINDOW;
    mwStatus = PSF_SELECTABLE | PSF_MOVEABLE | PSF_SIZEABLE | PSF_ACCEPTS_FOCUS;
}

int PegWindow::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_CURRENT:
        case PM_NONCURRENT:
            return 0;  // a window looks the same either way
        default:
            return PegThing::Message(msg);
    }
}

void PegWindow::Draw() {
    BeginDraw();
    DrawFrame();
    DrawChildren();
    EndDraw();
}
