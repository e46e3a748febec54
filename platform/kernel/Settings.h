// Settings of the simulated instrument: the environment first (MOX_ and the key
// in capitals), then the instrument's configuration file
// (<instrument root>/instrument.conf, lines "key = value").
//
// A setting a program needs (get) that the file lacks is said once per file
// and key on the console, naming the file, the setting and what is wrong
// with the file (empty, damaged, cut short, unreadable), however small or
// large the file is; so is a setting read from a last line that has no end
// (the file cut in the middle of it: its value may be cut too). The lines
// said are kept for the program's event log (takeReports). Without a file
// at all the environment alone serves (tests, tools): nothing is said.
#pragma once

#include <string>
#include <vector>

namespace settings {

// The instrument's root folder on the host (MOX_ROOT, else "./instrument").
std::string instrumentRoot();
// A setting the program needs, or `fallback` when neither the environment
// nor the file has it (then said, as above).
std::string get(const std::string& key, const std::string& fallback = std::string());
// As get; `whole` says whether the value can be taken as written: it came
// from the environment, or from a line of the file that has its end (a
// file cut in the middle of that line may have cut the value too).
std::string get(const std::string& key, bool* whole);
// A setting the program can do without: `fallback` when it is not set, and
// nothing is said.
std::string optional(const std::string& key, const std::string& fallback = std::string());
// Reads one key from a configuration file.
std::string readFile(const std::string& path, const std::string& key, const std::string& fallback = std::string());
// Why a configuration file cannot serve whole ("cannot be read (...)",
// "empty", "damaged: ...", "cut short: ..."), or empty when it reads as
// settings.
std::string problem(const std::string& path);
// The lines said so far about the current instrument root's file that no
// one has taken yet, oldest first; taken, they are not given again. Lines
// about another root's file are dropped.
std::vector<std::string> takeReports();
// Stands in for `key`'s value, before the environment and the file, while it
// lives: a setting changed while other tasks read settings, which changing
// the environment cannot do safely (setenv beside another thread's getenv).
class Override {
public:
    Override(const std::string& key, const std::string& value);
    ~Override();
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;

private:
    std::string key_;
    std::string was_;
    bool had_ = false;
};
// `s` without the white space at its ends.
std::string trim(const std::string& s);
// Whether `key` can be a setting's name: letters, digits, '_', '.', '-'.
bool isKey(const std::string& key);
// The first line said about the current instrument root's file (without
// the "settings: " that begins it), kept for as long as the program runs;
// empty when nothing was said. What a stop screen names as the cause.
std::string trouble();

}  // namespace settings
