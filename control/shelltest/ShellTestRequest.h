// One request of the remote test protocol, as the service shell sends it:
// words, each ended by a NUL, back to back, the command word first. This is
// the pure part of the server: the bound on the request, the words, the
// command word and the option walk of a "test" request into its record.
//
//   ShellTestRequest request;                      // kept between requests: -OPT persists
//   request.reset();                               // before each request
//   ShellTestRequest::Words words;
//   if (!ShellTestRequest::split(bytes, count, &words)) ...   // over-long: refused
//   if (ShellTestRequest::commandOf(words) == ShellTestRequest::CommandTest) request.parse(words);
//   // request.valid, request.walkReply ("INVALID\n", "END\n"), request.walkError (console line)
//
// Nothing here reads past the bytes it is given; option words and values are
// compared case-blind (a..z only), the command word exactly.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

class ShellTestRequest {
public:
    // What the server acts on; a longer request is refused whole.
    static constexpr size_t kMaxRequest = 80;

    // The -SELECT values, in the order of the list (their codes).
    enum Select {
        InsV = 0,
        InsR,
        VA,
        Bond,
        ExtBond,
        Continuity,
        ExtContinuity,
        Polarity,
        Load,
        MainsV,
        MainsFrequency,
        MainsPolarity,
        Touch,
        SubsLeak,
        Leak,
        Rcd,
        Flash,
        SelectCount,
        NoSelect = 18,
    };
    // The -OPT values (RCD steps), in the order of the list.
    enum RcdOption { RcdClose = 0, RcdOpen = 1, RcdUnknown = 8, RcdOptionCount = 9 };
    // -TEST values.
    enum CircuitTestCode { CircuitNone = 0, CircuitLN = 1, CircuitLE = 2 };

    enum Command { CommandTest, CommandManCal, CommandScreenDump, CommandResetDatabase, CommandOther, CommandNone };

    using Words = std::vector<std::string_view>;

    // The words of `count` bytes at `bytes`: split at each NUL; the last word
    // may end with the bytes instead of a NUL; NULs after the last word
    // (padding) make no words. False, with no words, for more than
    // kMaxRequest bytes. The views point into `bytes`.
    static bool split(const char* bytes, size_t count, Words* words);
    // The command word (the first word) compared exactly: CommandNone for no
    // word or an empty one, CommandOther for a word not in the vocabulary.
    static Command commandOf(const Words& words);
    // The -SELECT value's name ("BOND"), or "" outside the list.
    static const char* selectName(int select);

    // The record to the state before a request: every field but rcdOption.
    void reset();
    // Walks the options of a "test" request (words[0] is the command word):
    // each option word is followed by one value word. Stops at -ABORT (reply
    // "END\n"), at an option without value or one that is refused (reply
    // "INVALID\n", walkError the console line); `valid` false then.
    void parse(const Words& words);
    // Decodes one option and its value into the record; false when it is
    // refused (walkReply "INVALID\n" then).
    bool checkOption(std::string_view option, std::string_view value);

    // The record (codes as the value lists give them; 0: not given).
    int select = NoSelect;
    int supplyCode = 0;
    int applianceClass = 0;
    int insulationVoltageCode = 0;
    int bondCurrentCode = 0;
    int duration = kDefaultDuration;
    bool extensionLead = false;
    int circuitTest = CircuitNone;
    int rcdOption = RcdClose;  // not reset: the last request's -OPT holds until another gives one
    int flashVoltageCode = 0;
    bool nullCheck = false;
    bool reverseLeakage = false;
    bool valid = true;
    // What a stopped walk answers ("INVALID\n" or "END\n"); null while none.
    const char* walkReply = nullptr;
    // The console line of a refused walk; null while none.
    const char* walkError = nullptr;

    static constexpr int kDefaultDuration = 5;
    static constexpr int kMaxDuration = 120;

private:
    void refuse(const char* consoleLine);
};
