// The power key's soft off and on: fuse monitoring and the battery supply,
// the logout at power off and the way back for each family.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "app/MoxPowerButtonController.h"
#include "app/MoxPowerDownController.h"
#include "control/shelltest/ShellTestEvents.h"
#include "core/KeypadAccess.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxUiLinks.h"
#include "measurement/FUSE.h"
#include "measurement/FuseTest.h"
#include "platform/oxf/OXF.h"
#include "storage/MoxUserManager.h"
#include "tests/measurement/MeasurementFixture.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace powerbuttoncontrollertest {
namespace {

using PB = MoxPowerButtonController;

class Recorder : public OMThread, public MoxController {
public:
    explicit Recorder(const char* name) : OMThread(name, 100), MoxController(nullptr) {
        setThread(this, true);
        startBehavior();
        start();
    }
    ~Recorder() override { endDispatching(); }
    int rootState_processEvent() override {
        OMEvent* ev = getCurrentEvent();
        if (ev == nullptr || ev->getId() < 0) return eventNotConsumed;
        std::lock_guard<std::mutex> g(lock);
        ids.push_back(ev->getId());
        return eventConsumed;
    }
    std::vector<short> got() {
        std::lock_guard<std::mutex> g(lock);
        return ids;
    }

private:
    std::mutex lock;
    std::vector<short> ids;
};

struct ButtonCase {
    const char* name;
    int family;
    bool loggedIn;
    short backEvent;  // what the way back sends
    bool toLogin;
};

void PrintTo(const ButtonCase& c, std::ostream* os) {
    *os << c.name;
}

const ButtonCase kCases[] = {
    {"SmallerNobodyLoggedIn", 2, false, EvMoxUiBack::Id, false},
    {"SmallerUserLoggedIn", 2, true, EvMoxUiBack::Id, false},
    {"LargerNobodyLoggedIn", 3, false, EvMoxUiDrawLogin::Id, true},
    // Logged out at power off, so asked to log in again on the way back.
    {"LargerUserLoggedIn", 3, true, EvMoxUiDrawLogin::Id, true},
};

class PowerButtonTest : public meastest::MeasurementTest, public ::testing::WithParamInterface<ButtonCase> {
protected:
    void SetUp() override {
        MeasurementTest::SetUp();
        ASSERT_TRUE(OXF::init());
        initHardware();
        menu = new Recorder("menu");
        login = new Recorder("login");
        startup = new Recorder("startup");
        PB::getInstance()->setReceivers(menu, login, startup);
        // After start-up unless a case says otherwise.
        MoxUiLinks::setStartupComplete(true);
    }
    void TearDown() override {
        MoxUiLinks::reset();
        PB::getInstance()->setReceivers(nullptr, nullptr);
        OXF::end();
        delete menu;
        delete login;
        delete startup;
        MoxUserManager::resetInstance();
        MeasurementTest::TearDown();
    }
    // The first model of `family`.
    void useFamily(int family) {
        MoxIdentification& id = MoxIdentification::getInstance();
        for (const char* model : {"Halvet", "Brisol", "Dorvan", "Quorin", "Mirvet", "Ambrel"}) {
            ASSERT_EQ(id.setModelVariant(model), 0);
            ASSERT_EQ(id.createModelCapabilities(), 0);
            if (id.getFamily() == family) return;
        }
        FAIL() << "no model of family " << family;
    }

