// Stores lost from an instrument that had been set up, at the larger
// family's start-up: a calibration of zeros (the file deleted, emptied, or
// made anew before) takes the factory's copy back and says so, or stops on
// "ERROR 18" without one; an asset or user database that is gone is named
// on the screen until OK.
#include <filesystem>
#include <fstream>

#include "control/MoxShellTestController.h"
#include "core/ErrorNumbers.h"
#include "core/MoxLogSink.h"
#include "measurement/Calibration.h"
#include "sim/board/FactoryCalibration.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxEventLog.h"
#include "tests/flows/velmorstart/VelmorStartFixture.h"
#include "tests/support/CaseName.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/texts/MoxUiTexts.h"
#include "ui/windows/MoxUiMessageWindow.h"

namespace velmorstart {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCalibration = "/config/mox_calibration.db";
constexpr const char* kCalibrationCopy = "/data1/FactoryBackup/mox_calibration.db";
constexpr const char* kAsset = "/data0/mox_asset.db";

enum class Loss { Deleted, Emptied, Zeroed };

struct LossCase {
    const char* name;
    Loss loss;
};

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

class LostStoreStart : public VelmorStartTest {
protected:
    void SetUp() override {
        VelmorStartTest::SetUp();
        if (HasFatalFailure()) return;
        // As the program installs it: what the lower layers report reaches the event log.
        MoxLogSink::install(&MoxEventLog::getInstance());
    }
    void TearDown() override {
        MoxLogSink::install(nullptr);
        VelmorStartTest::TearDown();
    }
    std::string file(const char* targetPath) const { return target->root() + targetPath; }
    // The instrument is switched off, the file lost, and it is switched on.
    void loseCalibration(Loss loss) {
        MoxDatabaseManager::getInstance().closeOpenDatabase();
        switch (loss) {
            case Loss::Deleted:
                ASSERT_TRUE(fs::remove(file(kCalibration)));
                break;
            case Loss::Emptied:
                fs::resize_file(file(kCalibration), 0);
                break;
            case Loss::Zeroed:
                // What an earlier start made of a lost file.
                sqlite(kCalibration, "UPDATE Calibration SET Value = 0;");
                break;
        }
        MoxDatabaseManager::getInstance().resetSchemaCheck(DatabaseCalibration);
        Calibration::resetInstance();
    }
    // A row of the system log under `error` that holds `text`.
    bool systemLogHas(const std::string& text, const std::string& error = "") {
        flushLog();
        std::string all;
        for (const std::string& r : systemLog()) {
            if (r.rfind(error, 0) == 0 && r.find(text) != std::string::npos) return true;
            all += r + "\n";
        }
        ADD_FAILURE() << "no " << text << " in the system log:\n" << all;
        return false;
    }
    // A new database manager, as at a power-on: it looks at the files afresh.
    void powerOn() {
        flushLog();
        MoxLogSink::install(nullptr);
        MoxDatabaseManager::getInstance().closeOpenDatabase();
        MoxEventLog::resetInstance();
        MoxDatabaseManager::resetInstance();
        MoxUserManager::resetInstance();
        MoxLogSink::install(&MoxEventLog::getInstance());
    }
};

class LostStoreCalibration : public LostStoreStart, public ::testing::WithParamInterface<LossCase> {};

// The factory's copy comes back in the file's place, said on the screen
// (the copy's name and where it went), the console and both logs, and the
// start-up goes on measuring with the factory's constants.
TEST_P(LostStoreCalibration, TakesTheFactoryCopyBackAndSaysSo) {
    loseCalibration(GetParam().loss);
    testing::internal::CaptureStdout();
    vsc()->gen(new EvMoxUiStartupBegin());
    const bool shown = runUntil([&] { return onScreen(kCalibrationCopy); }, 60000);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(shows<MoxUiMessageWindow>());
    EXPECT_TRUE(onScreen(errorText(VSC::kCalibrationCreatedError)));
    EXPECT_TRUE(onScreen(kCalibration));
    EXPECT_EQ(state(), VSC::CheckDateTime) << "said before anything is measured";
    const bool on = runUntil([&] { return state() > VSC::LoadCalibration; }, 10000);
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(on) << "stands in " << state() << ", error " << vsc()->getErrorNumber();
    EXPECT_NE(console.find(std::string("the factory copy ") + kCalibrationCopy + " restored"), std::string::npos)
        << console;
    EXPECT_TRUE(systemLogHas(
        std::string("Calibration Restored|File: ") + kCalibration + " <--> From: " + kCalibrationCopy, "18|"));
    Calibration& cal = Calibration::getInstance();
    EXPECT_TRUE(cal.isCalibrated());
    for (const auto& c : sim::FactoryCalibration::table()) {
        double v = -1;
        ASSERT_EQ(cal.get(&c.id, &v), 0) << c.name;
        EXPECT_DOUBLE_EQ(v, c.value) << c.name;
    }
    EXPECT_EQ(sqlite(kCalibration, "SELECT COUNT(*) FROM Calibration WHERE Value <> 0;") == "0\n", false);
}

// Without a copy that can serve, nothing is measured on zeros: the start-up
// stops on "ERROR 18" before the measurement or the remote test server start.
TEST_P(LostStoreCalibration, StopsOnErrorEighteenWithoutAFactoryCopy) {
    ASSERT_TRUE(fs::remove(file(kCalibrationCopy)));
    loseCalibration(GetParam().loss);
    vsc()->gen(new EvMoxUiStartupBegin());
    ASSERT_TRUE(waitState(VSC::SystemStop)) << "stands in " << state();
    EXPECT_EQ(vsc()->getErrorNumber(), VSC::kCalibrationCreatedError);
    EXPECT_TRUE(onScreen(errorText(VSC::kCalibrationCreatedError)));
    EXPECT_FALSE(MoxShellTestController::getInstance()->isStarted());
    EXPECT_FALSE(fs::exists(file(kCalibrationCopy))) << "nothing made in its place";
}

INSTANTIATE_TEST_SUITE_P(Losses, LostStoreCalibration,
                         ::testing::Values(LossCase{"Deleted", Loss::Deleted}, LossCase{"Emptied", Loss::Emptied},
                                           LossCase{"Zeroed", Loss::Zeroed}),
                         testsupport::CaseName());

// ---- the asset and user databases --------------------------------------------------

struct GoneCase {
    const char* name;
    const char* file;
    bool empty;  // cut to 0 bytes rather than deleted
};

void PrintTo(const GoneCase& c, std::ostream* os) {
    *os << c.name;
}

class LostStoreDatabase : public LostStoreStart, public ::testing::WithParamInterface<GoneCase> {};

// Named on the screen (the file, and that it was not found or was empty)
// until OK, then the start-up goes on with the database made anew.
TEST_P(LostStoreDatabase, IsNamedOnTheScreenUntilOk) {
    const GoneCase& c = GetParam();
    powerOn();
    if (c.empty)
        fs::resize_file(file(c.file), 0);
    else
        ASSERT_TRUE(fs::remove(file(c.file)));
    vsc()->gen(new EvMoxUiStartupBegin());
    ASSERT_TRUE(waitState(VSC::AssetNotice)) << "stands in " << state();
    EXPECT_TRUE(shows<MoxUiMessageWindow>());
    EXPECT_TRUE(onScreen(errorText(VSC::kDatabaseUnusableError)));
    if (c.empty)
        EXPECT_TRUE(onScreen(std::string(c.file) + " (0 bytes)"));
    else
        EXPECT_TRUE(onScreen(std::string(c.file) + "\n" + utf8(lookupUiText(txt::ErrorNotFound))));
    runFor(2 * VSC::kNoticeMs);
    EXPECT_EQ(state(), VSC::AssetNotice) << "waits for the user";
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return state() == VSC::Login || state() == VSC::StartupWarning; }, 60000));
    EXPECT_TRUE(systemLogHas(std::string(c.file) + (c.empty ? " was empty" : " was not there")));
}

