// The settings file: a setting a program needs that the file lacks is named
// with the file and what is wrong with the file (empty, damaged, cut short,
// unreadable), whatever its size, once per setting; a value on a last line
// that has no end is said to be maybe cut; settings a program can do
// without say nothing. What is said is kept for the event log.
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
    // What is said after ": " of "settings: <file>: " when fs_root_password
    // and rm_password are asked for ("" where nothing is; "{cause}" stands
    // for what problem() says).
    std::string fsRootSaid, rmSaid;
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
        unsetenv("MOX_RM_PASSWORD");
        unsetenv("MOX_SUPPORT_WEB");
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

TEST_P(SettingsFileTest, AMissingSettingIsNamedWithTheFileOnceWhateverTheFileIs) {
    const Case& c = GetParam();
    std::string cause = settings::problem(path);
    EXPECT_EQ(cause.rfind(c.cause, 0), 0u) << cause;
    if (*c.cause == 0) {
        EXPECT_EQ(cause, "");
    }

    testing::internal::CaptureStdout();
    settings::get("fs_root_password");
    settings::get("fs_root_password");
    settings::get("rm_password");
    EXPECT_EQ(settings::optional("support_web", "fb"), "fb");
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> said;
    for (std::string what : {c.fsRootSaid, c.rmSaid}) {
        if (what.empty()) continue;
        const size_t at = what.find("{cause}");
        if (at != std::string::npos) what.replace(at, 7, cause);
        said.push_back("settings: " + path + ": " + what);
    }
    std::string expected;
    for (const std::string& line : said) expected += line + "\n";
    EXPECT_EQ(out, expected);
    // Kept for the event log, once.
    EXPECT_EQ(settings::takeReports(), said);
    EXPECT_TRUE(settings::takeReports().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFileTest,
    ::testing::Values(
        Case{"good", "# made for this instrument\nfs_root_password = x\n\nrm_password = y\n", "", "", ""},
        Case{"goodWithoutTheKeys", "model = Ambrel\n", "", "fs_root_password is not set", "rm_password is not set"},
        Case{"empty", "", "empty (0 bytes)", "{cause}; fs_root_password is not set", "{cause}; rm_password is not set"},
        // Cut in the middle of a value: the value read may be cut.
        Case{"cutInAValue", "rm_password = y\nfs_root_password = 12", "cut short",
             "cut short: the line of fs_root_password has no end; its value may be cut (2 characters read)", ""},
        // Cut in the middle of a key: that setting and those after it are missing.
        Case{"cutInAKey", "fs_root_password = x\nrm_pass", "damaged: 1 of its 2 lines", "",
             "{cause}; rm_password is not set"},
        Case{"randomBytes", garbage(), "damaged: ", "{cause}; fs_root_password is not set",
             "{cause}; rm_password is not set"},
        Case{"textNotSettings", "fs_root_password x\nmodel = Ambrel\n", "damaged: 1 of its 2 lines",
             "{cause}; fs_root_password is not set", "{cause}; rm_password is not set"},
        Case{"aFolder", "<dir>", "cannot be read (not a file)", "{cause}; fs_root_password is not set",
             "{cause}; rm_password is not set"}),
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

// A setting stood in for while it lives (what tests use instead of changing
// the environment under running tasks): before the environment and the file,
// for needed and optional settings alike, and put back as it was when it
// goes, also when stood in for twice.
TEST(SettingsFile, AnOverrideStandsInForTheEnvironmentAndTheFileWhileItLives) {
    std::string root = testsupport::makeScratchDir("settings");
    setenv("MOX_ROOT", root.c_str(), 1);
    setenv("MOX_RM_PASSWORD", "from-env", 1);
    unsetenv("MOX_FS_ROOT_PASSWORD");
    std::ofstream(root + "/instrument.conf") << "fs_root_password = from-file\nrm_password = file-rm\n";
    {
        settings::Override rm("rm_password", "");
        EXPECT_EQ(settings::get("rm_password", "fb"), "") << "an empty value stands in too";
        EXPECT_EQ(settings::optional("rm_password", "fb"), "");
        {
            settings::Override fs("fs_root_password", "outer");
            settings::Override again("fs_root_password", "inner");
            bool whole = false;
            EXPECT_EQ(settings::get("fs_root_password", &whole), "inner");
            EXPECT_TRUE(whole);
        }
        EXPECT_EQ(settings::get("fs_root_password"), "from-file");
        {
            settings::Override fs("fs_root_password", "outer");
            { settings::Override again("fs_root_password", "inner"); }
            EXPECT_EQ(settings::get("fs_root_password"), "outer") << "the inner one puts the outer back";
        }
    }
    EXPECT_EQ(settings::get("rm_password"), "from-env");
    EXPECT_EQ(settings::get("fs_root_password"), "from-file");
    unsetenv("MOX_RM_PASSWORD");
    unsetenv("MOX_ROOT");
    std::filesystem::remove_all(root);
}

}  // namespace
