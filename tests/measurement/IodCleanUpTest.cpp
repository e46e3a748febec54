// IO pins, the start-up pin modes and hardware initialisation, and the safe
// state, against the board.
#include "drivers/Dac.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/CleanUp.h"
#include "tests/measurement/MeasurementFixture.h"

namespace meastest {
namespace {

using IodTest = MeasurementTest;

// Pins are numbered through ports of 32 bits: pin 37 is 32 + 5, port 1 bit 5, and pin 70 is 64 +
// 6, port 2 bit 6. The port words are compared whole, so a neighbouring bit set by mistake fails
// too.
TEST_F(IodTest, WritesReachTheirPortBitAndReadsSeeTheLevel) {
    IOD* iod = IOD::getInstance();
    ASSERT_TRUE(iod->isOk());
    ASSERT_EQ(iod->makeOutput(37), 0);
    ASSERT_EQ(iod->writePin(37, true), 0);
    EXPECT_EQ(board->state().driven[1], bit(5));
    EXPECT_TRUE(board->pin(37));
    bool high = false;
    ASSERT_EQ(iod->readPin(37, high), 0);
    EXPECT_TRUE(high);
    ASSERT_EQ(iod->resetPin(37), 0);
    ASSERT_EQ(iod->readPin(37, high), 0);
    EXPECT_FALSE(high);

    // An input line reads what the board puts on it: pin 76 low when the triac is hot.
    ASSERT_EQ(iod->makeInput(IOD::TRIAC_HOT), 0);
    // The variable was left false by the check before, so reading true here shows that the level
    // really came from the board.
    ASSERT_EQ(iod->readPin(IOD::TRIAC_HOT, high), 0);
    EXPECT_TRUE(high);
    std::string answer;
    ASSERT_EQ(board->fault({"triac", "hot"}, &answer), 0);
    ASSERT_EQ(iod->readPin(IOD::TRIAC_HOT, high), 0);
    EXPECT_FALSE(high);

    ASSERT_EQ(iod->claimPin(70), 0);
    EXPECT_EQ(board->state().claimed[2], bit(6));
    ASSERT_EQ(iod->releasePin(70), 0);
    EXPECT_EQ(board->state().claimed[2], 0u);
}

// Pin 40 is 32 + 8 and so lies on port B, the device made to fail. Writing, reading and setting
// the direction report 22, claiming and releasing 72. Release follows claim in the table so that
// there is a claimed pin to give back.
TEST_F(IodTest, PortFailuresGive22AndClaimFailures72) {
    IOD* iod = IOD::getInstance();
    bool high = false;
    struct Case {
        const char* what;
        std::function<int()> call;
        int error;
    } cases[] = {
        {"write", [&] { return iod->writePin(40, true); }, 22}, {"output", [&] { return iod->makeOutput(40); }, 22},
        {"input", [&] { return iod->makeInput(40); }, 22},      {"read", [&] { return iod->readPin(40, high); }, 22},
        {"claim", [&] { return iod->claimPin(40); }, 72},       {"release", [&] { return iod->releasePin(40); }, 72},
    };
    for (const Case& c : cases) {
        // One failure is armed per case: the first call uses it up and must return the error, the
        // second must succeed, which shows that a failure leaves nothing behind.
        ASSERT_EQ(board->failDevice("PortBIODevice", 1, WriteFailed), 0);
        EXPECT_EQ(c.call(), c.error) << c.what;
        EXPECT_EQ(c.call(), 0) << c.what << " after the failure";
    }
    // Pins outside 0..95 never reach a port.
    EXPECT_EQ(iod->writePin(96, true), 22);
    // 96 is the first number past three ports of 32 pins, and -1 the first below; both ends of the
    // range are refused with 22.
    EXPECT_EQ(iod->writePin(-1, true), 22);
}

TEST_F(IodTest, OptoSwitchWaits) {
    IOD* iod = IOD::getInstance();
    struct Case {
        const char* what;
        std::function<bool()> call;
        int ms;
        bool level;
    } cases[] = {
        {"setPin 5", [&] { return iod->setPin(IOD::OPTO_SWITCH) == 0; }, 100, true},
        {"resetPin 5", [&] { return iod->resetPin(IOD::OPTO_SWITCH) == 0; }, 100, false},
        {"setOptoSwitch", [&] { return iod->setOptoSwitch(); }, 500, true},
        {"resetOptoSwitch", [&] { return iod->resetOptoSwitch(); }, 100, false},
        {"setPin 6", [&] { return iod->setPin(IOD::CT_GAIN) == 0; }, 0, true},
    };
    ASSERT_EQ(iod->makeOutput(IOD::OPTO_SWITCH), 0);
    ASSERT_EQ(iod->makeOutput(IOD::CT_GAIN), 0);
    // The order of the cases decides the levels checked after the loop: the last call on the opto
    // switch line resets it, and the CT gain pin is set last. The opto switch waits 100 ms either
    // way, or 500 ms through setOptoSwitch, while the CT gain pin does not wait.
    for (const Case& c : cases) {
        int64_t start = nowNs();
        EXPECT_TRUE(c.call()) << c.what;
        EXPECT_EQ(msSince(start), c.ms) << c.what;
    }
    EXPECT_TRUE(board->pin(IOD::CT_GAIN));
    EXPECT_FALSE(board->pin(IOD::OPTO_SWITCH));
    // The line works inverted: low switches the triac on, high switches it off.
    EXPECT_TRUE(board->state().triacOn());

    // The line changes only after the wait: half-way the switch is still off.
    ASSERT_TRUE(iod->setOptoSwitch());
    // The reset runs on a second thread so that this one can look at the board during the 100 ms
    // wait. At 50 ms the line is still high and the triac off; after the join the full 100 ms have
    // passed and it is on.
    int64_t start = nowNs();
    Helper h([&] { iod->resetOptoSwitch(); });
    SleepMilliseconds(50);
    EXPECT_FALSE(board->state().triacOn());
    h.join();
    EXPECT_EQ(msSince(start), 100);
    EXPECT_TRUE(board->state().triacOn());
}

TEST_F(IodTest, InitAppliesThePinModesAndLeavesTheOthersAlone) {
    IOD* iod = IOD::getInstance();
    // Lines start-up must not touch, in a state of their own.
    for (int pin : {3, 7, 74}) {
        ASSERT_EQ(iod->makeOutput(pin), 0);
        ASSERT_EQ(iod->writePin(pin, true), 0);
    }
    // Taken after the three pins were driven high, so that "unchanged" is checked against levels
    // start-up would not leave by chance.
    auto before = board->state();
    int64_t start = nowNs();
    ASSERT_EQ(MoxInit::getInstance()->Init(), 0);
    EXPECT_EQ(msSince(start), 100) << "only the opto switch waits";
    auto s = board->state();
    // Goes through all pins and splits each into port and bit, so pin 74 is port 2, bit 10. An
    // input is checked for direction alone; an unchanged pin for direction and level.
    for (int pin = 0; pin < IOD::PinCount; ++pin) {
        int port = pin / 32;
        uint32_t m = bit(pin % 32);
        bool output = (s.output[port] & m) != 0;
        bool driven = (s.driven[port] & m) != 0;
        switch (MoxInit::pinMode(pin)) {
            case MoxInit::OutputLow:
                EXPECT_TRUE(output && !driven) << pin;
                break;
            case MoxInit::OutputHigh:
                EXPECT_TRUE(output && driven) << pin;
                break;
            case MoxInit::Input:
                EXPECT_FALSE(output) << pin;
                break;
            case MoxInit::Unchanged:
                EXPECT_EQ(output, (before.output[port] & m) != 0) << pin;
                EXPECT_EQ(driven, (before.driven[port] & m) != 0) << pin;
                break;
        }
    }
    // The loop takes its expectations from pinMode itself and would agree with a wrong table.
    // These three fixed pins, one for each of three modes, guard the table.
    EXPECT_EQ(MoxInit::pinMode(5), MoxInit::OutputHigh);
    EXPECT_EQ(MoxInit::pinMode(66), MoxInit::Input);
    EXPECT_EQ(MoxInit::pinMode(74), MoxInit::Unchanged);
    // The power switch line went high before it became an output: never on.
    for (const auto& e : board->energised()) EXPECT_NE(e.what, "power switch");
}

// A failed pin write alone gives 22, but Init reports 72 and names the pin on the console. Since
// pin 0 fails, no pin of ports 0 and 2 may have become an output.
TEST_F(IodTest, InitStopsAtTheFirstFailingPinWith72) {
    testing::internal::CaptureStdout();
    // The first Port A write is pin 0's.
    ASSERT_EQ(board->failDevice("PortAIODevice", 1, WriteFailed), 0);
    EXPECT_EQ(MoxInit::getInstance()->Init(), 72);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("MoxInit::Init() Error - could not reset IO Pin 0\n"),
              std::string::npos);
    // Nothing after pin 0 was touched.
    auto s = board->state();
    EXPECT_EQ(s.output[0], 0u);
    EXPECT_EQ(s.output[2], 0u);
}

TEST_F(IodTest, InitHardwareLeavesTheSafeStateAndAnOpenConverter) {
    initHardware();
    EXPECT_EQ(board->relays(), 0u);
    EXPECT_EQ(board->gainCode(), 0);
    EXPECT_EQ(board->muxChannel(), 0);
    EXPECT_EQ(ADC::getInstance()->getStatus(), 0);
    EXPECT_EQ(ADC::getInstance()->checkOpen(), 0);
    EXPECT_FALSE(board->state().triacOn());
}

// Calls MoxInit directly because 22 is the expected result here. Both messages are looked for: the
// converter's own, and the one initHardware prints when it passes the status on.
TEST_F(IodTest, InitHardwarePassesTheConverterStatusOn) {
    // Without calibration the mains frequency cannot be judged: the converter stays closed.
    withoutCalibration();
    testing::internal::CaptureStdout();
    EXPECT_EQ(MoxInit::getInstance()->initHardware(), 22);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ADC::initAttributes - Failed to open get frequency"), std::string::npos);
    EXPECT_NE(out.find("Error - ADC Init failed 22"), std::string::npos);
}

using CleanUpTest = MeasurementTest;

// Everything is first moved away from its resting value, so that the zeros afterwards are the work
// of cleanAll.
TEST_F(CleanUpTest, CleanAllReleasesEverythingTheBoardSeesAndStopsTheDac) {
    initHardware();
    for (int r : {5, 9, 13, 15, 16, 24}) ASSERT_EQ(Relay_Set(r), 0);
    ASSERT_EQ(Mux_SelectGain(MOX_SELECT_GAIN_3), 0);
    ASSERT_EQ(Mux_Select(MOX_CIRCUIT_I), 0);
    ASSERT_EQ(DAC::getInstance()->writeValue(0, DAC_CHANNEL_3, 229), 0);
    // Makes sure that the level reached the board; otherwise the zero expected after cleanAll
    // would prove nothing.
    ASSERT_EQ(board->dac(3), 229);
    // Raised so that the last check can show that cleanAll leaves the IO pins alone.
    IOD::getInstance()->writePin(IOD::CIRCUIT_LOAD_TEST, true);

    ASSERT_EQ(CleanUp::getInstance()->cleanAll(), 0);
    EXPECT_EQ(board->relays(), 0u);
    EXPECT_EQ(board->gainCode(), 0);
    EXPECT_EQ(board->muxChannel(), 0);
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(board->dac(ch), 0) << ch;
    EXPECT_GE(board->allOffSince(), 0);
    // The pins stay as they were.
    EXPECT_TRUE(board->pin(IOD::CIRCUIT_LOAD_TEST));
}

TEST_F(CleanUpTest, AFailedReleaseLeavesGainAndChannelAndStillStopsTheDac) {
    initHardware();
    ASSERT_EQ(Relay_Set(9), 0);
    ASSERT_EQ(Mux_SelectGain(MOX_SELECT_GAIN_2), 0);
    ASSERT_EQ(Mux_Select(MOX_CIRCUIT_V), 0);
    ASSERT_EQ(DAC::getInstance()->writeValue(0, DAC_CHANNEL_3, 100), 0);
    // Armed after the relay, gain, channel and DAC are set, because it holds for one write: set
    // earlier, the preparation could use it up and cleanAll would meet no failure.
    ASSERT_EQ(board->failDevice("PortAIODevice", 1, WriteFailed), 0);
    EXPECT_EQ(CleanUp::getInstance()->cleanAll(), 22);
    // Gain 2 and the voltage channel are still selected, as the failed relay release keeps
    // cleanAll from resetting them. The DAC goes to 0 regardless, so the output level does not
    // depend on the relays' success.
    EXPECT_EQ(board->gainCode(), 2);
    EXPECT_EQ(board->muxChannel(), MOX_CIRCUIT_V);
    EXPECT_EQ(board->dac(3), 0);
    EXPECT_EQ(board->relays(), 0u) << "the other relays go on being released";
}

}  // namespace
}  // namespace meastest
