// The console and the programs' output a target keeps for consoleLog() and
// programOutput(): whole by default (tests read them back), only their last
// lines under a limit (moxsim boot), and a failed program is counted either
// way, whether or not its line is still kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <ostream>
#include <string>

#include "tests/support/SimTarget.h"

namespace {

struct TextCase {
    const char* name;
    size_t kept;  // 0: whole
};
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class TargetText : public ::testing::TestWithParam<TextCase> {};

TEST_P(TargetText, KeepsTheLastLinesWithinItsLimitAndCountsEveryFailedProgram) {
    const TextCase& c = GetParam();
    testsupport::SimTargetOptions options;
    options.keptTextBytes = c.kept;
    testsupport::SimTarget target(options);
    // Each run of a peer with a mode it does not know writes one line of
    // output and ends with status 2, which the console says.
    constexpr int kRuns = 40;
    for (int i = 0; i < kRuns; ++i) {
        const std::string name = "peer" + std::to_string(100 + i);
        ASSERT_GT(target.spawn(name, "kernel_peer", {"no-such-mode", name}), 0);
        for (int waited = 0; waited < 500 && target.server().liveProgramCount() > 0; ++waited) usleep(10000);
        ASSERT_EQ(target.server().liveProgramCount(), 0) << name << " did not end";
    }
    EXPECT_EQ(target.server().failedPrograms(), kRuns);
    const std::string console = target.server().consoleLog(), output = target.server().programOutput();
    EXPECT_NE(console.find("peer139 exited with status 2"), std::string::npos) << console;
    EXPECT_NE(output.find("unknown mode no-such-mode"), std::string::npos) << output;
    const bool firstKept = console.find("peer100 exited") != std::string::npos;
    if (c.kept == 0) {
        EXPECT_TRUE(firstKept);
        return;
    }
    EXPECT_FALSE(firstKept) << "the limit dropped nothing";
    for (const std::string* text : {&console, &output}) {
        EXPECT_LE(text->size(), 2 * c.kept);
        EXPECT_GE(text->size(), c.kept);
        EXPECT_EQ(text->front(), '[') << "whole lines only: " << *text;
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, TargetText,
                         ::testing::Values(TextCase{"WholeByDefault", 0}, TextCase{"LastHalfKilobyte", 512}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
