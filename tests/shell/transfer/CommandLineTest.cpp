// Command lines: the help, and each malformed line refused with its message
// and 1, the console untouched (no raw mode, no protocol byte).
#include <gtest/gtest.h>

#include "shell/transfer/FileTransfer.h"
#include "tests/shell/transfer/TransferFixture.h"
#include "tests/support/CaseName.h"

namespace transfertest {
namespace {

// Runs the xmodem, ymodem and md5 commands in-process through the fixture's run() and checks the
// return code and the console text. Refused lines are table rows fed to one parameterized test,
// while help, a failing raw mode and md5 digests have tests of their own. The text from printed()
// keeps growing within a test, so a test that runs several commands cuts off what came before.
struct LineCase {
    std::string name;
    std::vector<std::string> words;
    std::string message;
};

class BadCommandLine : public TransferFixture, public ::testing::WithParamInterface<LineCase> {};

TEST_P(BadCommandLine, IsRefused) {
    const LineCase& c = GetParam();
    int rawCalls = 0;
    // The counter is captured by reference, so the check after run() sees each call. Returning 0
    // reports success, so a line wrongly accepted would carry on into the transfer and show up in
    // the checks.
    transfer::console().rawMode = [&] {
        ++rawCalls;
        return 0;
    };
    // The first word picks the command, so each row needs at least one word, and any name other
    // than xmodem or ymodem runs md5.
    auto command = c.words[0] == "xmodem"   ? transfer::xmodem
                   : c.words[0] == "ymodem" ? transfer::ymodem
                                            : transfer::md5;
    EXPECT_EQ(run(command, c.words), 1);
    // The whole output is compared, so one extra byte before or after the message fails the case.
    EXPECT_EQ(printed(), c.message);
    EXPECT_EQ(rawCalls, 0);
    // Receiving asks for a delay before it starts; a refused line must not get that far.
    EXPECT_TRUE(sleeps.empty());
}

// Quotes in the message tell two refusals apart: text that does not pass as a number is quoted
// ("12k", "-5", the 23-digit overflow), while a number that parses but is out of range is printed
// bare (0, 86400). The ymodem rows pin its differences: -c is unknown there, and -r takes no path,
// so "-r -s a" is refused as both directions.
INSTANTIATE_TEST_SUITE_P(
    Transfer, BadCommandLine,
    ::testing::Values(
        LineCase{"xmodem_nothing", {"xmodem"}, "You must specifiy -r or -s on the command line\r\n"},
        LineCase{"xmodem_word", {"xmodem", "file"}, "Invalid argument \"file\"\r\n"},
        LineCase{"xmodem_long_option", {"xmodem", "-rr", "x"}, "Invalid argument \"-rr\"\r\n"},
        LineCase{"xmodem_dash", {"xmodem", "-"}, "Invalid argument \"-\"\r\n"},
        LineCase{"xmodem_unknown", {"xmodem", "-x"}, "Unknown argument -x; try \"xmodem -h\" for help\r\n"},
        LineCase{"xmodem_l_missing", {"xmodem", "-r", "f", "-l"}, "Argument -l needs an integer\r\n"},
        LineCase{"xmodem_l_text", {"xmodem", "-l", "12k", "-r", "f"}, "Invalid file size argument \"12k\"\r\n"},
        LineCase{"xmodem_l_negative", {"xmodem", "-l", "-5", "-r", "f"}, "Invalid file size argument \"-5\"\r\n"},
        LineCase{"xmodem_l_overflow",
                 {"xmodem", "-l", "99999999999999999999999", "-r", "f"},
                 "Invalid file size argument \"99999999999999999999999\"\r\n"},
        LineCase{"xmodem_l_zero", {"xmodem", "-l", "0", "-r", "f"}, "Invalid file size argument 0\r\n"},
        LineCase{"xmodem_d_missing", {"xmodem", "-r", "f", "-d"}, "Argument -d needs an integer\r\n"},
        LineCase{"xmodem_d_text", {"xmodem", "-d", "ten", "-r", "f"}, "Invalid delay argument \"ten\"\r\n"},
        LineCase{"xmodem_d_zero", {"xmodem", "-d", "0", "-r", "f"}, "Invalid delay argument 0\r\n"},
        LineCase{"xmodem_d_too_long", {"xmodem", "-d", "86400", "-r", "f"}, "Invalid delay argument 86400\r\n"},
        LineCase{"xmodem_r_missing", {"xmodem", "-r"}, "Argument -r needs a PATH\r\n"},
        LineCase{"xmodem_s_missing", {"xmodem", "-s"}, "Argument -s needs a PATH\r\n"},
        LineCase{"xmodem_both", {"xmodem", "-r", "a", "-s", "b"}, "Use either -r or -s, not both\r\n"},
        LineCase{"ymodem_nothing", {"ymodem", "-v"}, "You must specifiy -r or -s on the command line\r\n"},
        LineCase{"ymodem_unknown", {"ymodem", "-c", "-r"}, "Unknown argument -c; try \"ymodem -h\" for help\r\n"},
        LineCase{"ymodem_word", {"ymodem", "r"}, "Invalid argument \"r\"\r\n"},
        LineCase{"ymodem_s_missing", {"ymodem", "-s"}, "Argument -s needs a PATH\r\n"},
        LineCase{"ymodem_d_zero", {"ymodem", "-d", "0", "-r"}, "Invalid delay argument 0\r\n"},
        LineCase{"ymodem_both", {"ymodem", "-r", "-s", "a"}, "Use either -r or -s, not both\r\n"},
        LineCase{"md5_nothing", {"md5"}, "Usage: md5 <file>\r\nCalculate the MD5 sum of the file.\r\n"},
        LineCase{"md5_missing_file", {"md5", "nofile"}, "Failed to open file \"nofile\"\r\n"}),
    testsupport::CaseName());

TEST_F(TransferFixture, HelpIsPrintedWithTheDefaultDelay) {
    // -h wins over the trailing -r, which without its path would otherwise be refused with 1.
    EXPECT_EQ(run(transfer::xmodem, {"xmodem", "-v", "-h", "-r"}), 0);
    std::string xhelp = printed();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(xhelp.rfind("Usage: xmodem [-h] [-v] [-c] [-l SIZE] [-d DELAY] <-r|-s PATH>\r\n", 0), 0u);
    EXPECT_NE(xhelp.find("               (Default: 10 seconds)\r\n"), std::string::npos);
    EXPECT_NE(xhelp.find("  -s PATH    Send the file PATH\r\n"), std::string::npos);
    EXPECT_EQ(run(transfer::ymodem, {"ymodem", "-h"}), 0);
    // Skips the xmodem help, still at the front of the collected output.
    std::string yhelp = printed().substr(xhelp.size());
    EXPECT_EQ(yhelp.rfind("Usage: ymodem [-h] [-v] [-d DELAY] [-r] [-s PATH1 PATH2...]\r\n", 0), 0u);
    EXPECT_NE(yhelp.find("               If specified, this argument must be the last one\r\n"), std::string::npos);
}

// A console that cannot go raw: the message, 1, and no transfer.
TEST_F(TransferFixture, ConsoleThatCannotGoRawFails) {
    // A negative result means failure, where the other tests return 0.
    transfer::console().rawMode = [] { return -1; };
    EXPECT_EQ(run(transfer::xmodem, {"xmodem", "-s", "x"}), 1);
    EXPECT_EQ(printed(),
              "Failed to put terminal into RAW mode; please make sure you linked against the right "
              "\"libserialfd.a\" library\r\n");
}

// md5 against known digests, across the 128-byte chunks and the 64-byte blocks.
TEST_F(TransferFixture, Md5OfKnownTexts) {
    // The 80-digit text fills one 64-byte block and leaves 16 bytes for a second, yet fits in a
    // single 128-byte chunk.
    const std::vector<std::pair<std::string, std::string>> known = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"}};
    for (const auto& [text, digest] : known) {
        writeFile(xferDir + "/k", text);
        std::size_t before = printed().size();
        EXPECT_EQ(run(transfer::md5, {"md5", "k"}), 0);
        EXPECT_EQ(printed().substr(before), digest + "\r\n");
    }
    // 703 bytes make five full chunks and a 63-byte rest. That rest also ends the last block one
    // byte short, so the MD5 padding (at least 9 bytes) spills into a further block. The expected
    // digest comes from md5sum().
    writeFile(xferDir + "/k", pattern(128 * 5 + 63, 1));
    std::size_t before = printed().size();
    // The absolute path names the same file that the loop reached as plain "k".
    EXPECT_EQ(run(transfer::md5, {"md5", "/xfer/k"}), 0);
    EXPECT_EQ(printed().substr(before), md5sum(xferDir + "/k") + "\r\n");
}

}  // namespace
}  // namespace transfertest
