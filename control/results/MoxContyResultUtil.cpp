/*
 * Judges and prints continuity resistance after taking off the lead null, with the same correction
 * for the verdict and the text. The forms without a lead flag pass false and so use the test
 * lead's null.
 */
#include "control/results/MoxContyResultUtil.h"

#include "core/MoxIdentification.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {
// The number decides when the text switches to "greater than", and the string below is what it
// prints, so the two must change together.
constexpr double kUpper = 19.99;
constexpr const char* kUpperText = "19.99";
constexpr int kSymbolLabel = txt::Rpe;  // "Rpe", on the INT keypad
constexpr int kPlainLabel = txt::Continuity;
}  // namespace

bool MoxContyResultUtil::isPass(double limit, double value) const {
    return isPass(limit, value, false);
}

std::u16string MoxContyResultUtil::valueText(double value) const {
    return valueText(value, false);
}

std::u16string MoxContyResultUtil::labelledValueText(double value) const {
    return labelledValueText(value, false);
}

std::u16string MoxContyResultUtil::limitText(double limit) const {
    return ohmsLimitText(limit);
}

bool MoxContyResultUtil::isPass(double limit, double value, bool extensionLead) const {
    // Rounds up before comparing, as the text does: 0.151 less a null of 0.05 is 0.101, becomes
    // 0.11 and fails a limit of 0.1.
    return atMost(roundUp(leadNullCorrected(value, extensionLead)), limit);
}

std::u16string MoxContyResultUtil::valueText(double value, bool extensionLead) const {
    return ohmsText(leadNullCorrected(value, extensionLead), kUpper, kUpperText, kNoText);
}

std::u16string MoxContyResultUtil::labelledValueText(double value, bool extensionLead) const {
    int label = MoxIdentification::getInstance().getKeypadType() == 0 ? kSymbolLabel : kPlainLabel;
    return ohmsText(leadNullCorrected(value, extensionLead), kUpper, kUpperText, label);
}
