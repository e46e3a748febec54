// The RCD trip time: value in seconds, shown in milliseconds with one
// decimal, rounded down.
#pragma once

#include <cstdint>

#include "control/results/MoxResultUtil.h"

class MoxTimeResultUtil : public MoxResultUtil {
public:
    using MoxResultUtil::isPass;
    using MoxResultUtil::labelledValueText;
    using MoxResultUtil::valueText;

    // The RCD tripped (value above 0; 0 is "no trip") and strictly before the
    // limit, both in seconds. This is the verdict of a step that must trip;
    // a step that must not trip (half the rated current) is judged by the
    // RCD step tables themselves.
    bool isPass(double limit, double value) const override;
    // "No Trip" for 0, else "28.4 ms".
    std::u16string valueText(double value) const override;
    // Empty.
    std::u16string labelledValueText(double value) const override;
    // Empty.
    std::u16string limitText(double limit) const override;

    // One decimal.
    double roundDown(double value) const override;

    // "28.4ms".
    std::u16string timeText(double value) const;
    // The label (none for -1), then " 28.4ms".
    std::u16string labelledTimeText(int16_t labelId, double value) const;
    // As labelledTimeText; for 0 the label, then " No Trip".
    std::u16string labelledTripTimeText(int16_t labelId, double value) const;
    // "Timer: 10s".
    std::u16string timerText(int seconds) const;

private:
    double milliseconds(double value) const { return roundDown(value * 1000.0); }
};
