/*
 * Turns measured values into verdicts and display texts for the test kinds. Scaling pulls a
 * product onto a whole number when it is within rounding noise, and rounding, decimals and
 * comparisons all rely on that same tolerance. Texts are built in two stages: print formats the
 * number as narrow text, then compose adds label and unit within the length bound. Lead nulls are
 * read from the shared settings at each call.
 */
#include "control/results/MoxResultUtil.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "core/MoxConfiguration.h"
#include "core/MoxString.h"
#include "platform/gui/PegTextTable.h"

namespace {

// What counts as rounding noise around x: a few units in the last place of
// the value and of the decimal it stands for, and never less than 1e-9.
double noise(double x) {
    // The fixed floor rules up to about 281,000; beyond that the relative term is larger and grows
    // with the value.
    return std::max(1e-9, 16.0 * DBL_EPSILON * std::fabs(x));
}

// x, or the whole number it lies within rounding noise of.
double snapped(double x) {
    double whole = std::nearbyint(x);
    return std::fabs(x - whole) <= noise(x) ? whole : x;
}

}  // namespace

MoxResultUtil::~MoxResultUtil() = default;

double MoxResultUtil::roundDown(double value) const {
    // Scaling first matters: 0.29 x 100 is just under 29 in binary, and a bare floor would give
    // 0.28.
    return std::floor(scaled(value, 100.0)) / 100.0;
}

double MoxResultUtil::roundUp(double value) const {
    // 1.1 x 100 lands just above 110 and is pulled back, giving 1.1, while a true 1.101 still goes
    // up to 1.11.
    return std::ceil(scaled(value, 100.0)) / 100.0;
}

double MoxResultUtil::roundNearest(double value) const {
    if (std::isnan(value)) return value;
    // Works on the magnitude and restores the sign at the end, so -1.005 becomes -1.01, the mirror
    // of 1.005.
    double magnitude = std::fabs(value);
    double hundredths = scaled(magnitude, 100.0);
    double whole = std::floor(hundredths);
    if (whole != hundredths) {
        // The third decimal decides, read from the thousandths so that 1.005
        // (100.49999... hundredths in binary) rounds up as written.
        double thirdDigit = std::floor(scaled(magnitude, 1000.0)) - 10.0 * whole;
        // For 1.005 the thousandths are 1005 and whole is 100, so the digit is 5 and the result is
        // 1.01; 1.004 gives 4 and stays at 1.0.
        if (thirdDigit >= 5.0) whole += 1.0;
    }
    double rounded = whole / 100.0;
    return value < 0 ? -rounded : rounded;
}

// By default the lead flag is dropped and the kind's own rule applies; a kind that depends on the
// lead overrides the three flagged forms.
bool MoxResultUtil::isPass(double limit, double value, bool) const {
    return isPass(limit, value);
}

std::u16string MoxResultUtil::valueText(double value, bool) const {
    return valueText(value);
}

std::u16string MoxResultUtil::labelledValueText(double value, bool) const {
    return labelledValueText(value);
}

std::string MoxResultUtil::utf8(const std::u16string& text) {
    if (text.empty()) return std::string();
    MoxString s(text.c_str());
    const char* bytes = s.toUtf8();
    return bytes != nullptr ? std::string(bytes) : std::string();
}

std::u16string MoxResultUtil::uiText(int id) {
    if (id == kNoText) return std::u16string();
    const PEGCHAR* text = lookupUiText(id);
    return text != nullptr ? std::u16string(text) : std::u16string();
}

