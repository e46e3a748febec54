// scripts/check-layers on a small tree of its own: a few folders, each a
// layer with one library and one header, that follow the layers as they
// stand; each case adds one include line or one link, or a folder, and the
// script must name it (or let it pass). The real tree is checked by the
// ctest `layers`; here each way of going against the layers is shown once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/support/Command.h"
#include "tests/support/TestRoot.h"
#include "tests/support/TreePaths.h"

#ifndef MOX_CMAKE
#error "MOX_CMAKE must name the cmake program"
#endif

namespace {

namespace fs = std::filesystem;

// The tree: libraries without sources (INTERFACE), so that its configure
// needs no compiler. shell/'s library sits in a folder below shell/, as the
// service shell's do.
const std::vector<std::pair<std::string, std::string>> kTree = {
    {"CMakeLists.txt",
     "cmake_minimum_required(VERSION 3.25)\n"
     "project(layers LANGUAGES NONE)\n"
     "foreach(dir platform core drivers clock measurement app shell sim widgets)\n"
     "  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)\n"
     "    add_subdirectory(${dir})\n"
     "  endif()\n"
     "endforeach()\n"},
    {"platform/CMakeLists.txt", "add_library(mox_kernel INTERFACE)\n"},
    {"platform/kernel/Kernel.h", "#pragma once\n"},
    {"core/CMakeLists.txt",
     "add_library(mox_core INTERFACE)\n"
     "target_link_libraries(mox_core INTERFACE mox_kernel)\n"},
    {"core/Base.h", "#include \"platform/kernel/Kernel.h\"\n"},
    {"drivers/CMakeLists.txt",
     "add_library(mox_drivers INTERFACE)\n"
     "target_link_libraries(mox_drivers INTERFACE mox_kernel)\n"},
    {"drivers/Rtc.h", "#include \"platform/kernel/Kernel.h\"\n"},
    {"clock/CMakeLists.txt",
     "add_library(mox_clock INTERFACE)\n"
     "target_link_libraries(mox_clock INTERFACE mox_core mox_drivers)\n"},
    {"clock/Clock.h", "#include \"core/Base.h\"\n#include \"drivers/Rtc.h\"\n"},
    {"measurement/CMakeLists.txt",
     "add_library(mox_measurement INTERFACE)\n"
     "target_link_libraries(mox_measurement INTERFACE mox_clock mox_drivers mox_core)\n"},
    {"measurement/Adc.h", "#include \"clock/Clock.h\"\n#include <sys/types.h>\n"},
    {"app/CMakeLists.txt",
     "add_library(mox_app INTERFACE)\n"
     "target_link_libraries(mox_app INTERFACE mox_measurement mox_clock mox_core)\n"},
    {"app/Main.h", "#include \"measurement/Adc.h\"\n#include \"core/Base.h\"\n"},
    {"shell/CMakeLists.txt", "add_subdirectory(commands)\n"},
    {"shell/commands/CMakeLists.txt",
     "add_library(mox_shell_hwcmds INTERFACE)\n"
     "target_link_libraries(mox_shell_hwcmds INTERFACE mox_drivers mox_kernel)\n"},
    {"shell/commands/Commands.h", "#include \"drivers/Rtc.h\"\n"},
    {"sim/CMakeLists.txt",
     "add_library(mox_board INTERFACE)\n"
     "target_link_libraries(mox_board INTERFACE mox_kernel)\n"
     "add_subdirectory(serial)\n"},
    {"sim/serial/CMakeLists.txt", "add_library(mox_simserial INTERFACE)\n"},
    {"sim/board/Board.h", "#include \"platform/kernel/Kernel.h\"\n"},
};

struct LayersCase {
    std::string name;
    std::string file;               // of the tree, or a new one
    std::string line;               // added at its end
    std::vector<std::string> said;  // by the script; none: the tree passes
};

// A failure names the case, not the bytes of its parameter.
void PrintTo(const LayersCase& c, std::ostream* os) {
    *os << c.name;
}

const LayersCase kCases[] = {
    {"as it stands", "", "", {}},
    {"a system header under a folder", "core/Base.h", "#include <sys/stat.h>", {}},
    // Includes: each file counts as the layer of its top folder.
    {"the base includes the composition",
     "core/Base.h",
     "#include \"app/Main.h\"",
     {"core/Base.h:2 includes app/Main.h: core may not use app"}},
    {"the clock includes a subsystem above it",
     "clock/Clock.h",
     "#include \"measurement/Adc.h\"",
     {"clock/Clock.h:3 includes measurement/Adc.h: clock may not use measurement"}},
    {"the shell includes the base",
     "shell/commands/Commands.h",
     "#include \"core/Base.h\"",
     {"shell/commands/Commands.h:2 includes core/Base.h: shell may not use core"}},
    {"firmware includes the simulated board",
     "measurement/Adc.h",
     "#include \"sim/board/Board.h\"",
     {"measurement/Adc.h:3 includes sim/board/Board.h: measurement may not use sim"}},
    // Links: each library counts as the layer of the folder that defines it.
    {"a shell library links the base",
     "shell/commands/CMakeLists.txt",
     "target_link_libraries(mox_shell_hwcmds INTERFACE mox_core)",
     {"mox_shell_hwcmds links mox_core: shell may not use core"}},
    {"the base links the simulated board",
     "core/CMakeLists.txt",
     "target_link_libraries(mox_core INTERFACE mox_board)",
     {"mox_core links mox_board: core may not use sim"}},
    {"the base links a library of a folder under sim",
     "core/CMakeLists.txt",
     "target_link_libraries(mox_core INTERFACE mox_simserial)",
     {"mox_core links mox_simserial: core may not use sim"}},
    {"a new shell library links the base",
     "shell/commands/CMakeLists.txt",
     "add_library(mox_shell_extra INTERFACE)\ntarget_link_libraries(mox_shell_extra INTERFACE mox_core)",
     {"mox_shell_extra links mox_core: shell may not use core"}},
    {"the drivers link the clock back",
     "drivers/CMakeLists.txt",
     "target_link_libraries(mox_drivers INTERFACE mox_clock)",
     {"mox_drivers links mox_clock: drivers may not use clock", "check-layers: link cycle: "}},
    // A folder of the build that the table does not know.
    {"a new folder without a layer",
     "widgets/CMakeLists.txt",
     "add_library(mox_widgets INTERFACE)",
     {"widgets/ has no layer"}},
};

class Layers : public ::testing::TestWithParam<LayersCase> {};

TEST_P(Layers, NamesWhatGoesAgainstTheLayers) {
    const LayersCase& c = GetParam();
    const std::string tree = testsupport::makeScratchDir("moxlayers");
    for (const auto& [path, text] : kTree) {
        fs::create_directories(fs::path(tree + "/" + path).parent_path());
        std::ofstream(tree + "/" + path) << text;
    }
    if (!c.file.empty()) {
        fs::create_directories(fs::path(tree + "/" + c.file).parent_path());
        std::ofstream(tree + "/" + c.file, std::ios::app) << c.line << "\n";
    }

    std::string out;
    const int status = testsupport::runCommand(
        std::string("CMAKE=") + MOX_CMAKE + " " + testsupport::sourcePath("scripts/check-layers") + " --source " + tree,
        &out);
    if (c.said.empty()) {
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("check-layers: link graph and includes follow the layers"), std::string::npos) << out;
    } else {
        EXPECT_EQ(status, 1) << out;
        for (const std::string& said : c.said) EXPECT_NE(out.find(said), std::string::npos) << said << "\n" << out;
        EXPECT_NE(out.find("check-layers: FAILED"), std::string::npos) << out;
    }
    fs::remove_all(tree);
}

INSTANTIATE_TEST_SUITE_P(Cases, Layers, ::testing::ValuesIn(kCases), testsupport::CaseName());

}  // namespace
