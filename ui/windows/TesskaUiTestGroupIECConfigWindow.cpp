/*
 * Binds six insulation and bond settings to rows through a table that serves both the constructor,
 * which builds the rows, and saveSetting, which looks a changed row up by its id. The keypad type
 * picks the tab's text.
 */
#include "ui/windows/TesskaUiTestGroupIECConfigWindow.h"

#include <iterator>

#include "core/MoxIdentification.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

using Base = TesskaUiSetupTestGroupBase;
using C = MoxConfiguration;

const Base::RowLayout kLayout = {10, 9, 150, 170, 10, 295, 25};

// The flagged entry comes last, so a model without the earth-bond test gets five rows with the
// unbroken ids 1 to 5.
const Base::RowBinding kRows[] = {
    {1, txt::RisoTestTime, txt::InsTestTime, Base::InsulationTime, "IEC_RISO_TIME", &C::getIecRisoTime,
     &C::setIecRisoTime},
    {2, txt::RisoPassLimit, txt::InsPassLimit, Base::InsulationLimit, "IEC_RISO_LIMIT", &C::getIecRisoLimit,
     &C::setIecRisoLimit},
    {3, txt::RisoTestType, txt::InsTestType, Base::InsulationVoltage, "IEC_RISO_TYPE", &C::getIecRisoType,
     &C::setIecRisoType},
    {4, txt::RpeTestTime, txt::BondTestTime, Base::BondTime, "IEC_RPE_TIME", &C::getIecRpeTime, &C::setIecRpeTime},
    {5, txt::RpePassLimit, txt::BondPassLimit, Base::BondLimit, "IEC_RPE_LIMIT", &C::getIecRpeLimit,
     &C::setIecRpeLimit},
    {6, txt::RpeTestType, txt::BondTestType, Base::BondCurrent, "IEC_RPE_TYPE", &C::getIecRpeType, &C::setIecRpeType,
     true},
};

}  // namespace

TesskaUiTestGroupIECConfigWindow::TesskaUiTestGroupIECConfigWindow(const PegRect& rect, uint16_t style)
    : TesskaUiSetupTestGroupBase(rect, style) {
    setTabTextId((MoxIdentification::getInstance().getKeypadType() == 0 ? txt::IecSetup : txt::ExtensionSetup));
    buildOptionLists(GroupOther, true);
    addRows(kRows, static_cast<int>(std::size(kRows)), kLayout);
}

TesskaUiTestGroupIECConfigWindow::~TesskaUiTestGroupIECConfigWindow() = default;

int TesskaUiTestGroupIECConfigWindow::saveSetting(int rowId, int value) {
    return saveBoundSetting(kRows, static_cast<int>(std::size(kRows)), rowId, value);
}
