// Where tests keep their instrument roots and scratch files, and a
// provisioned instrument without running the provisioning in every case.
#pragma once

#include <string>

namespace testsupport {

// The folder under which tests make their scratch folders: $MOX_TEST_TMPDIR
// when set, else /dev/shm when it can be written and has a gigabyte free (a
// memory file system: the databases' syncs cost nothing there), else /tmp.
const std::string& scratchBase();

// A new empty folder "<scratchBase>/<prefix>.XXXXXX"; throws std::runtime_error
// when it cannot be made. Whoever makes it removes it.
std::string makeScratchDir(const std::string& prefix);

// Gives `root` what `moxsim provision [--model MODEL] --root ROOT` gives a new
// root: the build's factory root of that model (tests/factory-root, made by
// the build with moxsim provision, tests/support/FactoryRoot.cmake), copied in.
// A file the root already has stays as it is (a test target's own
// instrument.conf, as provisioning leaves it). `model` empty: moxsim's default.
// False, with the reason in `error`, when the factory root is missing or the
// copy failed.
bool provisionRoot(const std::string& root, const std::string& model = "", std::string* error = nullptr);

}  // namespace testsupport
