#include "tests/support/Command.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/SimTarget.h"

namespace testsupport {

int runCommand(const std::string& cmd, std::string* out) {
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return -1;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out->append(buf.data(), n);
    int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string sqliteQuery(const std::string& hostPath, const std::string& sql) {
    std::string out;
    if (runCommand("sqlite3 '" + hostPath + "' \"" + sql + "\"", &out) < 0 && out.empty()) return "sqlite3 did not run";
    return out;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

MoxsimResult runMoxsim(const std::string& args, const std::string& scratch) {
    std::string cmd = binDir() + "/moxsim " + args + " >" + scratch + ".out 2>" + scratch + ".err";
    MoxsimResult r;
    int st = std::system(cmd.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = readAll(scratch + ".out");
    r.err = readAll(scratch + ".err");
    return r;
}

}  // namespace testsupport
