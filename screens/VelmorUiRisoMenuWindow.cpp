/*
 * Fills in the insulation menu while the window is being built: tab, entries, heading, note and
 * the configured test time; startEvent later turns a picked entry into its start event through the
 * singletestmenu tables.
 */
#include "screens/VelmorUiRisoMenuWindow.h"

#include "core/MoxConfiguration.h"
#include "core/MoxIdentification.h"
#include "ui/tesska/SingleTestMenuTables.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int kMenuTop = 35;

// UI texts.
enum : int {
    TabInt = txt::RisoMenu,
    ClassIINote = txt::NoteThatForClassIi,
    Heading = txt::SelectOptionAndPressOk,
    TabUk = txt::InsulationMenu,
};

}  // namespace

VelmorUiRisoMenuWindow::VelmorUiRisoMenuWindow(const PegRect& rect, uint16_t style)
    : VelmorUiSingleTestMenu(rect, style, 120, 0, kOptions) {
    const MoxIdentification& id = MoxIdentification::getInstance();
    // Keypad type 0 gets the RisoMenu tab, every other type the InsulationMenu one.
    setTabTextId(id.getKeypadType() != 0 ? TabUk : TabInt);
    createMenu(singletestmenu::risoMenu(), 0, 1, 0, kMenuTop);
    setHeadingText(Heading);
    setInfoLine1Text(ClassIINote);
    // Formatted first, as the next line fetches the result through getDurationText.
    formatDuration(static_cast<uint32_t>(MoxConfiguration::getInstance().getRisoTestTime()));
    setDurationValueText(getDurationText());
    placeTexts(2, 0);
}

VelmorUiRisoMenuWindow::~VelmorUiRisoMenuWindow() = default;

OMEvent* VelmorUiRisoMenuWindow::startEvent(int option) const {
    return singletestmenu::risoStart(option, nullptr);
}
