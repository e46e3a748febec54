// moxsim provision on an instrument whose settings file cannot serve whole:
// the old file (or folder) is kept aside as it was, a new one takes its place
// with every whole "key = value" line of the old one and what is missing
// made anew, owner-only; the PINs' salt is the one the user database keeps
// beside its PINs; what cannot be made again is said, and nothing is made
// in its place. A file that serves whole is left as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace provisionsettingstest {
namespace {

namespace fs = std::filesystem;

using testsupport::readAll;

struct Root {
    Root() {
        path = testsupport::makeScratchDir("moxprov");
        provision = run("provision --model Quorin");
        conf = path + "/instrument.conf";
        whole = readAll(conf);
    }
    ~Root() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    testsupport::MoxsimResult run(const std::string& args) const {
        return testsupport::runMoxsim(args + " --root " + path, path + "/moxsim");
    }
    // The value of `key` in the settings file ("" when it has no such line).
    std::string setting(const std::string& key) const {
        std::ifstream in(conf);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key + " = ", 0) == 0) return line.substr(key.size() + 3);
        return "";
    }
    // A user database whose default user has a PIN digest; with `keptSalt`
    // the salt is kept beside it, as the firmware keeps it.
    void userWithPin(const char* keptSalt) const {
        fs::create_directories(path + "/data0/configuration");
        std::string sql =
            "CREATE TABLE User (UserIdx INTEGER PRIMARY KEY ASC,Name TEXT,PinHash TEXT,Type INTEGER);"
            "INSERT INTO User VALUES (1, 'default', '0123456789abcdef0123456789abcdef', 2);";
        if (keptSalt != nullptr)
            sql += std::string("CREATE TABLE PinSalt (Value TEXT);INSERT INTO PinSalt VALUES ('") + keptSalt + "');";
        testsupport::sqliteQuery(path + "/data0/configuration/user.db", sql);
    }
    std::string path, conf, whole;
    testsupport::MoxsimResult provision;
};

struct Damage {
    const char* name;
    enum Kind { Empty, RandomBytes, Folder, CutInHalf, NoSalt } kind;
    const char* cause;  // in the repair line
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

class RepairedSettings : public ::testing::TestWithParam<Damage> {};

TEST_P(RepairedSettings, AreKeptAsideAndWrittenAnewWithWhatTheyStillHold) {
    const Damage& d = GetParam();
    Root root;
    ASSERT_EQ(root.provision.status, 0) << root.provision.err;
    const std::string shell = root.setting("shell_password");
    std::string before = root.whole;
    switch (d.kind) {
        case Damage::Empty:
            before.clear();
            break;
        case Damage::RandomBytes:
            before = std::string("\x8e\x01\xff\x13=\x7fq\n\xc3", 9);
            break;
        case Damage::Folder:
            before.clear();
            break;
        case Damage::CutInHalf:
            // Cut in the middle of a line after shell_password's.
            before = root.whole.substr(0, root.whole.find("fs_root_password") + 20);
            break;
        case Damage::NoSalt:
            before = root.whole.substr(0, root.whole.find("pin_salt")) +
                     root.whole.substr(root.whole.find('\n', root.whole.find("pin_salt")) + 1);
            break;
    }
    fs::remove(root.conf);
    if (d.kind == Damage::Folder) {
        fs::create_directories(root.conf + "/keep");
        std::ofstream(root.conf + "/keep/note.txt") << "mine";
    } else {
        std::ofstream(root.conf, std::ios::binary) << before;
    }
    // The user database keeps the salt its PINs were made with.
    root.userWithPin("kept-salt");

    const testsupport::MoxsimResult r = root.run("provision");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(std::string("repaired instrument.conf (") + d.cause), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the old one kept as instrument.conf.damaged"), std::string::npos) << r.out;
    // Nothing of the old one is lost.
    if (d.kind == Damage::Folder)
        EXPECT_EQ(readAll(root.conf + ".damaged/keep/note.txt"), "mine");
    else
        EXPECT_EQ(readAll(root.conf + ".damaged"), before);
    // Every setting is there, the PINs' salt the user database's, owner-only.
    for (const char* key : {"rm_password", "shell_password", "fs_root_password", "model"})
        EXPECT_NE(root.setting(key), "") << key;
    EXPECT_EQ(root.setting("pin_salt"), "kept-salt");
    EXPECT_EQ(root.setting("model"), "Quorin");
    EXPECT_EQ(fs::status(root.conf).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // Whole lines of the old file are taken over: the service password stays.
    if (d.kind == Damage::CutInHalf || d.kind == Damage::NoSalt) {
        EXPECT_EQ(root.setting("shell_password"), shell);
    }
    // Asked again, it is whole: nothing changes.
    const std::string repaired = readAll(root.conf);
    const testsupport::MoxsimResult again = root.run("provision");
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("nothing changed"), std::string::npos) << again.out;
    EXPECT_EQ(readAll(root.conf), repaired);
}

INSTANTIATE_TEST_SUITE_P(Damages, RepairedSettings,
                         ::testing::Values(Damage{"Empty", Damage::Empty, "empty (0 bytes)"},
                                           Damage{"RandomBytes", Damage::RandomBytes, "damaged: "},
                                           Damage{"Folder", Damage::Folder, "cannot be read (not a file)"},
                                           Damage{"CutInHalf", Damage::CutInHalf, "cut short"},
                                           Damage{"NoSalt", Damage::NoSalt, "pin_salt is not set"}),
                         [](const ::testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

// PINs stored with a salt the user database does not keep (an earlier
// firmware's), and a settings file without it: no new salt is made over
// them; provision says so and fails, and writes everything else.
TEST(ProvisionSettings, NoNewSaltIsMadeOverPinsThatNeedTheOld) {
    Root root;
    ASSERT_EQ(root.provision.status, 0) << root.provision.err;
    root.userWithPin(nullptr);
    std::ofstream(root.conf, std::ios::trunc).flush();
    const testsupport::MoxsimResult r = root.run("provision");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("cannot make pin_salt: the user database holds PINs made with a salt it does not keep"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(root.setting("pin_salt"), "");
    EXPECT_NE(root.setting("fs_root_password"), "");
}

// A settings file lost: provision (and boot, which provisions a root
// without one) writes it again with the salt the PINs were made with, not a
// new one.
TEST(ProvisionSettings, ALostSettingsFileGetsTheSaltThePinsWereMadeWith) {
    Root root;
    ASSERT_EQ(root.provision.status, 0) << root.provision.err;
    root.userWithPin("kept-salt");
    fs::remove(root.conf);
    const testsupport::MoxsimResult r = root.run("provision");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("wrote what was missing: instrument.conf"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pin_salt is the one the user database keeps"), std::string::npos) << r.out;
    EXPECT_EQ(root.setting("pin_salt"), "kept-salt");
}

}  // namespace
}  // namespace provisionsettingstest
