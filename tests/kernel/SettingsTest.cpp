// The settings file: a damaged or unreadable file is named with its cause
// when a program misses a setting, so the error that follows is not blamed
// on whatever needed the setting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/kernel/Settings.h"
#include "tests/support/TestRoot.h"

namespace {

struct Case {
    const char* name;
    std::string content;  // written as the settings file; "<dir>" makes a folder there
    const char* cause;    // the start of settings::problem(), "" when it serves
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class SettingsFileTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        root = testsupport::makeScratchDir("settings");
        path = root + "/instrument.conf";
        setenv("MOX_ROOT", root.c_str(), 1);
        unsetenv("MOX_FS_ROOT_PASSWORD");
        const Case& c = GetParam();
        if (c.content == "<dir>") {
            mkdir(path.c_str(), 0700);
        } else {
            std::ofstream(path, std::ios::binary) << c.content;
        }
    }
    void TearDown() override {
        unsetenv("MOX_ROOT");
        std::filesystem::remove_all(root);
    }
    std::string root, path;
};

std::string garbage() {
    std::string s;
    unsigned x = 12345;
    for (int i = 0; i < 3000; ++i) {
        x = x * 1103515245u + 12345u;
        s += static_cast<char>(x >> 16);
    }
    return s;
}

TEST_P(SettingsFileTest, AMissingSettingNamesTheFileAndItsCauseOnceOnlyWhenTheFileIsAtFault) {
    const Case& c = GetParam();
    std::string cause = settings::problem(path);
    EXPECT_EQ(cause.rfind(c.cause, 0), 0u) << cause;
    if (*c.cause == 0) {
        EXPECT_EQ(cause, "");
    }

    testing::internal::CaptureStdout();
    std::string first = settings::get("fs_root_password");
    std::string second = settings::get("rm_password");
    std::string out = testing::internal::GetCapturedStdout();
    if (*c.cause == 0) {
        EXPECT_EQ(out, "");
    } else {
        EXPECT_EQ(first, "");
        EXPECT_EQ(out, "settings: " + path + ": " + cause +
                           "; fs_root_password and the other settings it should hold are not set\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFileTest,
    ::testing::Values(Case{"good", "# made for this instrument\nfs_root_password = x\n\nmodel = Ambrel\n", ""},
                      Case{"goodWithoutTheKey", "model = Ambrel\n", ""}, Case{"randomBytes", garbage(), "damaged: "},
                      Case{"textNotSettings", "fs_root_password x\nmodel = Ambrel\n", "damaged: 1 of its 2 lines"},
                      Case{"aFolder", "<dir>", "cannot be read"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFile, NoFileIsNotToldTheEnvironmentServesAlone) {
    std::string root = testsupport::makeScratchDir("settings");
    setenv("MOX_ROOT", root.c_str(), 1);
    setenv("MOX_RM_PASSWORD", "from-env", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(settings::get("rm_password"), "from-env");
    EXPECT_EQ(settings::get("fs_root_password", "fb"), "fb");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(settings::problem(root + "/instrument.conf").rfind("cannot be read", 0), 0u);
    unsetenv("MOX_RM_PASSWORD");
    unsetenv("MOX_ROOT");
    std::filesystem::remove_all(root);
}

}  // namespace
