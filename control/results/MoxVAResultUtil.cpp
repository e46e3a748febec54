/*
 * Judges and shows an appliance's load in VA. The verdict compares the value rounded up, while the
 * texts cut it to whole VA, so the two can differ at the edge: 3000.4 is shown as 3000VA but fails
 * a limit of 3000.
 */
#include "control/results/MoxVAResultUtil.h"

#include "ui/texts/MoxUiTextIds.h"

namespace {
constexpr int kLoadText = txt::Load;
// The meter's range, and the reading below which nothing is connected.
constexpr double kMaxShown = 3990.0;
constexpr double kNoLoad = 3.0;
}  // namespace

bool MoxVAResultUtil::isPass(double limit, double value) const {
    return atMost(roundUp(value), limit);
}

std::u16string MoxVAResultUtil::valueText(double value) const {
    std::string narrow;
    // The range ends are settled first, so only readings between them are truncated; 3.5 becomes
    // 3VA.
    if (above(value, kMaxShown))
        narrow = "> 3990VA";
    else if (atMost(value, kNoLoad))
        narrow = "0VA";
    else
        narrow = print("%uVA", truncatedUnsigned(value));
    return compose(std::u16string(), narrow, 0, kMaxUnits);
}

std::u16string MoxVAResultUtil::labelledValueText(double value) const {
    std::string narrow = atMost(value, kNoLoad) ? std::string(": 0 VA") : print(": %u VA", truncatedUnsigned(value));
    return compose(uiText(kLoadText), narrow, 0, kMaxUnits);
}

std::u16string MoxVAResultUtil::limitText(double limit) const {
    return compose(std::u16string{kAtMost, u' '}, print(" %u VA", truncatedUnsigned(limit)), 0, 2 + 47);
}
