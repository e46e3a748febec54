/*
 * Judges and shows a bond resistance after taking off the lead null. The overloads without a flag
 * pass false for the extension lead, so the value paths all end in the three flagged overloads,
 * which correct first and round or format afterwards.
 */
#include "control/results/MoxRpeResultUtil.h"

#include "core/MoxIdentification.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {
constexpr double kUpper = 1.99;
constexpr const char* kUpperText = "1.99";
constexpr int kSymbolLabel = txt::Rpe;  // "Rpe", on the INT keypad
constexpr int kPlainLabel = txt::Bond;
}  // namespace

bool MoxRpeResultUtil::isPass(double limit, double value) const {
    return isPass(limit, value, false);
}

std::u16string MoxRpeResultUtil::valueText(double value) const {
    return valueText(value, false);
}

std::u16string MoxRpeResultUtil::labelledValueText(double value) const {
    return labelledValueText(value, false);
}

std::u16string MoxRpeResultUtil::limitText(double limit) const {
    return ohmsLimitText(limit);
}

bool MoxRpeResultUtil::isPass(double limit, double value, bool extensionLead) const {
    // Rounding up after the correction makes the verdict stricter: with a limit of 0.1, a
    // corrected 0.101 becomes 0.11 and fails.
    return atMost(roundUp(leadNullCorrected(value, extensionLead)), limit);
}

std::u16string MoxRpeResultUtil::valueText(double value, bool extensionLead) const {
    return ohmsText(leadNullCorrected(value, extensionLead), kUpper, kUpperText, kNoText);
}

std::u16string MoxRpeResultUtil::labelledValueText(double value, bool extensionLead) const {
    int label = MoxIdentification::getInstance().getKeypadType() == 0 ? kSymbolLabel : kPlainLabel;
    return ohmsText(leadNullCorrected(value, extensionLead), kUpper, kUpperText, label);
}
