// Where this build's source tree and build folder are, found when a test
// runs: test sources name the files they read by their path in the tree or
// the build folder, never by a macro holding a clone's absolute path, so a
// test source compiles to the same object in every clone and ccache serves
// one clone's objects to the next.
#pragma once

#include <string>

namespace testsupport {

// `relative`, a path in the source tree, as an absolute path.
std::string sourcePath(const std::string& relative);

// `relative`, a path in the build folder, as an absolute path.
std::string buildPath(const std::string& relative);

}  // namespace testsupport
