// The power-down controller on a provisioned instrument in virtual time: a
// mains failure during a test, the battery time-out, each kind of mains
// return, a glitch, and the faults that used to leave the instrument stuck.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/MoxPowerDownController.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "drivers/Board.h"
#include "drivers/Relay.h"
#include "measurement/CleanUp.h"
#include "measurement/FUSE.h"
#include "platform/oxf/OXF.h"
#include "tests/measurement/MeasurementFixture.h"

namespace {

using PD = MoxPowerDownController;

// An active controller that records what reaches it.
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
        if (ev->isTypeOf(EvTestAborted::Id)) errors.push_back(static_cast<EvTestAborted*>(ev)->error);
        if (ev->isTypeOf(EvMoxMainsError::Id)) errors.push_back(static_cast<EvMoxMainsError*>(ev)->error);
        return eventConsumed;
    }
    std::vector<short> got() {
        std::lock_guard<std::mutex> g(lock);
        return ids;
    }
    std::vector<int> gotErrors() {
        std::lock_guard<std::mutex> g(lock);
        return errors;
    }

private:
    std::mutex lock;
    std::vector<short> ids;
    std::vector<int> errors;
};

class PowerDownTest : public meastest::MeasurementTest {
protected:
    void SetUp() override {
        MeasurementTest::SetUp();
        ASSERT_TRUE(OXF::init());
        initHardware();
        ASSERT_EQ(Relay_Init(), 0);
        menu = new Recorder("menu");
        group = new Recorder("group");
        pd()->setReceivers(menu, group);
    }
    void TearDown() override {
        pd()->setReceivers(nullptr, nullptr);
        OXF::end();
        delete menu;
        delete group;
        MeasurementTest::TearDown();
    }
    static PD* pd() { return PD::getInstance(); }
    // The identity of a model of the given family.
    static void useFamily(int family) {
        MoxIdentification& id = MoxIdentification::getInstance();
        for (const char* model : {"Halvet", "Brisol", "Dorvan", "Quorin", "Mirvet", "Ambrel"}) {
            ASSERT_EQ(id.setModelVariant(model), 0);
            ASSERT_EQ(id.createModelCapabilities(), 0);
            if (id.getFamily() == family) return;
        }
        FAIL() << "no model of family " << family;
    }
    static void expectWatching() {
        SleepMilliseconds(10);
        EXPECT_TRUE(pd()->isWatchingMains());
    }
    // Starts the watch on the supply as it is now.
    void startWatch() {
        KeypadAccess::enableKeys(true);
        ASSERT_TRUE(pd()->gen(new EvMoxPowerDownStart()));
        SleepMilliseconds(100);
        ASSERT_EQ(pd()->getActiveState(), PD::MonitorStarted);
        ASSERT_TRUE(pd()->isWatchingMains());
        ASSERT_TRUE(board->pin(PD::kBatterySwitchPin));
    }
    void loseMains() {
        ASSERT_EQ(board->setMains(false), 0);
        SleepMilliseconds(50);
        ASSERT_EQ(pd()->getActiveState(), PD::OnBattery);
    }
    Recorder* menu = nullptr;
    Recorder* group = nullptr;
};

TEST_F(PowerDownTest, MainsLostDuringATestAbortsItAndKeepsTheBoardSafe) {
    startWatch();
    Recorder test("test");
    ASSERT_EQ(test.disableSystemFunctions(true), 0);
    ASSERT_EQ(Relay_Set(MOX_RELAY_LIVE_V_OUT), 0);
    ASSERT_EQ(Relay_Set(MOX_RELAY_FLASH_TEST_ENABLE), 0);
    ASSERT_NE(board->relays(), 0u);

    loseMains();
    EXPECT_EQ(test.got(), (std::vector<short>{EvTestAborted::Id, EvAbortPowerOffTGC::Id, EvMoxPowerOff::Id}));
    EXPECT_EQ(test.gotErrors(), std::vector<int>{36});
    EXPECT_EQ(pd()->getItsMoxController(), nullptr);
    EXPECT_EQ(board->relays(), 0u);
    EXPECT_EQ(board->gainCode(), 0);
    EXPECT_EQ(board->muxChannel(), 0);
    EXPECT_TRUE(pd()->getSystemFunctionsDisabled());
    EXPECT_FALSE(KeypadAccess::keysEnabled());
    EXPECT_FALSE(KeypadAccess::keypadInterruptEnabled());
    EXPECT_FALSE(KeypadAccess::testKeyInterruptEnabled());
    EXPECT_FALSE(FUSE::isEnabled());
    EXPECT_NE(test.enableSystemFunctions(), 0) << "held off while on battery";
    EXPECT_TRUE(board->pin(PD::kBatterySwitchPin));

    // The test steps on before it handles its abort and switches a relay
    // again: the write is refused while on battery.
    EXPECT_NE(Relay_Set(MOX_RELAY_LIVE_V_OUT), 0);
    SleepMilliseconds(150);
    EXPECT_EQ(board->relays(), 0u);
    EXPECT_EQ(pd()->getActiveState(), PD::OnBattery);
}

