#include "ui/windows/MoxWindowStartupWarning.h"

#include "core/MoxEvents.h"
#include "ui/screen/MoxUiKeys.h"

MoxWindowStartupWarning::MoxWindowStartupWarning(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(137);
}

MoxWindowStartupWarning::~MoxWindowStartupWarning() = default;

void MoxWindowStartupWarning::keyHandler(const PegMessage& msg) {
    if (msg.iData == MoxUiKeys::Enter && getController() != nullptr) sendToController(new EvMoxUiOkKey());
    // Every other key is dropped: not passed to the window base.
}
