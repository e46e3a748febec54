/*
 * Hands judging and texts to the base class's milliamp helpers, which take values in amps and
 * limits in milliamps; the labelled text only adds a text id.
 */
#include "control/results/MoxFlashResultUtil.h"

bool MoxFlashResultUtil::isPass(double limit, double value) const {
    return milliampsPass(limit, value);
}

std::u16string MoxFlashResultUtil::valueText(double value) const {
    return milliampsText(value, kNoText);
}

std::u16string MoxFlashResultUtil::labelledValueText(double value) const {
    return milliampsText(value, 436);
}

std::u16string MoxFlashResultUtil::limitText(double limit) const {
    return milliampsLimitText(limit);
}
