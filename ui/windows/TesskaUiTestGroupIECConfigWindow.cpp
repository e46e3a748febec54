#include "ui/windows/TesskaUiTestGroupIECConfigWindow.h"

#include <iterator>

#include "core/MoxIdentification.h"

namespace {

using Base = TesskaUiSetupTestGroupBase;
using C = MoxConfiguration;

const Base::RowLayout kLayout = {10, 9, 150, 170, 10, 295, 25};

const Base::RowBinding kRows[] = {
    {1, 264, 265, Base::InsulationTime, "IEC_RISO_TIME", &C::getIecRisoTime, &C::setIecRisoTime},
    {2, 256, 257, Base::InsulationLimit, "IEC_RISO_LIMIT", &C::getIecRisoLimit, &C::setIecRisoLimit},
    {3, 266, 267, Base::InsulationVoltage, "IEC_RISO_TYPE", &C::getIecRisoType, &C::setIecRisoType},
    {4, 275, 276, Base::BondTime, "IEC_RPE_TIME", &C::getIecRpeTime, &C::setIecRpeTime},
    {5, 271, 272, Base::BondLimit, "IEC_RPE_LIMIT", &C::getIecRpeLimit, &C::setIecRpeLimit},
    {6, 277, 278, Base::BondCurrent, "IEC_RPE_TYPE", &C::getIecRpeType, &C::setIecRpeType, true},
};

}  // namespace

TesskaUiTestGroupIECConfigWindow::TesskaUiTestGroupIECConfigWindow(const PegRect& rect, uint16_t style)
    : TesskaUiSetupTestGroupBase(rect, style) {
    setTabTextId((MoxIdentification::getInstance().getKeypadType() == 0 ? 289 : 166));
    buildOptionLists(GroupOther, true);
    addRows(kRows, static_cast<int>(std::size(kRows)), kLayout);
}

TesskaUiTestGroupIECConfigWindow::~TesskaUiTestGroupIECConfigWindow() = default;

int TesskaUiTestGroupIECConfigWindow::saveSetting(int rowId, int value) {
    return saveBoundSetting(kRows, static_cast<int>(std::size(kRows)), rowId, value);
}
