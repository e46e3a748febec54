// The IEC and extension-lead polarity test: judged by its polarity code.
#pragma once

#include "control/results/MoxResultUtil.h"

class MoxIECResultUtil : public MoxResultUtil {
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

    // Polarity codes of the polarity test.
    enum { ShortCircuit = 1, OpenCircuit = 2, Normal = 3, Reversed = 4 };
    // Normal passes; reversed too on an instrument with Schuko sockets, whose
    // plugs fit either way round.
    static bool isPolarityPass(int code);
    // "Short Circuit", "Open Circuit", "Normal", "Reversed" or "Unknown".
    static std::u16string polarityText(int code);
};
