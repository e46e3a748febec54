#include "platform/kernel/Settings.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>

namespace settings {

namespace {
std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

bool isKey(const std::string& key) {
    if (key.empty()) return false;
    for (char c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-') return false;
    return true;
}

bool lookup(const std::string& path, const std::string& key, std::string& value) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (trim(line.substr(0, eq)) == key) {
            value = trim(line.substr(eq + 1));
            return true;
        }
    }
    return false;
}

// Said once a program and file: a setting asked for is missing because the file is
// unreadable or damaged, so that the error that follows (a mount refused, a
// resource not granted) is traced to the settings file and not to itself.
std::mutex toldMutex;
std::set<std::string> told;

void tellWhyMissing(const std::string& path, const std::string& key) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT)
        return;  // no file: the environment alone serves (tests, tools)
    std::string cause = problem(path);
    if (cause.empty()) return;
    {
        std::lock_guard<std::mutex> g(toldMutex);
        if (!told.insert(path).second) return;
    }
    std::printf("settings: %s: %s; %s and the other settings it should hold are not set\n", path.c_str(), cause.c_str(),
                key.c_str());
    std::fflush(stdout);
}
}  // namespace

std::string instrumentRoot() {
    const char* env = std::getenv("MOX_ROOT");
    return env != nullptr && *env != 0 ? std::string(env) : std::string("./instrument");
}

std::string readFile(const std::string& path, const std::string& key, const std::string& fallback) {
    std::string value;
    return lookup(path, key, value) ? value : fallback;
}

std::string problem(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::string("cannot be read (") + std::strerror(errno) + ")";
    if (!S_ISREG(st.st_mode)) return "cannot be read (not a file)";
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string("cannot be read (") + std::strerror(errno) + ")";
    std::string line;
    int lines = 0, bad = 0;
    while (std::getline(in, line)) {
        ++lines;
        std::string text = trim(line);
        if (text.empty() || text[0] == '#') continue;
        auto eq = text.find('=');
        bool printable = true;
        for (char c : text)
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') printable = false;
        if (eq == std::string::npos || !printable || !isKey(trim(text.substr(0, eq)))) ++bad;
    }
    if (bad == 0) return std::string();
    return "damaged: " + std::to_string(bad) + " of its " + std::to_string(lines) +
           " lines are not \"key = value\" settings";
}

std::string get(const std::string& key, const std::string& fallback) {
    std::string envName = "MOX_";
    for (char c : key) envName += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char* env = std::getenv(envName.c_str());
    if (env != nullptr) return env;
    std::string path = instrumentRoot() + "/instrument.conf";
    std::string value;
    if (lookup(path, key, value)) return value;
    tellWhyMissing(path, key);
    return fallback;
}

}  // namespace settings
