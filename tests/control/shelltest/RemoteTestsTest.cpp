// Each -SELECT word of a remote "test" request with its options, sent by a
// client in a second program, runs its test or measurement on the board's
// appliance: the reply carries the value the board's appliance or supply
// gives (in the test's own unit) or the word of the verdict, the board ends
// safe and the instrument stays in remote-test mode for the next request.
#include <cmath>
#include <string>
#include <vector>

#include "tests/control/shelltest/ShellTestFixture.h"
#include "tests/support/CaseName.h"

namespace shelltest {
namespace {

struct SelectCase {
    const char* name;
    std::string appliance;  // a board preset, or scenario lines
    std::vector<std::string> options;
    double value;      // the expected number (NaN: a text)
    double floor;      // its tolerance beyond 5 %
    const char* text;  // the expected text reply
};

const double kText = std::nan("");

class RemoteSelect : public ShellTestServerTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(RemoteSelect, RunsOnTheBoardAndRepliesItsResult) {
    const SelectCase& c = GetParam();
    if (c.appliance.find('=') == std::string::npos) {
        useAppliance(c.appliance);
    } else {
        useAppliance("none");
        setAppliance(c.appliance);
    }
    std::vector<std::string> words{"test", "-SELECT"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    const std::string reply = remote(words);
    if (std::isnan(c.value))
        EXPECT_EQ(reply, c.text);
    else
        EXPECT_TRUE(nearValue(reply, c.value, c.floor)) << reply;
    waitServerWaiting();
    expectBoardSafe();
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
    expectRemoteMode(true, c.options[0] == "FLASH");
    EXPECT_EQ(server()->getReplyCount(), 1);
}

// The kettle: earth 0.07 ohm, insulation 200 Mohm, 23 ohm live-neutral, 2300
// VA, 0.25 mA leakage, 0.5 mA flash current; the drill is class II with 0.05
// mA touch current; the extension lead has 0.3 ohm earth.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoteSelect,
    ::testing::Values(
        SelectCase{"Bond25A", "kettle", {"BOND", "-CURRENT", "25"}, 0.07, 0.02, nullptr},
        SelectCase{"Bond10ALowerCase", "kettle", {"bond", "-current", "10", "-time", "3"}, 0.07, 0.02, nullptr},
        SelectCase{
            "Bond25AWithNullCheck", "kettle", {"BOND", "-CURRENT", "25", "-NULLCHECK", "TRUE"}, 0.07, 0.02, nullptr},
        SelectCase{"BondOfALooseEarth",
                   "connected = yes\nclass = 1\ninsulation_resistance = 200e6\nln_resistance = "
                   "23\nearth_resistance = 1.5\n",
                   {"BOND", "-CURRENT", "10"},
                   1.5,
                   0.02,
                   nullptr},
        SelectCase{"ExtBond", "extension-lead", {"EXTBOND", "-CURRENT", "10"}, 0.06, 0.02, nullptr},
        SelectCase{"Continuity", "kettle", {"CONTINUITY"}, 0.07, 0.02, nullptr},
        SelectCase{"ExtContinuity", "extension-lead", {"EXTCONTINUITY", "-TIME", "2"}, 0.06, 0.02, nullptr},
        SelectCase{
            "Insulation500V", "kettle", {"INS_R", "-SKT", "230", "-CLASS", "1", "-VINS", "550"}, 200e6, 0, nullptr},
        SelectCase{"Insulation250VLeaky",
                   "leaky-heater",
                   {"INS_R", "-SKT", "230", "-CLASS", "1", "-VINS", "275"},
                   0.5e6,
                   0,
                   nullptr},
        SelectCase{"Load", "kettle", {"VA", "-SKT", "230", "-CLASS", "1"}, 2300.0, 0, nullptr},
        SelectCase{"LoadOfTheDrill", "drill", {"VA", "-SKT", "230", "-CLASS", "2", "-TIME", "3"}, 300.0, 0, nullptr},
        SelectCase{"Leakage", "kettle", {"LEAK", "-SKT", "230", "-CLASS", "1"}, 1.1 * 0.25e-3, 1e-6, nullptr},
        SelectCase{"TouchCurrent", "drill", {"TOUCH", "-SKT", "230", "-CLASS", "2"}, 1.1 * 0.05e-3, 1e-6, nullptr},
        SelectCase{"SubstituteLeakage", "kettle", {"SUBSLEAK", "-SKT", "230", "-CLASS", "1"}, 0.25e-3, 1e-6, nullptr},
        SelectCase{"PolarityNormal", "extension-lead", {"POLARITY", "-SKT", "230"}, kText, 0, "Normal\n"},
        SelectCase{"PolarityReversed",
                   "connected = yes\nclass = lead\nearth_resistance = 0.3\npolarity = reversed\n",
                   {"POLARITY", "-SKT", "230"},
                   kText,
                   0,
                   "Reversed\n"},
        SelectCase{"PolarityOpen",
                   "connected = yes\nclass = lead\nearth_resistance = 0.3\npolarity = open\n",
                   {"POLARITY", "-SKT", "230"},
                   kText,
                   0,
                   "Open Circuit\n"},
        SelectCase{"LiveNeutralNormal", "kettle", {"LOAD", "-SKT", "230", "-TEST", "LN"}, kText, 0, "Normal\n"},
        SelectCase{
            "LiveNeutralShort", "short-circuit", {"LOAD", "-SKT", "230", "-TEST", "LN"}, kText, 0, "Short Circuit\n"},
        SelectCase{"LiveNeutralOpen", "none", {"LOAD", "-SKT", "230", "-TEST", "LN"}, kText, 0, "Open Circuit\n"},
        SelectCase{"LiveEarthNormal", "kettle", {"LOAD", "-SKT", "230", "-TEST", "LE"}, kText, 0, "Normal\n"},
        SelectCase{"MainsVoltage", "kettle", {"MAINS_V"}, 230.0, 0, nullptr},
        SelectCase{"MainsVoltageLow", "mains_voltage = 212\n", {"MAINS_V"}, 212.0, 0, nullptr},
        SelectCase{"MainsFrequency", "kettle", {"MAINS_FREQUENCY"}, 50.0, 0, nullptr},
        SelectCase{"MainsPolarity", "kettle", {"MAINS_POLARITY"}, kText, 0, "Normal\n"},
        SelectCase{"MainsPolarityReversed", "mains_wiring = reversed\n", {"MAINS_POLARITY"}, kText, 0, "Reversed\n"},
        SelectCase{"Flash1500V", "kettle", {"FLASH", "-SKT", "230", "-FLASH", "1500"}, 0.5e-3, 1e-6, nullptr},
        SelectCase{"Flash3000VDrill",
                   "drill",
                   {"FLASH", "-SKT", "230", "-FLASH", "3000", "-TIME", "3"},
                   0.1e-3,
                   1e-6,
                   nullptr},
        SelectCase{"RcdUnknownOption", "rcd-30ma", {"RCD", "-OPT", "UNKNOWN"}, kText, 0, "CLOSED\n"},
        SelectCase{"RcdFiveTimesRatedTheLaterValuesWin",
                   "rcd-30ma",
                   {"RCD", "-OPT", "0.5,0", "-SELECT", "MAINS_V", "-SELECT", "RCD", "-OPT", "5,0"},
                   0.012,
                   0.004,
                   nullptr}),
    testsupport::CaseName());

// The two measurement kinds whose replies say what the board holds: the
// mains voltage as the reference meter reads it.
TEST_F(ShellTestServerTest, TheMainsVoltageIsTheMetersReading) {
    useSupply(118.0, 60.0, 120, 60);
    double meter = 0.0;
    ASSERT_EQ(board->meter("mains-v", &meter), 0);
    EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "MAINS_V"}), meter, 0.5));
    EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "MAINS_FREQUENCY"}), 60.0, 0.1));
}