TEST_F(PowerDownTest, WithNoControllerRegisteredNothingIsSentAndTheBoardGoesSafe) {
    startWatch();
    ASSERT_EQ(Relay_Set(MOX_RELAY_NEUTRAL_V_ENABLE), 0);
    loseMains();
    EXPECT_EQ(board->relays(), 0u);
    EXPECT_TRUE(menu->got().empty());
    EXPECT_TRUE(group->got().empty());
}

TEST_F(PowerDownTest, OnBatteryItSwitchesOffAfter300SecondsNotBefore) {
    startWatch();
    Time t{};
    GetClockTime(AddressSpaceClock, &t);
    int64_t lostAt = TimeToNanoseconds(t);
    testing::internal::CaptureStdout();
    loseMains();
    int64_t elapsedMs = (nowNs() - lostAt) / 1000000;
    SleepMilliseconds(299000 - elapsedMs);
    EXPECT_EQ(pd()->getActiveState(), PD::OnBattery);
    EXPECT_TRUE(board->pin(PD::kBatterySwitchPin));
    SleepMilliseconds(1100);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pd()->getActiveState(), PD::SwitchedOff);
    EXPECT_FALSE(board->pin(PD::kBatterySwitchPin));
    EXPECT_NE(out.find("BYE BYE! SHUTDOWN ACTIVATED..\n"), std::string::npos) << out;
    // Off is final: mains back changes nothing.
    ASSERT_EQ(board->setMains(true), 0);
    SleepMilliseconds(100);
    EXPECT_EQ(pd()->getActiveState(), PD::SwitchedOff);
}

// Ending the controller's thread (at the program's end, or a test case's)
// while it watches the mains ends the watch at once, rather than leaving the
// thread to be closed under it.
TEST_F(PowerDownTest, EndingItsThreadEndsTheWatchAtOnce) {
    startWatch();
    pd()->endDispatching();
    EXPECT_FALSE(pd()->isRunning());
    EXPECT_FALSE(pd()->isWatchingMains());
}

TEST_F(PowerDownTest, AGlitchWithTheMainsStillPresentGoesStraightBackToWatching) {
    startWatch();
    std::string answer;
    ASSERT_EQ(board->fault({"mains-glitch"}, &answer), 0);
    SleepMilliseconds(50);
    expectWatching();
    EXPECT_TRUE(KeypadAccess::keysEnabled());
    EXPECT_FALSE(pd()->getSystemFunctionsDisabled());
    EXPECT_TRUE(menu->got().empty());
    // And a real failure afterwards is still seen.
    loseMains();
}

// What each kind of mains return leads to, from a 230 V start. Each case
// runs on a fresh instrument: a restart ends the controller's run.
struct ReturnCase;
void PrintTo(const ReturnCase& c, std::ostream* os);
struct ReturnCase {
    const char* name;
    double volts;
    const char* wiring;
    bool schuko;
    int check;         // supply check result
    bool restarts;     // through the watchdog
    int mainsError;    // to the main menu, 0 none
    const char* text;  // on standard output
};

const ReturnCase kReturns[] = {
    {"SameSupply", 230, "normal", false, PD::SupplySame, false, 0, nullptr},
    {"JustAbove0_9", 210, "normal", false, PD::SupplySame, false, 0, nullptr},
    {"JustBelow1_1", 250, "normal", false, PD::SupplySame, false, 0, nullptr},
    {"At0_89Changed", 204.7, "normal", false, PD::SupplyDifferent, true, 0, "The mains supply has changed"},
    {"Changed120V", 120, "normal", false, PD::SupplyDifferent, true, 0,
     "POWERUP: VELMOR reboot. Power supply is different."},
    {"EarthFault", 230, "neutral_earth_fault", false, PD::SupplySame, false, 73, "POWERUP: error - Mains earth fault"},
    {"ReversedNoSchuko", 230, "reversed", false, PD::SupplySame, false, 82,
     "POWERUP: error - getMainsPolarity, the polarity is reversed and we are not Schuko"},
    {"ReversedWithSchuko", 230, "reversed", true, PD::SupplySame, false, 0, nullptr},
};

void PrintTo(const ReturnCase& c, std::ostream* os) {
    *os << c.name;
}

