/*
 * Runs host commands and SQLite statements for tests and hands back their text, status or number.
 * Shell commands go through popen or std::system, and their wait status is reduced to an exit
 * code. The two SQLite helpers open a connection of their own on each call and close it before
 * returning, so no database state lasts between calls. Failures come back in the result, and
 * sqliteInteger also fails the running test.
 */
#include "tests/support/Command.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // Pieces are appended with their length, so zero bytes survive and earlier text in `out`
    // stays. Reading to the end comes before pclose, since closing early could end a command that
    // is still writing.
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out->append(buf.data(), n);
    int status = ::pclose(p);
    // A command the shell cannot find gives 127, not -1: the shell itself ran and exited.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the sqlite3 tool prints for `sql` on the file: each row in its list
// mode (the columns' text joined by '|', NULL empty), statement after
// statement, up to the first error, whose text ends the answer. A connection
// of its own, as the tool's process would have, without starting one.
std::string sqliteQuery(const std::string& hostPath, const std::string& sql) {
    std::string out;
    sqlite3* db = nullptr;
    // A failed open can still leave a handle, which holds the message and has to be closed.
    if (sqlite3_open_v2(hostPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        out = std::string("Error: unable to open database \"") + hostPath + "\": " + sqlite3_errmsg(db) + "\n";
        sqlite3_close(db);
        return out;
    }
    sqlite3_busy_timeout(db, 1000);
    const char* rest = sql.c_str();
    while (*rest != 0) {
        sqlite3_stmt* st = nullptr;
        // Compiles one statement and moves `rest` past it: "SELECT 1; SELECT 2" leaves " SELECT 2"
        // for the next round.
        if (sqlite3_prepare_v2(db, rest, -1, &st, &rest) != SQLITE_OK) {
            out += std::string("Error: in prepare, ") + sqlite3_errmsg(db) + "\n";
            break;
        }
        if (st == nullptr) continue;  // blanks or a comment
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i > 0) out += '|';
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                // The text is fetched before its byte count, so the count is that of the text
                // form. A row of 1, NULL, 3 gives "1||3".
                if (text != nullptr) out.append(text, static_cast<size_t>(sqlite3_column_bytes(st, i)));
            }
            out += '\n';
        }
        if (rc != SQLITE_DONE) {
            out += std::string("Error: stepping, ") + sqlite3_errmsg(db) + " (" + std::to_string(rc) + ")\n";
            sqlite3_finalize(st);
            break;
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

long long sqliteInteger(const std::string& hostPath, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    long long value = -1;
    // Opened read-only, so a missing file is an error and is not created.
    int rc = sqlite3_open_v2(hostPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) value = sqlite3_column_int64(st, 0);
        if (rc == SQLITE_DONE) value = 0;
        if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK)
        ADD_FAILURE() << "sqlite on " << hostPath << ": " << (db != nullptr ? sqlite3_errmsg(db) : "cannot open")
                      << "\n  " << sql;
    // The statement goes first, as sqlite3_close refuses a connection with open statements. Both
    // calls accept null.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return value;
}

const std::string& python3() {
    static const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    return python;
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
