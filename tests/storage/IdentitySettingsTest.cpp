// The identity, the user settings, the calibration constants and the mounter.
#include <fstream>

#include "app/MoxPowerDownController.h"
#include "core/KeypadAccess.h"
#include "tests/storage/StorageFixture.h"

namespace {

using Identity = StorageTest;

TEST_F(Identity, LoadsTheModelAndWritesTheIdentityFile) {
    struct Case {
        const char* model;
        int family;
        int number;
    } cases[] = {{"MOX Quorin", 3, 4}, {"Halvet Quorin", 2, 1}, {"Ambrel", 3, 6}, {"Unknown", 0, 0}};
    for (const auto& c : cases) {
        // Every model needs a new file and new instances. Without the two resets the identity and
        // the open database of the case before would be read again.
        std::filesystem::remove(host("/config/mox_identification.db"));
        writeIdentity(c.model);
        MoxIdentification::resetInstance();
        MoxDatabaseManager::resetInstance();
        MoxIdentification& id = MoxIdentification::getInstance();
        // A model name that is not known gives 16, with family and model number left at 0. The
        // identity text file is checked only for known models.
        EXPECT_EQ(id.getLoadResult(), c.family != 0 ? 0 : 16) << c.model;
        EXPECT_EQ(id.getFamily(), c.family) << c.model;
        EXPECT_EQ(id.getModelNumber(), c.number) << c.model;
        if (c.family != 0) {
            // Read as binary so that the carriage return and line feed at the end are compared as
            // they stand in the file.
            std::ifstream f(target->root() + "/var/id/inst.txt", std::ios::binary);
            std::string line((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            EXPECT_EQ(line, std::string("Desktop MOX Model: ") + c.model + "\r\n");
        }
    }
}

TEST_F(Identity, RowsOutOfOrderAreRefused) {
    writeIdentity("Quorin");
    // RCD is a valid name, but it belongs to another row. The load must therefore compare each
    // name with its position and not merely look whether the name is known.
    sqlite("/config/mox_identification.db", "UPDATE Identification SET Name='RCD' WHERE Name='SchukoFitted';");
    EXPECT_EQ(MoxIdentification::getInstance().getLoadResult(), 16);
}

TEST_F(Identity, KeypadTypesAndNumbers) {
    struct Case {
        const char* text;
        int layout;
    } cases[] = {{"UK-extra", 1}, {"AZERTY-BE", 2}, {"int", 1}, {"INTL", 0}, {"QWERTZ", 1}};
    // The cases share one instance. INTL has to give 0 straight after a text that gave 1, so the
    // layout is set anew on each call and not kept from the last one.
    for (const auto& c : cases) {
        MoxIdentification::getInstance().setKeypadType(c.text);
        EXPECT_EQ(MoxIdentification::getInstance().getKeypadType(), c.layout) << c.text;
        EXPECT_EQ(KeypadAccess::layout(), c.layout) << c.text;  // the keypad follows the identity
    }
}

TEST_F(Identity, SettingsLoadSaveAndNewFiles) {
    MoxConfiguration& cfg = MoxConfiguration::getInstance();
    // The defaults are there before anything has been loaded.
    EXPECT_EQ(cfg.getCiVaLimit(), 3000);
    // A new file gets its 30 rows, so a save finds its row.
    ASSERT_EQ(cfg.load(), 0);
    EXPECT_EQ(sqlite("/data0/configuration/mox_configuration.db", "SELECT COUNT(*) FROM Configuration;"), "30\n");
    // save takes the row number of a setting, counted from 1. Rows 8 and 30 are used here, and 31,
    // one past the last, is refused with 13.
    int row = 30;
    cfg.setExtLeadNull(0.123456789012345);
    ASSERT_EQ(cfg.save(row), 0);
    // The limit is written as an unsigned 32-bit number, so -1 is stored as 4294967295.
    cfg.setCiRisoLimit(-1);
    row = 8;
    ASSERT_EQ(cfg.save(row), 0);
    row = 31;
    EXPECT_EQ(cfg.save(row), 13);
    EXPECT_EQ(sqlite("/data0/configuration/mox_configuration.db",
                     "SELECT Name, Value FROM Configuration WHERE ROWID IN (8, 30);"),
              "CI_RISO_LIMIT|4294967295\nExtLeadNull|0.123456789012345\n");
    sqlite("/data0/configuration/mox_configuration.db", "UPDATE Configuration SET Value='010' WHERE ROWID=3;");
    // A new instance has to read the file; the old one would still answer with the values it holds
    // in memory.
    MoxConfiguration::resetInstance();
    MoxConfiguration& again = MoxConfiguration::getInstance();
    ASSERT_EQ(again.load(), 0);
    EXPECT_DOUBLE_EQ(again.getExtLeadNull(), 0.123456789012345);
    EXPECT_EQ(again.getCiRisoLimit(), -1);  // 64-bit long: the unsigned text comes back as -1
    EXPECT_EQ(again.getRisoTestTime(), 8);  // base-0 parsing reads leading zeros as octal
    int lang = 2;
    EXPECT_EQ(again.setLanguageSetting(lang), 0);
    // A language out of range is refused with 1 and the setting made before, 2, stays.
    lang = 9;
    EXPECT_EQ(again.setLanguageSetting(lang), 1);
    EXPECT_EQ(again.getLanguageSetting(), 2);
}

TEST_F(Identity, CalibrationByIdAndByName) {
    Calibration& cal = Calibration::getInstance();
    bool created = false;
    ASSERT_EQ(cal.load(&created), 0);
    // Rows in reverse order, with a gap: ids still find their constants and
    // a write goes to the constant's own row.
    sqlite("/config/mox_calibration.db",
           "DELETE FROM Calibration; INSERT INTO Calibration VALUES ('unused', 9);"
           "WITH RECURSIVE n(i) AS (SELECT 52 UNION ALL SELECT i-1 FROM n WHERE i > 1) SELECT 1;");
    std::string inserts;
    // Constant 52 is inserted first and constant 1 last, each with its id plus 0.5 as value. The
    // row 'unused' takes ROWID 1 and is deleted afterwards, so constant n ends up in row 54 - n.
    for (int id = 52; id >= 1; --id) {
        inserts += std::string("INSERT INTO Calibration VALUES ('") + Calibration::nameOf(id) + "', " +
                   std::to_string(id) + ".5);";
    }
    sqlite("/config/mox_calibration.db", inserts + "DELETE FROM Calibration WHERE Name='unused';");
    ASSERT_EQ(cal.load(&created), 0);
    EXPECT_FALSE(created);
    // Both ends and two ids in between: constant 1 must give 1.5 and constant 52 must give 52.5,
    // although their rows lie in the opposite order.
    for (int id : {1, 31, 46, 52}) {
        double v = 0;
        ASSERT_EQ(cal.get(&id, &v), 0);
        EXPECT_DOUBLE_EQ(v, id + 0.5);
    }
    int bad = 53;
    // Set to 1 so that the check below shows get writing 0 for an id that does not exist, besides
    // answering 23.
    double v = 1;
    EXPECT_EQ(cal.get(&bad, &v), 23);
    EXPECT_EQ(v, 0.0);
    int id = Calibration::MAINS_VOLTAGE, row = 0;
    // set wants the index that findIndex delivers, not the id of the constant.
    ASSERT_EQ(cal.findIndex(&id, &row), 0);
    ASSERT_EQ(cal.set(&row, 1.2345678901234567), 0);
    // The neighbour with 47.5 shows that no other row was hit. The query prints 15 digits, but the
    // reload below gets the full value back, so nothing was lost in the file.
    EXPECT_EQ(sqlite("/config/mox_calibration.db",
                     "SELECT Name, Value FROM Calibration WHERE Name IN ('MAINS_VOLTAGE', 'HI_TOUCH_CURRENT_I_AC_2') "
                     "ORDER BY Name;"),
              "HI_TOUCH_CURRENT_I_AC_2|47.5\nMAINS_VOLTAGE|1.23456789012346\n");
    Calibration::resetInstance();
    ASSERT_EQ(Calibration::getInstance().load(nullptr), 0);
    ASSERT_EQ(Calibration::getInstance().get(&id, &v), 0);
    EXPECT_DOUBLE_EQ(v, 1.2345678901234567);
    bad = 53;
    EXPECT_EQ(cal.set(&bad, 1.0), 21);
}

TEST_F(Identity, MounterMountsRemountsAndUnmounts) {
    MoxFileSystemMounter& m = MoxFileSystemMounter::getInstance();
    EXPECT_EQ(m.MountReadWriteFileSystem("WLFSDev1:a", "/data0", "ffs", "", false), 0);
    EXPECT_TRUE(m.IsMounted("/data0"));
    // Already mounted: busy counts as mounted for a first mount.
    EXPECT_EQ(m.MountReadWriteFileSystem("WLFSDev1:a", "/data0", "ffs", nullptr, false), 0);
    // A remount of a point not mounted mounts it, and leaves the list alone.
    EXPECT_EQ(m.MountReadOnlyFileSystem("WLFSDev0:a", "/config", "ffs", nullptr, true), 0);
    EXPECT_FALSE(m.IsMounted("/config"));
    vfs::MountStatus st;
    ASSERT_EQ(vfs::statfs("/config", &st), 0);
    EXPECT_TRUE(st.readOnly);
    EXPECT_EQ(st.mountedOn, "/config");
    // An unmount turns key input back on unless the power-down controller
    // holds the system functions off.
    MoxPowerDownController::getInstance()->setSystemFunctionsDisabled(true);
    // Keys are switched off by hand before the unmount, so their state afterwards shows what the
    // unmount did to them.
    KeypadAccess::enableKeys(false);
    EXPECT_EQ(m.UnmountFileSystem("/config"), 0);
    EXPECT_FALSE(KeypadAccess::keysEnabled());
    MoxPowerDownController::getInstance()->setSystemFunctionsDisabled(false);
    // The point is no longer mounted, so this answers 5. Key input is turned on all the same: that
    // step does not depend on the unmount succeeding.
    EXPECT_EQ(m.UnmountFileSystem("/config"), 5);
    EXPECT_TRUE(KeypadAccess::keysEnabled());
    EXPECT_EQ(m.UnmountFileSystem(nullptr), 5);
    EXPECT_EQ(m.MountReadWriteFileSystem("NoSuchDev", "/data1", "ffs", nullptr, false), 2);
    // /data0 is mounted, and a plain second mount answered 0 above; the 60-character argument is
    // what makes this one fail.
    EXPECT_EQ(m.MountReadWriteFileSystem("WLFSDev1:a", "/data0", "ffs", std::string(60, 'x').c_str(), false), 2);
    EXPECT_EQ(m.UnmountFileSystem("/data0"), 0);
    EXPECT_FALSE(m.IsMounted("/data0"));
    // Without the right root password nothing is mounted.
    m.reset();
    // The mounter's list and the simulated mounts are both cleared, so an earlier mount cannot
    // make the next call look like a success.
    vfs::reset();
    ::setenv("MOX_FS_ROOT_PASSWORD", "", 1);
    // The same mount worked at the top of the test, so the empty password is what stops it. The
    // variable is restored afterwards because the environment outlives this test.
    EXPECT_EQ(m.MountReadWriteFileSystem("WLFSDev1:a", "/data0", "ffs", nullptr, false), 2);
    ::setenv("MOX_FS_ROOT_PASSWORD", "fs-secret-for-tests", 1);
}

}  // namespace
