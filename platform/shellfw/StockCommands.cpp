// The stock commands of the shell framework. Those that work on files go
// through the file-system client (platform/vfs) with the shell's current
// directory; those that need what this target does not have (a network,
// program loading, other file systems) say so.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/shellfw/Shell.h"
#include "platform/vfs/Vfs.h"

namespace shellfw {

namespace {

// One directory for the whole process, shared by nested loops. resolvePath puts it in front of
// relative names, so it must stay an absolute path; cd stores only resolved ones.
std::string& cwd() {
    static std::string dir = "/";
    return dir;
}

// Takes the name from argv[0], so one handler serves every table entry that has nothing to run on
// this target.
int notAvailable(int, char** argv) {
    std::printf("%s: not available on this target\n", argv[0]);
    return 1;
}

// Reads errno, so it must be called straight after the call that failed, before anything else can
// change errno. It returns 1 so that callers can pass the result on as their status.
int failed(const char* command, const char* path) {
    std::printf("%s: %s: %s\n", command, path, std::strerror(errno));
    return 1;
}

int usage(const char* text) {
    std::printf("Usage: %s\n", text);
    return 1;
}

// A typed name as a target path, or a message and "".
std::string pathOf(const char* command, const char* name) {
    std::string path = resolvePath(name);
    // The message is printed here, so a caller that gets "" only has to set its status.
    if (path.empty()) std::printf("%s: %s: invalid path\n", command, name);
    return path;
}

// A path that cannot be examined counts as no directory, so cp and mv take a target that does not
// exist yet as the new name itself.
bool isDirectory(const std::string& path) {
    struct stat st;
    return vfs::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Expects a normalised path without a trailing slash: "/a/b.txt" gives "b.txt", and "/" gives "".
std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The arguments are sorted into options and names before anything is listed, so -l applies to all
// names wherever it stands. A name that fails sets the status to 1 and the remaining names are
// still listed.
int ls(int argc, char** argv) {
    bool longForm = false;
    std::vector<const char*> names;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-l") == 0) {
            longForm = true;
        } else {
            names.push_back(argv[i]);
        }
    }
    if (names.empty()) names.push_back(".");
    int status = 0;
    for (const char* name : names) {
        std::string path = pathOf(argv[0], name);
        if (path.empty()) {
            status = 1;
            continue;
        }
        if (names.size() > 1) std::printf("%s:\n", name);
        std::vector<vfs::DirEntry> entries;
        if (vfs::readDirectory(path.c_str(), &entries) != 0) {
            // Listing also fails when the name is a plain file. stat tells that case apart, and
            // the file is then shown as a single entry under its typed name.
            struct stat st;
            if (vfs::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
                if (longForm) {
                    std::printf("%10lld  %s\n", static_cast<long long>(st.st_size), name);
                } else {
                    std::printf("%s\n", name);
                }
                continue;
            }
            status = failed(argv[0], name);
            continue;
        }
        for (const auto& e : entries) {
            if (longForm) {
                std::printf("%10lld  %s%s\n", static_cast<long long>(e.size), e.name.c_str(), e.directory ? "/" : "");
            } else {
                std::printf("%s%s\n", e.name.c_str(), e.directory ? "/" : "");
            }
        }
    }
    return status;
}

int cat(int argc, char** argv) {
    if (argc < 2) return usage("cat <file>...");
    int status = 0;
    for (int i = 1; i < argc; i++) {
        std::string path = pathOf(argv[0], argv[i]);
        // The test for "" comes first so that the hook is not asked about an invalid path.
        if (path.empty() || !mayRead(argv[0], path)) {
            status = 1;
            continue;
        }
        FILE* f = vfs::fopen(path.c_str(), "rb");
        if (f == nullptr) {
            status = failed(argv[0], argv[i]);
            continue;
        }
        char buffer[1024];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) std::fwrite(buffer, 1, n, stdout);
        std::fclose(f);
    }
    return status;
}

// Without an argument it goes to "/". The current directory changes only after stat has confirmed
// a directory, so a failed cd leaves it as it was.
int cd(int argc, char** argv) {
    const char* name = argc > 1 ? argv[1] : "/";
    std::string path = pathOf(argv[0], name);
    if (path.empty()) return 1;
    struct stat st;
    if (vfs::stat(path.c_str(), &st) != 0) return failed(argv[0], name);
    // stat succeeded here, so errno says nothing about this case and the text is written out
    // instead of going through failed().
    if (!S_ISDIR(st.st_mode)) {
        std::printf("%s: %s: Not a directory\n", argv[0], name);
        return 1;
    }
    cwd() = path;
    return 0;
}

