// An instrument root of its own for the shell's commands: MOX_ROOT set to a
// fresh folder, the file-system client forgotten, and a command run with its
// standard output and error caught.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/vfs/Vfs.h"
#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"

namespace shelltest {

struct Output {
    int rc = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

class ShellRoot : public ::testing::Test {
protected:
    void SetUp() override {
        root = testsupport::makeScratchDir("shellroot");
        ::setenv("MOX_ROOT", root.c_str(), 1);
        ::unsetenv("MOX_FS_ROOT_PASSWORD");
        vfs::reset();
    }
    void TearDown() override {
        vfs::reset();
        std::error_code ec;
        std::filesystem::permissions(root, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root, ec);
        ::unsetenv("MOX_ROOT");
    }

    // A root as the factory leaves it (moxsim provision, copied from the build's factory root).
    void provision() {
        std::string error;
        ASSERT_TRUE(testsupport::provisionRoot(root, "", &error)) << error;
    }
    // A root with only its settings: the file-system root password given or not.
    void settingsOnly(bool withPassword) {
        std::filesystem::create_directories(root + "/config");
        std::ofstream conf(root + "/instrument.conf");
        conf << "rm_password = rm"
             << "\n";
        if (withPassword) conf << "fs_root_password = " << kPassword << "\n";
    }
    std::string hostFile(const std::string& targetPath) const { return root + targetPath; }
    void writeFile(const std::string& targetPath, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(hostFile(targetPath)).parent_path());
        std::ofstream(hostFile(targetPath), std::ios::binary) << text;
    }
    std::string readFile(const std::string& targetPath) const { return testsupport::readAll(hostFile(targetPath)); }
    bool exists(const std::string& targetPath) const { return std::filesystem::exists(hostFile(targetPath)); }

    // Runs a command with its words; standard output and error caught.
    static Output run(int (*command)(int, char**), const std::vector<std::string>& words) {
        std::vector<std::string> copy(words);
        std::vector<char*> argv;
        for (auto& w : copy) argv.push_back(w.data());
        argv.push_back(nullptr);
        std::fflush(stdout);
        std::fflush(stderr);
        FILE* outFile = std::tmpfile();
        FILE* errFile = std::tmpfile();
        int savedOut = ::dup(1), savedErr = ::dup(2);
        ::dup2(::fileno(outFile), 1);
        ::dup2(::fileno(errFile), 2);
        Output o;
        o.rc = command(static_cast<int>(copy.size()), argv.data());
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(savedOut, 1);
        ::dup2(savedErr, 2);
        ::close(savedOut);
        ::close(savedErr);
        o.out = slurp(outFile);
        o.err = slurp(errFile);
        std::fclose(outFile);
        std::fclose(errFile);
        return o;
    }

    static constexpr const char* kPassword = "s3cr3tFs";
    std::string root;

private:
    static std::string slurp(FILE* f) {
        std::string s;
        std::rewind(f);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        return s;
    }
};

}  // namespace shelltest
