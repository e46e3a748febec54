/*
 * Builds the flash-test menu and turns the chosen option into its start event. The entries, the
 * option count given to the base and the event come from singletestmenu, so a change to the option
 * numbers there must keep the three in step.
 */
#include "screens/VelmorUiFlashMenuWindow.h"

#include "ui/tesska/SingleTestMenuTables.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int kMenuTop = 50;

// UI texts.
enum : int {
    Tab = txt::FlashMenu,
    Heading = txt::SelectTestVoltageAndPress,
    ClassIINote = txt::NoteThatForClassIi,
};

}  // namespace

VelmorUiFlashMenuWindow::VelmorUiFlashMenuWindow(const PegRect& rect, uint16_t style)
    : VelmorUiSingleTestMenu(rect, style, 120, 0, kOptions) {
    setTabTextId(Tab);
    createMenu(singletestmenu::flashMenu(), 0, 1, 0, kMenuTop);
    setHeadingText(Heading);
    setInfoLine1Text(ClassIINote);
    setDurationLabelText(u"");
    setDurationValueText(u"");
    placeTexts(2, 0);
}

VelmorUiFlashMenuWindow::~VelmorUiFlashMenuWindow() = default;

OMEvent* VelmorUiFlashMenuWindow::startEvent(int option) const {
    return singletestmenu::flashStart(option, nullptr);
}
