// The instrument's settings file (its passwords among them) is the
// simulator's, not a file of the target: no command of the shell can read,
// list, copy, replace or remove it, whatever its level.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "shell/core/ShellCore.h"
#include "tests/shell/ShellLine.h"
#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"

namespace {

std::string runLine(const std::string& line) {
    return shelltest::runLine(moxshell::dispatchCommand, line).out;
}

TEST(HostSettingsFile, NoShellCommandReachesIt) {
    testsupport::SimTarget target;
    const std::string conf = target.root() + "/instrument.conf";
    { std::ofstream(conf, std::ios::app) << "shell_password = Zq7secretWord\n"; }
    const std::string before = testsupport::readAll(conf);
    char* none[] = {nullptr};
    moxshell::parseShellArguments(0, none);
    moxshell::setAccessLevel(1);  // test gear: no password typed
    const std::vector<std::string> lines = {
        "cat /instrument.conf",
        "cat /data0/../instrument.conf",
        "ls /",
        "ls -l /",
        "md5 /instrument.conf",
        "cp /instrument.conf /data0/x",
        "cat /data0/x",
        "mv /instrument.conf /data0/y",
        "rm /instrument.conf",
        "cp /data0/x /instrument.conf",
        "stat /instrument.conf",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        std::string out = runLine(line);
        EXPECT_EQ(out.find("Zq7secretWord"), std::string::npos) << out;
        EXPECT_EQ(out.find(target.password()), std::string::npos) << out;
        EXPECT_EQ(out.find("instrument.conf\n"), std::string::npos) << out;
        EXPECT_EQ(testsupport::readAll(conf), before);
    }
}

}  // namespace
