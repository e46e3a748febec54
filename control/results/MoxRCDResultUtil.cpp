/*
 * Compares value with limit directly and returns fixed placeholders for the numeric texts; the
 * wording of the verdict comes from the visual test's formatter, so both kinds read alike.
 */
#include "control/results/MoxRCDResultUtil.h"

#include "control/results/MoxVisualResultUtil.h"

bool MoxRCDResultUtil::isPass(double limit, double value) const {
    return atMost(value, limit);
}

std::u16string MoxRCDResultUtil::valueText(double) const {
    return u"Unknown";
}

std::u16string MoxRCDResultUtil::labelledValueText(double) const {
    return std::u16string();
}

std::u16string MoxRCDResultUtil::limitText(double) const {
    return u" - ";
}

std::u16string MoxRCDResultUtil::passFailText(bool passed) {
    return MoxVisualResultUtil::passFailText(passed);
}
