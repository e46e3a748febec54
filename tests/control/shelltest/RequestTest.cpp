// The pure part of the remote test server: the request's bound and words,
// the command word, the option walk of a "test" request, the plan decided
// from it (before anything changes) and the reply texts. No target.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "control/shelltest/ShellTestEvents.h"
#include "control/shelltest/ShellTestPlan.h"
#include "control/shelltest/ShellTestReply.h"
#include "control/shelltest/ShellTestRequest.h"
#include "core/ErrorNumbers.h"
#include "core/TestParameters.h"
#include "tests/support/CaseName.h"

namespace {

using R = ShellTestRequest;
using P = ShellTestPlan;

// Builds the bytes of a request by closing every word, the last one too, with a NUL: {"test",
// "-SELECT"} becomes 5 + 8 = 13 bytes. The NULs are inside the string, so the result must be
// passed on with its size() and not read as a C string. An empty word adds a lone NUL, and an
// empty list gives an empty request.
std::string pack(const std::vector<std::string>& words) {
    std::string s;
    for (const auto& w : words) {
        s += w;
        s += '\0';
    }
    return s;
}

// Returns the words as strings of their own. A refused request and one without words both come
// back as an empty vector, so a test that has to tell them apart must pass `ok`, which receives
// the verdict of split().
std::vector<std::string> wordsOf(const std::string& bytes, bool* ok = nullptr) {
    R::Words words;
    bool split = R::split(bytes.data(), bytes.size(), &words);
    if (ok != nullptr) *ok = split;
    return {words.begin(), words.end()};
}

// A request parsed as the server parses it, into a record that starts from `before`.
R parsed(const std::string& bytes, R before = R()) {
    // `before` is a copy, so the caller's record is untouched. reset() has to come before parse(),
    // as it clears what the previous request set; the RCD option survives it, which is why the
    // starting record can affect the result.
    R r = before;
    r.reset();
    R::Words words;
    // EXPECT and not ASSERT, because the fatal assertions of GoogleTest return without a value and
    // so do not compile in a function that returns a record.
    EXPECT_TRUE(R::split(bytes.data(), bytes.size(), &words));
    EXPECT_EQ(R::commandOf(words), R::CommandTest);
    r.parse(words);
    return r;
}

// ---- words ---------------------------------------------------------------------

TEST(ShellTestWords, AreSplitAtEachNulAndPaddingAfterTheLastWordMakesNone) {
    // pack() ends the last word with a NUL as well, and that closing NUL must not produce a
    // fourth, empty word.
    EXPECT_EQ(wordsOf(pack({"test", "-SELECT", "BOND"})), (std::vector<std::string>{"test", "-SELECT", "BOND"}));
    // The last word may end with the request instead of a NUL.
    EXPECT_EQ(wordsOf(std::string("test\0-SELECT\0MAINS_V", 20)),
              (std::vector<std::string>{"test", "-SELECT", "MAINS_V"}));
    // The service shell pads "ResetDatabase" to 80 bytes with NULs.
    std::string padded("ResetDatabase");
    // The 13 letters are filled up with NULs to exactly the longest request allowed, so this also
    // shows that padding up to the bound is accepted.
    padded.resize(R::kMaxRequest, '\0');
    bool ok = false;
    EXPECT_EQ(wordsOf(padded, &ok), (std::vector<std::string>{"ResetDatabase"}));
    EXPECT_TRUE(ok);
    // An empty word inside the request stays a word (it matches nothing).
    EXPECT_EQ(wordsOf(std::string("test\0\0-SELECT\0", 14)), (std::vector<std::string>{"test", "", "-SELECT"}));
    // With no word in front of them, the five NULs of the next check are padding too and do not
    // become five empty words.
    EXPECT_TRUE(wordsOf("").empty());
    EXPECT_TRUE(wordsOf(std::string(5, '\0')).empty());
}

// The bound is inclusive: kMaxRequest bytes without a single NUL are one valid word, while one
// byte more refuses the request and leaves the word list empty.
TEST(ShellTestWords, ARequestOverTheBoundIsRefusedWholeWithoutAWordRead) {
    std::string exact(R::kMaxRequest, 'a');
    bool ok = false;
    EXPECT_EQ(wordsOf(exact, &ok).size(), 1u);
    EXPECT_TRUE(ok);
    // These three words take 21 bytes and would be accepted by themselves. Only NULs are added to
    // pass the bound, so it is the length of the request, not its content, that refuses it.
    std::string over = pack({"test", "-SELECT", "MAINS_V"});
    over.resize(R::kMaxRequest + 1, '\0');
    EXPECT_TRUE(wordsOf(over, &ok).empty());
    EXPECT_FALSE(ok);
    // Nothing past the count is read: the bytes after it are not there at all.
    std::vector<char> heap(R::kMaxRequest, 'x');
    // A std::string keeps a NUL behind its last character, which would hide a read one byte too
    // far. The vector ends right after its last 'x', so split() has to stop by the count alone.
    R::Words words;
    EXPECT_TRUE(R::split(heap.data(), heap.size(), &words));
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].size(), R::kMaxRequest);
}

