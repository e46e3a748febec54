#include "ui/windows/TesskaUiTestGroupIConfigWindow.h"

#include <iterator>

namespace {

using Base = TesskaUiSetupTestGroupBase;
using C = MoxConfiguration;

const Base::RowLayout kLayout = {10, 9, 160, 170, 10, 295, 19};

// The rows in order; the labels for keypad 0 ("INT") name the tests by their symbols.
const Base::RowBinding kRows[] = {
    {1, 264, 265, Base::InsulationTime, "CI_RISO_TIME", &C::getCiRisoTime, &C::setCiRisoTime},
    {2, 256, 257, Base::InsulationLimit, "CI_RISO_LIMIT", &C::getCiRisoLimit, &C::setCiRisoLimit},
    {3, 266, 267, Base::InsulationVoltage, "CI_RISO_TYPE", &C::getCiRisoType, &C::setCiRisoType},
    {4, 275, 276, Base::BondTime, "CI_RPE_TIME", &C::getCiRpeTime, &C::setCiRpeTime},
    {5, 271, 272, Base::BondLimit, "CI_RPE_LIMIT", &C::getCiRpeLimit, &C::setCiRpeLimit},
    {6, 277, 278, Base::BondCurrent, "CI_RPE_TYPE", &C::getCiRpeType, &C::setCiRpeType, true},
    {7, 319, 320, Base::LoadTime, "CI_VA_TIME", &C::getCiVaTime, &C::setCiVaTime},
    {8, 314, 315, Base::LoadLimit, "CI_VA_LIMIT", &C::getCiVaLimit, &C::setCiVaLimit},
    {9, 153, 153, Base::LeakageTime, "CI_IPE_TIME", &C::getCiIpeTime, &C::setCiIpeTime},
    {10, 146, 146, Base::LeakageLimit, "CI_IPE_LIMIT", &C::getCiIpeLimit, &C::setCiIpeLimit},
};

}  // namespace

TesskaUiTestGroupIConfigWindow::TesskaUiTestGroupIConfigWindow(const PegRect& rect, uint16_t style)
    : TesskaUiSetupTestGroupBase(rect, style) {
    setTabTextId(288);
    buildOptionLists(GroupClassI, false);
    addRows(kRows, static_cast<int>(std::size(kRows)), kLayout);
}

TesskaUiTestGroupIConfigWindow::~TesskaUiTestGroupIConfigWindow() = default;

int TesskaUiTestGroupIConfigWindow::saveSetting(int rowId, int value) {
    return saveBoundSetting(kRows, static_cast<int>(std::size(kRows)), rowId, value);
}
