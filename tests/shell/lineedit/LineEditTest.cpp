// The VT100 line editor, the command history and the splitter, fed through
// a pipe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/lineedit/LineEditor.h"
#include "tests/shell/lineedit/Console.h"

namespace {

using moxshell::CommandHistory;
using moxshell::LineEditor;
using shelltest::Console;

// Drives the line editor, the command history and the splitter through real descriptors: each test
// puts its whole key sequence into a pipe before the editor reads a byte, then compares the
// returned line and, where it matters, the bytes sent to the terminal. Editor ties a Console to a
// LineEditor, and a read that is given a CommandHistory both recalls from it and stores into it,
// so the order of the input lines decides their numbers. The prompt and the terminal width are
// state outside the editor object, so tests whose output depends on a prompt set it after
// constructing an Editor. The splitter works on the same buffer and length that a read leaves
// behind.
const std::string Esc = "\x1b";

// One editor over a console holding `input`.
struct Editor {
    // The console writes all of `input` before anything reads it, so the text must fit in the
    // pipe's own buffer or this constructor would block.
    explicit Editor(const std::string& input, int capacity = 276) : console(input) {
        editor.inFd = console.in;
        editor.outFd = console.out;
        init = moxshell::initLineEditor(&editor, capacity);
        console.output();  // the mode selection
    }
    // Runs before the console member is destroyed, so the descriptors lent to the editor are still
    // open here.
    ~Editor() { moxshell::freeLineEditor(&editor); }
    int read(CommandHistory* history = nullptr, int echo = 1) {
        return moxshell::readEditedLine(&editor, history, echo);
    }
    // Takes `length` bytes instead of stopping at a terminator, so a wrong length shows up in the
    // comparison.
    std::string line() const { return std::string(editor.buffer, static_cast<size_t>(editor.length)); }
    Console console;
    LineEditor editor;
    // A constructor cannot return the set-up result, so it is kept here for the tests to assert.
    int init = -1;
};

struct KeyCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    std::string input;
    std::string line;
    std::string output;  // what the terminal receives; "*" not checked
};

class EditorKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(EditorKeys, GiveTheLineAndTheTerminalOutput) {
    const KeyCase& c = GetParam();
    Editor e(c.input);
    moxshell::setEditorPrompt("> ");  // after the editor's set-up, which clears it
    ASSERT_EQ(e.init, 0);
    EXPECT_EQ(e.read(), 0);
    EXPECT_EQ(e.line(), c.line);
    // The editor keeps a terminator just past the line; line() goes by the length and would not
    // notice a missing one.
    EXPECT_EQ(e.editor.buffer[e.editor.length], '\0');
    if (c.output != "*") {
        EXPECT_EQ(e.console.output(), c.output);
    }
}

