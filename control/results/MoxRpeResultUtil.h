// The earth-bond test: ohms, less the lead null. The lead null of the test
// lead, or of the extension lead when the flag is set, is read from the
// settings on every call, so a new null counts at once.
#pragma once

#include "control/results/MoxResultUtil.h"

class MoxRpeResultUtil : public MoxResultUtil {
public:
    // Without the flag: the test lead's null.
    bool isPass(double limit, double value) const override;
    std::u16string valueText(double value) const override;
    std::u16string labelledValueText(double value) const override;
    // "≤  0.1 Ω", or four decimals when the limit has hundredths ("≤  0.1500 Ω").
    std::u16string limitText(double limit) const override;

    // The corrected value rounded up to two decimals is at most the limit.
    bool isPass(double limit, double value, bool extensionLead) const override;
    // "> 1.99 Ω", "< 0.01 Ω" or the corrected value rounded up ("0.12 Ω", "0.1 Ω").
    std::u16string valueText(double value, bool extensionLead) const override;
    // The same behind "Rpe: " (keypad type 0) or the plain name 240 "Bond".
    std::u16string labelledValueText(double value, bool extensionLead) const override;
};
