/*
 * Offers the flash menu that fits the supply when the window is built and allows one start. The
 * keys_ flag begins at 1 and is cleared by the first accepted choice; keyHandler hands it to
 * optionKey with each key.
 */
#include "ui/tesska/TesskaUiFlashMenuWindow.h"

#include "core/MoxControllerRegistry.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/tesska/SingleTestMenuTables.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int kHotKey = '.';

}  // namespace

TesskaUiFlashMenuWindow::TesskaUiFlashMenuWindow(const PegRect& rect, uint16_t style)
    : TesskaUiQTOptionsWindow(rect, style) {
    setTabTextId(txt::FlashMenu);
    createMenu(singletestmenu::flashMenu(), 0, 1, 0, 50);
    setHeadingText(txt::SelectTestVoltageAndPress);
    setInfoLine1Text(txt::NoteThatForClassIi);
    // The flash test has no duration to show.
    setDurationLabelText(u"");
    setDurationValueText(u"");
}

TesskaUiFlashMenuWindow::~TesskaUiFlashMenuWindow() = default;

int TesskaUiFlashMenuWindow::Message(const PegMessage& msg) {
    return optionMessage(msg, singletestmenu::kFlashOptions);
}

void TesskaUiFlashMenuWindow::selectOption(int option) {
    // Tested before the flag is cleared, so a choice made without a controller does not use up the
    // single start.
    if (keys_ == 0 || option < 1 || option > singletestmenu::kFlashOptions || getController() == nullptr) return;
    keys_ = 0;
    sendTestStart(singletestmenu::flashStart(option, this));
}

void TesskaUiFlashMenuWindow::keyHandler(const PegMessage& msg) {
    optionKey(msg, keys_, kHotKey);
}
