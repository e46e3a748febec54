// Settings of the simulated instrument: the environment first (MOX_ and the key
// in capitals), then the instrument's configuration file
// (<instrument root>/instrument.conf, lines "key = value").
#pragma once

#include <string>

namespace settings {

// The instrument's root folder on the host (MOX_ROOT, else "./instrument").
std::string instrumentRoot();
// A setting, or `fallback` when neither the environment nor the file has it.
std::string get(const std::string& key, const std::string& fallback = std::string());
// Reads one key from a configuration file.
std::string readFile(const std::string& path, const std::string& key, const std::string& fallback = std::string());
// Why a configuration file cannot serve ("cannot be read (...)", "damaged: ..."),
// or empty when it reads as settings. A program that misses a setting says
// this once on its console, naming the file.
std::string problem(const std::string& path);

}  // namespace settings
