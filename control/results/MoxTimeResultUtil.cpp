/*
 * Turns a trip time in seconds into a verdict and millisecond texts, with exactly 0 standing for
 * no trip. The texts share milliseconds(), which multiplies by 1000 and then calls the roundDown
 * overridden here. The inherited label and limit texts stay empty; labelled lines come from the
 * methods that take a label id.
 */
#include "control/results/MoxTimeResultUtil.h"

#include <cmath>

#include "ui/texts/MoxUiTextIds.h"

namespace {
constexpr int kNoTripText = txt::NoTrip;
constexpr int kTimerText = txt::Timer;
}  // namespace

bool MoxTimeResultUtil::isPass(double limit, double value) const {
    // Zero has to be excluded, or a missing trip would lie below any positive limit and pass.
    return value > 0 && below(value, limit);
}

std::u16string MoxTimeResultUtil::valueText(double value) const {
    if (value == 0) return compose(uiText(kNoTripText), std::string(), 0, 48);
    return compose(std::u16string(), print("%.1f ms", milliseconds(value)), 0, 48);
}

std::u16string MoxTimeResultUtil::labelledValueText(double) const {
    return std::u16string();
}

std::u16string MoxTimeResultUtil::limitText(double) const {
    return std::u16string();
}

double MoxTimeResultUtil::roundDown(double value) const {
    // Expects milliseconds from the texts: 0.02847 s arrives as 28.47, is scaled to 284.7, floored
    // to 284 and returned as 28.4.
    return std::floor(scaled(value, 10.0)) / 10.0;
}

std::u16string MoxTimeResultUtil::timeText(double value) const {
    return compose(std::u16string(), print("%.1fms", milliseconds(value)), 0, 48);
}

std::u16string MoxTimeResultUtil::labelledTimeText(int16_t labelId, double value) const {
    return compose(uiText(labelId), print(" %.1fms", milliseconds(value)), 0, kMaxUnits);
}

std::u16string MoxTimeResultUtil::labelledTripTimeText(int16_t labelId, double value) const {
    if (value != 0) return labelledTimeText(labelId, value);
    // Every label, text 0 among them, is followed by the verdict: the line
    // must say that the RCD did not trip.
    return compose(uiText(labelId) + u" " + uiText(kNoTripText), std::string(), 0, kMaxUnits);
}

std::u16string MoxTimeResultUtil::timerText(int seconds) const {
    return compose(uiText(kTimerText), print(": %ds", seconds), 0, kMaxUnits);
}
