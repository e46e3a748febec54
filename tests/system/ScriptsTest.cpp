// scripts/install-deps when another program holds the package manager's
// lock: it says who holds it and gives up after its time limit, touching
// nothing; with the lock free it goes ahead. apt-get, dpkg-query and id are
// stand-ins that record what they were asked; the lock is a file that a
// Python program holds as apt holds its own (a POSIX record lock), in place
// of the package manager's lock files.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/Command.h"
#include "tests/support/TestRoot.h"
#include "tests/support/TreePaths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

void writeTool(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

TEST(Scripts, InstallDepsSaysWhoHoldsThePackageManagersLockAndGivesUpAfterItsTime) {
    const std::string dir = testsupport::makeScratchDir("moxscripts");
    const std::string tools = dir + "/bin", lock = dir + "/lock-frontend", asked = dir + "/apt-get.log";
    fs::create_directories(tools);
    // Nothing installed; apt-get notes its words; not root, so no sudo either.
    writeTool(tools + "/dpkg-query", "exit 1\n");
    writeTool(tools + "/apt-get", "echo \"$*\" >>" + asked + "\n");
    writeTool(tools + "/id", "echo 0\n");
    std::ofstream(lock) << "";
    const std::string run = "env PATH=" + tools + ":/usr/bin:/bin MOX_APT_LOCK_FILES=" + lock +
                            " MOX_APT_LOCK_WAIT=0 " + testsupport::sourcePath("scripts/install-deps");

    // Held by another program: named with its process, nothing installed.
    pid_t holder = -1;
    const std::string python = testsupport::python3();
    const char* argv[] = {"python3", "-c",
                          "import fcntl, sys, time\n"
                          "f = open(sys.argv[1], 'w')\n"
                          "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                          "time.sleep(600)\n",
                          lock.c_str(), nullptr};
    ASSERT_EQ(::posix_spawnp(&holder, python.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    // Until it has the lock (the host starting a process).
    struct stat st {};
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    const std::string held = ":" + std::to_string(st.st_ino) + " ";
    for (int tries = 0; tries < 1000 && testsupport::readAll("/proc/locks").find(held) == std::string::npos; ++tries)
        ::usleep(10000);
    ASSERT_NE(testsupport::readAll("/proc/locks").find(held), std::string::npos);
    std::string out;
    EXPECT_EQ(testsupport::runCommand(run, &out), 3) << out;
    EXPECT_NE(out.find("install-deps: the package manager is still busy after 0 s: process " + std::to_string(holder) +
                       " (python3) holds " + lock),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("MOX_APT_LOCK_WAIT=SECONDS waits longer"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(asked)) << testsupport::readAll(asked);
    ::kill(holder, SIGTERM);
    int status = 0;
    ::waitpid(holder, &status, 0);

    // Free: the packages are installed, apt waiting for a lock only what is left of the time.
    EXPECT_EQ(testsupport::runCommand(run, &out), 0) << out;
    const std::string words = testsupport::readAll(asked);
    EXPECT_EQ(words.find("-o DPkg::Lock::Timeout=0 update -qq\n"), 0u) << words;
    EXPECT_NE(words.find("-o DPkg::Lock::Timeout=0 install -y -qq --no-install-recommends cmake "), std::string::npos)
        << words;
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

// scripts/test-whole in a clone whose path holds a space: every binary runs
// whole in the folder of its cases, the slow ones first.
TEST(Scripts, TestWholeRunsEveryBinaryOfACloneWhosePathHoldsASpace) {
    const std::string dir = testsupport::makeScratchDir("moxscripts");
    const std::string clone = dir + "/a clone", build = clone + "/b";
    fs::create_directories(clone + "/scripts");
    fs::create_directories(build + "/bin");
    fs::copy_file(testsupport::sourcePath("scripts/test-whole"), clone + "/scripts/test-whole");
    ::chmod((clone + "/scripts/test-whole").c_str(), 0755);
    // Binaries that say where they ran; system_tests is among the slow ones.
    const char* names[] = {"aaa_tests", "system_tests"};
    for (const std::string name : names) {
        fs::create_directories(build + "/tests/" + name);
        std::ofstream(build + "/tests/" + name + "/" + name + "[1]_include.cmake") << "";
        writeTool(build + "/bin/" + name, "pwd\n");
    }
    std::string out;
    EXPECT_EQ(
        testsupport::runCommand("cd '" + clone + "' && MOX_TEST_TMPDIR='" + dir + "' scripts/test-whole -j 1 b", &out),
        0)
        << out;
    for (const std::string name : names)
        EXPECT_EQ(testsupport::readAll(build + "/test-whole/" + name + ".log"), build + "/tests/" + name + "\n")
            << name;
    EXPECT_LT(out.find("ok    system_tests"), out.find("ok    aaa_tests")) << out;
}

// scripts/build where ccache was installed at the folder's last configure and
// is gone now: the folder is configured again and builds without it. cmake is
// a stand-in that keeps the launcher in the folder's cache as cmake does and
// runs it at the build.
TEST(Scripts, BuildGoesOnWithoutTheCcacheItWasConfiguredWith) {
    const std::string dir = testsupport::makeScratchDir("moxscripts");
    const std::string clone = dir + "/a clone", tools = dir + "/bin";
    fs::create_directories(clone + "/scripts");
    fs::create_directories(tools);
    fs::copy_file(testsupport::sourcePath("scripts/build"), clone + "/scripts/build");
    ::chmod((clone + "/scripts/build").c_str(), 0755);
    for (const char* tool : {"bash", "dirname", "cat", "mkdir", "touch"}) {
        std::string where;
        ASSERT_EQ(testsupport::runCommand(std::string("command -v ") + tool, &where), 0) << tool;
        fs::create_symlink(where.substr(0, where.find('\n')), tools + "/" + tool);
    }
    writeTool(tools + "/dpkg-query", "exit 1\n");
    writeTool(tools + "/ccache", "shift 0; exec \"$@\"\n");
    writeTool(tools + "/cmake",
              "if [ \"$1\" = --build ]; then\n"
              "  l=$(cat \"$2/launcher\")\n"
              "  [ -z \"$l\" ] || command -v \"$l\" >/dev/null || { echo \"$l: not found\"; exit 127; }\n"
              "  echo built; exit 0\n"
              "fi\n"
              "for a; do case \"$a\" in -B) next=1 ;; -DCMAKE_CXX_COMPILER_LAUNCHER=*) l=${a#*=} ;;\n"
              "  *) [ -n \"$next\" ] && b=$a; next= ;; esac; done\n"
              "mkdir -p \"$b\"; touch \"$b/build.ninja\"\n"
              "[ -n \"${l+x}\" ] && printf '%s' \"$l\" >\"$b/launcher\"\n"
              "exit 0\n");
    const std::string run = "env -u CMAKE_CXX_COMPILER_LAUNCHER -u CMAKE_C_COMPILER_LAUNCHER -u CI PATH='" + tools +
                            "' '" + clone + "/scripts/build'";
    std::string out;
    EXPECT_EQ(testsupport::runCommand(run, &out), 0) << out;
    EXPECT_EQ(testsupport::readAll(clone + "/build/launcher"), "ccache");
    fs::remove(tools + "/ccache");
    EXPECT_EQ(testsupport::runCommand(run, &out), 0) << out;
    EXPECT_NE(out.find("built"), std::string::npos) << out;
}
}  // namespace