std::string MoxResultUtil::print(const char* format, ...) {
    char small[64];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return std::string();
    // vsnprintf returns the full length without the terminator, so a length equal to the buffer
    // size was already cut and takes the second pass.
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    // The extra character holds the terminator that vsnprintf writes; the resize below removes it.
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    // The first pass used up the argument list, so it must be started again.
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::u16string MoxResultUtil::compose(const std::u16string& prefix, const std::string& narrow, char16_t unit,
                                      std::size_t bound) {
    // One unit is held back for the sign: a bound of 49 leaves 48 for prefix and text when there
    // is a unit, and all 49 when there is none.
    std::size_t room = std::min(bound, kMaxUnits - (unit != 0 ? 1 : 0));
    std::u16string text = prefix.substr(0, room);
    for (char c : narrow) {
        if (text.size() >= room) break;
        // Without the cast, a byte above 0x7F would be sign-extended where char is signed and
        // become a different UTF-16 unit.
        text.push_back(static_cast<unsigned char>(c));
    }
    // A cut between the halves of a surrogate pair would leave half a character.
    if (!text.empty() && text.size() == room && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
    if (unit != 0) text.push_back(unit);
    return text;
}

bool MoxResultUtil::nearlyEqual(double a, double b) {
    return std::fabs(a - b) <= noise(std::max(std::fabs(a), std::fabs(b)));
}

double MoxResultUtil::scaled(double v, double scale) {
    return snapped(v * scale);
}

int MoxResultUtil::decimals(double v, int more) {
    double tenths = scaled(v, 10.0);
    // A value of 0.3 gives 3 tenths and one decimal; 0.25 gives 2.5 tenths and takes the larger
    // count.
    return tenths == std::floor(tenths) ? 1 : more;
}

unsigned MoxResultUtil::truncatedUnsigned(double v) {
    if (!(v > 0)) return 0;
    // Converting a double beyond the type's range is undefined in C++, so both ends are handled
    // before the cast.
    if (v >= static_cast<double>(UINT_MAX)) return UINT_MAX;
    return static_cast<unsigned>(v);
}

bool MoxResultUtil::milliampsPass(double limitMa, double valueA) {
    return atMost(valueA * 1000.0, limitMa);
}

std::u16string MoxResultUtil::milliampsText(double valueA, int labelId) {
    double ma = valueA * 1000.0;
    const char* lead = labelId != kNoText ? ": " : "";
    // A value on 0.1 mA within noise is not below it and prints as 0.10 mA.
    std::string narrow = below(ma, 0.1) ? print("%s< 0.10 mA", lead) : print("%s%2.2f mA", lead, ma);
    return compose(uiText(labelId), narrow, 0, kMaxUnits);
}

std::u16string MoxResultUtil::milliampsLimitText(double limitMa) {
    return compose(std::u16string{kAtMost, u' '}, print(" %2.2f mA", limitMa), 0, 2 + 47);
}

double MoxResultUtil::leadNullCorrected(double value, bool extensionLead) {
    MoxConfiguration& settings = MoxConfiguration::getInstance();
    double corrected = value - (extensionLead ? settings.getExtLeadNull() : settings.getLeadNull());
    // A reading smaller than the lead null counts as 0, which ohmsText shows as "< 0.01".
    return corrected < 0 ? 0.0 : corrected;
}

std::u16string MoxResultUtil::ohmsText(double corrected, double upper, const char* upperText, int labelId) const {
    const char* lead = labelId != kNoText ? ": " : "";
    std::string narrow;
    // The unrounded value picks the branch, so anything really above the upper bound gets the
    // "greater than" form.
    if (above(corrected, upper)) {
        narrow = print("%s> %s ", lead, upperText);
    } else if (below(corrected, 0.01)) {
        narrow = print("%s< 0.01 ", lead);
    } else {
        // Decimals are counted after rounding up: 0.123 prints as 0.13, while 0.191 becomes 0.20
        // and prints as 0.2.
        double shown = roundUp(corrected);
        narrow = print("%s%.*f ", lead, decimals(shown), shown);
    }
    // The bare value leaves one unit of the 49 for Ω; behind a label the
    // compose keeps that unit itself.
    return compose(uiText(labelId), narrow, kOhm, labelId != kNoText ? kMaxUnits : 48);
}

std::u16string MoxResultUtil::ohmsLimitText(double limit) {
    // Limits off a tenth print four decimals, so 0.25 appears as 0.2500 and 0.2 as 0.2.
    return compose(std::u16string{kAtMost, u' '}, print(" %.*f ", decimals(limit, 4), limit), kOhm, 2 + 47);
}
