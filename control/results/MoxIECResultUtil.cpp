#include "control/results/MoxIECResultUtil.h"

#include "core/MoxIdentification.h"

bool MoxIECResultUtil::isPass(double limit, double value) const {
    return atMost(value, limit);
}

std::u16string MoxIECResultUtil::valueText(double) const {
    return u"Unknown";
}

std::u16string MoxIECResultUtil::labelledValueText(double) const {
    return std::u16string();
}

std::u16string MoxIECResultUtil::limitText(double) const {
    return u" - ";
}

bool MoxIECResultUtil::isPolarityPass(int code) {
    if (code == Normal) return true;
    return code == Reversed && MoxIdentification::getInstance().getSchukoFitted();
}

std::u16string MoxIECResultUtil::polarityText(int code) {
    switch (code) {
        case ShortCircuit:
            return uiText(300);
        case OpenCircuit:
            return uiText(178);
        case Normal:
            return uiText(171);
        case Reversed:
            return uiText(247);
        default:
            return uiText(305);
    }
}
