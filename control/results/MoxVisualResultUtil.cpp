/*
 * Supplies a fixed failing verdict and fixed texts, since an inspection has no measured value; the
 * four overrides ignore their arguments. The real outcome enters as a flag through passFailText.
 */
#include "control/results/MoxVisualResultUtil.h"

#include "ui/texts/MoxUiTextIds.h"

namespace {
constexpr int kPassedText = txt::Passed;
constexpr int kFailedText = txt::Failed;
}  // namespace

bool MoxVisualResultUtil::isPass(double, double) const {
    return false;
}

std::u16string MoxVisualResultUtil::valueText(double) const {
    return uiText(kFailedText);
}

std::u16string MoxVisualResultUtil::labelledValueText(double) const {
    return std::u16string();
}

std::u16string MoxVisualResultUtil::limitText(double) const {
    return u" - ";
}

std::u16string MoxVisualResultUtil::passFailText(bool passed) {
    return uiText(passed ? kPassedText : kFailedText);
}
