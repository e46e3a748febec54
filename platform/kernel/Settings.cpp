#include "platform/kernel/Settings.h"

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace settings {

namespace {
std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}
}  // namespace

std::string instrumentRoot() {
    const char* env = std::getenv("MOX_ROOT");
    return env != nullptr && *env != 0 ? std::string(env) : std::string("./instrument");
}

std::string readFile(const std::string& path, const std::string& key, const std::string& fallback) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (trim(line.substr(0, eq)) == key) return trim(line.substr(eq + 1));
    }
    return fallback;
}

std::string get(const std::string& key, const std::string& fallback) {
    std::string envName = "MOX_";
    for (char c : key) envName += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char* env = std::getenv(envName.c_str());
    if (env != nullptr) return env;
    return readFile(instrumentRoot() + "/instrument.conf", key, fallback);
}

}  // namespace settings
