/*
 * Lays out and runs a single-test options menu: it stacks the texts below the menu, turns a chosen
 * entry into a start event and filters the keys. Enter arrives through Message and TEST through
 * keyHandler, and both end in selectOption. The flag keys_ is the shared latch: once a start, Esc
 * or home has cleared it, neither path can send anything more.
 */
#include "screens/VelmorUiSingleTestMenu.h"

#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegPrompt.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/widgets/MoxUiMenu.h"

VelmorUiSingleTestMenu::VelmorUiSingleTestMenu(const PegRect& rect, uint16_t style, int line1Offset, int line2Offset,
                                               int options)
    : TesskaUiQTOptionsWindow(rect, style, line1Offset, line2Offset), options_(options) {}

VelmorUiSingleTestMenu::~VelmorUiSingleTestMenu() = default;

void VelmorUiSingleTestMenu::placeTexts(int lines1, int lines2) {
    const PegRect& r = GetReal();
    const int lineHeight = PegFontTable::TextHeight(PegFontTable::Get(kTextFont));
    int top = r.wTop + 40;
    if (MoxUiMenu* menu = getMenu()) top = menu->GetReal().wBottom + 6;
    if (PegMLTextButton* line = getInfoLine1(); line != nullptr && lines1 > 0) {
        // Rectangle edges are inclusive. With top 100, two lines and a line height of 12, the text
        // runs from 100 to 125 and the next one starts at 128. An absent or zero-line text leaves
        // top alone, so no gap opens.
        const PegRect rect(r.wLeft, top, r.wRight, top + lines1 * lineHeight + 1);
        moveInfoLine1(rect);
        top = rect.wBottom + 3;
    }
    if (PegMLTextButton* line = getInfoLine2(); line != nullptr && lines2 > 0) {
        const PegRect rect(r.wLeft, top, r.wRight, top + lines2 * lineHeight + 1);
        moveInfoLine2(rect);
        top = rect.wBottom + 3;
    }
    if (PegPrompt* label = getDurationLabel()) {
        const int width = PegFontTable::TextWidth(label->GetText(), label->Font()) + 2;
        const PegRect rect(r.wLeft, top, r.wLeft + width - 1, top + lineHeight + 1);
        moveDurationLabel(rect);
        moveDurationValue(PegRect(rect.wRight + 2, rect.wTop, r.wRight, rect.wBottom));
    }
}

int VelmorUiSingleTestMenu::Message(const PegMessage& msg) {
    return optionMessage(msg, options_);
}

void VelmorUiSingleTestMenu::selectOption(int option) {
    if (!keys_ || option < 1 || option > options_ || getController() == nullptr) return;
    OMEvent* start = startEvent(option);
    // The event is made before the keys go off, so an entry without one (null) leaves the window
    // usable.
    if (start == nullptr) return;
    // One start per window: the keys are off before anything is sent.
    keys_ = false;
    MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvTestContinue());
    sendToController(start);
}

void VelmorUiSingleTestMenu::keyHandler(const PegMessage& msg) {
    if (!keys_) return;
    switch (msg.iData) {
        case MoxUiKeys::Esc:
            keys_ = false;
            MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiBack());
            return;
        case MoxUiKeys::TestPressed:
            selectOption(highlightedOption());
            return;
        case MoxUiKeys::Home:
            // Cleared before the base handler runs, since home may take this window away.
            keys_ = false;
            TesskaUiQTOptionsWindow::keyHandler(msg);
            return;
        default:
            TesskaUiQTOptionsWindow::keyHandler(msg);
            return;
    }
}
