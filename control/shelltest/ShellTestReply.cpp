/*
 * Holds one reply, either as a pointer to constant text or as text formatted into its own buffer,
 * and turns result codes into the protocol's words. set() points constant_ at a text and format()
 * clears it, which switches between the two forms. setValue and the fail setters all go through
 * format(), and length() and is() work on the current text.
 */
#include "control/shelltest/ShellTestReply.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/ErrorNumbers.h"

// The buffer is copied but a constant is shared by pointer, so a constant text must outlive both
// replies.
ShellTestReply& ShellTestReply::operator=(const ShellTestReply& other) {
    if (this == &other) return *this;
    constant_ = other.constant_;
    std::memcpy(buffer_, other.buffer_, sizeof buffer_);
    return *this;
}

void ShellTestReply::set(const char* constant) {
    // Null falls back to the END reply, so a constant is always set after this call.
    constant_ = constant != nullptr ? constant : kEnd;
}

void ShellTestReply::format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // Bounded: a long error text is cut, the buffer always ends with a NUL.
    std::vsnprintf(buffer_, sizeof buffer_, fmt, args);
    va_end(args);
    constant_ = nullptr;
}

void ShellTestReply::setValue(double value) {
    format("%.6f\n", value);
}

const char* ShellTestReply::failText(int error) {
    switch (error) {
        case kNotAvailable:
            return kStartingText;
        case kTimedOut:
            return kTimedOutText;
        default:
            return getErrorText(error);
    }
}

void ShellTestReply::setFail(int error) {
    setFail(error, failText(error));
}

void ShellTestReply::setRemoteFail(int error) {
    setRemoteFail(error, failText(error));
}

void ShellTestReply::setFail(int error, const char* text) {
    format("FAIL - %d - %s\n", error, text);
}

void ShellTestReply::setRemoteFail(int error, const char* text) {
    // Unlike the line from setFail, this one has no newline at its end.
    format("%s - %d - %s", kFail, error, text);
}

size_t ShellTestReply::length() const {
    return std::strlen(text());
}

bool ShellTestReply::is(const char* constant) const {
    return std::strcmp(text(), constant) == 0;
}

const char* ShellTestReply::polarityText(int result) {
    switch (result) {
        case 1:
            return kShortCircuit;
        case 2:
            return kOpenCircuit;
        case 3:
            return kNormal;
        case 4:
            return kReversed;
        default:
            return kUnknown;
    }
}

// Null marks a code without a word here, so the caller must check before using the result;
// polarityText gives kUnknown instead.
const char* ShellTestReply::lnText(int result) {
    switch (result) {
        case 0:
            return kNormal;
        case err::ShortCircuit:
            return kShortCircuit;
        case err::OpenCircuit:
            return kOpenCircuit;
        default:
            return nullptr;
    }
}

// Knows fewer codes than lnText: an open circuit yields null here.
const char* ShellTestReply::leText(int result) {
    switch (result) {
        case 0:
            return kNormal;
        case err::LiveEarthShort:
            return kShortCircuit;
        default:
            return nullptr;
    }
}

// Numbered differently from polarityText: 1 is normal here but a short circuit there, so the two
// codes must not be mixed.
const char* ShellTestReply::mainsPolarityText(int polarity) {
    switch (polarity) {
        case 1:
            return kNormal;
        case 2:
            return kReversed;
        default:
            return kFail;
    }
}

const char* ShellTestReply::rcdStateText(int status) {
    // Any status other than 2 reads as closed, unknown ones included.
    return status == 2 ? kOpen : kClosed;
}
