// The information commands from the /var/id texts (present, missing, longer
// than their buffers), the root log-in commands, the outside programs and
// the task launcher.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "shell/system/CommandLevels.h"
#include "shell/system/SystemCommands.h"
#include "shell/system/TaskLauncher.h"
#include "tests/shell/identity/ShellRoot.h"

namespace {

using shelltest::Output;

// Runs the shell's system commands and the task launcher against a scratch root, checking return
// codes, printed text and changes to files. The tests write the /var/id texts and the /bin
// programs into that root themselves, using small shell scripts as the outside programs. The
// fixture adds nothing to ShellRoot, so a test starts with a fresh folder and a reset file-system
// client. The command table is checked last, by a plain test that needs no root.
class SystemCommands : public shelltest::ShellRoot {};

TEST_F(SystemCommands, InfoVersionAndConfigFromTheIdTexts) {
    settingsOnly(true);
    // 300 bytes is longer than the 254 that are kept, so the cut is certain to happen.
    const std::string longText(300, 'x');
    struct Case {
        const char* name;
        bool present;  // the five files written, else none
        std::string inst;
        std::string expectedInst;
    } cases[] = {
        {"present", true, "Velmor 400\n", "Velmor 400\n"},
        {"missing", false, "", "Unknown\n"},
        // 254 bytes kept of a longer text, then a line end so the next line does not run on.
        {"over_long", true, longText, std::string(254, 'x') + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the texts of the round before; without this "missing" would still find those of
        // "present".
        std::filesystem::remove_all(root + "/var/id");
        if (c.present) {
            writeFile("/var/id/inst.txt", c.inst);
            writeFile("/var/id/cpu.txt", "ARM920T\n");
            writeFile("/var/id/module.txt", "MOX-CPU 3\n");
            writeFile("/var/id/brelease.txt", "5.0.7\n");
            writeFile("/var/id/application.txt", "2.31");
        }
        Output info = run(systemcmd::info, {"info"});
        // info returns 1 when its text is missing, though it prints "Unknown" all the same.
        // version and config return 0 in both situations.
        EXPECT_EQ(info.rc, c.present ? 0 : 1);
        EXPECT_EQ(info.out, "Instrument: " + c.expectedInst);
        Output bare = run(systemcmd::info, {"info", "-nolabel"});
        EXPECT_EQ(bare.out, c.expectedInst);

        // The first four lines end with the line end found in their files, or with the one after
        // "Unknown". application.txt is written without one, so the closing "\r\n" comes from the
        // command.
        const std::string versionLines =
            "Instrument: " + c.expectedInst +
            (c.present ? "CPU: ARM920T\nCPU module: MOX-CPU 3\nCPU module s/w ver: 5.0.7\nApplication s/w ver: 2.31\r\n"
                       : "CPU: Unknown\nCPU module: Unknown\nCPU module s/w ver: Unknown\nApplication s/w ver: "
                         "Unknown\r\n");
        Output version = run(systemcmd::version, {"version"});
        EXPECT_EQ(version.rc, 0);
        EXPECT_EQ(version.out, versionLines);
        Output config = run(systemcmd::config, {"config"});
        EXPECT_EQ(config.rc, 0);
        // config prints what version prints and then two lines more, which stay Unknown in all
        // three cases.
        EXPECT_EQ(config.out,
                  versionLines + "Measurement Board max. Voltage: Unknown\r\nDefault Mains Voltage: Unknown\r\n");
    }
    EXPECT_EQ(run(systemcmd::moxshell_version, {"moxshell_version"}).out, "Moxshell Version: 1.70\n");
}

TEST_F(SystemCommands, ReadSmallTextFileIsBounded) {
    settingsOnly(true);
    writeFile("/var/id/inst.txt", "abcdef");
    char buf[8];
    // A known filler makes a write past the given size visible.
    std::memset(buf, '#', sizeof buf);
    // Size 4 leaves room for three characters and the terminator, so "abcdef" becomes "abc" and
    // the cut still counts as success.
    EXPECT_EQ(launcher::readSmallTextFile("/var/id/inst.txt", buf, 4), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[4], '#');  // nothing written past the size given
    // Size 1 has room for the terminator alone and is refused. A missing file and an empty one
    // give 1 as well, so a caller cannot tell these apart by the result.
    EXPECT_EQ(launcher::readSmallTextFile("/var/id/inst.txt", buf, 1), 1);
    EXPECT_EQ(launcher::readSmallTextFile("/var/id/none.txt", buf, sizeof buf), 1);
    writeFile("/var/id/empty.txt", "");
    EXPECT_EQ(launcher::readSmallTextFile("/var/id/empty.txt", buf, sizeof buf), 1);
}

// The log-in takes the instrument's password; the root is never made
// writable for everyone.
TEST_F(SystemCommands, RootLoginAndTheRootsMode) {
    settingsOnly(false);
    Output failed = run(systemcmd::sutoroot, {"sutoroot"});
    EXPECT_EQ(failed.rc, 1);
    EXPECT_EQ(failed.err, "Failed to change login to root!\n");
    EXPECT_FALSE(vfs::loggedInAsRoot());
    // fixchmod depends on the same log-in: it gives the same message and does not print that it
    // changed the mode.
    Output noChmod = run(systemcmd::fixchmod, {"fixchmod"});
    EXPECT_EQ(noChmod.err, "Failed to change login to root!\n");
    EXPECT_EQ(noChmod.out, "");

    // Writes instrument.conf again, now with the password. The client is not reset in between, so
    // a failed log-in must not block a later one.
    settingsOnly(true);
    ::chmod(root.c_str(), 0700);
    Output ok = run(systemcmd::sutoroot, {"sutoroot"});
    EXPECT_EQ(ok.rc, 0);
    EXPECT_EQ(ok.out + ok.err, "");
    EXPECT_TRUE(vfs::loggedInAsRoot());
    Output fixed = run(systemcmd::fixchmod, {"fixchmod"});
    EXPECT_EQ(fixed.rc, 0);
    EXPECT_EQ(fixed.out, "Su'ed to root and chmodded /\n");
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    // The mask drops the file type bits. From 0700 the mode has to become 0755, which gives group
    // and others read and search but no write.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// The outside programs are not ours: absent, the commands say so; present
// on the instrument, they run with the command's words and are waited for.
TEST_F(SystemCommands, OutsideProgramsRunWhenPresentAndAreSaidAbsentOtherwise) {
    settingsOnly(true);
    Output absent = run(systemcmd::system_status, {"system_status", "-x"});
    EXPECT_EQ(absent.rc, 1);
    EXPECT_EQ(absent.out, "system_status: /bin/system_status is not available on this instrument\n");
    EXPECT_EQ(run(systemcmd::scrawl, {"scrawl"}).out, "scrawl: /bin/scrawl is not available on this instrument\n");

    for (const char* program : {"system_status", "scrawl"}) {
        SCOPED_TRACE(program);
        const std::string path = std::string("/bin/") + program;
        // Prints its path, its number of arguments and the arguments. The path lies in the scratch
        // root, so the check below starts at the first '|'.
        writeFile(path, "#!/bin/sh\necho \"$0|$#|$*\"\n");
        ::chmod(hostFile(path).c_str(), 0755);
        int (*command)(int, char**) = std::string(program) == "scrawl" ? systemcmd::scrawl : systemcmd::system_status;
        Output o = run(command, {program, "-x"});
        EXPECT_EQ(o.rc, 0);
        // The word -x is the program's only argument; it ended before the command returned.
        EXPECT_EQ(o.out.substr(o.out.find('|')), "|1|-x\n");
    }

    // A program file that cannot be started is said, not passed over.
    writeFile("/bin/scrawl", "not a program");
    ::chmod(hostFile("/bin/scrawl").c_str(), 0755);
    // The file exists and is executable but has no form the system can run, so it gets past the
    // check for presence and fails at the start.
    Output broken = run(systemcmd::scrawl, {"scrawl"});
    EXPECT_EQ(broken.rc, 1);
    EXPECT_EQ(broken.out, "scrawl: could not start /bin/scrawl\n");
}

TEST_F(SystemCommands, LauncherRequestsAndHooks) {
    settingsOnly(true);
    launcher::ModuleDescriptor m;
    // Filled with a non-zero pattern first, so fields that the init call leaves unset do not pass
    // as null or 0.
    std::memset(&m, 0x5a, sizeof m);
    launcher::initModuleDescriptor(&m);
    EXPECT_EQ(m.path, nullptr);
    EXPECT_EQ(m.argv, nullptr);
    EXPECT_EQ(m.stdinFd, -1);
    EXPECT_EQ(m.stdoutFd, -1);
    EXPECT_EQ(m.stderrFd, -1);
    EXPECT_EQ(m.usePosix, 0);
    launcher::LaunchRequest r;
    std::memset(&r, 0x5a, sizeof r);
    launcher::initLaunchRequest(&r);
    EXPECT_EQ(r.module, nullptr);
    EXPECT_EQ(r.stackSize, 0u);
    EXPECT_EQ(r.wait, 0);

    EXPECT_EQ(launcher::launchTasks(nullptr, 1, 0), launcher::LaunchBadRequest);
    // Fails because initLaunchRequest() left the module null. The steps below build on the same m
    // and r, so their order matters.
    EXPECT_EQ(launcher::launchTasks(&r, 1, 0), launcher::LaunchBadRequest);
    m.path = "/bin/none";
    r.module = &m;
    // The module is now set, so the result moves on from a bad request to a program that is not
    // found.
    EXPECT_EQ(launcher::launchTasks(&r, 1, 0), launcher::LaunchNotFound);

    // The exit status comes back by both ways; a veto stops the launch.
    writeFile("/bin/seven", "#!/bin/sh\nexit 7\n");
    ::chmod(hostFile("/bin/seven").c_str(), 0755);
    m.path = "/bin/seven";
    // The launch has to wait for the program, as its exit status exists only once it has ended.
    r.wait = 1;
    for (unsigned char posix : {0, 1}) {
        m.usePosix = posix;
        int status = 0;
        EXPECT_EQ(launcher::launchTasks(&r, 1, 0, &status), launcher::LaunchOk);
        EXPECT_EQ(status, 7);
    }
    // The same request has just launched correctly, so the hook returning 1 is the one thing that
    // can stop it.
    r.veto = [](launcher::LaunchRequest*) { return 1; };
    EXPECT_EQ(launcher::launchTasks(&r, 1, 0), launcher::LaunchVetoed);
}

TEST(CommandLevels, EachCommandOnceWithItsLevel) {
    std::set<std::string> names;
    for (const auto& c : shellcmd::kIdentityAndSystemCommands) {
        // insert() reports false in `second` when the name is already in the set, which catches a
        // command listed twice.
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        EXPECT_NE(c.handler, nullptr);
        // A command's safeLevel may equal its level but not lie below it.
        EXPECT_GE(c.safeLevel, c.level) << c.name;
    }
    // Adding or removing a command in the table means changing this number too.
    EXPECT_EQ(names.size(), 9u);
}

}  // namespace