INSTANTIATE_TEST_SUITE_P(Gone, LostStoreDatabase,
                         ::testing::Values(GoneCase{"AssetDeleted", kAsset, false},
                                           GoneCase{"UsersDeleted", kUserDb, false},
                                           GoneCase{"UsersEmptied", kUserDb, true}),
                         testsupport::CaseName());

// An asset database of a version this firmware cannot use is refused at
// every request, so no client, asset or result would show: it is named on
// the screen under its error, with whom to ask, until OK, said in the system
// log, and left as it is; the start-up goes on.
TEST_F(LostStoreStart, AnAssetDatabaseOfAVersionItCannotUseIsNamedOnTheScreenUntilOk) {
    powerOn();
    sqlite(kAsset, "UPDATE Schema SET Value = '0.9' WHERE Name = 'Version';");
    const std::string clients = sqlite(kAsset, "SELECT COUNT(*) FROM Client;");
    vsc()->gen(new EvMoxUiStartupBegin());
    ASSERT_TRUE(waitState(VSC::AssetNotice)) << "stands in " << state();
    EXPECT_TRUE(shows<MoxUiMessageWindow>());
    EXPECT_TRUE(onScreen(errorText(err::AssetDbSchema)));
    EXPECT_TRUE(onScreen(kAsset));
    EXPECT_TRUE(onScreen(MoxUiTexts::kDefaultSupportWeb));
    runFor(2 * VSC::kNoticeMs);
    EXPECT_EQ(state(), VSC::AssetNotice) << "waits for the user";
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return state() == VSC::Login || state() == VSC::StartupWarning; }, 60000));
    EXPECT_TRUE(systemLogHas(std::string(kAsset) + " holds schema version '0.9'", "109|"));
    EXPECT_EQ(sqlite(kAsset, "SELECT Value FROM Schema WHERE Name = 'Version';"), "0.9\n");
    EXPECT_EQ(sqlite(kAsset, "SELECT COUNT(*) FROM Client;"), clients);
}

}  // namespace
}  // namespace velmorstart
