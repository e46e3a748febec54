// moxsim provision on an instrument whose identity or calibration database
// cannot serve (empty, unreadable, without its rows, a calibration of
// zeros): the old file is kept aside as it was, never written over, and the
// factory's copy in data1/FactoryBackup takes its place, or a new one where
// that copy cannot serve either. A lost identity comes back from the copy
// with its serial number.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/CaseName.h"
#include "tests/support/Command.h"
#include "tests/support/SimTarget.h"
#include "tests/support/TestRoot.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace provisionstorestest {
namespace {

namespace fs = std::filesystem;

using testsupport::readAll;

struct Root {
    Root() {
        path = testsupport::makeScratchDir("moxstores");
        provision = run("provision --model Quorin");
    }
    ~Root() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    testsupport::MoxsimResult run(const std::string& args) const {
        return testsupport::runMoxsim(args + " --root " + path, path + "/moxsim");
    }
    std::string query(const std::string& file, const std::string& sql) const {
        return testsupport::sqliteQuery(path + "/" + file, sql);
    }
    std::string path;
    testsupport::MoxsimResult provision;
};

constexpr const char* kIdentity = "config/mox_identification.db";
constexpr const char* kCalibration = "config/mox_calibration.db";
constexpr const char* kSerial = "SELECT Value FROM Identification WHERE Name = 'SerialNumber';";
constexpr const char* kConstants = "SELECT COUNT(*) FROM Calibration WHERE Value <> 0;";

struct Fault {
    const char* name;
    const char* file;
    enum Kind { Empty, RandomBytes, NoRows } kind;
    const char* cause;  // in the repair line
};

void PrintTo(const Fault& f, std::ostream* os) {
    *os << f.name;
}

class ProvisionStores : public ::testing::TestWithParam<Fault> {};

TEST_P(ProvisionStores, AreKeptAsideAndTakeTheFactoryCopy) {
    const Fault& f = GetParam();
    Root root;
    ASSERT_EQ(root.provision.status, 0) << root.provision.err;
    const std::string serial = root.query(kIdentity, kSerial);
    const std::string constants = root.query(kCalibration, kConstants);
    const std::string file = root.path + "/" + f.file;
    switch (f.kind) {
        case Fault::Empty:
            fs::resize_file(file, 0);
            break;
        case Fault::RandomBytes:
            std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(5000, '\x5a');
            break;
        case Fault::NoRows:
            // What the firmware made of a lost file: tables without rows, or constants all 0.
            root.query(f.file, std::string(f.file) == kIdentity ? "DELETE FROM Identification;"
                                                                : "UPDATE Calibration SET Value = 0;");
            break;
    }
    const std::string before = readAll(file);
    const testsupport::MoxsimResult r = root.run("provision");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string name = fs::path(f.file).filename().string();
    EXPECT_NE(r.out.find(std::string("repaired ") + f.file + " (" + f.cause + "): the old one kept as " + name +
                         ".damaged; from data1/FactoryBackup/" + name),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("nothing changed"), std::string::npos) << r.out;
    EXPECT_EQ(readAll(file + ".damaged"), before) << "kept as it was";
    EXPECT_EQ(root.query(kIdentity, kSerial), serial);
    EXPECT_EQ(root.query(kCalibration, kConstants), constants);
    // Once whole, a second provision changes nothing and keeps nothing more aside.
    const testsupport::MoxsimResult again = root.run("provision");
    EXPECT_NE(again.out.find("nothing changed"), std::string::npos) << again.out;
    EXPECT_FALSE(fs::exists(file + ".damaged.2"));
}

INSTANTIATE_TEST_SUITE_P(Faults, ProvisionStores,
                         ::testing::Values(Fault{"IdentityEmpty", kIdentity, Fault::Empty, "empty (0 bytes)"},
                                           Fault{"IdentityRandomBytes", kIdentity, Fault::RandomBytes, "damaged"},
                                           Fault{"IdentityWithoutRows", kIdentity, Fault::NoRows, "no identity rows"},
                                           Fault{"CalibrationEmpty", kCalibration, Fault::Empty, "empty (0 bytes)"},
                                           Fault{"CalibrationRandomBytes", kCalibration, Fault::RandomBytes, "damaged"},
                                           Fault{"CalibrationOfZeros", kCalibration, Fault::NoRows,
                                                 "no constants, all 0"}),
                         testsupport::CaseName());

// Lost, the identity comes back from the factory's copy: the same serial number.
TEST(ProvisionStoresLost, ALostIdentityComesBackWithItsSerialNumber) {
    Root root;
    ASSERT_EQ(root.provision.status, 0) << root.provision.err;
    const std::string serial = root.query(kIdentity, kSerial);
    fs::remove(root.path + "/" + kIdentity);
    const testsupport::MoxsimResult r = root.run("provision");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("wrote what was missing: config/mox_identification.db"), std::string::npos) << r.out;
    EXPECT_EQ(root.query(kIdentity, kSerial), serial);
}

// Without a copy that serves, a new one is written in its place.
TEST(ProvisionStoresLost, WithoutAFactoryCopyTheCalibrationIsMadeAnew) {
    Root root;
    ASSERT_EQ(root.provision.status, 0) << root.provision.err;
    fs::remove(root.path + "/data1/FactoryBackup/mox_calibration.db");
    fs::resize_file(root.path + "/" + kCalibration, 0);
    const testsupport::MoxsimResult r = root.run("provision");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("repaired config/mox_calibration.db (empty (0 bytes)): the old one kept as "
                         "mox_calibration.db.damaged; made anew"),
              std::string::npos)
        << r.out;
    EXPECT_NE(root.query(kCalibration, kConstants), "0\n");
    EXPECT_TRUE(fs::exists(root.path + "/data1/FactoryBackup/mox_calibration.db")) << "the copy made again";
}

}  // namespace
}  // namespace provisionstorestest
