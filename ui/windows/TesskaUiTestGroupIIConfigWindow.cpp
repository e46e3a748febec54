/*
 * Ties five insulation and load settings to rows by a table shared between construction and
 * saving. A row id chosen on screen is looked up in that same table when saveSetting runs.
 */
#include "ui/windows/TesskaUiTestGroupIIConfigWindow.h"

#include <iterator>

#include "ui/texts/MoxUiTextIds.h"

namespace {

using Base = TesskaUiSetupTestGroupBase;
using C = MoxConfiguration;

// Labels and boxes start 20 lower than in a layout with offsets 9 and 10; the fifth row's label is
// at top + 29 + 100 = top + 129.
const Base::RowLayout kLayout = {10, 29, 160, 170, 30, 295, 25};

const Base::RowBinding kRows[] = {
    {1, txt::RisoTestTime, txt::InsTestTime, Base::InsulationTime, "CII_RISO_TIME", &C::getCiiRisoTime,
     &C::setCiiRisoTime},
    {2, txt::RisoPassLimit, txt::InsPassLimit, Base::InsulationLimit, "CII_RISO_LIMIT", &C::getCiiRisoLimit,
     &C::setCiiRisoLimit},
    {3, txt::RisoTestType, txt::InsTestType, Base::InsulationVoltage, "CII_RISO_TYPE", &C::getCiiRisoType,
     &C::setCiiRisoType},
    {4, txt::VaTestTime, txt::LoadTestTime, Base::LoadTime, "CII_VA_TIME", &C::getCiiVaTime, &C::setCiiVaTime},
    {5, txt::VaRating, txt::LoadRating, Base::LoadLimit, "CII_VA_LIMIT", &C::getCiiVaLimit, &C::setCiiVaLimit},
};

}  // namespace

TesskaUiTestGroupIIConfigWindow::TesskaUiTestGroupIIConfigWindow(const PegRect& rect, uint16_t style)
    : TesskaUiSetupTestGroupBase(rect, style) {
    setTabTextId(txt::ClassIiSetup);
    // GroupClassII heads the time lists with "Off", so a time row can store kOffValue (999)
    // instead of a duration.
    buildOptionLists(GroupClassII, false);
    addRows(kRows, static_cast<int>(std::size(kRows)), kLayout);
}

TesskaUiTestGroupIIConfigWindow::~TesskaUiTestGroupIIConfigWindow() = default;

int TesskaUiTestGroupIIConfigWindow::saveSetting(int rowId, int value) {
    return saveBoundSetting(kRows, static_cast<int>(std::size(kRows)), rowId, value);
}
