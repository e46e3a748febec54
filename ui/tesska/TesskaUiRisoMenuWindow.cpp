/*
 * Builds the insulation menu from the tables in singletestmenu and turns a choice into a single
 * test start. Clicks and keys go through the base class's optionMessage and optionKey, while
 * selectOption asks singletestmenu::risoStart for the start event that matches the option. The
 * flag keys_ ties these together: it begins at 1 and a start clears it.
 */
#include "ui/tesska/TesskaUiRisoMenuWindow.h"

#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxIdentification.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/tesska/SingleTestMenuTables.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int kHotKey = 'c';

}  // namespace

TesskaUiRisoMenuWindow::TesskaUiRisoMenuWindow(const PegRect& rect, uint16_t style)
    : TesskaUiQTOptionsWindow(rect, style) {
    const MoxIdentification& id = MoxIdentification::getInstance();
    setTabTextId(id.getKeypadType() == 0 ? txt::RisoMenu : txt::InsulationMenu);
    createMenu(singletestmenu::risoMenu(), 0, 1, 0, 35);
    setHeadingText(txt::SelectOptionAndPressOk);
    setInfoLine1Text(txt::NoteThatForClassIi);
    formatDuration(static_cast<uint32_t>(MoxConfiguration::getInstance().getRisoTestTime()));
    setDurationValueText(getDurationText());
}

TesskaUiRisoMenuWindow::~TesskaUiRisoMenuWindow() = default;

int TesskaUiRisoMenuWindow::Message(const PegMessage& msg) {
    return optionMessage(msg, singletestmenu::kRisoOptions);
}

void TesskaUiRisoMenuWindow::selectOption(int option) {
    if (keys_ == 0 || option < 1 || option > singletestmenu::kRisoOptions || getController() == nullptr) return;
    // Cleared before the send, so a second choice finds 0 at the guard above and starts nothing.
    keys_ = 0;
    sendTestStart(singletestmenu::risoStart(option, this));
}

void TesskaUiRisoMenuWindow::keyHandler(const PegMessage& msg) {
    optionKey(msg, keys_, kHotKey);
}
