// The differential and touch-current leakage tests: value in A, limit in mA.
#pragma once

#include "control/results/MoxResultUtil.h"

class MoxIpeResultUtil : public MoxResultUtil {
public:
    using MoxResultUtil::isPass;
    using MoxResultUtil::labelledValueText;
    using MoxResultUtil::valueText;

    // The value in mA is at most the limit.
    bool isPass(double limit, double value) const override;
    // "< 0.10 mA" below 0.1 mA, else "%2.2f mA".
    std::u16string valueText(double value) const override;
    // "Leakage: " and the value text.
    std::u16string labelledValueText(double value) const override;
    // "≤  0.25 mA".
    std::u16string limitText(double limit) const override;
};
