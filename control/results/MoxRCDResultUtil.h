// The RCD test as one result. The RCD steps are judged step by step by their
// controllers; this kind gives the pass/fail text and completes the set.
#pragma once

#include "control/results/MoxResultUtil.h"

class MoxRCDResultUtil : public MoxResultUtil {
public:
    using MoxResultUtil::isPass;
    using MoxResultUtil::labelledValueText;
    using MoxResultUtil::valueText;

    // value <= limit.
    bool isPass(double limit, double value) const override;
    // "Unknown".
    std::u16string valueText(double value) const override;
    // Empty.
    std::u16string labelledValueText(double value) const override;
    // " - ".
    std::u16string limitText(double limit) const override;

    // "Passed" or "Failed".
    static std::u16string passFailText(bool passed);
};
