// The insulation test: value and limit in ohms, shown in megohms.
#pragma once

#include "control/results/MoxResultUtil.h"

class MoxRisoResultUtil : public MoxResultUtil {
public:
    using MoxResultUtil::isPass;
    using MoxResultUtil::labelledValueText;
    using MoxResultUtil::valueText;

    // The value rounded down to two decimals (in ohms) is at least the limit.
    bool isPass(double limit, double value) const override;
    // "< 0.1 MΩ" below 0.1 MΩ, "> 99.9 MΩ" above 99.9 MΩ, else the megohms
    // rounded down, with one or two decimals.
    std::u16string valueText(double value) const override;
    // "Ins: " and the same with the wider range 0.01 to 99.99 MΩ.
    std::u16string labelledValueText(double value) const override;
    // "≥  0.50 MΩ", "≥  1.0 MΩ".
    std::u16string limitText(double limit) const override;

private:
    std::u16string text(double value, int labelId, double lowest, const char* lowestText, double highest,
                        const char* highestText) const;
};
