#include "ui/windows/TesskaUiTestGroupIIConfigWindow.h"

#include <iterator>

namespace {

using Base = TesskaUiSetupTestGroupBase;
using C = MoxConfiguration;

const Base::RowLayout kLayout = {10, 29, 160, 170, 30, 295, 25};

const Base::RowBinding kRows[] = {
    {1, 264, 265, Base::InsulationTime, "CII_RISO_TIME", &C::getCiiRisoTime, &C::setCiiRisoTime},
    {2, 256, 257, Base::InsulationLimit, "CII_RISO_LIMIT", &C::getCiiRisoLimit, &C::setCiiRisoLimit},
    {3, 266, 267, Base::InsulationVoltage, "CII_RISO_TYPE", &C::getCiiRisoType, &C::setCiiRisoType},
    {4, 319, 320, Base::LoadTime, "CII_VA_TIME", &C::getCiiVaTime, &C::setCiiVaTime},
    {5, 314, 315, Base::LoadLimit, "CII_VA_LIMIT", &C::getCiiVaLimit, &C::setCiiVaLimit},
};

}  // namespace

TesskaUiTestGroupIIConfigWindow::TesskaUiTestGroupIIConfigWindow(const PegRect& rect, uint16_t style)
    : TesskaUiSetupTestGroupBase(rect, style) {
    setTabTextId(290);
    buildOptionLists(GroupClassII, false);
    addRows(kRows, static_cast<int>(std::size(kRows)), kLayout);
}

TesskaUiTestGroupIIConfigWindow::~TesskaUiTestGroupIIConfigWindow() = default;

int TesskaUiTestGroupIIConfigWindow::saveSetting(int rowId, int value) {
    return saveBoundSetting(kRows, static_cast<int>(std::size(kRows)), rowId, value);
}
