/*
 * Forwards to the shared milliamp helpers, so a value of 0.00025 A is judged and shown as 0.25 mA;
 * only the label id is its own.
 */
#include "control/results/MoxIpeResultUtil.h"

bool MoxIpeResultUtil::isPass(double limit, double value) const {
    return milliampsPass(limit, value);
}

std::u16string MoxIpeResultUtil::valueText(double value) const {
    return milliampsText(value, kNoText);
}

std::u16string MoxIpeResultUtil::labelledValueText(double value) const {
    return milliampsText(value, 543);
}

std::u16string MoxIpeResultUtil::limitText(double limit) const {
    return milliampsLimitText(limit);
}
