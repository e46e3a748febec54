/*
 * Takes one remote test request apart and keeps its options as numbers. split cuts the bytes into
 * words at the NULs, commandOf names the first word, and parse walks the rest in pairs through
 * checkOption, which turns a value into its place in one of the lists below. The words are views
 * into the caller's bytes, so those must stay in place until parse has returned. reset belongs
 * before each parse: the walk does not start while valid is false, and a code left from an earlier
 * request would let an unlisted value pass.
 */
#include "control/shelltest/ShellTestRequest.h"

#include <cstdint>
#include <iterator>

#include "control/shelltest/ShellTestReply.h"

namespace {

// A value's place here is its Select code, so "BOND" at place 3 must stay equal to Bond. The
// assertion below checks only the number of entries, not their order.
const char* const kSelectValues[] = {"INS_V",
                                     "INS_R",
                                     "VA",
                                     "BOND",
                                     "EXTBOND",
                                     "CONTINUITY",
                                     "EXTCONTINUITY",
                                     "POLARITY",
                                     "LOAD",
                                     "MAINS_V",
                                     "MAINS_FREQUENCY",
                                     "MAINS_POLARITY",
                                     "TOUCH",
                                     "SUBSLEAK",
                                     "LEAK",
                                     "RCD",
                                     "FLASH"};
static_assert(std::size(kSelectValues) == ShellTestRequest::SelectCount);

// Lists whose first entry is "UNKNOWN": that entry gives code 0, which is refused.
const char* const kSupplyValues[] = {"UNKNOWN", "230", "120", "110"};
const char* const kClassValues[] = {"UNKNOWN", "1", "2"};
const char* const kInsulationValues[] = {"UNKNOWN", "275", "550"};
const char* const kCurrentValues[] = {"UNKNOWN", "10", "25", "200"};
const char* const kCircuitValues[] = {"UNKNOWN", "LN", "LE"};
const char* const kFlashValues[] = {"UNKNOWN", "1500", "3000"};
// Code 0 is a real value here and "UNKNOWN" stands last as code 8, so this list cannot go through
// setCoded. The comma belongs to the word: "0.5,180" is one value, code 3.
const char* const kRcdValues[] = {"CLOSE", "OPEN", "0.5,0", "0.5,180", "1,0", "1,180", "5,0", "5,180", "UNKNOWN"};
static_assert(std::size(kRcdValues) == ShellTestRequest::RcdOptionCount);
const char* const kFlagValues[] = {"FALSE", "TRUE"};

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// `word` equals `name` (upper case) when its letters a..z are taken as capitals.
bool sameWord(std::string_view word, std::string_view name) {
    // Only `word` is folded to capitals, so a lower-case letter in a list entry would never match.
    if (word.size() != name.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (upper(word[i]) != name[i]) return false;
    return true;
}

// The value's place in the list, or -1.
template <size_t N>
int indexIn(const char* const (&list)[N], std::string_view value) {
    for (size_t i = 0; i < N; ++i)
        if (sameWord(value, list[i])) return static_cast<int>(i);
    return -1;
}

// A list whose first entry "UNKNOWN" is code 0: a value in the list sets the
// field; a value outside it leaves the field; the option is refused when the
// field is 0 afterwards.
template <size_t N>
bool setCoded(int& field, const char* const (&list)[N], std::string_view value) {
    // After "-CLASS 2" a second "-CLASS 7" is accepted and leaves 2; without the first, the field
    // is still 0 and the option is refused. "UNKNOWN" is in the list, so it overwrites the field
    // with 0 and is refused.
    int code = indexIn(list, value);
    if (code >= 0) field = code;
    return field != 0;
}

// A decimal number as its leading digits read it: blanks, a sign, digits; a
// word without digits reads as 0. Saturates far above any limit instead of
// overflowing.
int64_t leadingNumber(std::string_view word) {
    size_t i = 0;
    while (i < word.size() && (word[i] == ' ' || (word[i] >= '\t' && word[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
    int64_t n = 0;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
        // n stops growing once it has ten digits, at most 9999999999, which an int64_t holds;
        // further digits are read but not added.
        if (n < 1000000000) n = n * 10 + (word[i] - '0');
    }
    return negative ? -n : n;
}

}  // namespace

bool ShellTestRequest::split(const char* bytes, size_t count, Words* words) {
    // Cleared before the length check, so a refused request leaves no words of the previous one.
    words->clear();
    if (count > kMaxRequest) return false;
    if (bytes == nullptr) return true;
    size_t start = 0;
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != '\0') continue;
        // Two NULs in a row inside the request give an empty word. It is kept, since dropping it
        // would shift the pairing of options and values.
        words->emplace_back(bytes + start, i - start);
        start = i + 1;
    }
    if (start < count) words->emplace_back(bytes + start, count - start);
    // Padding after the last word is no word.
    while (!words->empty() && words->back().empty()) words->pop_back();
    return true;
}

ShellTestRequest::Command ShellTestRequest::commandOf(const Words& words) {
    if (words.empty() || words[0].empty()) return CommandNone;
    const std::string_view w = words[0];
    if (w == "test") return CommandTest;
    if (w == "mancal") return CommandManCal;
    if (w == "screendump") return CommandScreenDump;
    if (w == "ResetDatabase") return CommandResetDatabase;
    return CommandOther;
}

const char* ShellTestRequest::selectName(int select) {
    return select >= 0 && select < SelectCount ? kSelectValues[select] : "";
}

void ShellTestRequest::reset() {
    select = NoSelect;
    supplyCode = 0;
    applianceClass = 0;
    insulationVoltageCode = 0;
    bondCurrentCode = 0;
    duration = kDefaultDuration;
    extensionLead = false;
    circuitTest = CircuitNone;
    flashVoltageCode = 0;
    nullCheck = false;
    reverseLeakage = false;
    valid = true;
    walkReply = nullptr;
    walkError = nullptr;
}

// Keeps the pointer, not a copy: the console line must outlive the record, as the literals given
// by parse do.
void ShellTestRequest::refuse(const char* consoleLine) {
    walkError = consoleLine;
    walkReply = ShellTestReply::kInvalid;
    valid = false;
}

void ShellTestRequest::parse(const Words& words) {
    // words[0] is the command word; options start after it.
    for (size_t at = 1; valid && at < words.size(); at += 2) {
        const std::string_view option = words[at];
        // Tested before the check for a value, because -ABORT takes none and may be the last word.
        if (sameWord(option, "-ABORT")) {
            // Nothing after it is read.
            walkReply = ShellTestReply::kEnd;
            // walkError stays null here, which tells an abort from a refusal.
            valid = false;
            return;
        }
        if (at + 1 >= words.size()) {
            refuse("ERROR: option not supplied");
            return;
        }
        if (!checkOption(option, words[at + 1])) {
            refuse("ERROR: parameter not supported");
            return;
        }
    }
}

// Options decoded before a refused one stay in the record; `valid` is cleared by parse through
// refuse, not here.
bool ShellTestRequest::checkOption(std::string_view option, std::string_view value) {
    bool ok = false;
    if (sameWord(option, "-SELECT")) {
        int code = indexIn(kSelectValues, value);
        if (code >= 0) select = code;
        // "Not given" is NoSelect instead of 0, because code 0 is INS_V.
        ok = select != NoSelect;
    } else if (sameWord(option, "-SKT")) {
        ok = setCoded(supplyCode, kSupplyValues, value);
    } else if (sameWord(option, "-CLASS")) {
        ok = setCoded(applianceClass, kClassValues, value);
    } else if (sameWord(option, "-VINS")) {
        ok = setCoded(insulationVoltageCode, kInsulationValues, value);
    } else if (sameWord(option, "-CURRENT")) {
        ok = setCoded(bondCurrentCode, kCurrentValues, value);
    } else if (sameWord(option, "-TIME")) {
        const int64_t seconds = leadingNumber(value);
        // Negative numbers are refused as the huge unsigned numbers they are.
        ok = seconds >= 0 && seconds <= kMaxDuration;
        if (ok) duration = static_cast<int>(seconds);
    } else if (sameWord(option, "-TEST")) {
        ok = setCoded(circuitTest, kCircuitValues, value);
    } else if (sameWord(option, "-OPT")) {
        int code = indexIn(kRcdValues, value);
        ok = code >= 0;
        if (ok) rcdOption = code;
    } else if (sameWord(option, "-FLASH")) {
        ok = setCoded(flashVoltageCode, kFlashValues, value);
    } else if (sameWord(option, "-NULLCHECK")) {
        int code = indexIn(kFlagValues, value);
        if (code >= 0) nullCheck = code == 1;
        // A value other than FALSE or TRUE leaves the flag as it was and does not refuse the
        // request.
        ok = true;
    } else if (sameWord(option, "-REVLEAK")) {
        int code = indexIn(kFlagValues, value);
        if (code >= 0) reverseLeakage = code == 1;
        ok = true;
    }
    // An option word that matched no branch arrives here with ok still false.
    if (!ok) walkReply = ShellTestReply::kInvalid;
    return ok;
}
