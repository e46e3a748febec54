// The result formatters: each kind's verdict and texts at, just below and just
// above its limit, the out-of-range and open/short forms, the lead nulls, the
// rounding of values that binary doubles hold slightly off their decimal, and
// the bound no text passes. The English texts are installed; the settings and
// the identity are the in-memory objects, set per case.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>

#include "control/results/MoxContyResultUtil.h"
#include "control/results/MoxFlashResultUtil.h"
#include "control/results/MoxIECResultUtil.h"
#include "control/results/MoxIpeResultUtil.h"
#include "control/results/MoxRCDResultUtil.h"
#include "control/results/MoxResultUtil.h"
#include "control/results/MoxRisoResultUtil.h"
#include "control/results/MoxRpeResultUtil.h"
#include "control/results/MoxSubsResultUtil.h"
#include "control/results/MoxTimeResultUtil.h"
#include "control/results/MoxVAResultUtil.h"
#include "control/results/MoxVisualResultUtil.h"
#include "core/MoxConfiguration.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegTextTable.h"
#include "tests/support/CaseName.h"
#include "ui/texts/MoxUiTexts.h"

namespace {

using Make = std::unique_ptr<MoxResultUtil> (*)();

// Gives each kind a plain function of the same signature, so make<Kind> fits a Make pointer and
// can sit in a constant table. Each call builds a new formatter, so no case sees one that another
// case has used.
template <typename Kind>
std::unique_ptr<MoxResultUtil> make() {
    return std::make_unique<Kind>();
}

// Narrows a text so the tables can hold plain char literals and a failed comparison prints
// readable text. Cases that check UTF-16 units compare the wide string directly.
std::string utf8(const std::u16string& text) {
    return MoxResultUtil::utf8(text);
}

// English texts, default settings and identity: keypad type 1 (UK), no
// Schuko sockets, both lead nulls 0.
class FormatterTest : public ::testing::Test {
protected:
    // The keypad type is set after the reset because it belongs to the identity that the case will
    // use. Set earlier, it would be lost with the old instance.
    void SetUp() override {
        MoxUiTexts::install(MoxUiTexts::English);
        MoxConfiguration::resetInstance();
        MoxIdentification::resetInstance();
        MoxIdentification::getInstance().setKeypadType("UK");
    }
    // Lead nulls, keypad type and socket setting live in singletons, so without this a value set
    // by one case would reach the next. The text table is not restored here: the next SetUp
    // installs the English texts again.
    void TearDown() override {
        MoxConfiguration::resetInstance();
        MoxIdentification::resetInstance();
    }

