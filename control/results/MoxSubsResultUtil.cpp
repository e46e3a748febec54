/*
 * Hands the verdict and the texts straight to the base class's milliampere helpers; the two value
 * texts differ only in their label id.
 */
#include "control/results/MoxSubsResultUtil.h"

bool MoxSubsResultUtil::isPass(double limit, double value) const {
    return milliampsPass(limit, value);
}

std::u16string MoxSubsResultUtil::valueText(double value) const {
    return milliampsText(value, kNoText);
}

std::u16string MoxSubsResultUtil::labelledValueText(double value) const {
    return milliampsText(value, 543);
}

std::u16string MoxSubsResultUtil::limitText(double limit) const {
    return milliampsLimitText(limit);
}
