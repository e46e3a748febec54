// The boot's environment for one run under the kill point library: preloaded
// into the main application only, counting every change to the flash files
// (from the program's start when `from` is "start") and stopping it before
// change `stopAt` (0: never). Only a boot started while it lives has it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/TreePaths.h"

class KillPointEnv {
public:
    KillPointEnv(const std::string& root, long stopAt, const char* from = nullptr) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        hadAsan_ = asan != nullptr;
        if (hadAsan_) asanOptions_ = asan;
        // A preloaded library comes before the sanitizer's runtime.
        const std::string options = (hadAsan_ ? asanOptions_ + ":" : std::string()) + "verify_asan_link_order=0";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
        ::setenv("LD_PRELOAD", testsupport::buildPath(MOX_KILLPOINT_LIBRARY).c_str(), 1);
        ::setenv("MOX_KILLPOINT_PROGRAM", "moxmain", 1);
        ::setenv("MOX_KILLPOINT_ROOT", std::filesystem::canonical(root).c_str(), 1);
        ::setenv("MOX_KILLPOINT_LOG", (root + "/killpoint.log").c_str(), 1);
        ::setenv("MOX_KILLPOINT_AT", std::to_string(stopAt).c_str(), 1);
        if (from != nullptr) ::setenv("MOX_KILLPOINT_FROM", from, 1);
    }
    ~KillPointEnv() {
        for (const char* name : {"LD_PRELOAD", "MOX_KILLPOINT_PROGRAM", "MOX_KILLPOINT_ROOT", "MOX_KILLPOINT_LOG",
                                 "MOX_KILLPOINT_AT", "MOX_KILLPOINT_FROM"})
            ::unsetenv(name);
        if (hadAsan_)
            ::setenv("ASAN_OPTIONS", asanOptions_.c_str(), 1);
        else
            ::unsetenv("ASAN_OPTIONS");
    }
    KillPointEnv(const KillPointEnv&) = delete;
    KillPointEnv& operator=(const KillPointEnv&) = delete;

private:
    bool hadAsan_ = false;
    std::string asanOptions_;
};
