// The reply of the remote test protocol: one NUL-terminated ASCII text, a
// constant or one formatted into the reply's own buffer (at most 254
// characters and the NUL), and the mappings from results to texts.
//
//   ShellTestReply reply;                  // "END\n" until set
//   reply.setValue(0.1234567);             // "0.123457\n"
//   reply.setFail(36);                     // "FAIL - 36 - <English text of 36>\n"
//   send(reply.text(), reply.length() + 1) // the NUL travels with it
#pragma once

#include <cstddef>

class ShellTestReply {
public:
    static constexpr const char* kOk = "OK\n";
    static constexpr const char* kEnd = "END\n";
    static constexpr const char* kInvalid = "INVALID\n";
    static constexpr const char* kFail = "FAIL\n";
    static constexpr const char* kNormal = "Normal\n";
    static constexpr const char* kReversed = "Reversed\n";
    static constexpr const char* kShortCircuit = "Short Circuit\n";
    static constexpr const char* kOpenCircuit = "Open Circuit\n";
    static constexpr const char* kUnknown = "Unknown\n";
    static constexpr const char* kOpen = "OPEN\n";
    static constexpr const char* kClosed = "CLOSED\n";
    static constexpr size_t kBufferSize = 255;
    // Refusals and ends that are no error of the table, in the FAIL format
    // with numbers beyond it: the kernel's "resource not available" (138,
    // what a client also meets while the server is not yet up) for a test
    // the instrument cannot take now, with the reason; its "operation timed
    // out" (209) for a run aborted at its time limit.
    static constexpr int kNotAvailable = 138;
    static constexpr int kTimedOut = 209;
    static constexpr const char* kStartingText = "Not available - the instrument is starting, its relay checks run";
    static constexpr const char* kOutputsElsewhereText =
        "Not available - the outputs are held on by another program (the service shell)";
    static constexpr const char* kTimedOutText = "Timed out - the test did not end within its time limit";

    ShellTestReply() = default;
    ShellTestReply(const ShellTestReply& other) { *this = other; }
    ShellTestReply& operator=(const ShellTestReply& other);

    // A constant text (not copied; it must outlive the reply).
    void set(const char* constant);
    // "%.6f\n".
    void setValue(double value);
    // "FAIL - %d - %s\n": the error number and its English text (138 and
    // 209: the texts above).
    void setFail(int error);
    // An RCD or flash test's abort: "FAIL\n", " - ", the number, " - ", its
    // text, with no newline at the end.
    void setRemoteFail(int error);
    // The same with a text of its own.
    void setFail(int error, const char* text);
    void setRemoteFail(int error, const char* text);
    // The text of an error in a reply.
    static const char* failText(int error);

    const char* text() const { return constant_ != nullptr ? constant_ : buffer_; }
    size_t length() const;
    bool is(const char* constant) const;

    // EvTestPolarityFinished's result: 1 short, 2 open, 3 normal, 4 reversed, other unknown.
    static const char* polarityText(int result);
    // The live-neutral check (CircuitTest::LNTest): 0 normal, 65 short, 66
    // open; null for any other result (a FAIL reply).
    static const char* lnText(int result);
    // The live-earth check (CircuitTest::LETest): 0 normal, 81 short; null otherwise.
    static const char* leText(int result);
    // The mains polarity read: 1 normal, 2 reversed, anything else "FAIL\n".
    static const char* mainsPolarityText(int polarity);
    // An RCD state check's status: 2 (off) "OPEN\n", anything else "CLOSED\n".
    static const char* rcdStateText(int status);

private:
    void format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    const char* constant_ = kEnd;
    char buffer_[kBufferSize] = {};
};