    // Both nulls are in ohms, like the readings they are taken from. They are set as a pair, so a
    // case states the one that should have no effect as well as the one that should.
    static void leadNulls(double lead, double extension) {
        MoxConfiguration::getInstance().setLeadNull(lead);
        MoxConfiguration::getInstance().setExtLeadNull(extension);
    }
};

// ---------------------------------------------------------------------------
// Verdict, value text and labelled text of one value against one limit.

struct JudgeCase {
    const char* name;
    // Held as a function, not as a built object: the tables are initialised before any SetUp has
    // run, and the formatter should first exist inside the test body.
    Make make;
    // In the unit the formatter takes, which need not be that of the value. Leakage rows give the
    // limit in milliamps and the value in amps (0.25 against 0.00025); trip times are seconds on
    // both sides, insulation is ohms on both.
    double limit;
    double value;
    // Stated separately from the texts because the two can seem to disagree: a load of 3000.001 VA
    // fails a limit of 3000 while its text reads 3000VA.
    bool pass;
    const char* valueText;     // UTF-8
    // An empty string is a real expectation: the trip time, visual, RCD and IEC kinds return no
    // labelled text.
    const char* labelledText;  // UTF-8
    // The fields from here on have defaults, so a row names them only when it needs them. They are
    // positional: a row that changes the keypad type must also spell out both nulls and the flag.
    double leadNull = 0;
    double extLeadNull = 0;
    bool extensionLead = false;
    // 0 selects the INT keypad and every other value the UK one. In the tables this changes only
    // the label, "Rpe" in place of "Bond" or "Continuity".
    int keypadType = 1;
};

// A failing case prints its name, not its bytes.
void PrintTo(const JudgeCase& c, std::ostream* os) {
    *os << c.name;
}

class JudgeTest : public FormatterTest, public ::testing::WithParamInterface<JudgeCase> {};

// One body serves all kinds through the base class, so a new kind needs only a table and an
// instantiation. The settings are written first, then the verdict and both texts are taken from
// the same formatter with the same flag.
TEST_P(JudgeTest, VerdictAndTexts) {
    const JudgeCase& c = GetParam();
    leadNulls(c.leadNull, c.extLeadNull);
    MoxIdentification::getInstance().setKeypadType(c.keypadType == 0 ? "INT" : "UK");
    std::unique_ptr<MoxResultUtil> f = c.make();
    EXPECT_EQ(f->isPass(c.limit, c.value, c.extensionLead), c.pass);
    EXPECT_EQ(utf8(f->valueText(c.value, c.extensionLead)), c.valueText);
    EXPECT_EQ(utf8(f->labelledValueText(c.value, c.extensionLead)), c.labelledText);
    // Rows with the flag are left out because the short forms stand for "no extension lead" and
    // would subtract the other null.
    if (!c.extensionLead) {
        // Without the flag the two-argument forms are the same operation.
        EXPECT_EQ(f->isPass(c.limit, c.value), c.pass);
        EXPECT_EQ(utf8(f->valueText(c.value)), c.valueText);
        EXPECT_EQ(utf8(f->labelledValueText(c.value)), c.labelledText);
    }
}

// The load text drops the fraction, so 2999.999 reads 2999VA, and a reading of 3 VA or less reads
// as 0. Only the value text knows the 3990 VA range: for 1e12 it says "> 3990VA", while the
// labelled text stops at 4294967295, the largest 32-bit unsigned number. NaN must fail although it
// also reads as 0VA, so the verdict cannot be derived from the text.
const JudgeCase kLoadCases[] = {
    {"on the limit", make<MoxVAResultUtil>, 3000, 3000, true, "3000VA", "Load: 3000 VA"},
    {"just below, rounds up onto the limit", make<MoxVAResultUtil>, 3000, 2999.999, true, "2999VA", "Load: 2999 VA"},
    {"just above", make<MoxVAResultUtil>, 3000, 3000.001, false, "3000VA", "Load: 3000 VA"},
    {"3 VA is no load", make<MoxVAResultUtil>, 3000, 3.0, true, "0VA", "Load: 0 VA"},
    {"3.5 VA truncated", make<MoxVAResultUtil>, 3000, 3.5, true, "3VA", "Load: 3 VA"},
    {"top of the range", make<MoxVAResultUtil>, 3000, 3990, false, "3990VA", "Load: 3990 VA"},
    {"over the range", make<MoxVAResultUtil>, 3000, 3990.1, false, "> 3990VA", "Load: 3990 VA"},
    {"negative reading", make<MoxVAResultUtil>, 3000, -25.7, true, "0VA", "Load: 0 VA"},
    {"beyond an unsigned", make<MoxVAResultUtil>, 3000, 1e12, false, "> 3990VA", "Load: 4294967295 VA"},
    {"not a number fails", make<MoxVAResultUtil>, 3000, NAN, false, "0VA", "Load: 0 VA"},
};
// GoogleTest wants the names within one instantiation to be unique and made of letters, digits and
// underscores. Keep the row names of a table distinct, or registration stops the whole program.
INSTANTIATE_TEST_SUITE_P(Load, JudgeTest, ::testing::ValuesIn(kLoadCases), testsupport::CaseName());

const JudgeCase kTripTimeCases[] = {
    {"no trip fails", make<MoxTimeResultUtil>, 0.3, 0.0, false, "No Trip", ""},
    {"no trip negative zero", make<MoxTimeResultUtil>, 0.3, -0.0, false, "No Trip", ""},
    {"on the limit fails", make<MoxTimeResultUtil>, 0.3, 0.3, false, "300.0 ms", ""},
    {"just below", make<MoxTimeResultUtil>, 0.3, 0.29999, true, "299.9 ms", ""},
    {"just above", make<MoxTimeResultUtil>, 0.3, 0.30001, false, "300.0 ms", ""},
    {"rounded down to a tenth", make<MoxTimeResultUtil>, 0.3, 0.02849, true, "28.4 ms", ""},
    {"tenth held off its decimal", make<MoxTimeResultUtil>, 0.3, 0.0049, true, "4.9 ms", ""},
    // A tenth of a second is no resolution for the 40 ms limit.
    {"five times rated just above", make<MoxTimeResultUtil>, 0.04, 0.045, false, "45.0 ms", ""},
    {"five times rated below", make<MoxTimeResultUtil>, 0.04, 0.0399, true, "39.9 ms", ""},
    {"five times rated on the limit", make<MoxTimeResultUtil>, 0.04, 0.04, false, "40.0 ms", ""},
};
INSTANTIATE_TEST_SUITE_P(TripTime, JudgeTest, ::testing::ValuesIn(kTripTimeCases), testsupport::CaseName());

// Readings in amps are scaled to milliamps before they meet the limit. The verdict is finer than
// the two decimals shown: 0.000251 A is 0.251 mA, which fails a limit of 0.25 yet reads 0.25 mA.
// Below 0.10 mA the number gives way to "< 0.10 mA"; zero and negative readings take that form too
// and pass.
const JudgeCase kLeakageCases[] = {
    {"substitute on the limit", make<MoxSubsResultUtil>, 0.25, 0.00025, true, "0.25 mA", "Leakage: 0.25 mA"},
    {"substitute just below", make<MoxSubsResultUtil>, 0.25, 0.00024, true, "0.24 mA", "Leakage: 0.24 mA"},
    {"substitute just above", make<MoxSubsResultUtil>, 0.25, 0.000251, false, "0.25 mA", "Leakage: 0.25 mA"},
    {"substitute above", make<MoxSubsResultUtil>, 0.25, 0.00026, false, "0.26 mA", "Leakage: 0.26 mA"},
    {"below the range", make<MoxSubsResultUtil>, 0.25, 0.0000999, true, "< 0.10 mA", "Leakage: < 0.10 mA"},
    {"bottom of the range", make<MoxSubsResultUtil>, 0.25, 0.0001, true, "0.10 mA", "Leakage: 0.10 mA"},
    {"negative reading", make<MoxSubsResultUtil>, 0.25, -0.001, true, "< 0.10 mA", "Leakage: < 0.10 mA"},
    {"differential on the limit", make<MoxIpeResultUtil>, 3.5, 0.0035, true, "3.50 mA", "Leakage: 3.50 mA"},
    {"differential just above", make<MoxIpeResultUtil>, 3.5, 0.003501, false, "3.50 mA", "Leakage: 3.50 mA"},
    {"differential below range", make<MoxIpeResultUtil>, 3.5, 0.00005, true, "< 0.10 mA", "Leakage: < 0.10 mA"},
    {"touch current on the limit", make<MoxIpeResultUtil>, 0.25, 0.00025, true, "0.25 mA", "Leakage: 0.25 mA"},
    {"flash current on the limit", make<MoxFlashResultUtil>, 5.0, 0.005, true, "5.00 mA", "Current: 5.00 mA"},
    {"flash current just above", make<MoxFlashResultUtil>, 5.0, 0.00501, false, "5.01 mA", "Current: 5.01 mA"},
    {"flash current below range", make<MoxFlashResultUtil>, 5.0, 0.0, true, "< 0.10 mA", "Current: < 0.10 mA"},
};
INSTANTIATE_TEST_SUITE_P(Leakage, JudgeTest, ::testing::ValuesIn(kLeakageCases), testsupport::CaseName());

// The reading loses its lead null first and is then rounded up to a hundredth, and that figure is
// both judged and shown. With a null of 0.05, a reading of 0.165 leaves 0.115, becomes 0.12 and
// fails 0.1. The extension null replaces the ordinary one and is not added to it: 0.25 with nulls
// 0.05 and 0.2 gives 0.05, where subtracting both would give a short. A result below 0.01, even a
// negative one, shows as "< 0.01" and passes.
const JudgeCase kBondCases[] = {
    {"on the limit", make<MoxRpeResultUtil>, 0.1, 0.1, true, "0.1 Ω", "Bond: 0.1 Ω"},
    {"just below rounds up onto it", make<MoxRpeResultUtil>, 0.1, 0.099, true, "0.1 Ω", "Bond: 0.1 Ω"},
    {"just above rounds up past it", make<MoxRpeResultUtil>, 0.1, 0.101, false, "0.11 Ω", "Bond: 0.11 Ω"},
    {"two decimals on the limit", make<MoxRpeResultUtil>, 0.07, 0.07, true, "0.07 Ω", "Bond: 0.07 Ω"},
    {"one decimal on the limit", make<MoxRpeResultUtil>, 1.1, 1.1, true, "1.1 Ω", "Bond: 1.1 Ω"},
    {"top of the range", make<MoxRpeResultUtil>, 0.1, 1.99, false, "1.99 Ω", "Bond: 1.99 Ω"},
    {"open circuit", make<MoxRpeResultUtil>, 0.1, 1.991, false, "> 1.99 Ω", "Bond: > 1.99 Ω"},
    {"bottom of the range", make<MoxRpeResultUtil>, 0.1, 0.01, true, "0.01 Ω", "Bond: 0.01 Ω"},
    {"short", make<MoxRpeResultUtil>, 0.1, 0.005, true, "< 0.01 Ω", "Bond: < 0.01 Ω"},
    {"INT keypad label", make<MoxRpeResultUtil>, 0.1, 0.05, true, "0.05 Ω", "Rpe: 0.05 Ω", 0, 0, false, 0},
    {"lead null takes it below zero", make<MoxRpeResultUtil>, 0.1, 0.03, true, "< 0.01 Ω", "Bond: < 0.01 Ω", 0.05},
    {"lead null then rounded up", make<MoxRpeResultUtil>, 0.1, 0.165, false, "0.12 Ω", "Bond: 0.12 Ω", 0.05},
    {"lead null onto the limit", make<MoxRpeResultUtil>, 0.1, 0.15, true, "0.1 Ω", "Bond: 0.1 Ω", 0.05},
    {"extension lead null", make<MoxRpeResultUtil>, 0.1, 0.25, true, "0.05 Ω", "Bond: 0.05 Ω", 0.05, 0.2, true},
    {"extension lead null below zero", make<MoxRpeResultUtil>, 0.1, 0.1, true, "< 0.01 Ω", "Bond: < 0.01 Ω", 0.0, 0.3,
     true},
    {"test lead null without the flag", make<MoxRpeResultUtil>, 0.1, 0.25, false, "0.2 Ω", "Bond: 0.2 Ω", 0.05, 0.2},
    {"continuity on the limit", make<MoxContyResultUtil>, 1.0, 1.0, true, "1.0 Ω", "Continuity: 1.0 Ω"},
    {"continuity just above", make<MoxContyResultUtil>, 1.0, 1.001, false, "1.01 Ω", "Continuity: 1.01 Ω"},
    {"continuity top of the range", make<MoxContyResultUtil>, 1.0, 19.99, false, "19.99 Ω", "Continuity: 19.99 Ω"},
    {"continuity open circuit", make<MoxContyResultUtil>, 1.0, 20.0, false, "> 19.99 Ω", "Continuity: > 19.99 Ω"},
    {"continuity short", make<MoxContyResultUtil>, 1.0, 0.0, true, "< 0.01 Ω", "Continuity: < 0.01 Ω"},
    {"continuity INT keypad label", make<MoxContyResultUtil>, 1.0, 0.5, true, "0.5 Ω", "Rpe: 0.5 Ω", 0, 0, false, 0},
    {"continuity lead null below zero", make<MoxContyResultUtil>, 1.0, 0.2, true, "< 0.01 Ω", "Continuity: < 0.01 Ω",
     0.5},
    {"continuity extension lead null", make<MoxContyResultUtil>, 1.0, 1.6, true, "1.0 Ω", "Continuity: 1.0 Ω", 0.1, 0.6,
     true},
};
// Bond and continuity share this suite because they follow the same steps. They differ in the
// label and in the top of the range, 1.99 Ω for bond and 19.99 Ω for continuity.
INSTANTIATE_TEST_SUITE_P(Bond, JudgeTest, ::testing::ValuesIn(kBondCases), testsupport::CaseName());

// Here the limit is a minimum, so the direction turns round: a value on the limit or above it
// passes, and rounding goes down, so 999999 Ω reads 0.99 MΩ and fails 1 MΩ. The two texts have
// different ranges, 0.1 to 99.9 for the value and 0.01 to 99.99 for the labelled form. That is why
// 99999 Ω gives "< 0.1 MΩ" in one and 0.09 MΩ in the other.
const JudgeCase kInsulationCases[] = {
    {"on the limit", make<MoxRisoResultUtil>, 1e6, 1e6, true, "1.0 MΩ", "Ins: 1.0 MΩ"},
    {"just below", make<MoxRisoResultUtil>, 1e6, 999999, false, "0.99 MΩ", "Ins: 0.99 MΩ"},
    {"just above", make<MoxRisoResultUtil>, 1e6, 1000001, true, "1.0 MΩ", "Ins: 1.0 MΩ"},
    {"half a megohm limit", make<MoxRisoResultUtil>, 5e5, 5e5, true, "0.5 MΩ", "Ins: 0.5 MΩ"},
    {"hundredths held off their decimal", make<MoxRisoResultUtil>, 5e5, 290000, false, "0.29 MΩ", "Ins: 0.29 MΩ"},
    {"bottom of the range", make<MoxRisoResultUtil>, 1e6, 100000, false, "0.1 MΩ", "Ins: 0.1 MΩ"},
    {"below the range", make<MoxRisoResultUtil>, 1e6, 99999, false, "< 0.1 MΩ", "Ins: 0.09 MΩ"},
    {"short", make<MoxRisoResultUtil>, 1e6, 9999, false, "< 0.1 MΩ", "Ins: < 0.01 MΩ"},
    {"bottom of the labelled range", make<MoxRisoResultUtil>, 1e6, 10000, false, "< 0.1 MΩ", "Ins: 0.01 MΩ"},
    {"top of the range", make<MoxRisoResultUtil>, 1e6, 99.9e6, true, "99.9 MΩ", "Ins: 99.9 MΩ"},
    {"above the range", make<MoxRisoResultUtil>, 1e6, 99.95e6, true, "> 99.9 MΩ", "Ins: 99.95 MΩ"},
    {"open circuit", make<MoxRisoResultUtil>, 1e6, 99.991e6, true, "> 99.9 MΩ", "Ins: > 99.99 MΩ"},
};
INSTANTIATE_TEST_SUITE_P(Insulation, JudgeTest, ::testing::ValuesIn(kInsulationCases), testsupport::CaseName());

// These kinds have no number to show, so the value text is fixed whatever the reading. RCD and IEC
// still compare, passing on the limit and failing above it. The visual kind refuses by value even
// with 0 against 1; its real verdict comes from resultPassed.
const JudgeCase kFixedCases[] = {
    {"visual never passes by value", make<MoxVisualResultUtil>, 1, 0, false, "Failed", ""},
    {"RCD on the limit", make<MoxRCDResultUtil>, 0.3, 0.3, true, "Unknown", ""},
    {"RCD just above", make<MoxRCDResultUtil>, 0.3, 0.3001, false, "Unknown", ""},
    {"IEC on the limit", make<MoxIECResultUtil>, 0, 0, true, "Unknown", ""},
    {"IEC just above", make<MoxIECResultUtil>, 0, 0.001, false, "Unknown", ""},
    {"IEC ignores the extension flag", make<MoxIECResultUtil>, 0, 0, true, "Unknown", "", 0, 5, true},
};
INSTANTIATE_TEST_SUITE_P(Fixed, JudgeTest, ::testing::ValuesIn(kFixedCases), testsupport::CaseName());

// ---------------------------------------------------------------------------
// Limit texts.

struct LimitCase {
    const char* name;
    Make make;
    // In the unit limitText takes for that kind: milliamps for leakage, ohms for insulation even
    // though the text is in megohms.
    double limit;
    const char* text;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class LimitTest : public FormatterTest, public ::testing::WithParamInterface<LimitCase> {};

// The limit text takes no extension flag, and the lead nulls stay 0 as SetUp left them.
TEST_P(LimitTest, Text) {
    EXPECT_EQ(utf8(GetParam().make()->limitText(GetParam().limit)), GetParam().text);
}

// A text is the sign, two spaces, the number, a space and the unit, with "≥" for insulation alone.
// The decimals depend on the value: a bond limit of 0.1 or 1 prints one decimal while 0.15 prints
// four, and insulation prints one for a whole megohm and two otherwise, so 2.9e6 reads 2.90. A
// trip time has an empty limit text, where the visual, RCD and IEC kinds show a dash.
const LimitCase kLimitCases[] = {
    {"load", make<MoxVAResultUtil>, 3000, "≤  3000 VA"},
    {"load truncated", make<MoxVAResultUtil>, 1800.9, "≤  1800 VA"},
    {"load negative", make<MoxVAResultUtil>, -5, "≤  0 VA"},
    {"leakage", make<MoxIpeResultUtil>, 0.25, "≤  0.25 mA"},
    {"substitute", make<MoxSubsResultUtil>, 2, "≤  2.00 mA"},
    {"flash", make<MoxFlashResultUtil>, 10, "≤  10.00 mA"},
    {"bond tenths", make<MoxRpeResultUtil>, 0.1, "≤  0.1 Ω"},
    {"bond hundredths", make<MoxRpeResultUtil>, 0.15, "≤  0.1500 Ω"},
    {"bond whole", make<MoxRpeResultUtil>, 1, "≤  1.0 Ω"},
    {"continuity", make<MoxContyResultUtil>, 0.5, "≤  0.5 Ω"},
    {"insulation half", make<MoxRisoResultUtil>, 5e5, "≥  0.50 MΩ"},
    {"insulation whole", make<MoxRisoResultUtil>, 1e6, "≥  1.0 MΩ"},
    {"insulation hundredths", make<MoxRisoResultUtil>, 1.25e6, "≥  1.25 MΩ"},
    {"insulation tenths", make<MoxRisoResultUtil>, 2.9e6, "≥  2.90 MΩ"},
    {"trip time", make<MoxTimeResultUtil>, 0.3, ""},
    {"visual", make<MoxVisualResultUtil>, 0, " - "},
    {"RCD", make<MoxRCDResultUtil>, 0.3, " - "},
    {"IEC", make<MoxIECResultUtil>, 0, " - "},
};
INSTANTIATE_TEST_SUITE_P(Limits, LimitTest, ::testing::ValuesIn(kLimitCases), testsupport::CaseName());

// ---------------------------------------------------------------------------
// Rounding.

struct RoundingCase {
    const char* name;
    Make make;
    double value;
    // Down means towards minus infinity, not towards zero: -0.121 becomes -0.13.
    double down;
    // A half goes away from zero on both sides: 0.125 gives 0.13 and -0.125 gives -0.13.
    double nearest;
    double up;
};

void PrintTo(const RoundingCase& c, std::ostream* os) {
    *os << c.name;
}

class RoundingTest : public FormatterTest, public ::testing::WithParamInterface<RoundingCase> {};

// All three directions run on one value, so a tolerance that helps one direction and spoils
// another shows up in the same row.
TEST_P(RoundingTest, DownNearestUp) {
    const RoundingCase& c = GetParam();
    std::unique_ptr<MoxResultUtil> f = c.make();
    // Exactly the double of the decimal written, not merely close to it.
    EXPECT_EQ(f->roundDown(c.value), c.down);
    EXPECT_EQ(f->roundNearest(c.value), c.nearest);
    EXPECT_EQ(f->roundUp(c.value), c.up);
}

// The tolerance is the point of most rows. A plain floor or ceiling on the scaled double would
// move 0.29 down to 0.28 or 1.1 up to 1.11, though neither has a third decimal. In the same way
// 1.005 is stored slightly below itself, yet must round to 1.01 as its decimal does. The tolerance
// must stay small enough that 0.1249 still rounds to 0.12.
const RoundingCase kRoundingCases[] = {
    // Two-decimal values that binary doubles hold just above their decimal...
    {"1.1 up stays", make<MoxVAResultUtil>, 1.1, 1.1, 1.1, 1.1},
    {"0.07 up stays", make<MoxRpeResultUtil>, 0.07, 0.07, 0.07, 0.07},
    {"2.2 up stays", make<MoxRpeResultUtil>, 2.2, 2.2, 2.2, 2.2},
    // ...and just below it.
    {"0.29 down stays", make<MoxRisoResultUtil>, 0.29, 0.29, 0.29, 0.29},
    {"0.57 down stays", make<MoxRisoResultUtil>, 0.57, 0.57, 0.57, 0.57},
    {"1.15 down stays", make<MoxRisoResultUtil>, 1.15, 1.15, 1.15, 1.15},
    {"between steps", make<MoxVAResultUtil>, 0.123, 0.12, 0.12, 0.13},
    {"third decimal 5 rounds up", make<MoxVAResultUtil>, 0.125, 0.12, 0.13, 0.13},
    {"third decimal 5 held below it", make<MoxVAResultUtil>, 1.005, 1.0, 1.01, 1.01},
    {"2.675 held below it", make<MoxVAResultUtil>, 2.675, 2.67, 2.68, 2.68},
    {"third decimal 4", make<MoxVAResultUtil>, 0.1249, 0.12, 0.12, 0.13},
    {"negative nearest is mirrored", make<MoxVAResultUtil>, -0.121, -0.13, -0.12, -0.12},
    {"negative half away from zero", make<MoxVAResultUtil>, -0.125, -0.13, -0.13, -0.12},
    {"zero", make<MoxVAResultUtil>, 0.0, 0.0, 0.0, 0.0},
    {"large", make<MoxVAResultUtil>, 2999.999, 2999.99, 3000.0, 3000.0},
    // The trip time rounds down to one decimal; the rest as the base.
    {"time tenths", make<MoxTimeResultUtil>, 28.49, 28.4, 28.49, 28.49},
    {"time tenth held below it", make<MoxTimeResultUtil>, 4.9, 4.9, 4.9, 4.9},
    {"time 0.35", make<MoxTimeResultUtil>, 0.35, 0.3, 0.35, 0.35},
};
INSTANTIATE_TEST_SUITE_P(Rounding, RoundingTest, ::testing::ValuesIn(kRoundingCases), testsupport::CaseName());

// ---------------------------------------------------------------------------
// Bounds: no text passes its bound, however large the value or long the label.

struct BoundCase {
    const char* name;
    // A function and not a ready string, because the table is built before SetUp installs the
    // texts. A lambda without captures converts to this pointer; one with captures would not
    // compile here.
    std::u16string (*text)();
    // In UTF-16 units, and compared exactly, so a text cut too early fails as well as one that is
    // too long.
    std::size_t length;  // what the bound leaves
    char16_t last;       // the last unit, 0 when any
};

void PrintTo(const BoundCase& c, std::ostream* os) {
    *os << c.name;
}

class BoundTest : public FormatterTest, public ::testing::WithParamInterface<BoundCase> {};

// The exact length pins each kind's own cut. The comparison with kMaxUnits checks the limit that
// all kinds share, whatever length a row expects.
TEST_P(BoundTest, CutAtTheBound) {
    std::u16string text = GetParam().text();
    EXPECT_EQ(text.size(), GetParam().length) << utf8(text);
    EXPECT_LE(text.size(), MoxResultUtil::kMaxUnits);
    if (GetParam().last != 0) {
        // Fatal, because calling back() on an empty string is undefined.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), GetParam().last) << utf8(text);
    }
}

// Values such as 1e300 print with some three hundred digits and so reach the bound by themselves;
// the rows with text 692 use 0.02 and 0 and reach it through the label. The plain trip-time texts
// stop at 48 units, one earlier than the others. For bond, continuity and insulation limits the
// digits are cut and the closing Ω survives. The load limit is not cut at all, since its number
// stops at 4294967295.
const BoundCase kBoundCases[] = {
    {"leakage value", [] { return MoxSubsResultUtil().valueText(1e300); }, 49, 0},
    {"leakage labelled", [] { return MoxFlashResultUtil().labelledValueText(1e300); }, 49, 0},
    {"leakage limit", [] { return MoxIpeResultUtil().limitText(1e300); }, 49, 0},
    {"load limit", [] { return MoxVAResultUtil().limitText(1e300); }, std::u16string(u"≤  4294967295 VA").size(), 0},
    {"bond limit keeps its unit", [] { return MoxRpeResultUtil().limitText(1e300); }, 49, u'Ω'},
    {"continuity limit keeps its unit", [] { return MoxContyResultUtil().limitText(-1e300); }, 49, u'Ω'},
    {"insulation limit keeps its unit", [] { return MoxRisoResultUtil().limitText(1e306); }, 49, u'Ω'},
    {"trip time value", [] { return MoxTimeResultUtil().valueText(1e300); }, 48, 0},
    {"trip time text", [] { return MoxTimeResultUtil().timeText(1e300); }, 48, 0},
    {"labelled trip time", [] { return MoxTimeResultUtil().labelledTimeText(190, 1e300); }, 49, 0},
    {"long label", [] { return MoxTimeResultUtil().labelledTimeText(692, 0.02); }, 49, 0},
    {"long label no trip", [] { return MoxTimeResultUtil().labelledTripTimeText(692, 0); }, 49, 0},
};
INSTANTIATE_TEST_SUITE_P(Bounds, BoundTest, ::testing::ValuesIn(kBoundCases), testsupport::CaseName());

// ---------------------------------------------------------------------------
// The trip-time texts of the RCD steps.

struct TripTextCase {
    const char* name;
    // Takes the formatter as const, so each operation named in the table must stay callable on a
    // const object.
    std::u16string (*text)(const MoxTimeResultUtil&);
    const char* expected;
};

void PrintTo(const TripTextCase& c, std::ostream* os) {
    *os << c.name;
}

class TripTextTest : public FormatterTest, public ::testing::WithParamInterface<TripTextCase> {};

// The formatter is built inside the test, after SetUp has installed the texts that the labels are
// looked up in.
TEST_P(TripTextTest, Text) {
    MoxTimeResultUtil time;
    EXPECT_EQ(utf8(GetParam().text(time)), GetParam().expected);
}

// The same zero reads differently by operation: timeText prints 0.0ms, while labelledTripTimeText
// prints "No Trip". Label numbers index the text table, so renumbering the texts changes these
// expectations. Only -1 means no label, and the space before the verdict remains; 0 is a valid
// label, so a test for "label > 0" would break that row.
const TripTextCase kTripTextCases[] = {
    {"time text", [](const MoxTimeResultUtil& t) { return t.timeText(0.02849); }, "28.4ms"},
    {"time text tenth held below it", [](const MoxTimeResultUtil& t) { return t.timeText(0.0049); }, "4.9ms"},
    {"time text no trip is a time", [](const MoxTimeResultUtil& t) { return t.timeText(0); }, "0.0ms"},
    {"labelled time", [](const MoxTimeResultUtil& t) { return t.labelledTimeText(190, 0.5); },
     "½ x I trip test:  500.0ms"},
    {"labelled time without label", [](const MoxTimeResultUtil& t) { return t.labelledTimeText(-1, 0.0186); },
     " 18.6ms"},
    {"trip time", [](const MoxTimeResultUtil& t) { return t.labelledTripTimeText(191, 0.0284); },
     "1 x I at 0° trip test: 28.4ms"},
    {"trip time no trip", [](const MoxTimeResultUtil& t) { return t.labelledTripTimeText(192, 0); },
     "1 x I at 180° trip test: No Trip"},
    // Text 0 is a text like any other: the verdict still follows it.
    {"trip time label 0 no trip", [](const MoxTimeResultUtil& t) { return t.labelledTripTimeText(0, 0); },
     "110V Appliance No Trip"},
    {"trip time without label no trip", [](const MoxTimeResultUtil& t) { return t.labelledTripTimeText(-1, 0); },
     " No Trip"},
    {"timer", [](const MoxTimeResultUtil& t) { return t.timerText(10); }, "Timer: 10s"},
    {"timer at the end", [](const MoxTimeResultUtil& t) { return t.timerText(0); }, "Timer: 0s"},
};
INSTANTIATE_TEST_SUITE_P(TripTexts, TripTextTest, ::testing::ValuesIn(kTripTextCases), testsupport::CaseName());

// ---------------------------------------------------------------------------
// The operations beside the virtual ones.

TEST_F(FormatterTest, PolarityTextsAndVerdicts) {
    struct Row {
        int code;
        const char* text;
        bool pass;
        // Differs from the plain verdict only for code 4: with Schuko sockets fitted a reversed
        // supply is accepted.
        bool passWithSchuko;
    };
    // Codes 1 to 4 have meanings. 0, 5 and -1 stand for values on either side of that range, which
    // must read "Unknown" and fail with or without Schuko sockets.
    const Row rows[] = {
        {1, "Short Circuit", false, false}, {2, "Open Circuit", false, false}, {3, "Normal", true, true},
        {4, "Reversed", false, true},       {0, "Unknown", false, false},      {5, "Unknown", false, false},
        {-1, "Unknown", false, false},
    };
    for (const Row& r : rows) {
        // Adds the code to a failure message, since all rows share the same assertion lines.
        SCOPED_TRACE(r.code);
        EXPECT_EQ(utf8(MoxIECResultUtil::polarityText(r.code)), r.text);
        // Set on every turn and not once before the loop, because the previous row has left the
        // Schuko setting on.
        MoxIdentification::getInstance().setSchukoFitted(false);
        EXPECT_EQ(MoxIECResultUtil::isPolarityPass(r.code), r.pass);
        MoxIdentification::getInstance().setSchukoFitted(true);
        EXPECT_EQ(MoxIECResultUtil::isPolarityPass(r.code), r.passWithSchuko);
    }
}

TEST_F(FormatterTest, PassFailTextsAndTheVisualVerdict) {
    EXPECT_EQ(utf8(MoxVisualResultUtil::passFailText(true)), "Passed");
    EXPECT_EQ(utf8(MoxVisualResultUtil::passFailText(false)), "Failed");
    EXPECT_EQ(utf8(MoxRCDResultUtil::passFailText(true)), "Passed");
    EXPECT_EQ(utf8(MoxRCDResultUtil::passFailText(false)), "Failed");
    // resultPassed hands back the stored verdict, in contrast to isPass of the same kind, which
    // fails on a value.
    EXPECT_TRUE(MoxVisualResultUtil::resultPassed(true));
    EXPECT_FALSE(MoxVisualResultUtil::resultPassed(false));
}

// Labels are looked up in the current language at each call, and a label cut
// at the bound never keeps half a character. Tables of the test's own.
TEST_F(FormatterTest, LabelsInTheCurrentLanguageAndCutWhole) {
    // Static because the table stays installed after the test returns: TearDown does not remove
    // it, and the next SetUp replaces it. All entries but the ones set below are null, so this
    // test may ask only for texts 240 and 468.
    static const PEGCHAR* english[PegTextTable::kTexts] = {};
    static const PEGCHAR* german[PegTextTable::kTexts] = {};
    english[240] = u"Bond";
    german[240] = u"Schutzleiter";
    // 47 letters and a character outside the 16-bit range (two units).
    static const std::u16string longLabel = std::u16string(47, u'x') + u"\U0001F600";
    german[468] = longLabel.c_str();
    // The position in this array is the language, so English and German must stand at the indexes
    // their MoxUiTexts values give. The null languages must not be selected while the table is
    // installed.
    static const PegLanguageTable tables[PegTextTable::kLanguages] = {english, german,  nullptr,
                                                                      nullptr, nullptr, nullptr};
    PegTextTable::Install(tables, MoxUiTexts::English);

    MoxRpeResultUtil bond;
    EXPECT_EQ(bond.labelledValueText(0.5), u"Bond: 0.5 Ω");
    // The formatter is not rebuilt after the switch, so one that kept its label from construction
    // would still say "Bond".
    PegTextTable::SetLanguage(MoxUiTexts::German, false);
    EXPECT_EQ(bond.labelledValueText(0.5), u"Schutzleiter: 0.5 Ω");

    std::u16string cut = MoxContyResultUtil().labelledValueText(0.5);
    // 48 units, one under the bound. Keeping the first half of the character would fill the last
    // place but leave an unpaired surrogate, so the half is dropped. The number is lost with the
    // cut, and the unit still closes the text.
    EXPECT_EQ(cut, std::u16string(47, u'x') + u"Ω");
}

// The lead null is read on every call, so a new null counts at once on a
// formatter built before it.
TEST_F(FormatterTest, LeadNullReadOnEveryCall) {
    MoxRpeResultUtil bond;
    // The calls go through the base class, so they also show that its short forms reach the bond
    // formatter's own handling of the null.
    const MoxResultUtil& any = bond;
    leadNulls(0.0, 0.0);
    EXPECT_EQ(utf8(any.valueText(0.12)), "0.12 Ω");
    EXPECT_FALSE(any.isPass(0.1, 0.12));
    // 0.12 less 0.05 is 0.07, so the same reading now passes the limit of 0.1 that it failed a
    // moment ago.
    leadNulls(0.05, 0.0);
    EXPECT_EQ(utf8(any.valueText(0.12)), "0.07 Ω");
    EXPECT_TRUE(any.isPass(0.1, 0.12));
    // The extension null is still 0, so with the flag the reading stays 0.12: the ordinary null
    // must not leak into this form.
    EXPECT_EQ(utf8(any.valueText(0.12, true)), "0.12 Ω");
    // 0.12 less 0.5 is negative. It reads as a short and passes even a limit of 0.01.
    leadNulls(0.05, 0.5);
    EXPECT_EQ(utf8(any.valueText(0.12, true)), "< 0.01 Ω");
    EXPECT_TRUE(any.isPass(0.01, 0.12, true));
}

// Two texts of one formatter in one expression: each is the caller's own.
TEST_F(FormatterTest, TwoTextsOfOneFormatterSideBySide) {
    MoxRpeResultUtil bond;
    MoxTimeResultUtil time;
    // Operands of + may be evaluated before either is copied, so a formatter returning a view of
    // one internal buffer would print the same text twice here.
    EXPECT_EQ(bond.valueText(0.05) + u" / " + bond.limitText(0.1), u"0.05 Ω / ≤  0.1 Ω");
    EXPECT_EQ(time.timeText(0.0284) + u" " + time.labelledTripTimeText(191, 0),
              u"28.4ms 1 x I at 0° trip test: No Trip");
}

// The signs are single UTF-16 units, and the narrow form is UTF-8.
TEST_F(FormatterTest, SignsAndTheNarrowForm) {
    std::u16string limit = MoxRisoResultUtil().limitText(1e6);
    // Written as code units so the check does not depend on the encoding of the source file.
    // 0x03A9 is the Greek capital omega, not the separate ohm sign 0x2126, which looks the same
    // but compares unequal.
    EXPECT_EQ(limit, std::u16string({0x2265, u' ', u' ', u'1', u'.', u'0', u' ', u'M', 0x03A9}));
    // The three bytes are "≤" in UTF-8. A hex escape swallows every hex digit after it, so the
    // space that follows is also what ends it.
    EXPECT_EQ(MoxResultUtil::utf8(MoxSubsResultUtil().limitText(0.25)), "\xE2\x89\xA4  0.25 mA");
    EXPECT_EQ(MoxResultUtil::utf8(MoxRpeResultUtil().valueText(0.5)), "0.5 \xCE\xA9");
    EXPECT_EQ(MoxResultUtil::utf8(u""), "");
}

}  // namespace