int pwd(int, char**) {
    std::printf("%s\n", cwd().c_str());
    return 0;
}

// Asks no hook itself: the caller must have passed mayRead for `from` and mayChange for `to`,
// because opening with "wb" already empties an existing target.
int copyFile(const char* command, const std::string& from, const std::string& to) {
    FILE* in = vfs::fopen(from.c_str(), "rb");
    if (in == nullptr) return failed(command, from.c_str());
    FILE* out = vfs::fopen(to.c_str(), "wb");
    if (out == nullptr) {
        std::fclose(in);
        return failed(command, to.c_str());
    }
    char buffer[4096];
    size_t n;
    int status = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        if (std::fwrite(buffer, 1, n, out) != n) {
            // Reported before the files are closed, while errno still belongs to the write.
            status = failed(command, to.c_str());
            break;
        }
    }
    std::fclose(in);
    // fclose writes out what stdio still buffers, so a full disk may show up only here. It stands
    // first in the condition so that it runs in any case; the status test keeps a failed copy from
    // being reported twice.
    if (std::fclose(out) != 0 && status == 0) status = failed(command, to.c_str());
    return status;
}

int cp(int argc, char** argv) {
    if (argc != 3) return usage("cp <from> <to>");
    std::string from = pathOf(argv[0], argv[1]);
    std::string to = pathOf(argv[0], argv[2]);
    if (from.empty() || to.empty()) return 1;
    // Copying into a directory keeps the source's name: /a/x.txt to /b becomes /b/x.txt. The root
    // is replaced by "" so that the result is /x.txt and not //x.txt.
    if (isDirectory(to)) to = (to == "/" ? "" : to) + "/" + baseName(from);
    // Must follow the step above, so that the hook judges the file really written and not the
    // directory that was typed.
    if (!mayRead(argv[0], from) || !mayChange(argv[0], to)) return 1;
    return copyFile(argv[0], from, to);
}

int mv(int argc, char** argv) {
    if (argc != 3) return usage("mv <from> <to>");
    std::string from = pathOf(argv[0], argv[1]);
    std::string to = pathOf(argv[0], argv[2]);
    if (from.empty() || to.empty()) return 1;
    if (isDirectory(to)) to = (to == "/" ? "" : to) + "/" + baseName(from);
    // Both ends: what goes away and what may be replaced.
    if (!mayChange(argv[0], from) || !mayChange(argv[0], to)) return 1;
    if (vfs::rename(from.c_str(), to.c_str()) != 0) return failed(argv[0], argv[1]);
    return 0;
}

// Runs `call` on every path named that may be changed.
template <typename Call>
int eachPath(int argc, char** argv, const char* usageText, Call call) {
    // `call` gets the resolved path and must return 0, or nonzero with errno set, since failed()
    // prints errno. A refused or failing path sets the status to 1 and the loop goes on with the
    // next one.
    if (argc < 2) return usage(usageText);
    int status = 0;
    for (int i = 1; i < argc; i++) {
        std::string path = pathOf(argv[0], argv[i]);
        if (path.empty() || !mayChange(argv[0], path)) {
            status = 1;
        } else if (call(path.c_str()) != 0) {
            status = failed(argv[0], argv[i]);
        }
    }
    return status;
}

int rm(int argc, char** argv) {
    return eachPath(argc, argv, "rm <file>...", [](const char* p) { return vfs::unlink(p); });
}

int mkdir(int argc, char** argv) {
    return eachPath(argc, argv, "mkdir <directory>...", [](const char* p) { return vfs::mkdir(p, 0777); });
}

int rmdir(int argc, char** argv) {
    return eachPath(argc, argv, "rmdir <directory>...", [](const char* p) { return vfs::rmdir(p); });
}

int touch(int argc, char** argv) {
    return eachPath(argc, argv, "touch <file>...", [](const char* p) {
        // Without O_TRUNC an existing file keeps its contents; a missing one is created empty.
        int fd = vfs::open(p, O_WRONLY | O_CREAT, 0666);
        if (fd < 0) return -1;
        return vfs::close(fd);
    });
}

