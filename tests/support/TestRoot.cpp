/*
 * Makes scratch folders for tests and fills instrument roots from the build's factory roots.
 * scratchBase() picks the parent folder, makeScratchDir() makes a unique one in it, and
 * provisionRoot() copies a model's files into a root the caller already has.
 */
#include "tests/support/TestRoot.h"

#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "tests/support/TreePaths.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {
constexpr unsigned long long kRoomyShm = 1ull << 30;
}  // namespace

const std::string& scratchBase() {
    // Worked out at the first call and kept: a later change of the environment or of the free
    // space moves nothing.
    static const std::string base = [] {
        if (const char* dir = std::getenv("MOX_TEST_TMPDIR"); dir != nullptr && dir[0] != 0) return std::string(dir);
        // A container's /dev/shm may be a few megabytes: only a roomy one.
        struct statvfs shm {};
        // Free space is blocks times block size, widened before multiplying: 262144 blocks of 4096
        // bytes are exactly 1 GiB and just enough.
        if (::access("/dev/shm", W_OK | X_OK) == 0 && ::statvfs("/dev/shm", &shm) == 0 &&
            static_cast<unsigned long long>(shm.f_bavail) * shm.f_frsize >= kRoomyShm)
            return std::string("/dev/shm");
        return std::string("/tmp");
    }();
    return base;
}

std::string makeScratchDir(const std::string& prefix) {
    std::string path = scratchBase() + "/" + prefix + ".XXXXXX";
    // mkdtemp() overwrites the six X in place, so it gets a writable, terminated copy.
    std::vector<char> tmpl(path.begin(), path.end());
    tmpl.push_back(0);
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch folder " + path + ": " +
                                 std::error_code(errno, std::generic_category()).message());
    return tmpl.data();
}

bool provisionRoot(const std::string& root, const std::string& model, std::string* error) {
    const fs::path from = fs::path(buildPath("tests/factory-root")) / (model.empty() ? "default" : model);
    std::string why;
    std::error_code ec;
    // The root counts as present only with this database in it.
    if (!fs::exists(from / "config/mox_identification.db", ec)) {
        why = "no factory root at " + from.string() + " (build the target mox_factory_root)";
    } else {
        fs::copy(from, root, fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
        if (ec) why = "cannot copy " + from.string() + " to " + root + ": " + ec.message();
    }
    // Written on success too, as an empty string.
    if (error != nullptr) *error = why;
    return why.empty();
}

}  // namespace testsupport