// Insertion rewrites the tail: after "ac" and Left, 'b' sends "bc" and steps back over the c, and
// Enter first moves to the end of the line. A sequence that breaks the limits is dropped where it
// breaks them and the rest counts as typing: the third ';' ends "[1;2;3;", leaving "4Db", and the
// fourth digit ends "[1234", leaving "Db". The CtrlAAndCtrlE literals are split because "\x01a"
// would be read as one hex escape.
INSTANTIATE_TEST_SUITE_P(
    Table, EditorKeys,
    testing::Values(KeyCase{"Plain", "abc\n", "abc", "abc\n"},
                    KeyCase{"InsertInTheMiddle", "ac" + Esc + "[Db\n", "abc",
                            "ac" + Esc + "[1Dbc" + Esc + "[1D" + Esc + "[1C\n"},
                    KeyCase{"CtrlAAndCtrlE",
                            "bc\x01"
                            "a\x05"
                            "d\n",
                            "abcd", "*"},
                    KeyCase{"EscHIsStartOfLine", "bc" + Esc + "[Ha\n", "abc", "*"},
                    KeyCase{"Backspace", "abx\bc\n", "abc", "abx" + Esc + "[1D" + Esc + "[0Jc\n"},
                    KeyCase{"BackspaceAtTheStartIgnored", "\b\bab\n", "ab", "ab\n"},
                    KeyCase{"CtrlKKillsToTheEnd", "abcd\x01" + Esc + "[C\x0b\n", "a", "*"},
                    KeyCase{"EscKKillsToTheEnd", "abcd" + Esc + "[D" + Esc + "[D" + Esc + "[K\n", "ab", "*"},
                    KeyCase{"CtrlCEmptiesTheLine", "half\x03", "", "half\n"},
                    KeyCase{"CtrlLRedraws", "ab\x0c\n", "ab", "ab\n> ab\n"},
                    KeyCase{"DeleteAndOtherControlsIgnored", "a\x7f\x02\tb\n", "ab", "ab\n"},
                    KeyCase{"RightAtTheEndAndLeftAtTheStartIgnored", Esc + "[Da" + Esc + "[C\n", "a", "a\n"},
                    KeyCase{"ThreeParametersAccepted", "a" + Esc + "[1;22;333Db\n", "ba", "*"},
                    KeyCase{"FourthParameterDropsTheSequence", "a" + Esc + "[1;2;3;4Db\n", "a4Db", "*"},
                    KeyCase{"FourDigitsDropTheSequence", "a" + Esc + "[1234Db\n", "aDb", "*"},
                    KeyCase{"EscWithoutBracketDropsTheNextByte", "a" + Esc + "xb\n", "ab", "ab\n"},
                    KeyCase{"UnknownFinalIgnored", "a" + Esc + "[Zb\n", "ab", "ab\n"}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(Editor, EndsWith48AtTheEndOfTheInputAndIgnoresTypingPastTheCapacity) {
    // With a capacity of 8 there is room for seven letters and the terminator, so h, i and j are
    // dropped, yet the newline still ends the line.
    Editor e("abcdefghij\nxyz", 8);
    ASSERT_EQ(e.init, 0);
    EXPECT_EQ(e.read(), 0);
    EXPECT_EQ(e.line(), "abcdefg");  // capacity - 1
    // "xyz" has no newline before the pipe ends, so the read reports the end of the input and not
    // a line of three letters.
    EXPECT_EQ(e.read(), shellfw::ShellEndOfFile);
    EXPECT_EQ(moxshell::readEditedLine(nullptr, nullptr, 1), shellfw::ShellNullArgument);
    EXPECT_EQ(moxshell::initLineEditor(nullptr, 10), shellfw::ShellNullArgument);
}

TEST(Editor, WithEchoOffWritesNothing) {
    // Inserting, moving, deleting and redrawing would each write to the terminal. The edits still
    // happen: Left and 'x' make "abxc", and the backspace takes the x out again.
    Editor e("abc" + Esc + "[Dx\x08\x0c\n");
    EXPECT_EQ(e.read(nullptr, 0), 0);
    EXPECT_EQ(e.line(), "abc");
    EXPECT_EQ(e.console.output(), "");
}

TEST(Editor, SelectsTheTerminalWidth) {
    Editor e("");
    EXPECT_EQ(moxshell::terminalWidth(), 80);
    moxshell::setWideTerminal(&e.editor, true);
    EXPECT_EQ(moxshell::terminalWidth(), 132);
    // Reading the output also clears it, so each check sees just the sequence of the latest call.
    EXPECT_EQ(e.console.output(), Esc + "[?3h");
    moxshell::setWideTerminal(&e.editor, false);
    EXPECT_EQ(e.console.output(), Esc + "[?3l");
}

TEST(Editor, WrapsAfterThePromptAtTheTerminalWidth) {
    // A prompt of 21 characters: line position 59 is row 1, column 0.
    std::string prompt = "engineer@moxshell.3> ";
    ASSERT_EQ(prompt.size(), 21u);
    std::string typed(60, 'x');
    // Marks the last position of row 0 (21 + 58 = column 79), so the check below shows exactly
    // where the line break falls.
    typed[58] = 'y';
    Editor e(typed + Esc + "[D" + Esc + "[D" + Esc + "[D" + Esc + "[C" + Esc + "[H\n");
    moxshell::setEditorPrompt(prompt.c_str());
    EXPECT_EQ(e.read(), 0);
    std::string out = e.console.output();
    // The 59th character fills row 0: CR LF follows it.
    EXPECT_EQ(out.substr(0, 61), std::string(58, 'x') + "y\r\n");
    // 58 x's, the y, CR and LF make 61 bytes; the one more skipped is the 60th character, alone on
    // row 1.
    std::string moves = out.substr(61 + 1);
    // A move between rows is a row step followed by a column step. The last one starts at position
    // 0 (row 0, column 21) and ends at position 60 (21 + 60 = 81, so row 1, column 1): one down,
    // 20 left.
    EXPECT_EQ(moves, Esc + "[1D" +                            // 60 -> 59: row 1, column 1 -> 0
                         Esc + "[1A" + Esc + "[79C" +         // 59 -> 58: row 1 column 0 -> row 0 column 79
                         Esc + "[1D" +                        // 58 -> 57
                         Esc + "[1C" +                        // 57 -> 58
                         Esc + "[58D" +                       // 58 -> 0: column 79 -> 21
                         Esc + "[1B" + Esc + "[20D" + "\n");  // to the end (row 1, column 1) and Enter
}

// ---- History -----------------------------------------------------------

struct History {
    explicit History(int capacity) { moxshell::initCommandHistory(&h, capacity); }
    ~History() { moxshell::freeCommandHistory(&h); }
    CommandHistory h;
};

// Stops at the first nonzero result, which comes when the pipe is drained, so each input must end
// with a newline for its last line to be returned.
std::vector<std::string> readAll(Editor& e, CommandHistory* h) {
    std::vector<std::string> lines;
    while (e.read(h) == 0) lines.push_back(e.line());
    return lines;
}

TEST(History, RecallsByPrefixNumberAndNewest) {
    History history(100);
    Editor e("ls a\ncat b\nls c\n!ls\n!2\n!\n!6\n!zz\n!ca\n\n");
    std::vector<std::string> lines = readAll(e, &history.h);
    EXPECT_EQ(lines, (std::vector<std::string>{"ls a", "cat b", "ls c", "ls c", "cat b", "cat b", "cat b", "!zz",
                                               "cat b", ""}));
    // "!zz" found nothing and added nothing; the empty line is not stored.
    EXPECT_EQ(history.h.count, 8);
    // The listing goes to standard output and not to the editor's descriptor, so it needs a
    // capture of its own.
    Console out("");
    out.captureStdout();
    moxshell::printCommandHistory(&history.h);
    out.restoreStdout();
    EXPECT_EQ(out.output(),
              "    1  ls a\n    2  cat b\n    3  ls c\n    4  ls c\n    5  cat b\n    6  cat b\n    7  cat b\n"
              "    8  cat b\n");
}

TEST(History, AfterTheRingWrapsNumbersAreThoseTheListingShows) {
    History history(3);
    Editor e("l1\nl2\nl3\n!1\nl5\n!3\n!2\n");
    std::vector<std::string> lines = readAll(e, &history.h);
    // "!1" recalls the oldest line from the slot the recall then overwrites.
    EXPECT_EQ(lines, (std::vector<std::string>{"l1", "l2", "l3", "l1", "l5", "l3", "!2"}));
    Console out("");
    out.captureStdout();
    moxshell::printCommandHistory(&history.h);
    out.restoreStdout();
    EXPECT_EQ(out.output(), "    4  l1\n    5  l5\n    6  l3\n");
    EXPECT_EQ(moxshell::findHistoryLine(&history.h, "3"), nullptr);  // no longer stored
    EXPECT_STREQ(moxshell::findHistoryLine(&history.h, "5"), "l5");
    // One past the newest number, 6.
    EXPECT_EQ(moxshell::findHistoryLine(&history.h, "7"), nullptr);
    EXPECT_EQ(moxshell::findHistoryLine(&history.h, "\x01"), nullptr);
}

// Two ups from "x" pass "four" and reach "three"; entering it stores it again and pushes "two"
// out. In the last line the ups pass "ty" and "three", reach "four" and stay there.
TEST(History, BrowsesWithUpAndDownAndGivesBackTheTypedLine) {
    History history(3);
    const std::string up = Esc + "[A", down = Esc + "[B";
    Editor e(std::string("one\ntwo\nthree\nfour\n") +  // "one" falls out of the ring
             "x" + up + up + "\n" +                    // two older: "three"
             "ty" + up + down + "\n" +                 // back to the typed line
             up + up + up + up + up + "\n"             // stops at the oldest stored
    );
    std::vector<std::string> lines = readAll(e, &history.h);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4], "three");
    EXPECT_EQ(lines[5], "ty");
    EXPECT_EQ(lines[6], "four");  // ring after line 5 and 6: four, three, ty
}