class MainsReturnTest : public PowerDownTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(MainsReturnTest, ResumesRestartsOrStopsForGood) {
    const ReturnCase& c = GetParam();
    useFamily(2);
    useSupply(230, 50, 230, 50);
    MoxIdentification::getInstance().setSchukoFitted(c.schuko);
    MoxConfiguration::getInstance().setExtLeadNull(0.25);
    startWatch();
    ASSERT_NEAR(pd()->getInitialMainsVoltage(), 230, 3);
    loseMains();
    ASSERT_EQ(board->applyScenarioText(std::string("mains_voltage = ") + std::to_string(c.volts) +
                                       "\nmains_wiring = " + c.wiring + "\n"),
              0);
    ASSERT_EQ(pd()->getActiveState(), PD::OnBattery) << "the scenario keeps the mains absent";
    testing::internal::CaptureStdout();
    ASSERT_EQ(board->setMains(true), 0);
    SleepMilliseconds(2000);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pd()->getMainsCheckResult(), c.check);
    if (c.text != nullptr) {
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
    }
    if (c.restarts) {
        EXPECT_EQ(pd()->getActiveState(), PD::Restarting);
        EXPECT_EQ(board->watchdogFires(), 1);
        EXPECT_EQ(MoxConfiguration::getInstance().getExtLeadNull(), 0.0);
        EXPECT_TRUE(menu->got().empty());
        return;
    }
    EXPECT_EQ(board->watchdogFires(), 0);
    EXPECT_EQ(MoxConfiguration::getInstance().getExtLeadNull(), 0.25);
    if (c.mainsError != 0) {
        // A faulty supply is final: the fault to the main menu, the battery
        // supply off, keys and fuse monitoring left off, and the outputs held
        // off for every program with the fault's error, whatever the mains
        // does next.
        EXPECT_EQ(pd()->getActiveState(), c.mainsError == 73 ? PD::EarthFault : PD::PolarityFault);
        EXPECT_EQ(menu->got(), std::vector<short>{EvMoxMainsError::Id});
        EXPECT_EQ(menu->gotErrors(), std::vector<int>{c.mainsError});
        EXPECT_FALSE(board->pin(PD::kBatterySwitchPin));
        EXPECT_TRUE(pd()->getSystemFunctionsDisabled());
        EXPECT_FALSE(KeypadAccess::keysEnabled());
        EXPECT_FALSE(FUSE::isEnabled());
        EXPECT_EQ(Board_Held(), DRV_SUPPLY_FAULT);
        EXPECT_EQ(CleanUp::holdError(), c.mainsError);
        EXPECT_NE(Relay_Set(MOX_RELAY_INSULATION_V_OUT), 0);
        EXPECT_TRUE(board->energisedNow().empty());
        ASSERT_EQ(board->setMains(false), 0);
        SleepMilliseconds(100);
        ASSERT_EQ(board->setMains(true), 0);
        SleepMilliseconds(2000);
        EXPECT_EQ(pd()->getActiveState(), c.mainsError == 73 ? PD::EarthFault : PD::PolarityFault);
        EXPECT_EQ(menu->got(), std::vector<short>{EvMoxMainsError::Id}) << "nothing more after the fault";
        EXPECT_FALSE(KeypadAccess::keysEnabled());
        EXPECT_EQ(CleanUp::holdError(), c.mainsError);
        return;
    }
    // A sound return ends watching the mains again, with keys and fuse
    // monitoring back and the hold lifted.
    expectWatching();
    EXPECT_FALSE(pd()->getSystemFunctionsDisabled());
    EXPECT_TRUE(KeypadAccess::keysEnabled());
    EXPECT_TRUE(FUSE::isEnabled());
    EXPECT_EQ(Board_Held(), 0);
    EXPECT_EQ(menu->got(), std::vector<short>{EvMoxUiMainMenu::Id});
    EXPECT_TRUE(board->pin(PD::kBatterySwitchPin));
    // Watching goes on: the next failure is handled too.
    loseMains();
}

INSTANTIATE_TEST_SUITE_P(Returns, MainsReturnTest, ::testing::ValuesIn(kReturns),
                         [](const ::testing::TestParamInfo<ReturnCase>& i) { return std::string(i.param.name); });

TEST_F(PowerDownTest, AVoltageThatCannotBeReadOnReturnRestartsRatherThanStickingOnBattery) {
    startWatch();
    loseMains();
    // Every converter read fails from now on.
    ASSERT_EQ(board->failDevice("Spi1Dev2", 1000, WriteFailed), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(board->setMains(true), 0);
    SleepMilliseconds(2000);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pd()->getMainsCheckResult(), PD::SupplyUnreadable);
    EXPECT_NE(out.find("POWERUP: FAIL - getMainsVoltage Can't read mains voltage so I am giving up!"),
              std::string::npos);
    EXPECT_EQ(pd()->getActiveState(), PD::Restarting);
    EXPECT_EQ(board->watchdogFires(), 1);
}

TEST_F(PowerDownTest, OnTheLargerFamilyTheTestGroupIsResumedInsteadOfTheMainMenu) {
    useFamily(3);
    startWatch();
    loseMains();
    ASSERT_EQ(board->setMains(true), 0);
    SleepMilliseconds(2000);
    EXPECT_EQ(group->got(), std::vector<short>{EvAbortPowerOffTGC::Id});
    EXPECT_TRUE(menu->got().empty());
    expectWatching();
}

}  // namespace
