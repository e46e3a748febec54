/*
 * Keeps ten settings in one table that is read twice. The constructor passes it to addRows to
 * build the visible rows, and saveSetting passes it to saveBoundSetting, which finds the accessors
 * and configuration name behind a row id. Since both use the same table, a row and the setting it
 * saves stay paired.
 */
#include "ui/windows/TesskaUiTestGroupIConfigWindow.h"

#include <iterator>

#include "ui/texts/MoxUiTextIds.h"

namespace {

using Base = TesskaUiSetupTestGroupBase;
using C = MoxConfiguration;

// Ten rows fit through the small pitch of 19: the last (i = 9) has its label at top + 9 + 171 =
// top + 180.
const Base::RowLayout kLayout = {10, 9, 160, 170, 10, 295, 19};

// The rows in order; the labels for keypad 0 ("INT") name the tests by their symbols.
const Base::RowBinding kRows[] = {
    {1, txt::RisoTestTime, txt::InsTestTime, Base::InsulationTime, "CI_RISO_TIME", &C::getCiRisoTime,
     &C::setCiRisoTime},
    {2, txt::RisoPassLimit, txt::InsPassLimit, Base::InsulationLimit, "CI_RISO_LIMIT", &C::getCiRisoLimit,
     &C::setCiRisoLimit},
    {3, txt::RisoTestType, txt::InsTestType, Base::InsulationVoltage, "CI_RISO_TYPE", &C::getCiRisoType,
     &C::setCiRisoType},
    {4, txt::RpeTestTime, txt::BondTestTime, Base::BondTime, "CI_RPE_TIME", &C::getCiRpeTime, &C::setCiRpeTime},
    {5, txt::RpePassLimit, txt::BondPassLimit, Base::BondLimit, "CI_RPE_LIMIT", &C::getCiRpeLimit, &C::setCiRpeLimit},
    {6, txt::RpeTestType, txt::BondTestType, Base::BondCurrent, "CI_RPE_TYPE", &C::getCiRpeType, &C::setCiRpeType,
     true},
    {7, txt::VaTestTime, txt::LoadTestTime, Base::LoadTime, "CI_VA_TIME", &C::getCiVaTime, &C::setCiVaTime},
    {8, txt::VaRating, txt::LoadRating, Base::LoadLimit, "CI_VA_LIMIT", &C::getCiVaLimit, &C::setCiVaLimit},
    {9, txt::IpeTestTime, txt::IpeTestTime, Base::LeakageTime, "CI_IPE_TIME", &C::getCiIpeTime, &C::setCiIpeTime},
    {10, txt::IpePassLimit, txt::IpePassLimit, Base::LeakageLimit, "CI_IPE_LIMIT", &C::getCiIpeLimit,
     &C::setCiIpeLimit},
};

}  // namespace

TesskaUiTestGroupIConfigWindow::TesskaUiTestGroupIConfigWindow(const PegRect& rect, uint16_t style)
    : TesskaUiSetupTestGroupBase(rect, style) {
    setTabTextId(txt::ClassISetup);
    // The lists must exist before addRows, which fills the combo boxes from them. The table
    // already uses all of the base's kMaxRows (10), so an eleventh entry needs that limit raised.
    buildOptionLists(GroupClassI, false);
    addRows(kRows, static_cast<int>(std::size(kRows)), kLayout);
}

TesskaUiTestGroupIConfigWindow::~TesskaUiTestGroupIConfigWindow() = default;

int TesskaUiTestGroupIConfigWindow::saveSetting(int rowId, int value) {
    return saveBoundSetting(kRows, static_cast<int>(std::size(kRows)), rowId, value);
}
