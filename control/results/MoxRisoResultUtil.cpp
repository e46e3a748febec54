/*
 * Judges an insulation reading in ohms and renders it in megohms. Both value texts go through one
 * private routine that picks the below-range, above-range or measured form and hands it to
 * compose; the verdict and the limit text do not use it.
 */
#include "control/results/MoxRisoResultUtil.h"

#include <cmath>

#include "ui/texts/MoxUiTextIds.h"

namespace {
constexpr int kInsLabel = txt::Ins248;
constexpr double kOhmsPerMegohm = 1000000.0;
}  // namespace

bool MoxRisoResultUtil::isPass(double limit, double value) const {
    return atLeast(roundDown(value), limit);
}

std::u16string MoxRisoResultUtil::valueText(double value) const {
    return text(value, kNoText, 100000.0, "0.1", 99900000.0, "99.9");
}

std::u16string MoxRisoResultUtil::labelledValueText(double value) const {
    return text(value, kInsLabel, 10000.0, "0.01", 99990000.0, "99.99");
}

std::u16string MoxRisoResultUtil::limitText(double limit) const {
    double megohms = limit / kOhmsPerMegohm;
    // Whole megohms get one decimal, others two: 1000000 ohms gives 1.0, 500000 ohms gives 0.50.
    double whole = scaled(megohms, 1.0);
    int places = whole == std::floor(whole) ? 1 : 2;
    return compose(std::u16string{kAtLeast, u' '}, print(" %.*f M", places, megohms), kOhm, 2 + 47);
}

std::u16string MoxRisoResultUtil::text(double value, int labelId, double lowest, const char* lowestText, double highest,
                                       const char* highestText) const {
    const char* lead = labelId != kNoText ? ": " : "";
    std::string narrow;
    if (below(value, lowest)) {
        narrow = print("%s< %s M", lead, lowestText);
    } else if (above(value, highest)) {
        narrow = print("%s> %s M", lead, highestText);
    } else {
        // Dividing before rounding keeps two decimals of a megohm, whereas isPass rounds the ohms.
        // The number of decimals is chosen from the rounded figure, so it matches what is printed.
        double megohms = roundDown(value / kOhmsPerMegohm);
        narrow = print("%s%.*f M", lead, decimals(megohms), megohms);
    }
    // The bare value leaves one unit of the 49 for Ω; behind the label the
    // compose keeps that unit itself.
    return compose(uiText(labelId), narrow, kOhm, labelId != kNoText ? kMaxUnits : 48);
}
