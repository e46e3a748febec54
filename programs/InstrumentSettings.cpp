#include "programs/InstrumentSettings.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "platform/kernel/Settings.h"
#include "ui/texts/MoxUiTexts.h"

namespace fs = std::filesystem;

namespace instrumentconf {

std::string randomText(size_t n) {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
    std::random_device rd;
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rd() % (sizeof alphabet - 1)];
    return s;
}

namespace {

using settings::isKey;
using settings::trim;

// One line of the old file worth taking over: a comment, or a whole
// "key = value" line (one with its end: a cut may have shortened the last).
struct Line {
    std::string text;
    std::string key;  // empty for a comment
};

std::vector<Line> wholeLines(const fs::path& file) {
    std::vector<Line> lines;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return lines;
    std::ifstream in(file, std::ios::binary);
    if (!in) return lines;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    for (size_t end = bytes.find('\n'); end != std::string::npos; at = end + 1, end = bytes.find('\n', at)) {
        const std::string line = bytes.substr(at, end - at);
        bool printable = true;
        for (char c : line)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) printable = false;
        if (!printable) continue;
        const std::string text = trim(line);
        if (text.empty()) continue;
        if (text[0] == '#') {
            lines.push_back({line, ""});
            continue;
        }
        const size_t eq = text.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(text.substr(0, eq));
        if (!isKey(key)) continue;
        lines.push_back({line, key});
    }
    return lines;
}

// What the user database says of the PINs' salt: the one it keeps beside
// the digests (empty: none), and whether it holds digests at all.
struct Users {
    std::string salt;
    bool digests = false;
};

std::string firstText(sqlite3* db, const char* sql, bool* ok) {
    sqlite3_stmt* st = nullptr;
    std::string text;
    *ok = sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK;
    if (*ok) {
        const int step = sqlite3_step(st);
        *ok = step == SQLITE_ROW || step == SQLITE_DONE;
        if (step == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr)
            text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return text;
}

Users readUsers(const fs::path& root) {
    Users users;
    const fs::path file = root / "data0/configuration/user.db";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return users;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        bool ok = false;
        const std::string hasSalt =
            firstText(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'PinSalt';", &ok);
        if (ok && hasSalt == "1") users.salt = firstText(db, "SELECT Value FROM PinSalt LIMIT 1;", &ok);
        const std::string pins =
            firstText(db, "SELECT COUNT(*) FROM User WHERE PinHash IS NOT NULL AND PinHash != '';", &ok);
        // A file that cannot be read counts as holding none: the instrument
        // offers to clear its users, and they begin with a new salt.
        users.digests = ok && !pins.empty() && pins != "0";
    }
    sqlite3_close(db);
    return users;
}

// A free name beside `file` for keeping the old one.
std::string asideName(const fs::path& file) {
    std::error_code ec;
    for (int n = 1; n < 100; ++n) {
        fs::path name = file;
        name += ".damaged" + (n == 1 ? std::string() : "." + std::to_string(n));
        if (!fs::exists(fs::symlink_status(name, ec))) return name.string();
    }
    return std::string();
}

// Writes `text` to a new file `path`, owner-only from its first byte, through to the disk.
bool writeNew(const fs::path& path, const std::string& text, std::string* error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        *error = "cannot create " + path.string() + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        *error = "cannot write " + path.string() + ": " + std::strerror(errno);
        std::error_code ec;
        fs::remove(path, ec);
    }
    return ok;
}

}  // namespace

const std::vector<std::string>& neededKeys() {
    static const std::vector<std::string> keys = {"rm_password", "shell_password", "fs_root_password", "pin_salt"};
    return keys;
}

Outcome ensure(const fs::path& root, const std::string& model) {
    Outcome out;
    const fs::path conf = root / "instrument.conf";
    std::error_code ec;
    const bool present = fs::exists(fs::symlink_status(conf, ec));
    std::vector<Line> old;
    if (present) {
        out.cause = settings::problem(conf.string());
        old = wholeLines(conf);
    }
    auto has = [&](const std::string& key) {
        for (const Line& l : old)
            if (l.key == key) return true;
        return false;
    };
    std::vector<std::string> missing;
    for (const std::string& key : neededKeys())
        if (!has(key)) missing.push_back(key);
    // A file that serves whole, with every setting, stays as it is.
    if (present && out.cause.empty() && missing.empty()) return out;
    if (present && out.cause.empty()) {
        std::string list;
        for (const std::string& key : missing) list += (list.empty() ? "" : ", ") + key;
        out.cause = list + (missing.size() == 1 ? " is" : " are") + " not set";
    }

    const Users users = readUsers(root);
    const auto made = [&](const std::string& key) -> std::string {
        if (key == "rm_password" || key == "shell_password") return randomText(15);
        if (key == "fs_root_password") return randomText(8);
        return randomText(10);
    };
    std::ostringstream text;
    if (!present || old.empty()) {
        text << "# Settings of this simulated instrument.\n";
    }
    bool saltWritten = false;
    for (const Line& l : old) {
        if (l.key == "pin_salt") {
            // The salt the user database keeps is what its PINs are checked with.
            if (saltWritten) continue;
            saltWritten = true;
            if (!users.salt.empty()) {
                text << "pin_salt = " << users.salt << "\n";
                out.saltFromUsers = true;
                continue;
            }
        }
        text << l.text << "\n";
        if (!l.key.empty()) out.kept.push_back(l.key);
    }
    for (const std::string& key : missing) {
        if (key == "pin_salt") {
            if (!users.salt.empty()) {
                text << "pin_salt = " << users.salt << "\n";
                out.saltFromUsers = true;
            } else if (users.digests) {
                out.cannot =
                    "pin_salt: the user database holds PINs made with a salt it does not keep; put the old file's "
                    "pin_salt line back, or clear the users with the login recovery";
            } else {
                text << "pin_salt = " << made(key) << "\n";
                out.made.push_back(key);
            }
            continue;
        }
        if (key == "shell_password") text << "# The service shell's password for its access levels above 1.\n";
        text << key << " = " << made(key) << "\n";
        out.made.push_back(key);
    }
    if (!has("model") && !model.empty()) {
        text << "model = " << model << "\n";
        out.made.push_back("model");
    }
    if (!has("support_web") && !has("support_phone")) {
        // Shown in the support texts; the factory sets its own contact details.
        text << "support_web = " << MoxUiTexts::kDefaultSupportWeb << "\n";
        text << "support_phone = " << MoxUiTexts::kDefaultSupportPhone << "\n";
        out.made.push_back("support_web");
        out.made.push_back("support_phone");
    }

    // The new file is written whole beside the old one, the old one goes
    // aside, then the new one takes its place: at no moment is a setting lost.
    fs::path fresh = conf;
    fresh += ".new";
    fs::remove(fresh, ec);
    if (!writeNew(fresh, text.str(), &out.error)) return out;
    if (present) {
        out.keptAs = asideName(conf);
        if (out.keptAs.empty() || (fs::rename(conf, out.keptAs, ec), ec)) {
            out.error = "cannot keep " + conf.string() + " aside" + (ec ? ": " + ec.message() : std::string());
            out.keptAs.clear();
            fs::remove(fresh, ec);
            return out;
        }
    }
    fs::rename(fresh, conf, ec);
    if (ec) {
        out.error = "cannot put " + fresh.string() + " in place: " + ec.message();
        return out;
    }
    out.written = true;
    return out;
}

}  // namespace instrumentconf
