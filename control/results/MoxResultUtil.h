// The result formatter of one test kind: judges a measured value against its
// limit and makes the texts the screens, the test-group results and the remote
// test interface show (the value with its unit, the value behind a label, the
// limit with its comparison sign).
//
// Texts come back as UTF-16 strings owned by the caller, so two texts of one
// formatter can be used side by side; c_str() is the kit's PEGCHAR text for a
// window cell, utf8() gives the narrow form for log rows and the console. No
// text is longer than kMaxUnits units.
//
// Judging and rounding allow for binary doubles: a value that is on a limit or
// on a two-decimal step in decimal is treated as exactly there, so 1.1 rounds
// up to 1.1 (not 1.11) and 0.00025 A is on a limit of 0.25 mA.
#pragma once

#include <cstddef>
#include <string>

class MoxResultUtil {
public:
    // The longest text any operation gives, in UTF-16 units.
    static constexpr std::size_t kMaxUnits = 49;

    MoxResultUtil() = default;
    virtual ~MoxResultUtil();

    // The kind's pass rule.
    virtual bool isPass(double limit, double value) const = 0;
    // The value with its unit.
    virtual std::u16string valueText(double value) const = 0;
    // A label, a colon and the value (empty for kinds without one).
    virtual std::u16string labelledValueText(double value) const = 0;
    // The limit with its comparison sign and unit.
    virtual std::u16string limitText(double limit) const = 0;

    // Two decimals; the time kind rounds down to one.
    virtual double roundDown(double value) const;
    // Half up on the third decimal, mirrored for negative values.
    virtual double roundNearest(double value) const;
    virtual double roundUp(double value) const;

    // The same with the extension-lead flag, for callers that hold a formatter
    // of any kind: the earth-bond and continuity kinds take the lead null of
    // the extension lead when it is set; the other kinds ignore it.
    virtual bool isPass(double limit, double value, bool extensionLead) const;
    virtual std::u16string valueText(double value, bool extensionLead) const;
    virtual std::u16string labelledValueText(double value, bool extensionLead) const;

    // A text as UTF-8, for log rows and the console.
    static std::string utf8(const std::u16string& text);

protected:
    // The UI text of an id in the current language; empty for -1 or a missing text.
    static std::u16string uiText(int id);
    // printf into a narrow text, whole.
    static std::string print(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // prefix, then the narrow text (each byte one unit), cut so that prefix and
    // text hold at most `bound` units, then the unit sign (0 for none); the
    // sign always fits, the whole never passes kMaxUnits.
    static std::u16string compose(const std::u16string& prefix, const std::string& narrow, char16_t unit,
                                  std::size_t bound);

    // Comparisons that treat two values within rounding noise as equal.
    static bool nearlyEqual(double a, double b);
    static bool atMost(double a, double b) { return a <= b || nearlyEqual(a, b); }
    static bool atLeast(double a, double b) { return a >= b || nearlyEqual(a, b); }
    static bool below(double a, double b) { return a < b && !nearlyEqual(a, b); }
    static bool above(double a, double b) { return a > b && !nearlyEqual(a, b); }
    // v × scale, pulled onto the whole number it lies within rounding noise of.
    static double scaled(double v, double scale);
    // 1 when v × 10 is whole, else `more` (2, or 4 for the bond limits).
    static int decimals(double v, int more = 2);
    // A double as an unsigned integer, truncated; negative and NaN give 0,
    // values beyond the type its largest value.
    static unsigned truncatedUnsigned(double v);

    // The leakage and flash-current kinds: value in A, shown and judged in mA.
    static bool milliampsPass(double limitMa, double valueA);
    // "< 0.10 mA" or "%2.2f mA"; with a label id, the label and ": " first.
    static std::u16string milliampsText(double valueA, int labelId);
    static std::u16string milliampsLimitText(double limitMa);

    // The earth-bond and continuity kinds: the value less the lead null of
    // the test lead or the extension lead, read from the settings each time;
    // never below 0.
    static double leadNullCorrected(double value, bool extensionLead);
    // "> upper ", "< 0.01 " or the rounded-up value, then Ω; with a label id,
    // the label and ": " first.
    std::u16string ohmsText(double corrected, double upper, const char* upperText, int labelId) const;
    static std::u16string ohmsLimitText(double limit);

    static constexpr char16_t kAtMost = u'\u2264';
    static constexpr char16_t kAtLeast = u'\u2265';
    static constexpr char16_t kOhm = u'\u03A9';
    static constexpr int kNoText = -1;
};
