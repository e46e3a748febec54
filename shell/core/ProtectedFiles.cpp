// The files the levels above test-gear keep to themselves. Three wrong
// service passwords still give the test-gear level its file commands; with
// them it must not undo what the password and the users' PINs guard: the
// count of wrong passwords (removed, the next start would give three fresh
// tries) and the user database (removed, the next start would make a new
// one whose default user is a supervisor without a PIN). Nor may it read
// them: a copy of the user database gives up its PINs, four digits under a
// known salt, to anyone who tries the ten thousand.
#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/kernel/Settings.h"
#include "platform/vfs/Vfs.h"
#include "shell/core/ShellCore.h"

namespace moxshell {

namespace {

struct ProtectedFile {
    const char* path;
    const char* what;
};

// A database's rollback journal is part of it: a journal put beside it would
// be played back into it on the next open.
const ProtectedFile kProtectedFiles[] = {
    {kPasswordGuardFile, "the service password's count of wrong tries"},
    {"/data0/configuration/user.db", "the user database"},
    {"/data0/configuration/user.db-journal", "the user database's journal"},
    {"/data0/configuration/user.db-wal", "the user database's log"},
};

// The host file a target path names. Compared as host files, so that no
// other name of the same file (a mount point named twice, a folder of the
// root) gets past. A mount point the shell has not mounted is the root's
// folder of that name, as the file calls take it.
std::filesystem::path hostFile(const std::string& target) {
    std::string host = vfs::hostPath(target.c_str());
    if (host.empty()) host = settings::instrumentRoot() + "/" + target;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::path(host), ec);
    if (ec) p = std::filesystem::path(host).lexically_normal();
    // "dir/" and "dir" are one folder.
    if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
    return p;
}

// `folder` is `file` or one of the folders that hold it.
bool isOrHolds(const std::filesystem::path& folder, const std::filesystem::path& file) {
    auto f = folder.begin(), g = file.begin();
    for (; f != folder.end(); ++f, ++g) {
        if (g == file.end() || *f != *g) return false;
    }
    return true;
}

// Why `path` may not be `done` ("changed", "read") at the shell's level, or "".
// A folder that holds a protected file is refused only to a change: what a
// read of a folder gives is its list of names.
std::string refuseProtected(const std::string& path, const char* done, bool folders) {
    if (getAccessLevel() >= ACCESS_LEVEL_AUTHORISED_SERVICER) return "";
    const int saved = errno;
    const std::filesystem::path asked = hostFile(path);
    std::string why;
    for (const ProtectedFile& p : kProtectedFiles) {
        const std::filesystem::path file = hostFile(p.path);
        if (asked == file) {
            why = std::string(p.what) + " cannot be " + done;
        } else if (folders && isOrHolds(asked, file)) {
            why = std::string("holds ") + p.what + ", which cannot be " + done;
        } else {
            continue;
        }
        why += std::string(" at access level ") + std::to_string(getAccessLevel()) + " (" +
               accessLevelName(getAccessLevel()) + ")";
        break;
    }
    errno = saved;
    return why;
}

}  // namespace

std::string refuseProtectedChange(const std::string& path) {
    return refuseProtected(path, "changed", true);
}

std::string refuseProtectedRead(const std::string& path) {
    return refuseProtected(path, "read", false);
}

}  // namespace moxshell