// A test's error comes back as its number and text; the instrument stays in
// remote-test mode for the next request.
TEST_F(ShellTestServerTest, ATestThatAbortsRepliesItsErrorOnceAndTheNextRequestIsServed) {
    useAppliance("kettle");
    std::string answer;
    ASSERT_EQ(board->fault({"bondtx", "faulty"}, &answer), 0) << answer;
    captureConsole();
    const std::string reply = remote({"test", "-SELECT", "BOND", "-CURRENT", "25"});
    const std::string out = console();
    ASSERT_EQ(reply.rfind("FAIL - ", 0), 0u) << reply;
    const int error = std::atoi(reply.c_str() + 7);
    EXPECT_NE(error, 0);
    EXPECT_EQ(reply, "FAIL - " + std::to_string(error) + " - " + getErrorText(error) + "\n");
    EXPECT_NE(out.find("EvTestAborted in MoxShellTestController::test_running_handleEvent: test_status: " +
                       std::to_string(error)),
              std::string::npos)
        << out;
    EXPECT_EQ(server()->getLastErrorNumber(), error);
    waitServerWaiting();
    EXPECT_EQ(server()->getReplyCount(), 1) << "one reply for the abort";
    expectBoardSafe();
    expectRemoteMode(true);
    ASSERT_EQ(board->fault({"clear"}, &answer), 0) << answer;
    EXPECT_TRUE(nearValue(remote({"test", "-SELECT", "MAINS_V"}), 230.0));
    waitServerWaiting();
    EXPECT_EQ(server()->getReplyCount(), 2);
}

// Without mains a direct measurement answers its error.
TEST_F(ShellTestServerTest, AMeasurementThatFailsRepliesItsErrorNumberAndText) {
    setMains(false);
    const std::string reply = remote({"test", "-SELECT", "MAINS_FREQUENCY"});
    ASSERT_EQ(reply.rfind("FAIL - ", 0), 0u) << reply;
    const int error = std::atoi(reply.c_str() + 7);
    EXPECT_EQ(reply, "FAIL - " + std::to_string(error) + " - " + getErrorText(error) + "\n");
    setMains(true);
}

}  // namespace
}  // namespace shelltest