TEST(History, RecallRedrawsTheLine) {
    History history(10);
    Editor e("abc\nxy" + Esc + "[D" + Esc + "[A\n");
    moxshell::setEditorPrompt("> ");
    readAll(e, &history.h);
    std::string out = e.console.output();
    // The first step left is the Left key; the second is the recall going from position 1 to 0
    // before it clears and writes the stored line. The prompt stands before position 0 and is not
    // sent again, and the cursor is already at the end when Enter comes.
    EXPECT_EQ(out, "abc\nxy" + Esc + "[1D" + Esc + "[1D" + Esc + "[0Jabc\n");
}

// ---- Splitter ----------------------------------------------------------

struct SplitCase {
    const char* name;
    std::string line;
    int maxWords;
    // 0 for a line that was split, 1 for a quote or backslash left open at the end, 2 for more
    // words than maxWords. The cases with 1 or 2 expect no words, even where some were complete.
    int result;
    std::vector<std::string> words;
};

class Splitter : public testing::TestWithParam<SplitCase> {};

TEST_P(Splitter, SplitsInPlace) {
    const SplitCase& c = GetParam();
    // Set directly: the editor does not take the control separators.
    Editor e("", 600);
    // copy sets neither the length nor a terminator, so the length is set by hand. The longest
    // case is 140 words of two bytes, 280 in all, which the default capacity of 276 would not
    // hold.
    c.line.copy(e.editor.buffer, c.line.size());
    e.editor.length = static_cast<int>(c.line.size());
    EXPECT_EQ(moxshell::splitCommandLine(&e.editor, c.maxWords), c.result);
    std::vector<std::string> words;
    for (int i = 0; i < e.editor.wordCount; i++) words.push_back(e.editor.words[i]);
    EXPECT_EQ(words, c.words);
    // The list ends with a null pointer, as an argv does, also when the split failed and the count
    // is 0.
    EXPECT_EQ(e.editor.words[e.editor.wordCount], nullptr);
}