struct CommandCase {
    const char* name;
    // A std::string and not a C string, since the requests contain NULs, in one row even as the
    // first byte.
    std::string bytes;
    R::Command command;
};

class ShellTestCommandWord : public ::testing::TestWithParam<CommandCase> {};

// The split is asserted first, so that a refused request cannot pass for one without a command.
// The words after the first do not matter here: "test" alone and "test" with options give the same
// command.
TEST_P(ShellTestCommandWord, IsComparedExactly) {
    R::Words words;
    ASSERT_TRUE(R::split(GetParam().bytes.data(), GetParam().bytes.size(), &words));
    EXPECT_EQ(R::commandOf(words), GetParam().command);
}

// Unlike the option words, which match in either case, a command word must match to the letter:
// "TEST" and "test " with a blank are CommandOther. CommandNone is kept for a request whose first
// word is missing or empty, as in the five bytes that start with a NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, ShellTestCommandWord,
    ::testing::Values(CommandCase{"test", pack({"test"}), R::CommandTest},
                      CommandCase{"testWithOptions", pack({"test", "-SELECT", "BOND"}), R::CommandTest},
                      CommandCase{"mancal", pack({"mancal"}), R::CommandManCal},
                      CommandCase{"screendump", pack({"screendump"}), R::CommandScreenDump},
                      CommandCase{"ResetDatabase", pack({"ResetDatabase"}), R::CommandResetDatabase},
                      CommandCase{"TEST", pack({"TEST"}), R::CommandOther},
                      CommandCase{"Mancal", pack({"Mancal"}), R::CommandOther},
                      CommandCase{"resetdatabase", pack({"resetdatabase"}), R::CommandOther},
                      CommandCase{"testWithBlank", pack({"test "}), R::CommandOther},
                      CommandCase{"empty", std::string(), R::CommandNone},
                      CommandCase{"leadingNul", std::string("\0test", 5), R::CommandNone}),
    testsupport::CaseName());

// ---- the option walk ---------------------------------------------------------------

struct OptionCase {
    const char* name;
    std::vector<std::string> options;  // after "test"
    // Tells whether the whole walk succeeds, not whether each word was recognised: "-SKT 230 -SKT
    // 240" is accepted although 240 is not in the list, because the earlier good value stays.
    bool accepted;
    // A pointer to member lets one table check different fields of the record; it can name int
    // fields only. Refused rows leave it null, as their fields are not looked at.
    int R::*field;  // the field the option sets (null: none checked)
    // For a listed option this is a code and not the number in the request: "-SKT 230" gives 1 and
    // "-SKT 110" gives 3, "-CURRENT 200" gives 3. Code 0 means not set. "-TIME" is the exception
    // and stores its number as it is.
    int value;
};

class ShellTestOption : public ::testing::TestWithParam<OptionCase> {};

