// The load test: the appliance's VA.
#pragma once

#include "control/results/MoxResultUtil.h"

class MoxVAResultUtil : public MoxResultUtil {
public:
    using MoxResultUtil::isPass;
    using MoxResultUtil::labelledValueText;
    using MoxResultUtil::valueText;

    // The value rounded up to two decimals is at most the limit.
    bool isPass(double limit, double value) const override;
    // "> 3990VA" above 3990, "0VA" up to 3.0, else the whole VA ("1234VA").
    std::u16string valueText(double value) const override;
    // "Load: 0 VA" up to 3.0, else "Load: %u VA" (no upper cap).
    std::u16string labelledValueText(double value) const override;
    // "≤  3000 VA".
    std::u16string limitText(double limit) const override;
};
