#include "control/results/MoxVisualResultUtil.h"

namespace {
constexpr int kPassedText = 180;
constexpr int kFailedText = 125;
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
