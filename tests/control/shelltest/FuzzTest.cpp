// Random byte strings, valid requests and mutated valid requests through the
// server's request code (words, command word, option walk, plan), in this
// process: nothing is read past a request (the sanitizer build checks), and
// a request starts something exactly when an independent reading of the
// vocabulary, written here from its tables, says it is a complete, valid
// test request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "control/shelltest/ShellTestPlan.h"
#include "control/shelltest/ShellTestRequest.h"

namespace {

// ---- the independent reading -----------------------------------------------------------

struct Reading {
    bool runs = false;
    bool endReply = false;  // a request that starts nothing and is not refused
};

// Changes only ASCII a to z, whatever the locale ('a', 97, becomes 65); bytes above 127 pass
// through unchanged.
std::string upperCase(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// A value's position in its list is its code, so the order matters: "-SKT 120" gives 2. Position
// 0, UNKNOWN, is the same as the option not being given, and readRequest() relies on that.
const std::map<std::string, std::vector<std::string>>& codedLists() {
    static const std::map<std::string, std::vector<std::string>> lists = {
        {"-SKT", {"UNKNOWN", "230", "120", "110"}}, {"-CLASS", {"UNKNOWN", "1", "2"}},
        {"-VINS", {"UNKNOWN", "275", "550"}},       {"-CURRENT", {"UNKNOWN", "10", "25", "200"}},
        {"-TEST", {"UNKNOWN", "LN", "LE"}},         {"-FLASH", {"UNKNOWN", "1500", "3000"}},
    };
    return lists;
}

// INS_V must stay first: it is a known name that starts nothing, and validRequest() skips it by
// picking from index 1 up.
const std::vector<std::string>& selects() {
    static const std::vector<std::string> list = {"INS_V",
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
    return list;
}

// UNKNOWN is an accepted value here, unlike in the coded lists. The commas belong to the value,
// since words are separated by NULs only.
const std::vector<std::string>& rcdOptions() {
    static const std::vector<std::string> list = {"CLOSE", "OPEN", "0.5,0", "0.5,180", "1,0",
                                                  "1,180", "5,0",  "5,180", "UNKNOWN"};
    return list;
}

// What "-TIME" makes of its word: blanks, a sign, leading digits.
long long timeValue(const std::string& w) {
    size_t i = 0;
    while (i < w.size() && std::isspace(static_cast<unsigned char>(w[i]))) ++i;
    int sign = 1;
    if (i < w.size() && (w[i] == '-' || w[i] == '+')) sign = w[i++] == '-' ? -1 : 1;
    long long v = 0;
    // The cap keeps a long run of digits from overflowing, and a capped value is still far above
    // the limit of 120. Reading stops at the first non-digit: "12x" gives 12, and a word without
    // leading digits gives 0.
    for (; i < w.size() && std::isdigit(static_cast<unsigned char>(w[i])); ++i)
        v = std::min(v * 10 + (w[i] - '0'), 1000000LL);
    return sign * v;
}

// Works in three steps: split the bytes into words, walk the option and value pairs, then check
// that the selected test has what it needs. Returning early leaves both flags false, which stands
// for a refused request.
Reading readRequest(const std::string& bytes) {
    Reading out;
    if (bytes.size() > 80) return out;
    std::vector<std::string> words;
    std::string current;
    for (char c : bytes) {
        if (c == '\0') {
            words.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // A last word without its NUL still counts. Empty words at the end are then dropped, but one
    // in the middle stays and is read as an option or a value.
    if (!current.empty()) words.push_back(current);
    while (!words.empty() && words.back().empty()) words.pop_back();
    // The command word is compared exactly, so "TEST" is no test request, although options and
    // values are accepted in either case.
    if (words.empty() || words[0] != "test") return out;

    std::map<std::string, int> field;  // -SKT etc.: the code; SELECT: index or -1
    // Without this, the map would supply 0 for a missing selection, which is the index of INS_V.
    field["SELECT"] = -1;
    // The default of 5 means that a request without -TIME passes the duration check below; only an
    // explicit 0 fails it.
    long long seconds = 5;
    bool walkOk = true, aborted = false;
    for (size_t i = 1; i < words.size() && walkOk; i += 2) {
        const std::string option = upperCase(words[i]);
        // Tested before the check for a value because -ABORT takes none and may be the last word.
        // Words after it are not read.
        if (option == "-ABORT") {
            aborted = true;
            walkOk = false;
            break;
        }
        if (i + 1 >= words.size()) {
            walkOk = false;
            break;
        }
        const std::string value = upperCase(words[i + 1]);
        if (option == "-SELECT") {
            auto it = std::find(selects().begin(), selects().end(), value);
            if (it != selects().end()) field["SELECT"] = static_cast<int>(it - selects().begin());
            // Tests the stored selection, not this value: after "-SELECT LEAK", a later "-SELECT
            // FOO" leaves LEAK in place and the walk goes on. As a first selection, FOO ends it.
            walkOk = field["SELECT"] >= 0;
        } else if (codedLists().count(option) != 0) {
            const auto& list = codedLists().at(option);
            auto it = std::find(list.begin(), list.end(), value);
            if (it != list.end()) field[option] = static_cast<int>(it - list.begin());
            // As with -SELECT, an unlisted value after a good one changes nothing: "-SKT 230 -SKT
            // 999" keeps code 1. An explicit UNKNOWN is listed, so it overwrites the code with 0
            // and ends the walk.
            walkOk = field[option] != 0;
        } else if (option == "-TIME") {
            long long t = timeValue(value);
            // Zero passes the walk; whether it is acceptable depends on the selected test and is
            // decided further down.
            walkOk = t >= 0 && t <= 120;
            if (walkOk) seconds = t;
        } else if (option == "-OPT") {
            // The value is checked but not kept, as neither result depends on which one was given.
            walkOk = std::find(rcdOptions().begin(), rcdOptions().end(), value) != rcdOptions().end();
        } else if (option != "-NULLCHECK" && option != "-REVLEAK") {
            walkOk = false;
        }
    }
    const int select = field["SELECT"];
    // With no selection the name is empty, so none of the requirements below applies and the
    // request counts as complete.
    const std::string name = select >= 0 ? selects()[select] : "";
    auto has = [&](const char* option) { return field[option] != 0; };
    auto is = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (name == n) return true;
        return false;
    };
    // Requirements are checked against the fields read up to the point where the walk stopped,
    // also after -ABORT. MAINS_V, MAINS_FREQUENCY, MAINS_POLARITY and RCD appear in none of these
    // lists, so a selection alone is enough for them.
    bool complete = true;
    if (is({"INS_R", "VA", "POLARITY", "LOAD", "TOUCH", "SUBSLEAK", "LEAK", "FLASH"}) && !has("-SKT")) complete = false;
    if (is({"INS_R", "SUBSLEAK", "LEAK"}) && !has("-CLASS")) complete = false;
    if (is({"INS_R"}) && !has("-VINS")) complete = false;
    if (is({"BOND", "EXTBOND"}) && !has("-CURRENT")) complete = false;
    if (is({"FLASH"}) && !has("-FLASH")) complete = false;
    if (is({"LOAD"}) && !has("-TEST")) complete = false;
    if (is({"INS_R", "VA", "BOND", "EXTBOND", "CONTINUITY", "EXTCONTINUITY", "TOUCH", "SUBSLEAK", "LEAK", "FLASH"}) &&
        seconds == 0)
        complete = false;
    out.runs = walkOk && complete && select >= 0 && name != "INS_V";
    // A bare "test" or "test -ABORT" gets the end reply. "-SELECT LEAK -ABORT" does not, because
    // LEAK lacks its socket and class; with both given before -ABORT it does.
    out.endReply = complete && ((aborted) || (walkOk && (select < 0 || name == "INS_V")));
    return out;
}

// ---- the server's reading -----------------------------------------------------------------

struct Served {
    bool runs = false;
    std::string reply;
};

// Takes the request through split, command word, parse and plan in that order. A failed split is
// given the reply "INVALID\n" here, so it compares like a refusal by the plan.
Served serve(const std::string& bytes) {
    // A copy of exactly the request's bytes on the heap: a read past them is
    // caught by the sanitizer build.
    std::unique_ptr<char[]> copy(new char[bytes.size() + 1]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    Served s;
    ShellTestRequest::Words words;
    if (!ShellTestRequest::split(copy.get(), bytes.size(), &words)) {
        s.reply = "INVALID\n";
        return s;
    }
    ShellTestRequest r;
    r.reset();
    if (ShellTestRequest::commandOf(words) != ShellTestRequest::CommandTest) {
        // A marker for expectSameReading(), which then skips the reply comparison but still
        // requires that nothing runs.
        s.reply = "not a test";
        return s;
    }
    r.parse(words);
    ShellTestPlan plan = ShellTestPlan::of(r);
    s.runs = plan.runs();
    s.reply = plan.reply != nullptr ? plan.reply : "";
    return s;
}

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    // The bytes must be unsigned: a negative char would give a negative index into the digits.
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// ---- requests -----------------------------------------------------------------------------

class Generator {
public:
    // A fixed seed repeats the same requests with the same standard library, so a failure can be
    // reproduced.
    explicit Generator(unsigned seed) : random_(seed) {}

    // Returns 0 to n - 1. n must be at least 1, since for 0 the upper bound would wrap round to
    // the largest size_t.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

    std::string randomBytes() {
        // Lengths run from 0 to 120, so both sides of the 80-byte bound are reached.
        std::string s(pick(121), '\0');
        for (char& c : s) c = pick(4) == 0 ? '\0' : static_cast<char>(pick(256));
        // Now and then a real command word in front of the noise.
        if (pick(3) == 0) s = std::string(pick(2) == 0 ? "test" : "TEST") + '\0' + s;
        return s;
    }

    std::string randomCase(std::string w) {
        for (char& c : w)
            if (std::isalpha(static_cast<unsigned char>(c)) && pick(3) == 0)
                c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c));
        return w;
    }

    // A complete test request (it may still be over-long).
    std::vector<std::string> validRequest() {
        // Starting at index 1 leaves out INS_V here and UNKNOWN in the coded lists below, neither
        // of which would give a request that runs.
        const std::string select = selects()[1 + pick(selects().size() - 1)];
        std::vector<std::pair<std::string, std::string>> options{{"-SELECT", select}};
        auto coded = [&](const char* option) {
            const auto& list = codedLists().at(option);
            options.emplace_back(option, list[1 + pick(list.size() - 1)]);
        };
        coded("-SKT");
        // Tests that need a class always get one; the others get it half the time, to show that an
        // unneeded option does no harm.
        if (pick(2) == 0 || select == "INS_R" || select == "SUBSLEAK" || select == "LEAK") coded("-CLASS");
        if (select == "INS_R") coded("-VINS");
        if (select == "BOND" || select == "EXTBOND") coded("-CURRENT");
        if (select == "FLASH") coded("-FLASH");
        if (select == "LOAD") coded("-TEST");
        if (select == "RCD" && pick(2) == 0) options.emplace_back("-OPT", rcdOptions()[pick(rcdOptions().size())]);
        if (pick(3) == 0) options.emplace_back("-TIME", std::to_string(1 + pick(120)));
        if (pick(4) == 0) options.emplace_back("-NULLCHECK", pick(2) == 0 ? "TRUE" : "FALSE");
        // -SELECT stays in front while the rest is shuffled, so required options arrive in varying
        // order.
        std::shuffle(options.begin() + 1, options.end(), random_);
        std::vector<std::string> words{"test"};
        for (auto& [o, v] : options) {
            words.push_back(randomCase(o));
            words.push_back(randomCase(v));
        }
        return words;
    }

    // Each word gets its own NUL, the last one too: "test", "-SKT", "230" pack into 5 + 5 + 4 = 14
    // bytes.
    static std::string pack(const std::vector<std::string>& words) {
        std::string s;
        for (const auto& w : words) {
            s += w;
            s += '\0';
        }
        return s;
    }

    // Applies one random change, which need not make the request invalid, so the outcome is left
    // to readRequest(). The picks rely on a non-empty request, which validRequest() ensures with
    // at least five words.
    std::string mutated(const std::vector<std::string>& valid) {
        std::vector<std::string> w = valid;
        std::string s;
        switch (pick(10)) {
            case 0:  // a byte changed
                s = pack(w);
                s[pick(s.size())] = static_cast<char>(pick(256));
                return s;
            case 1:  // a byte inserted
                s = pack(w);
                s.insert(s.begin() + static_cast<long>(pick(s.size() + 1)), static_cast<char>(pick(256)));
                return s;
            case 2:  // a byte removed
                s = pack(w);
                s.erase(pick(s.size()), 1);
                return s;
            case 3:  // a word removed
                w.erase(w.begin() + static_cast<long>(pick(w.size())));
                return pack(w);
            case 4:  // a word repeated
            {
                size_t i = pick(w.size());
                w.insert(w.begin() + static_cast<long>(i), w[i]);
                return pack(w);
            }
            case 5:  // two words swapped
                // Both picks may hit the same word, which leaves the request as it was.
                std::swap(w[pick(w.size())], w[pick(w.size())]);
                return pack(w);
            case 6:  // cut short
                s = pack(w);
                // Losing only the final NUL leaves the words unchanged; a deeper cut can shorten a
                // value or part an option from it.
                s.resize(pick(s.size() + 1));
                return s;
            case 7:  // a value taken from another option's list
            {
                // Values sit at the even positions. With five words, pick(2) gives 0 or 1, so i is
                // 2 or 4.
                size_t i = 2 + 2 * pick((w.size() - 1) / 2);
                if (i < w.size()) w[i] = pick(2) == 0 ? selects()[pick(selects().size())] : std::to_string(pick(400));
                return pack(w);
            }
            case 8:  // an option added
            {
                static const char* const extra[] = {"-ABORT", "-TIME", "-SKT", "-FOO", "-SELECT", "-OPT", "-REVLEAK"};
                w.push_back(extra[pick(std::size(extra))]);
                if (pick(2) == 0) w.push_back(pick(2) == 0 ? "0" : "UNKNOWN");
                return pack(w);
            }
            default:  // padded with NULs, maybe past the bound
                s = pack(w);
                // Padding is harmless up to the bound: a 60-byte request still runs with 20 more
                // NULs and is refused with 21.
                s.resize(s.size() + pick(40), '\0');
                return s;
        }
    }

private:
    std::mt19937 random_;
};

void expectSameReading(const std::string& bytes, int* started) {
    const Reading expected = readRequest(bytes);
    const Served got = serve(bytes);
    // A failed ASSERT leaves only this helper, so callers must check HasFatalFailure() to stop
    // their loops.
    ASSERT_EQ(got.runs, expected.runs) << "request " << hexOf(bytes) << " reply " << got.reply;
    if (got.runs) {
        ++*started;
        return;
    }
    if (got.reply != "not a test") {
        EXPECT_TRUE(got.reply == "INVALID\n" || got.reply == "END\n") << hexOf(bytes);
        EXPECT_EQ(got.reply == "END\n", expected.endReply) << "request " << hexOf(bytes) << " reply " << got.reply;
    }
}

TEST(ShellTestFuzz, RandomBytesNeverRunAnythingTheVocabularyRefuses) {
    Generator g(20260101);
    int started = 0;
    // About one request in six starts with a lower-case "test" word put there on purpose; few
    // others get past the command word.
    for (int n = 0; n < 4000; ++n) {
        expectSameReading(g.randomBytes(), &started);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(started, 0) << "random bytes are no complete test request";
}

TEST(ShellTestFuzz, ValidRequestsRunAndMutatedOnesOnlyWhenStillValid) {
    Generator g(4711);
    int started = 0, validRuns = 0;
    for (int n = 0; n < 1500; ++n) {
        const std::vector<std::string> valid = g.validRequest();
        const std::string bytes = Generator::pack(valid);
        // Over-long requests are not counted as valid runs, but they are still mutated below,
        // where a cut may bring them within the bound.
        if (bytes.size() <= 80) {
            expectSameReading(bytes, &validRuns);
            if (HasFatalFailure()) return;
        }
        for (int m = 0; m < 3; ++m) {
            expectSameReading(g.mutated(valid), &started);
            if (HasFatalFailure()) return;
        }
    }
    // expectSameReading() accepts two matching refusals, so this count is what shows that valid
    // requests really start tests.
    EXPECT_GT(validRuns, 1000) << "most valid requests fit the bound and run";
    EXPECT_GT(started, 0) << "some mutations leave a valid request";
}

}  // namespace
