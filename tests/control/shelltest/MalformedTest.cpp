// Malformed requests through the connection: each is answered with its
// reply and starts nothing (no test object runs, nothing is energised), and
// the remote-test mode stays as it was, in or out of it; only a command word
// outside the vocabulary (an empty one too) ends the mode, and is answered
// "OK\n". A request of no bytes at all has no word and is refused.
#include <string>
#include <vector>

#include "tests/control/shelltest/ShellTestFixture.h"
#include "tests/support/CaseName.h"

namespace shelltest {
namespace {

// One row of the table, run once out of and once in remote-test mode. In the table below the two
// last fields go together: the rows answered "OK\n" have endsMode true, those answered "INVALID\n"
// or "END\n" have it false.
struct MalformedCase {
    const char* name;
    // A std::string and not a char pointer, because many rows carry inner NULs and a pointer would
    // lose all that follows the first one.
    std::string bytes;
    const char* reply;
    bool endsMode;  // a command word outside the vocabulary: the mode ends
};

// A literal's bytes, its inner NULs included (not its own terminator).
template <size_t N>
std::string bytes(const char (&literal)[N]) {
    // The length has to be given: built from the pointer alone, the LeadingNul row would come out
    // empty. N counts the terminator, so "test\0-SELECT\0MAINS" gives 4+1+7+1+5 = 18 bytes and its
    // last word stays without a NUL.
    return std::string(literal, N - 1);
}

// Valid words first, then filler up to exactly `size` bytes. resize also shortens, so `size` must
// be larger than the packed words or they would be cut.
std::string overLong(const std::vector<std::string>& words, size_t size, char fill) {
    std::string s = pack(words);
    s.resize(size, fill);
    return s;
}

// Goes past the bound with whole option and value pairs instead of filler, so that the length is
// the only thing out of order. Each turn adds 17 bytes (10+1+5+1) and the last one starts at 80 or
// less, so the result has 81 to 97 bytes.
std::string paddedPastTheBound() {
    std::string s = pack({"test", "-SELECT", "MAINS_V"});
    while (s.size() <= 80) s += std::string("-NULLCHECK\0FALSE\0", 17);
    return s;
}

std::vector<MalformedCase> cases() {
    using W = std::vector<std::string>;
    return {
        {"Empty", std::string(), "INVALID\n", false},
        {"OnlyNuls", std::string(6, '\0'), "OK\n", true},
        {"LeadingNul", bytes("\0test\0-SELECT\0MAINS_V\0"), "OK\n", true},
        {"OneByteOver", overLong({"test", "-SELECT", "MAINS_V"}, 81, 'x'), "INVALID\n", false},
        {"ValidWordsPastTheBound", paddedPastTheBound(), "INVALID\n", false},
        {"FarOverTheBound", overLong({"test", "-SELECT", "BOND", "-CURRENT", "25"}, 3000, 'A'), "INVALID\n", false},
        {"OptionWithoutValue", pack(W{"test", "-SELECT"}), "INVALID\n", false},
        {"LastOptionWithoutValue", pack(W{"test", "-SELECT", "BOND", "-CURRENT"}), "INVALID\n", false},
        {"UnknownOption", pack(W{"test", "-SELECT", "MAINS_V", "-FOO", "1"}), "INVALID\n", false},
        {"UnknownSelect", pack(W{"test", "-SELECT", "KETTLE"}), "INVALID\n", false},
        {"CutWord", bytes("test\0-SELECT\0MAINS"), "INVALID\n", false},
        {"EmptyOptionWord", bytes("test\0\0-SELECT\0MAINS_V\0"), "INVALID\n", false},
        {"JunkInAValue", pack(W{"test", "-SELECT", "BOND\xff", "-CURRENT", "25"}), "INVALID\n", false},
        {"Time121", pack(W{"test", "-SELECT", "BOND", "-CURRENT", "25", "-TIME", "121"}), "INVALID\n", false},
        {"TimeNegative", pack(W{"test", "-SELECT", "MAINS_V", "-TIME", "-1"}), "INVALID\n", false},
        {"BondTime0", pack(W{"test", "-SELECT", "BOND", "-CURRENT", "25", "-TIME", "0"}), "INVALID\n", false},
        {"FlashTimeWithoutDigits", pack(W{"test", "-SELECT", "FLASH", "-SKT", "230", "-FLASH", "1500", "-TIME", "x"}),
         "INVALID\n", false},
        {"InsulationTime0",
         pack(W{"test", "-SELECT", "INS_R", "-SKT", "230", "-CLASS", "1", "-VINS", "550", "-TIME", "0"}), "INVALID\n",
         false},
        {"SupplyOutOfList", pack(W{"test", "-SELECT", "VA", "-SKT", "240"}), "INVALID\n", false},
        {"SupplyUnknown", pack(W{"test", "-SELECT", "VA", "-SKT", "UNKNOWN"}), "INVALID\n", false},
        {"CurrentOutOfList", pack(W{"test", "-SELECT", "BOND", "-CURRENT", "30"}), "INVALID\n", false},
        {"RcdOptionOutOfList", pack(W{"test", "-SELECT", "RCD", "-OPT", "2,0"}), "INVALID\n", false},
        {"BondWithoutCurrent", pack(W{"test", "-SELECT", "BOND"}), "INVALID\n", false},
        {"InsulationWithoutVins", pack(W{"test", "-SELECT", "INS_R", "-SKT", "230", "-CLASS", "1"}), "INVALID\n",
         false},
        {"LoadWithoutTest", pack(W{"test", "-SELECT", "LOAD", "-SKT", "230"}), "INVALID\n", false},
        {"FlashWithoutVoltage", pack(W{"test", "-SELECT", "FLASH", "-SKT", "230"}), "INVALID\n", false},
        {"SubstituteWithoutClass", pack(W{"test", "-SELECT", "SUBSLEAK", "-SKT", "230"}), "INVALID\n", false},
        {"LeakageWithoutSupply", pack(W{"test", "-SELECT", "LEAK", "-CLASS", "1"}), "INVALID\n", false},
        {"AbortAfterACompleteBond", pack(W{"test", "-SELECT", "BOND", "-CURRENT", "25", "-ABORT"}), "END\n", false},
        {"AbortFirst", pack(W{"test", "-ABORT", "-SELECT", "BOND", "-CURRENT", "25"}), "END\n", false},
        {"CommandInCapitals", pack(W{"TEST", "-SELECT", "MAINS_V"}), "OK\n", true},
        {"CommandWithABlank", pack(W{"test ", "-SELECT", "MAINS_V"}), "OK\n", true},
        {"UnknownCommand", pack(W{"reboot"}), "OK\n", true},
        {"BinaryCommand", bytes("\x01\x02\x03\0"), "OK\n", true},
    };
}

class RemoteMalformed : public ShellTestServerTest, public ::testing::WithParamInterface<MalformedCase> {
protected:
    // `modeBefore` is the mode the caller has already set up; it is not set here. The mode
    // expected afterwards is worked out from it: in the mode, Time121 gives true && !false, still
    // in it, and UnknownCommand gives true && !true, out of it. Out of the mode every row expects
    // false.
    void sendAndCheck(bool modeBefore) {
        const MalformedCase& c = GetParam();
        mark();
        EXPECT_EQ(remoteBytes(c.bytes), c.reply);
        // The reply alone does not show that the server has finished with the request, so the
        // checks on started tests, board and mode wait until it is idle again.
        waitServerWaiting();
        expectNothingStartedSinceMark();
        expectBoardSafe();
        expectRemoteMode(modeBefore && !c.endsMode);
    }
};

TEST_P(RemoteMalformed, IsAnsweredStartsNothingAndLeavesTheModeAsItWas) {
    useAppliance("kettle");
    {
        SCOPED_TRACE("out of remote-test mode");
        sendAndCheck(false);
    }
    // A good request brings the server into the mode for the second half, and shows that it still
    // measures after the malformed one. These are ASSERTs because a row that ends the mode would
    // pass its mode check for nothing if the mode had never been entered.
    ASSERT_TRUE(nearValue(remote({"test", "-SELECT", "MAINS_V"}), 230.0));
    waitServerWaiting();
    ASSERT_TRUE(server()->isRemoteTestMode());
    {
        SCOPED_TRACE("in remote-test mode");
        sendAndCheck(true);
    }
    EXPECT_EQ(server()->getUntakenReplyCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, RemoteMalformed, ::testing::ValuesIn(cases()), testsupport::CaseName());

}  // namespace
}  // namespace shelltest
