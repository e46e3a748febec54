/*
 * Judges a polarity test by its code through the two static methods. The numeric texts are fixed
 * placeholders that ignore their argument.
 */
#include "control/results/MoxIECResultUtil.h"

#include "core/MoxIdentification.h"
#include "ui/texts/MoxUiTextIds.h"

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
    // Reversed depends on the fitted sockets; short circuit, open circuit and unlisted codes fail
    // on every instrument.
    return code == Reversed && MoxIdentification::getInstance().getSchukoFitted();
}

std::u16string MoxIECResultUtil::polarityText(int code) {
    switch (code) {
        case ShortCircuit:
            return uiText(txt::ShortCircuit);
        case OpenCircuit:
            return uiText(txt::OpenCircuit);
        case Normal:
            return uiText(txt::Normal);
        case Reversed:
            return uiText(txt::Reversed);
        // Codes outside 1 to 4, including 0, still get a text, so callers need no check of their
        // own.
        default:
            return uiText(txt::Unknown);
    }
}
