// The visual inspection: judged by the inspector, never by a value.
#pragma once

#include "control/results/MoxResultUtil.h"

class MoxVisualResultUtil : public MoxResultUtil {
public:
    using MoxResultUtil::isPass;
    using MoxResultUtil::labelledValueText;
    using MoxResultUtil::valueText;

    // A value never passes: the verdict is the inspector's (resultPassed).
    bool isPass(double limit, double value) const override;
    // "Failed".
    std::u16string valueText(double value) const override;
    // Empty.
    std::u16string labelledValueText(double value) const override;
    // " - ".
    std::u16string limitText(double limit) const override;

    // "Passed" or "Failed".
    static std::u16string passFailText(bool passed);
    // The inspection passes exactly when its recorded result is true.
    static bool resultPassed(bool passed) { return passed; }
};
