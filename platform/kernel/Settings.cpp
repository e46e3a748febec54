/*
 * Finds a setting's value and explains on the console why one could not be had. A needed key goes
 * through get and need, which try the overrides, the environment and then the file; a miss goes on
 * through tellMissing and problem to tell. The file is opened anew for each lookup, so nothing
 * read from it is cached. toldMutex guards what has been said, overrideMutex the overrides, and no
 * path holds both at once.
 */
#include "platform/kernel/Settings.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

namespace settings {

// The casts matter: isspace is undefined for a negative char, which a byte above 0x7F can be. A
// string of nothing but white space leaves a == b and gives an empty result.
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

namespace {

// Finds `key` in the file: true with its value; `ended` says whether its
// line had a line end (the last line of a file cut short has none).
bool lookup(const std::string& path, const std::string& key, std::string& value, bool* ended = nullptr) {
    // Only a file is read: a folder in its place holds no settings (and
    // reading one fails under the stream).
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The first '=' splits the line, so "a = b=c" gives key "a" the value "b=c".
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The first matching line wins; a later one with the same key is not reached.
        if (trim(line.substr(0, eq)) == key) {
            value = trim(line.substr(eq + 1));
            // getline sets eof only when it runs into the end of the file before a newline, so a
            // last line "a = 1" without one counts as not ended.
            if (ended != nullptr) *ended = !in.eof();
            return true;
        }
    }
    return false;
}

std::string settingsPath() {
    return instrumentRoot() + "/instrument.conf";
}

// Said once a program, file and key, so that the error that follows (a
// mount refused, a PIN that cannot be checked, a resource not granted) is
// traced to the settings file and not to whatever needed the setting.
std::mutex toldMutex;
// Path and key of what was said, joined by a newline. Entries stay for the life of the program.
std::set<std::string> told;
// In reports, line is the full console line; in firstSaid it is only the text after the path,
// since trouble puts the path in front itself.
struct Report {
    std::string path;
    std::string line;
};
std::vector<Report> reports;
std::vector<Report> firstSaid;  // per file, the first line said

// The lock is taken twice so that it is not held during console output. The insert into told
// decides which of several threads speaks; the others return at once.
void tell(const std::string& path, const std::string& key, const std::string& what) {
    {
        std::lock_guard<std::mutex> g(toldMutex);
        if (!told.insert(path + '\n' + key).second) return;
    }
    const std::string line = "settings: " + path + ": " + what;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    std::lock_guard<std::mutex> g(toldMutex);
    reports.push_back(Report{path, line});
    bool first = true;
    // Stays true only if no entry has this path yet, so firstSaid grows by one entry per file.
    for (const Report& r : firstSaid) first = first && r.path != path;
    if (first) firstSaid.push_back(Report{path, what});
}

void tellMissing(const std::string& path, const std::string& key) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT)
        return;  // no file: the environment alone serves (tests, tools)
    // The file's own fault comes first: an empty file gives "empty (0 bytes); KEY is not set", a
    // sound one just "KEY is not set".
    std::string cause = problem(path);
    tell(path, key, (cause.empty() ? std::string() : cause + "; ") + key + " is not set");
}

std::mutex overrideMutex;
std::map<std::string, std::string> overrides;

// An override hides the environment. Only letters change in the variable's name: "net.port" is
// looked up as MOX_NET.PORT. A variable set to nothing still counts as found, so the file is not
// asked.
std::string fromEnvironment(const std::string& key, bool* found) {
    {
        std::lock_guard<std::mutex> g(overrideMutex);
        auto it = overrides.find(key);
        if (it != overrides.end()) {
            *found = true;
            return it->second;
        }
    }
    std::string envName = "MOX_";
    for (char c : key) envName += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char* env = std::getenv(envName.c_str());
    *found = env != nullptr;
    return env != nullptr ? env : "";
}
}  // namespace

std::string instrumentRoot() {
    const char* env = std::getenv("MOX_ROOT");
    // Unlike a setting's variable, an empty MOX_ROOT counts as not set.
    return env != nullptr && *env != 0 ? std::string(env) : std::string("./instrument");
}

std::string readFile(const std::string& path, const std::string& key, const std::string& fallback) {
    std::string value;
    return lookup(path, key, value) ? value : fallback;
}