    Recorder* menu = nullptr;
    Recorder* login = nullptr;
    Recorder* startup = nullptr;
};

TEST_P(PowerButtonTest, StandbyAndReturn) {
    const ButtonCase& c = GetParam();
    useFamily(c.family);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(MoxIdentification::getInstance().getFamily(), c.family);
    MoxUserManager& users = MoxUserManager::getInstance();
    // The provisioned instrument starts with its first user logged in.
    if (!c.loggedIn) {
        ASSERT_EQ(users.logout(), 0);
    }
    CurrentUserRecord before;
    ASSERT_EQ(users.readCurrentUserRow(before), 0);
    ASSERT_EQ(before.UserIdx != 0, c.loggedIn);
    ASSERT_EQ(MoxPowerDownController::getInstance()->enableBatterySwitch(), 0);
    FuseTest::getInstance();  // owns the fuse device
    FUSE::enable();
    PB* pb = PB::getInstance();

    ASSERT_TRUE(pb->gen(new EvMoxPowerButtonOff()));
    SleepMilliseconds(100);
    EXPECT_EQ(pb->getPowerOffs(), 1);
    EXPECT_EQ(pb->getActiveState(), PB::Ready);
    EXPECT_FALSE(board->pin(MoxPowerDownController::kBatterySwitchPin));
    EXPECT_FALSE(FUSE::isEnabled());
    EXPECT_TRUE(KeypadAccess::keypadInterruptEnabled()) << "a key brings it back";
    EXPECT_TRUE(KeypadAccess::testKeyInterruptEnabled());
    EXPECT_EQ(pb->getNoUserAtPowerOff(), !c.loggedIn);
    CurrentUserRecord row;
    ASSERT_EQ(users.readCurrentUserRow(row), 0);
    EXPECT_EQ(row.UserIdx, 0) << "logged out";
    EXPECT_TRUE(menu->got().empty());

    ASSERT_TRUE(pb->gen(new EvMoxPowerButtonOn()));
    SleepMilliseconds(100);
    EXPECT_EQ(pb->getPowerOns(), 1);
    EXPECT_EQ(pb->getActiveState(), PB::Ready);
    EXPECT_TRUE(board->pin(MoxPowerDownController::kBatterySwitchPin));
    EXPECT_TRUE(FUSE::isEnabled());
    EXPECT_EQ(c.toLogin ? login->got() : menu->got(), std::vector<short>{c.backEvent});
    EXPECT_TRUE((c.toLogin ? menu->got() : login->got()).empty());
}

// Before start-up is complete: power on goes back to the start-up's window
// (the start-up controller is told to show it again), not to the home screen
// or the login, and leaves the battery supply off (nothing watches the mains
// yet) and fuse monitoring as it was.
TEST_P(PowerButtonTest, StandbyAndReturnDuringStartup) {
    const ButtonCase& c = GetParam();
    useFamily(c.family);
    ASSERT_FALSE(HasFatalFailure());
    MoxUiLinks::setStartupComplete(false);
    FuseTest::getInstance();
    FUSE::disable();
    ASSERT_FALSE(board->pin(MoxPowerDownController::kBatterySwitchPin));
    PB* pb = PB::getInstance();
    ASSERT_TRUE(pb->gen(new EvMoxPowerButtonOff()));
    SleepMilliseconds(100);
    EXPECT_EQ(pb->getPowerOffs(), 1);
    EXPECT_TRUE(MoxUiLinks::isPoweredDownInStartup());
    ASSERT_TRUE(pb->gen(new EvMoxPowerButtonOn()));
    SleepMilliseconds(100);
    EXPECT_EQ(pb->getPowerOns(), 1);
    EXPECT_FALSE(MoxUiLinks::isPoweredDownInStartup());
    EXPECT_FALSE(board->pin(MoxPowerDownController::kBatterySwitchPin)) << "switched on before the mains is watched";
    EXPECT_FALSE(FUSE::isEnabled());
    EXPECT_EQ(startup->got(), std::vector<short>{ShellTestEvents::EvRemoteTestModeEnded::Id});
    EXPECT_TRUE(menu->got().empty());
    EXPECT_TRUE(login->got().empty());
}

// Fuse monitoring that was on before a power-off during start-up is on again
// after power on, also when a second power-off came before it (the second
// found it off, the first's doing, and power on left it off for good).
TEST_P(PowerButtonTest, FuseMonitoringAsBeforeTheFirstOfTwoPowerOffsDuringStartup) {
    const ButtonCase& c = GetParam();
    useFamily(c.family);
    ASSERT_FALSE(HasFatalFailure());
    MoxUiLinks::setStartupComplete(false);
    FuseTest::getInstance();
    FUSE::enable();
    PB* pb = PB::getInstance();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pb->gen(new EvMoxPowerButtonOff()));
        SleepMilliseconds(100);
        EXPECT_FALSE(FUSE::isEnabled());
    }
    EXPECT_EQ(pb->getPowerOffs(), 2);
    ASSERT_TRUE(pb->gen(new EvMoxPowerButtonOn()));
    SleepMilliseconds(100);
    EXPECT_EQ(pb->getPowerOns(), 1);
    EXPECT_TRUE(FUSE::isEnabled()) << "fuse monitoring left off";
    EXPECT_FALSE(board->pin(MoxPowerDownController::kBatterySwitchPin));
    EXPECT_EQ(startup->got(), std::vector<short>{ShellTestEvents::EvRemoteTestModeEnded::Id});
}

INSTANTIATE_TEST_SUITE_P(Families, PowerButtonTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ButtonCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace powerbuttoncontrollertest