// An accepted walk leaves both texts null, while a refused one sets both: the reply for the client
// and the line for the console. A row that is refused for a missing value has another console line
// and is therefore tested separately below.
TEST_P(ShellTestOption, IsAcceptedOrRefusedAsItsListSays) {
    const OptionCase& c = GetParam();
    std::vector<std::string> words{"test"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    R r = parsed(pack(words));
    EXPECT_EQ(r.valid, c.accepted);
    if (c.accepted) {
        EXPECT_EQ(r.walkReply, nullptr);
        EXPECT_EQ(r.walkError, nullptr);
        if (c.field != nullptr) {
            // Reads from this record the member that the row points to.
            EXPECT_EQ(r.*c.field, c.value);
        }
    } else {
        EXPECT_STREQ(r.walkReply, "INVALID\n");
        EXPECT_STREQ(r.walkError, "ERROR: parameter not supported");
    }
}

// A value outside its list leaves the field alone, so it is refused only if no good value came
// before it. "-SKT UNKNOWN" is different: it refuses even after a good 230. For "-OPT", UNKNOWN is
// a valid choice of its own. "-TIME" takes the leading number, so "7s" is 7 and "soon" is 0, and
// accepts 0 to 120; a negative number or one too large for an int is refused and does not wrap
// into the range.
INSTANTIATE_TEST_SUITE_P(
    Table, ShellTestOption,
    ::testing::Values(
        OptionCase{"SelectFirst", {"-SELECT", "INS_V"}, true, &R::select, R::InsV},
        OptionCase{"SelectLast", {"-SELECT", "FLASH"}, true, &R::select, R::Flash},
        OptionCase{"SelectLowerCase", {"-select", "mains_v"}, true, &R::select, R::MainsV},
        OptionCase{"SelectUnknown", {"-SELECT", "BONDS"}, false, nullptr, 0},
        OptionCase{"SelectUnknownAfterAGoodOne", {"-SELECT", "BOND", "-SELECT", "NOPE"}, true, &R::select, R::Bond},
        OptionCase{"SelectLaterWins", {"-SELECT", "BOND", "-SELECT", "RCD"}, true, &R::select, R::Rcd},
        OptionCase{"Skt230", {"-SKT", "230"}, true, &R::supplyCode, 1},
        OptionCase{"Skt110", {"-SKT", "110"}, true, &R::supplyCode, 3},
        OptionCase{"SktUnknown", {"-SKT", "UNKNOWN"}, false, nullptr, 0},
        OptionCase{"SktNotInList", {"-SKT", "240"}, false, nullptr, 0},
        OptionCase{"SktNotInListAfterAGoodOne", {"-SKT", "230", "-SKT", "240"}, true, &R::supplyCode, 1},
        OptionCase{"SktUnknownAfterAGoodOne", {"-SKT", "230", "-SKT", "UNKNOWN"}, false, nullptr, 0},
        OptionCase{"Class2", {"-CLASS", "2"}, true, &R::applianceClass, 2},
        OptionCase{"Class3", {"-CLASS", "3"}, false, nullptr, 0},
        OptionCase{"Vins550", {"-VINS", "550"}, true, &R::insulationVoltageCode, 2},
        OptionCase{"Vins500", {"-VINS", "500"}, false, nullptr, 0},
        OptionCase{"Current10", {"-CURRENT", "10"}, true, &R::bondCurrentCode, 1},
        OptionCase{"Current200", {"-CURRENT", "200"}, true, &R::bondCurrentCode, 3},
        OptionCase{"CurrentUnknown", {"-CURRENT", "unknown"}, false, nullptr, 0},
        OptionCase{"Time120", {"-TIME", "120"}, true, &R::duration, 120},
        OptionCase{"Time121", {"-TIME", "121"}, false, nullptr, 0},
        OptionCase{"Time0", {"-TIME", "0"}, true, &R::duration, 0},
        OptionCase{"TimeNegative", {"-TIME", "-5"}, false, nullptr, 0},
        OptionCase{"TimeLeadingDigits", {"-TIME", "7s"}, true, &R::duration, 7},
        OptionCase{"TimeNoDigits", {"-TIME", "soon"}, true, &R::duration, 0},
        OptionCase{"TimeHuge", {"-TIME", "99999999999999999999"}, false, nullptr, 0},
        OptionCase{"TimePlusSign", {"-TIME", "+9"}, true, &R::duration, 9},
        OptionCase{"TestLN", {"-TEST", "ln"}, true, &R::circuitTest, R::CircuitLN},
        OptionCase{"TestLE", {"-TEST", "LE"}, true, &R::circuitTest, R::CircuitLE},
        OptionCase{"TestNE", {"-TEST", "NE"}, false, nullptr, 0},
        OptionCase{"OptClose", {"-OPT", "CLOSE"}, true, &R::rcdOption, R::RcdClose},
        OptionCase{"OptHalfAt180", {"-OPT", "0.5,180"}, true, &R::rcdOption, 3},
        OptionCase{"OptFiveAt180", {"-OPT", "5,180"}, true, &R::rcdOption, 7},
        OptionCase{"OptUnknown", {"-OPT", "UNKNOWN"}, true, &R::rcdOption, R::RcdUnknown},
        OptionCase{"OptNotInList", {"-OPT", "2,0"}, false, nullptr, 0},
        OptionCase{"Flash3000", {"-FLASH", "3000"}, true, &R::flashVoltageCode, 2},
        OptionCase{"FlashUnknown", {"-FLASH", "UNKNOWN"}, false, nullptr, 0},
        OptionCase{"UnknownOption", {"-FOO", "1"}, false, nullptr, 0},
        OptionCase{"OptionWithoutDash", {"SELECT", "BOND"}, false, nullptr, 0},
        OptionCase{"EmptyOptionWord", {"", "BOND"}, false, nullptr, 0}),
    testsupport::CaseName());

// The two flags differ from the listed options in that a word they do not know is no error, even
// when no good value came before it.
TEST(ShellTestOptionWalk, FlagOptionsNeverRefuseAndKeepTheirValueForAnUnknownWord) {
    R r = parsed(pack({"test", "-NULLCHECK", "true", "-REVLEAK", "TRUE"}));
    EXPECT_TRUE(r.valid);
    EXPECT_TRUE(r.nullCheck);
    EXPECT_TRUE(r.reverseLeakage);
    // "maybe" leaves the TRUE set just before it, and "yes" leaves the flag at the false that
    // reset() gave it.
    r = parsed(pack({"test", "-NULLCHECK", "TRUE", "-NULLCHECK", "maybe", "-REVLEAK", "yes"}));
    EXPECT_TRUE(r.valid);
    EXPECT_TRUE(r.nullCheck);
    EXPECT_FALSE(r.reverseLeakage);
    // FALSE is a word the flag knows, so here the later value does replace the earlier one.
    r = parsed(pack({"test", "-NULLCHECK", "TRUE", "-NULLCHECK", "FALSE"}));
    EXPECT_FALSE(r.nullCheck);
}

// An option name as the last word has no value to read. The client gets the same INVALID as for an
// unsupported parameter, and only the console line tells the two apart.
TEST(ShellTestOptionWalk, AnOptionWithoutValueIsRefusedWithItsOwnConsoleLine) {
    R r = parsed(pack({"test", "-SELECT"}));
    EXPECT_FALSE(r.valid);
    EXPECT_STREQ(r.walkReply, "INVALID\n");
    EXPECT_STREQ(r.walkError, "ERROR: option not supplied");
    // The complete "-SELECT BOND" before it does not save the request, in contrast to a bad list
    // value after a good one.
    r = parsed(pack({"test", "-SELECT", "BOND", "-CURRENT"}));
    EXPECT_FALSE(r.valid);
    EXPECT_STREQ(r.walkError, "ERROR: option not supplied");
}

TEST(ShellTestOptionWalk, AbortEndsTheWalkAndNothingAfterItIsRead) {
    // An abort also leaves `valid` false, but it is no error: the reply is END and there is no
    // console line. Code that looks at `valid` alone cannot tell an abort from a refusal.
    R r = parsed(pack({"test", "-ABORT", "-SELECT", "MAINS_V"}));
    EXPECT_FALSE(r.valid);
    EXPECT_STREQ(r.walkReply, "END\n");
    EXPECT_EQ(r.walkError, nullptr);
    EXPECT_EQ(r.select, R::NoSelect);
    // "-FOO" is unknown and has no value either, so the walk would end in INVALID if it were read.
    // The END reply shows that the walk stopped before it.
    r = parsed(pack({"test", "-SELECT", "MAINS_V", "-abort", "-FOO"}));
    EXPECT_STREQ(r.walkReply, "END\n");
    // What was read before the abort stays in the record. The plan relies on this: an abort after
    // an incomplete selection such as BOND without a current is answered INVALID and not END.
    EXPECT_EQ(r.select, R::MainsV);
}

TEST(ShellTestOptionWalk, TheRecordStartsAfreshEachRequestButTheRcdOptionStays) {
    // Sets every field checked below to something other than its starting value, so that a field
    // which reset() missed would show up after the second request.
    R r = parsed(
        pack({"test", "-SELECT", "INS_R", "-SKT", "230", "-CLASS", "1", "-VINS", "550", "-TIME", "9", "-OPT", "5,0"}));
    ASSERT_TRUE(r.valid);
    // The first record is handed in as the starting point, the way one record serves successive
    // requests.
    r = parsed(pack({"test", "-SELECT", "RCD"}), r);
    EXPECT_EQ(r.select, R::Rcd);
    EXPECT_EQ(r.supplyCode, 0);
    EXPECT_EQ(r.applianceClass, 0);
    EXPECT_EQ(r.insulationVoltageCode, 0);
    EXPECT_EQ(r.duration, R::kDefaultDuration);
    // 6 is the code of the "5,0" in the first request; the second one has no "-OPT". A later
    // "-SELECT RCD" without an option therefore works with the last option given.
    EXPECT_EQ(r.rcdOption, 6);
    EXPECT_TRUE(r.valid);
}

// ---- plans -----------------------------------------------------------------------------

struct PlanCase {
    const char* name;
    std::vector<std::string> options;  // after "test"
    P::Action action;
    // Null in the rows that run something, as their plan's reply is not compared.
    const char* reply;  // Answer plans
    // Names a test object for the StartTest rows. The other running actions (Measure, RcdStep,
    // FlashRun) expect NoTest, and this is checked for them too.
    P::TestObject test;
};

class ShellTestPlanOf : public ::testing::TestWithParam<PlanCase> {};

// The plan is made from the parsed record alone, so an incomplete request can be answered without
// touching the instrument. runs() must be false for an Answer plan and true for the other actions
// in the table.
TEST_P(ShellTestPlanOf, IsDecidedBeforeAnythingChanges) {
    const PlanCase& c = GetParam();
    std::vector<std::string> words{"test"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    P plan = P::of(parsed(pack(words)));
    EXPECT_EQ(plan.action, c.action);
    if (c.action == P::Answer) {
        EXPECT_STREQ(plan.reply, c.reply);
        EXPECT_FALSE(plan.runs());
    } else {
        EXPECT_TRUE(plan.runs());
        EXPECT_EQ(plan.test, c.test);
    }
}

// The walk checks single values and the plan checks that the selection has all it needs. LEAK and
// SUBSLEAK need a class, while VA and TOUCH do without one; INS_R needs supply, class and voltage.
// The walk accepts "-TIME 0", but the plan answers INVALID to it for BOND and FLASH, though not
// for POLARITY. RCD runs even without "-OPT". Completeness comes before the abort: "-SELECT BOND
// -ABORT" is INVALID, "-SELECT MAINS_V -ABORT" is END.
INSTANTIATE_TEST_SUITE_P(
    Table, ShellTestPlanOf,
    ::testing::Values(
        PlanCase{"NoOptions", {}, P::Answer, "END\n", P::NoTest},
        PlanCase{"InsV", {"-SELECT", "INS_V"}, P::Answer, "END\n", P::NoTest},
        PlanCase{"AbortFirst", {"-ABORT", "-SELECT", "MAINS_V"}, P::Answer, "END\n", P::NoTest},
        PlanCase{"AbortAfterACompleteTest", {"-SELECT", "MAINS_V", "-ABORT"}, P::Answer, "END\n", P::NoTest},
        PlanCase{"AbortAfterAnIncompleteTest", {"-SELECT", "BOND", "-ABORT"}, P::Answer, "INVALID\n", P::NoTest},
        PlanCase{"RefusedWalk", {"-SELECT", "MAINS_V", "-FOO", "1"}, P::Answer, "INVALID\n", P::NoTest},
        PlanCase{"MainsV", {"-SELECT", "MAINS_V"}, P::Measure, nullptr, P::NoTest},
        PlanCase{"MainsFrequency", {"-SELECT", "MAINS_FREQUENCY"}, P::Measure, nullptr, P::NoTest},
        PlanCase{"MainsPolarity", {"-SELECT", "MAINS_POLARITY"}, P::Measure, nullptr, P::NoTest},
        PlanCase{"LoadWithoutTest", {"-SELECT", "LOAD", "-SKT", "230"}, P::Answer, "INVALID\n", P::NoTest},
        PlanCase{"LoadLN", {"-SELECT", "LOAD", "-SKT", "230", "-TEST", "LN"}, P::Measure, nullptr, P::NoTest},
        PlanCase{"LoadWithoutSupply", {"-SELECT", "LOAD", "-TEST", "LE"}, P::Answer, "INVALID\n", P::NoTest},
        PlanCase{"Bond", {"-SELECT", "BOND", "-CURRENT", "25"}, P::StartTest, nullptr, P::Bond},
        PlanCase{"BondWithoutCurrent", {"-SELECT", "BOND"}, P::Answer, "INVALID\n", P::NoTest},
        PlanCase{"BondTime0", {"-SELECT", "BOND", "-CURRENT", "10", "-TIME", "0"}, P::Answer, "INVALID\n", P::NoTest},
        PlanCase{"ExtBond", {"-SELECT", "EXTBOND", "-CURRENT", "10"}, P::StartTest, nullptr, P::Bond},
        PlanCase{"Continuity", {"-SELECT", "CONTINUITY"}, P::StartTest, nullptr, P::Continuity},
        PlanCase{"ExtContinuity", {"-SELECT", "EXTCONTINUITY"}, P::StartTest, nullptr, P::Continuity},
        PlanCase{"InsR",
                 {"-SELECT", "INS_R", "-SKT", "230", "-CLASS", "1", "-VINS", "550"},
                 P::StartTest,
                 nullptr,
                 P::Insulation},
        PlanCase{
            "InsRWithoutVins", {"-SELECT", "INS_R", "-SKT", "230", "-CLASS", "1"}, P::Answer, "INVALID\n", P::NoTest},
        PlanCase{
            "InsRWithoutClass", {"-SELECT", "INS_R", "-SKT", "230", "-VINS", "275"}, P::Answer, "INVALID\n", P::NoTest},
        PlanCase{"VA", {"-SELECT", "VA", "-SKT", "230"}, P::StartTest, nullptr, P::Operation},
        PlanCase{"VAWithoutSupply", {"-SELECT", "VA"}, P::Answer, "INVALID\n", P::NoTest},
        PlanCase{"Touch", {"-SELECT", "TOUCH", "-SKT", "120"}, P::StartTest, nullptr, P::Operation},
        PlanCase{"Leak", {"-SELECT", "LEAK", "-SKT", "230", "-CLASS", "2"}, P::StartTest, nullptr, P::Operation},
        PlanCase{"LeakWithoutClass", {"-SELECT", "LEAK", "-SKT", "230"}, P::Answer, "INVALID\n", P::NoTest},
        PlanCase{
            "SubsLeak", {"-SELECT", "SUBSLEAK", "-SKT", "230", "-CLASS", "1"}, P::StartTest, nullptr, P::Substitute},
        PlanCase{"SubsLeakWithoutClass", {"-SELECT", "SUBSLEAK", "-SKT", "230"}, P::Answer, "INVALID\n", P::NoTest},
        PlanCase{"Polarity", {"-SELECT", "POLARITY", "-SKT", "110"}, P::StartTest, nullptr, P::Polarity},
        PlanCase{
            "PolarityTime0", {"-SELECT", "POLARITY", "-SKT", "230", "-TIME", "0"}, P::StartTest, nullptr, P::Polarity},
        PlanCase{"Rcd", {"-SELECT", "RCD", "-OPT", "UNKNOWN"}, P::RcdStep, nullptr, P::NoTest},
        PlanCase{"RcdWithoutOpt", {"-SELECT", "RCD"}, P::RcdStep, nullptr, P::NoTest},
        PlanCase{"FlashWithoutVoltage", {"-SELECT", "FLASH", "-SKT", "230"}, P::Answer, "INVALID\n", P::NoTest},
        PlanCase{"Flash", {"-SELECT", "FLASH", "-SKT", "230", "-FLASH", "1500"}, P::FlashRun, nullptr, P::NoTest},
        PlanCase{"FlashTime0",
                 {"-SELECT", "FLASH", "-SKT", "230", "-FLASH", "1500", "-TIME", "0"},
                 P::Answer,
                 "INVALID\n",
                 P::NoTest},
        PlanCase{"FlashWithoutSupply", {"-SELECT", "FLASH", "-FLASH", "3000"}, P::Answer, "INVALID\n", P::NoTest}),
    testsupport::CaseName());

TEST(ShellTestPlanParameters, EachKindIsFilledAfreshFromTheRequest) {
    BondTestParameters bond;
    // The parameters take over the codes of the record: "25" is the second current and "120" the
    // second supply, so both arrive as 2, whereas the time arrives as the plain 17. EXTBOND starts
    // the same test object as BOND and differs by the extension lead flag.
    R r = parsed(pack({"test", "-SELECT", "EXTBOND", "-CURRENT", "25", "-CLASS", "2", "-SKT", "120", "-TIME", "17"}));
    P plan = P::of(r);
    P::fillBond(r, plan, &bond);
    EXPECT_EQ(bond.getTestCurrent(), 2);
    EXPECT_EQ(bond.getApplianceClass(), 2);
    EXPECT_EQ(bond.getSupplyVoltage(), 2);
    EXPECT_TRUE(bond.getExtensionLead());
    EXPECT_EQ(bond.getDuration(), 17);
    EXPECT_EQ(bond.getKind(), TestParameters::Bond);
    // The null check is skipped unless the request asks for it; this one has no "-NULLCHECK", and
    // the next one turns it on with TRUE.
    EXPECT_TRUE(plan.skipNullCheck);
    // The same `bond` object is filled again on purpose: the lead flag and the 17 of the first
    // request must give way to false and the default duration, although this request mentions
    // neither.
    r = parsed(pack({"test", "-SELECT", "BOND", "-CURRENT", "10", "-NULLCHECK", "TRUE"}));
    plan = P::of(r);
    P::fillBond(r, plan, &bond);
    EXPECT_FALSE(bond.getExtensionLead());
    EXPECT_EQ(bond.getDuration(), R::kDefaultDuration);
    EXPECT_FALSE(plan.skipNullCheck);

    r = parsed(pack({"test", "-SELECT", "CONTINUITY"}));
    plan = P::of(r);
    EXPECT_TRUE(plan.continuityRelayCheckOff);
    EXPECT_TRUE(plan.continuityNoReversal);
    // For continuity the null check option acts on the reversal: asking for the check clears
    // continuityNoReversal, which is set without it.
    r = parsed(pack({"test", "-SELECT", "CONTINUITY", "-NULLCHECK", "TRUE"}));
    EXPECT_FALSE(P::of(r).continuityNoReversal);

    InsulationTestParameters ins;
    r = parsed(pack({"test", "-SELECT", "INS_R", "-SKT", "230", "-CLASS", "1", "-VINS", "275", "-TIME", "3"}));
    P::fillInsulation(r, P::of(r), &ins);
    // 275 is the first voltage in its list and 550 the second, hence 1 here.
    EXPECT_EQ(ins.getTestVoltage(), 1);
    EXPECT_EQ(ins.getApplianceClass(), 1);
    EXPECT_EQ(ins.getSupplyVoltage(), 1);
    EXPECT_EQ(ins.getDuration(), 3);

    PolarityTestParameters pol;
    r = parsed(pack({"test", "-SELECT", "POLARITY", "-SKT", "110"}));
    P::fillPolarity(r, &pol);
    // The polarity mode is not the supply code: 110 has supply code 3 but mode 2. For 230 both
    // happen to be 1.
    EXPECT_EQ(pol.getPolarityMode(), 2);
    // The request says nothing of a lead; choosing the polarity test sets the flag by itself.
    EXPECT_TRUE(pol.getExtensionLead());
    r = parsed(pack({"test", "-SELECT", "POLARITY", "-SKT", "230"}));
    P::fillPolarity(r, &pol);
    EXPECT_EQ(pol.getPolarityMode(), 1);
}

TEST(ShellTestPlanParameters, SubstituteLeakageTakesNothingOfAnEarlierOperationRequest) {
    OperationTestParameters op;
    // Leaves `op` with an operation type and reverse leakage set, so that anything
    // fillSubstitute() fails to clear is visible in the checks that follow.
    R r = parsed(pack({"test", "-SELECT", "LEAK", "-SKT", "120", "-CLASS", "1", "-REVLEAK", "TRUE"}));
    P plan = P::of(r);
    P::fillOperation(r, plan, &op);
    EXPECT_EQ(op.getOperationType(), P::OperationLeakage);
    EXPECT_TRUE(op.getReverseLeakage());
    r = parsed(pack({"test", "-SELECT", "SUBSLEAK", "-SKT", "230", "-CLASS", "2", "-TIME", "8"}));
    P::fillSubstitute(r, &op);
    // Compared with a newly made object and not with a number, because a substitute request has to
    // bring the type back to its default whatever that value is.
    EXPECT_EQ(op.getOperationType(), OperationTestParameters().getOperationType());
    EXPECT_FALSE(op.getReverseLeakage());
    EXPECT_FALSE(op.getExtensionLead());
    EXPECT_EQ(op.getApplianceClass(), 2);
    EXPECT_EQ(op.getSupplyVoltage(), 1);
    EXPECT_EQ(op.getDuration(), 8);
    // `op` goes through the three operation selections in turn. The class is given for all of them
    // because LEAK has no running plan without it.
    for (const char* select : {"VA", "TOUCH", "LEAK"}) {
        r = parsed(pack({"test", "-SELECT", select, "-SKT", "230", "-CLASS", "1"}));
        plan = P::of(r);
        P::fillOperation(r, plan, &op);
        // VA, LEAK and TOUCH map to 1, 2 and 3, which is not the order of the loop, so a type left
        // over from the previous round would not pass.
        EXPECT_EQ(op.getOperationType(), std::string(select) == "VA"     ? 1
                                         : std::string(select) == "LEAK" ? 2
                                                                         : 3)
            << select;
        EXPECT_FALSE(op.getReverseLeakage()) << select;
    }
}

// ---- replies -------------------------------------------------------------------------------

TEST(ShellTestReplyText, ValuesAndFailuresAreFormattedWithinTheBuffer) {
    ShellTestReply reply;
    // A reply that nobody has filled in already holds a valid text, END.
    EXPECT_STREQ(reply.text(), "END\n");
    reply.setValue(0.1234567);
    // Values are written with six decimals and rounded, not cut: 0.1234567 ends in 57 instead of
    // 56.
    EXPECT_STREQ(reply.text(), "0.123457\n");
    reply.setValue(229.5);
    EXPECT_STREQ(reply.text(), "229.500000\n");
    reply.setFail(36);
    EXPECT_EQ(std::string(reply.text()), std::string("FAIL - 36 - ") + getErrorText(36) + "\n");
    reply.setRemoteFail(43);
    // The remote form has its line break right after FAIL and none at the end, unlike setFail(). A
    // client that reads up to the first line break sees the number with setFail() but not with
    // this one.
    EXPECT_EQ(std::string(reply.text()), std::string("FAIL\n - 43 - ") + getErrorText(43));
    reply.setFail(-7);
    // A number without a text of its own still gives a complete reply, and the minus sign is kept
    // next to the separator.
    EXPECT_EQ(std::string(reply.text()), "FAIL - -7 - Unknown error number\n");
    // The largest double stays within the buffer.
    reply.setValue(1e308);
    // Written out, 1e308 has 309 digits before the point and 317 characters with the decimals and
    // the line break. The length reported is that of the text kept, not of the text wanted.
    EXPECT_EQ(reply.length(), ShellTestReply::kBufferSize - 1) << "cut at the buffer's end, NUL-terminated";
    reply.set(ShellTestReply::kOk);
    EXPECT_TRUE(reply.is("OK\n"));
    // length() leaves out the closing NUL, so whoever sends the reply has to add one to send the
    // NUL along.
    EXPECT_EQ(reply.length() + 1, 4u) << "OK\\n travels as 4 bytes with its NUL";
    // A null text falls back to END, so the reply still has something to send.
    reply.set(nullptr);
    EXPECT_STREQ(reply.text(), "END\n");
}

TEST(ShellTestReplyText, ResultsMapToTheirWords) {
    EXPECT_STREQ(ShellTestReply::polarityText(1), "Short Circuit\n");
    EXPECT_STREQ(ShellTestReply::polarityText(2), "Open Circuit\n");
    EXPECT_STREQ(ShellTestReply::polarityText(3), "Normal\n");
    EXPECT_STREQ(ShellTestReply::polarityText(4), "Reversed\n");
    // Numbers outside 1 to 4, tried on both sides with 0 and 9, get a word as well and not null.
    EXPECT_STREQ(ShellTestReply::polarityText(0), "Unknown\n");
    EXPECT_STREQ(ShellTestReply::polarityText(9), "Unknown\n");
    EXPECT_STREQ(ShellTestReply::lnText(0), "Normal\n");
    EXPECT_STREQ(ShellTestReply::lnText(65), "Short Circuit\n");
    EXPECT_STREQ(ShellTestReply::lnText(66), "Open Circuit\n");
    // 81 is the short circuit of the live-earth test and means nothing to the live-neutral one.
    // Null says that the number has no word here, so a caller must check for it before using the
    // text; leText() does the same with 65.
    EXPECT_EQ(ShellTestReply::lnText(81), nullptr);
    EXPECT_STREQ(ShellTestReply::leText(0), "Normal\n");
    EXPECT_STREQ(ShellTestReply::leText(81), "Short Circuit\n");
    EXPECT_EQ(ShellTestReply::leText(65), nullptr);
    EXPECT_STREQ(ShellTestReply::mainsPolarityText(1), "Normal\n");
    EXPECT_STREQ(ShellTestReply::mainsPolarityText(2), "Reversed\n");
    // This FAIL stands alone, without the number and text that setFail() adds.
    EXPECT_STREQ(ShellTestReply::mainsPolarityText(0), "FAIL\n");
    EXPECT_STREQ(ShellTestReply::rcdStateText(2), "OPEN\n");
    EXPECT_STREQ(ShellTestReply::rcdStateText(1), "CLOSED\n");
    // State 0 shares its word with state 1, so the client cannot tell the two apart from the
    // reply.
    EXPECT_STREQ(ShellTestReply::rcdStateText(0), "CLOSED\n");
}

TEST(ShellTestEventKinds, EachOfTheThirteenHasItsOwnIdAndIsRecognisedByItAlone) {
    // Fatal, because the loop below indexes the table up to this count.
    ASSERT_EQ(ShellTestEvents::kindCount, 13);
    // The ids run without a gap from 22801 to 22813 in table order, so a kind inserted in the
    // middle would shift the ids after it and fail here.
    for (int i = 0; i < ShellTestEvents::kindCount; ++i) EXPECT_EQ(ShellTestEvents::kinds[i].id, 22801 + i);
    ShellTestEvents::EvSetupTest setup;
    EXPECT_EQ(setup.getId(), 22812);
    EXPECT_TRUE(setup.isTypeOf(22812));
    // The id next to its own must not match, which shows that the comparison is for equality and
    // not for a range.
    EXPECT_FALSE(setup.isTypeOf(22811));
    ShellTestEvents::EvStartShellController startEvent;
    EXPECT_TRUE(startEvent.isTypeOf(22805));
    EXPECT_FALSE(startEvent.isTypeOf(22804));
}

}  // namespace