int stat(int argc, char** argv) {
    if (argc < 2) return usage("stat <path>...");
    int status = 0;
    for (int i = 1; i < argc; i++) {
        std::string path = pathOf(argv[0], argv[i]);
        struct stat st;
        if (path.empty()) {
            status = 1;
        } else if (vfs::stat(path.c_str(), &st) != 0) {
            status = failed(argv[0], argv[i]);
        } else {
            // The mask strips the file type bits, so a regular file's 0100644 prints as 0644.
            // Whatever is not a directory is called "file".
            std::printf("%s: %s, size %lld, mode %04o\n", argv[i], S_ISDIR(st.st_mode) ? "directory" : "file",
                        static_cast<long long>(st.st_size), static_cast<unsigned>(st.st_mode & 07777));
        }
    }
    return status;
}

int chmod(int argc, char** argv) {
    if (argc != 3) return usage("chmod <octal mode> <path>");
    char* end = nullptr;
    long mode = std::strtol(argv[1], &end, 8);
    // The whole word must be octal digits: "755" is read as 0755, while "789" stops at the 8 and
    // gets the usage text. An empty word leaves `end` at its start, and a number too big for long
    // comes back as LONG_MAX and fails the range test.
    if (end == argv[1] || *end != '\0' || mode < 0 || mode > 07777) return usage("chmod <octal mode> <path>");
    std::string path = pathOf(argv[0], argv[2]);
    if (path.empty() || !mayChange(argv[0], path)) return 1;
    if (vfs::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return failed(argv[0], argv[2]);
    return 0;
}

int truncate(int argc, char** argv) {
    if (argc != 3) return usage("truncate <file> <size>");
    char* end = nullptr;
    // Base 0 accepts C notation: "1024" and "0x400" are the same size, but "010" is 8.
    long long size = std::strtoll(argv[2], &end, 0);
    if (end == argv[2] || *end != '\0' || size < 0) return usage("truncate <file> <size>");
    std::string path = pathOf(argv[0], argv[1]);
    if (path.empty() || !mayChange(argv[0], path)) return 1;
    // Without O_CREAT a missing file is an error and is not created.
    int fd = vfs::open(path.c_str(), O_WRONLY);
    if (fd < 0) return failed(argv[0], argv[1]);
    int rc = vfs::ftruncate(fd, static_cast<off_t>(size));
    // close may overwrite errno, so the value left by ftruncate is put back for failed().
    int saved = errno;
    vfs::close(fd);
    errno = saved;
    return rc == 0 ? 0 : failed(argv[0], argv[1]);
}

int df(int argc, char** argv) {
    std::string path = pathOf(argv[0], argc > 1 ? argv[1] : ".");
    if (path.empty()) return 1;
    struct statvfs st;
    if (vfs::statvfs(path.c_str(), &st) != 0) return failed(argv[0], path.c_str());
    // f_blocks and f_bavail count units of f_frsize. The wide type keeps the products from
    // overflowing where those fields are narrower: 262144 blocks of 4096 give 1073741824 bytes.
    unsigned long long block = st.f_frsize;
    std::printf("%s: %llu bytes, %llu free%s\n", path.c_str(), block * st.f_blocks, block * st.f_bavail,
                (st.f_flag & ST_RDONLY) ? ", read-only" : "");
    return 0;
}

int sync(int, char**) {
    vfs::sync();
    return 0;
}

int mount(int argc, char** argv) {
    if (argc < 4 || argc > 5) return usage("mount <type> <device> <directory> [options]");
    std::string dir = pathOf(argv[0], argv[3]);
    if (dir.empty()) return 1;
    int flags = 0;
    vfs::MountData* data = nullptr;
    // Turns the type, device, directory and option text into the flags and data that mount takes;
    // without options "rw" is used. A failure here is reported under the device, one of the mount
    // itself under the directory.
    if (vfs::buildMountArgs(argv[1], argv[2], dir.c_str(), argc > 4 ? argv[4] : "rw", &flags, &data) != 0) {
        return failed(argv[0], argv[2]);
    }
    int rc = vfs::mount(argv[1], dir.c_str(), flags, data);
    int saved = errno;
    // The data is released whether or not the mount succeeded, with errno saved around it for the
    // message.
    vfs::releaseMountArgs(data);
    errno = saved;
    return rc == 0 ? 0 : failed(argv[0], argv[3]);
}

int umount(int argc, char** argv) {
    if (argc != 2) return usage("umount <directory>");
    std::string dir = pathOf(argv[0], argv[1]);
    if (dir.empty()) return 1;
    if (vfs::unmount(dir.c_str(), 0) != 0) return failed(argv[0], argv[1]);
    return 0;
}

int echo(int argc, char** argv) {
    for (int i = 1; i < argc; i++) std::printf("%s%s", i > 1 ? " " : "", argv[i]);
    std::printf("\n");
    return 0;
}

int error(int argc, char** argv) {
    if (argc != 2) return usage("error <number>");
    char* end = nullptr;
    // Base 0, so "0x10" looks up error 16. Trailing characters get the usage text.
    long n = std::strtol(argv[1], &end, 0);
    if (end == argv[1] || *end != '\0') return usage("error <number>");
    std::printf("%ld: %s\n", n, std::strerror(static_cast<int>(n)));
    return 0;
}

// Starts a further loop with its own line reader; "quit" there ends only that loop and returns to
// whoever called this handler.
int shell(int argc, char** argv) {
    return runShellLoop(argc, argv);
}

// Callers walk this up to the null name, so that entry must stay last. Where two names share a
// handler, as "statvfs" and "df" do, messages still show the one typed, because handlers print
// argv[0].
const StockCommand table[] = {
    {"ftp", notAvailable},
    {"host", notAvailable},
    {"date", notAvailable},
    {"reboot", notAvailable},
    {"mount", mount},
    {"tar", notAvailable},
    {"cat", cat},
    {"cd", cd},
    {"chgrp", notAvailable},
    {"chmod", chmod},
    {"chown", notAvailable},
    {"chroot", notAvailable},
    {"cp", cp},
    {"df", df},
    {"ln", notAvailable},
    {"ls", ls},
    {"lstat", stat},
    {"mkdir", mkdir},
    {"mkfifo", notAvailable},
    {"mknod", notAvailable},
    {"mv", mv},
    {"pathconf", notAvailable},
    {"pwd", pwd},
    {"rm", rm},
    {"rmdir", rmdir},
    {"stat", stat},
    {"statvfs", df},
    {"sync", sync},
    {"touch", touch},
    {"truncate", truncate},
    {"umount", umount},
    {"unmount", umount},
    {".setargs", notAvailable},
    {".getargs", notAvailable},
    {".setfds", notAvailable},
    {".getfds", notAvailable},
    {"load", notAvailable},
    {"unload", notAvailable},
    {"netload", notAvailable},
    {"run", notAvailable},
    {"shell", shell},
    {"echo", echo},
    {"error", error},
    {".errno", notAvailable},
    {"ping", notAvailable},
    {"tftp", notAvailable},
    {".nichefile", notAvailable},
    {"infs", notAvailable},
    {"audio", notAvailable},
    {"compact", notAvailable},
    {"pci", notAvailable},
    {nullptr, nullptr},
};

void debugHelp() {}

// Nonzero means the words were not handled, so *result is left unset and must not be read.
int debugDispatch(int, char**, int*) {
    return 1;
}

const ShellCommandProvider debugProvider = {debugHelp, debugDispatch};

}  // namespace