std::string manyWords(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "w ";
    return s;
}

// A quote groups words only where a word starts: x"y" keeps its quotes, while "ab"cd gives two
// words because the closing quote ends the first. A backslash takes the next byte literally,
// inside quotes and outside. "\b" here is the backspace byte, which separates words as blanks do.
INSTANTIATE_TEST_SUITE_P(
    Table, Splitter,
    testing::Values(
        SplitCase{"QuotesAndBackslash", "a \"b c\" d\\ e", 128, 0, {"a", "b c", "d e"}},
        SplitCase{"Blank", "   ", 128, 0, {}},
        SplitCase{"Separators", "a\tb\rc\fd\be\nf", 128, 0, {"a", "b", "c", "d", "e", "f"}},
        SplitCase{"EmptyQuotes", "\"\" x", 128, 0, {"", "x"}},
        SplitCase{"EscapedQuoteInQuotes", "\"a\\\"b\"", 128, 0, {"a\"b"}},
        SplitCase{"QuoteInsideAPlainWordKept", "x\"y\"", 128, 0, {"x\"y\""}},
        SplitCase{"LeadingBackslash", "\\ a b", 128, 0, {" a", "b"}},
        SplitCase{"QuoteEndsTheWord", "\"ab\"cd", 128, 0, {"ab", "cd"}},
        SplitCase{"UnterminatedQuote", "echo \"open", 128, 1, {}},
        SplitCase{"BackslashEndingAQuote", "\"a\\", 128, 1, {}}, SplitCase{"TrailingBackslash", "trail\\", 128, 1, {}},
        SplitCase{"AtTheWordLimit", "a b c", 3, 0, {"a", "b", "c"}}, SplitCase{"OverTheWordLimit", "a b c d", 3, 2, {}},
        SplitCase{"OverTheLoopsLimit", manyWords(140), 128, 2, {}}, SplitCase{"NoRoomAtAll", "a", 0, 2, {}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(Splitter, SplitsAgainAndRefusesNull) {
    Editor e("one two\nthree\n");
    ASSERT_EQ(e.read(), 0);
    ASSERT_EQ(moxshell::splitCommandLine(&e.editor, 128), 0);
    ASSERT_EQ(e.read(), 0);
    ASSERT_EQ(moxshell::splitCommandLine(&e.editor, 128), 0);
    // The second split counts anew: "three" is word 0, not word 2 after "one" and "two".
    ASSERT_EQ(e.editor.wordCount, 1);
    EXPECT_STREQ(e.editor.words[0], "three");
    EXPECT_EQ(moxshell::splitCommandLine(nullptr, 128), shellfw::ShellNullArgument);
}

}  // namespace
