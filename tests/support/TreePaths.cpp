#include "tests/support/TreePaths.h"

#include <filesystem>

#include "tests/support/SimTarget.h"

#ifndef MOX_SOURCE_TREE
#error "MOX_SOURCE_TREE must name the source tree"
#endif

namespace testsupport {

// The one source of the tests that holds the clone's path.
std::string sourcePath(const std::string& relative) {
    return std::string(MOX_SOURCE_TREE) + "/" + relative;
}

// The programs are in bin/ of the build folder.
std::string buildPath(const std::string& relative) {
    return std::filesystem::path(binDir()).parent_path().string() + "/" + relative;
}

}  // namespace testsupport