const StockCommand* stockCommands() {
    return table;
}

// The match is exact and includes the dot: ".errno" is found, "errno" is not. The null name is
// tested before strcmp, which could not take it.
ShellCommandHandler stockCommand(const char* name) {
    if (name == nullptr) return nullptr;
    for (const StockCommand* c = table; c->name != nullptr; c++) {
        if (std::strcmp(c->name, name) == 0) return c->handler;
    }
    return nullptr;
}

const ShellCommandProvider* debugCommandProvider() {
    return &debugProvider;
}

std::string currentDirectory() {
    return cwd();
}

// Stores the path as given, neither normalised nor checked for existence, so the caller should
// pass a result of resolvePath.
void setCurrentDirectory(const std::string& path) {
    cwd() = path;
}

// Works on the text alone and does not touch the file system, so the result need not exist. With
// "/a/b" as current directory, "../c" becomes "/a/b/../c"; the ".." removes b and the result is
// "/a/c".
std::string resolvePath(const char* name) {
    if (name == nullptr || name[0] == '\0') return "";
    std::string full = name[0] == '/' ? std::string(name) : cwd() + "/" + name;
    std::vector<std::string> parts;
    std::stringstream ss(full);
    std::string part;
    while (std::getline(ss, part, '/')) {
        // Empty parts come from the leading slash, from doubled slashes and from joining onto the
        // root: "/" and "x" give "//x", which ends up as "/x".
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Climbing above the root is refused rather than stopped at "/", so ".." typed in "/"
            // is an invalid path.
            if (parts.empty()) return "";
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    // No parts left means the root, which must be returned as "/" because "" stands for an invalid
    // name.
    return out.empty() ? "/" : out;
}

}  // namespace shellfw
