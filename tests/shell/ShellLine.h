// Running one command of the service shell from a test: the words of a line
// (split at white space) as its arguments, and what it printed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace shelltest {

// What a command returned and printed.
struct Ran {
    int result;
    std::string out;
};

inline std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Calls `handler` as the shell calls a command, on the words of `line`, with
// its standard output captured.
inline Ran runLine(int (*handler)(int, char**), const std::string& line) {
    std::vector<std::string> words = splitWords(line);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int result = handler(static_cast<int>(words.size()), argv.data());
    std::fflush(stdout);
    return {result, testing::internal::GetCapturedStdout()};
}

}  // namespace shelltest
