/*
 * Draws a kit check box shifted sideways by miDrawOffset and decides which keys the kit's own
 * handling sees. Message asks keyHandler about each key and passes it to PegCheckBox only on true;
 * other messages go straight through.
 */
#include "ui/widgets/MoxUiCheckBox.h"

#include "platform/gui/PegLock.h"
#include "ui/screen/MoxUiKeys.h"

MoxUiCheckBox::MoxUiCheckBox(const PegRect& rect, int textId, uint16_t id, uint16_t style, bool signalParent,
                             int drawOffset)
    : PegCheckBox(rect, textId, id, style), miSignalParent(signalParent ? 1 : 0), miDrawOffset(drawOffset) {}

MoxUiCheckBox::~MoxUiCheckBox() = default;

void MoxUiCheckBox::Draw() {
    PegLockGuard g;
    const PegRect real = mReal;
    const PegRect client = mClient;
    const uint16_t status = mwStatus;
    // The kit draws the focus frame on its rectangle: keep it off the moved
    // one and draw it on the constructed rectangle instead.
    RemoveStatus(PSF_SHOW_FOCUS);
    // The shift lasts only for the kit's drawing, so the stored rectangles stay as constructed.
    mReal.wLeft = static_cast<int16_t>(mReal.wLeft + miDrawOffset);
    mClient.wLeft = static_cast<int16_t>(mClient.wLeft + miDrawOffset);
    PegCheckBox::Draw();
    mReal = real;
    mClient = client;
    // Restored before the focus test below, which reads the flag removed above.
    mwStatus = status;
    if ((mwStatus & PSF_SHOW_FOCUS) && HasFocus()) {
        BeginDraw();
        DrawFocusIndicator(mReal);
        EndDraw();
    }
}

bool MoxUiCheckBox::keyHandler(const PegMessage& msg) {
    const int key = msg.iData;
    switch (key) {
        case MoxUiKeys::Tab:
            return false;
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
        case MoxUiKeys::Left:
        case MoxUiKeys::Right: {
            // Without parent signalling the arrows are left to the kit.
            if (miSignalParent == 0) return true;
            if (PegThing* parent = Parent()) {
                PegMessage m(SignalType(Id(), PSF_KEY_RECEIVED), parent, static_cast<int16_t>(key));
                m.pSource = this;
                parent->Message(m);
            }
            // Up and Down reach the kit as well as the parent, while Left and Right stop here.
            return key == MoxUiKeys::Up || key == MoxUiKeys::Down;
        }
        default:
            return true;
    }
}

int MoxUiCheckBox::Message(const PegMessage& msg) {
    if (msg.wType == PM_KEY) {
        if (keyHandler(msg)) PegCheckBox::Message(msg);
        return 0;
    }
    PegCheckBox::Message(msg);
    return 0;
}