// The checks run from the coarsest fault to the finest and the first one found is returned, so a
// file both damaged and cut short is reported as damaged.
std::string problem(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::string("cannot be read (") + std::strerror(errno) + ")";
    if (!S_ISREG(st.st_mode)) return "cannot be read (not a file)";
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string("cannot be read (") + std::strerror(errno) + ")";
    if (st.st_size == 0) return "empty (0 bytes)";
    std::string line;
    int lines = 0, bad = 0;
    bool ended = true;
    while (std::getline(in, line)) {
        ++lines;
        ended = !in.eof();
        // Trimming comes before the control character check, so the '\r' of a line ending in
        // "\r\n" is not taken for damage.
        std::string text = trim(line);
        if (text.empty() || text[0] == '#') continue;
        auto eq = text.find('=');
        bool printable = true;
        for (char c : text)
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') printable = false;
        // A line counts once however many faults it has: "a = 1", "junk", "b = 2" gives 1 of 3
        // lines.
        if (eq == std::string::npos || !printable || !isKey(trim(text.substr(0, eq)))) ++bad;
    }
    if (bad != 0)
        return "damaged: " + std::to_string(bad) + " of its " + std::to_string(lines) +
               " lines are not \"key = value\" settings";
    if (!ended) return "cut short: its last line has no end";
    return std::string();
}

namespace {
// A needed setting: true with its value when the environment or the file
// has it (`whole`: not from a line cut short); what is wrong is said.
bool need(const std::string& key, std::string& value, bool& whole) {
    bool found = false;
    value = fromEnvironment(key, &found);
    whole = found;
    if (found) return true;
    const std::string path = settingsPath();
    bool ended = true;
    // A value from a line without an end is still returned as found; only `whole` and the line
    // said tell the caller of it.
    if (lookup(path, key, value, &ended)) {
        if (!ended)
            tell(path, key,
                 "cut short: the line of " + key + " has no end; its value may be cut (" +
                     std::to_string(value.size()) + " characters read)");
        whole = ended;
        return true;
    }
    tellMissing(path, key);
    return false;
}
}  // namespace

std::string get(const std::string& key, const std::string& fallback) {
    std::string value;
    bool whole = false;
    return need(key, value, whole) ? value : fallback;
}

// An empty result with `whole` true is a setting that was set to nothing; a missing one gives
// empty with `whole` false.
std::string get(const std::string& key, bool* whole) {
    std::string value;
    bool w = false;
    if (!need(key, value, w)) value.clear();
    if (whole != nullptr) *whole = w;
    return value;
}

// Searches in the same order as need but never calls tell, so a value from a line without an end
// is returned without a word too.
std::string optional(const std::string& key, const std::string& fallback) {
    bool found = false;
    std::string env = fromEnvironment(key, &found);
    if (found) return env;
    std::string value;
    return lookup(settingsPath(), key, value) ? value : fallback;
}

std::vector<std::string> takeReports() {
    const std::string path = settingsPath();
    std::vector<std::string> lines;
    std::lock_guard<std::mutex> g(toldMutex);
    for (const Report& r : reports)
        if (r.path == path) lines.push_back(r.line);
    // told and firstSaid are left alone: a line taken here is not said again, and trouble still
    // finds the first one.
    reports.clear();
    return lines;
}

// Remembers the override it replaces, so overrides of one key can nest if they end in reverse
// order: an inner one puts the outer's value back, and the outer one then erases the key.
Override::Override(const std::string& key, const std::string& value) : key_(key) {
    std::lock_guard<std::mutex> g(overrideMutex);
    auto it = overrides.find(key);
    if (it != overrides.end()) {
        had_ = true;
        was_ = it->second;
    }
    overrides[key] = value;
}

Override::~Override() {
    std::lock_guard<std::mutex> g(overrideMutex);
    if (had_)
        overrides[key_] = was_;
    else
        overrides.erase(key_);
}

std::string trouble() {
    const std::string path = settingsPath();
    std::lock_guard<std::mutex> g(toldMutex);
    for (const Report& r : firstSaid)
        if (r.path == path) return path + ": " + r.line;
    return std::string();
}

}  // namespace settings
