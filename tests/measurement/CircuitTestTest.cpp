// The live-neutral and live-earth checks against appliances on the board,
// and the square wave that drives the check source.
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "tests/measurement/MeasurementFixture.h"

namespace meastest {
namespace {

class CircuitCheck : public MeasurementTest {
protected:
    // The supply that offers each live test socket.
    void supplyFor(int socket) {
        switch (socket) {
            case Mains::Socket120V:
                useSupply(120, 60, 120, 60);
                break;
            case Mains::Socket110V:
                useSupply(110, 50, 230, 50, true);
                break;
            default:
                useSupply(230, 50, 230, 50);
                break;
        }
    }
    void appliance(const std::string& key, const std::string& ohms) {
        ASSERT_EQ(board->applyScenarioText("connected = yes\nln_resistance = open\nle_resistance = open\n" + key +
                                           " = " + ohms + "\n"),
                  0);
    }
    void expectSafe(const std::string& what) {
        EXPECT_EQ(board->relays(), 0u) << what;
        EXPECT_FALSE(board->pin(IOD::CIRCUIT_LOAD_TEST)) << what;
        EXPECT_FALSE(CircuitTest::getInstance()->isSquareWaveRunning()) << what;
        EXPECT_GE(board->allOffSince(), 0) << what;
    }
};

TEST_F(CircuitCheck, LiveNeutralPerSocketWithShortOpenAndNormalAppliances) {
    // The check source behind 40 ohm, switched at half duty: a load of about
    // 5.3 / 6.6 / 7.3 ohm is the short-circuit limit of sockets 3 / 2 / 1.
    struct Case {
        const char* appliance;
        const char* ohms;
        int expected[4];  // by socket 1..3
    } cases[] = {
        {"short", "short", {0, 65, 65, 65}},
        {"6 ohm", "6", {0, 65, 65, 0}},
        {"7 ohm", "7", {0, 65, 0, 0}},
        {"kettle", "23", {0, 0, 0, 0}},
        {"open", "open", {0, 66, 66, 66}},
        {"500 ohm", "500", {0, 0, 0, 0}},
        {"2 kohm reads open", "2000", {0, 66, 66, 66}},
    };
    for (int socket : {Mains::Socket230V, Mains::Socket120V, Mains::Socket110V}) {
        forgetHardware();
        supplyFor(socket);
        initHardware();
        for (const Case& c : cases) {
            std::string what = std::string(c.appliance) + " on socket " + std::to_string(socket);
            appliance("ln_resistance", c.ohms);
            EXPECT_EQ(CircuitTest::getInstance()->LNTest(&socket, false), c.expected[socket]) << what;
            expectSafe(what);
        }
    }
}

// A check whose voltage reading clips says so with the clipped burst's
// reading, not the value that stood before any reading.
TEST_F(CircuitCheck, AClippedCheckVoltagePrintsTheReading) {
    forgetHardware();
    supplyFor(Mains::Socket230V);
    initHardware();
    appliance("ln_resistance", "23");
    std::string answer;
    ASSERT_EQ(board->fault({"clip", "4"}, &answer), 0) << answer;  // CIRCUIT_V
    int socket = Mains::Socket230V;
    testing::internal::CaptureStdout();
    const int r = CircuitTest::getInstance()->LNTest(&socket, false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(r, 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("CIRCUIT_V Sample is clipped \\(([0-9.]+)\\)\n"))) << out;
    EXPECT_GT(std::stod(m[1].str()), 1.0) << out;
    EXPECT_LE(std::stod(m[1].str()), 5.0) << out;
    expectSafe("after the clipped check");
}

TEST_F(CircuitCheck, LiveNeutralChecksTheSocketUnlessToldNotTo) {
    initHardware();
    appliance("ln_resistance", "short");
    int socket = Mains::Socket120V;  // not on a 230 V supply
    testing::internal::CaptureStdout();
    EXPECT_EQ(CircuitTest::getInstance()->LNTest(&socket, false), 22);
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("CircuitTest::LNTest: Error - Invalid test socket requested: 2"),
        std::string::npos);
    EXPECT_EQ(CircuitTest::getInstance()->LNTest(&socket, true), 65);
    expectSafe("skipped check");
}

TEST_F(CircuitCheck, LiveEarthFindsAHazardousShortOnEachSupply) {
    struct Case {
        const char* ohms;
        int expected;
    } cases[] = {{"short", 81}, {"50", 81}, {"open", 0}, {"1000", 0}};
    for (int socket : {Mains::Socket230V, Mains::Socket120V, Mains::Socket110V}) {
        forgetHardware();
        supplyFor(socket);
        initHardware();
        for (int mode : {CircuitTest::LEMode1, CircuitTest::LEMode2}) {
            for (const Case& c : cases) {
                std::string what =
                    std::string(c.ohms) + " on socket " + std::to_string(socket) + " mode " + std::to_string(mode);
                appliance("le_resistance", c.ohms);
                EXPECT_EQ(CircuitTest::getInstance()->LETest(&socket, &mode), c.expected) << what;
                expectSafe(what);
            }
        }
    }
}

// The check source behind 40 ohm at half duty puts the live-earth limit at
// about 133 ohm. The square wave runs at the instrument's supply frequency;
// the reading must span whole periods of it at 50 and at 60 Hz alike, or the
// share of high samples, and with it the limit, moves with the frequency.
TEST_F(CircuitCheck, LiveEarthShortLimitIsTheSameAt50And60Hz) {
    struct Case {
        int hertz;
        int socket;
        const char* ohms;
        int expected;
    } cases[] = {
        {50, Mains::Socket230V, "130", 81}, {50, Mains::Socket230V, "140", 0},  {60, Mains::Socket230V, "130", 81},
        {60, Mains::Socket230V, "140", 0},  {60, Mains::Socket120V, "130", 81}, {60, Mains::Socket120V, "140", 0},
    };
    for (const Case& c : cases) {
        forgetHardware();
        const int volts = c.socket == Mains::Socket120V ? 120 : 230;
        useSupply(volts, c.hertz, volts, c.hertz);
        initHardware();
        for (int mode : {CircuitTest::LEMode1, CircuitTest::LEMode2}) {
            std::string what = std::string(c.ohms) + " ohm at " + std::to_string(c.hertz) + " Hz on socket " +
                               std::to_string(c.socket) + " mode " + std::to_string(mode);
            appliance("le_resistance", c.ohms);
            EXPECT_EQ(CircuitTest::getInstance()->LETest(&c.socket, &mode), c.expected) << what;
            expectSafe(what);
        }
    }
}

TEST_F(CircuitCheck, ASquareWaveThatCannotStartStopsTheCheckWithAnError) {
    initHardware();
    appliance("le_resistance", "short");
    CircuitTest* ct = CircuitTest::getInstance();
    ASSERT_EQ(ct->startSquareWave(50), 0);
    int socket = Mains::Socket230V, mode = CircuitTest::LEMode1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ct->LETest(&socket, &mode), 22);
    EXPECT_EQ(ct->LNTest(&socket, false), 22);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CircuitTest::doLETest: Error - Failed to start switched signal"), std::string::npos);
    EXPECT_TRUE(ct->isSquareWaveRunning()) << "the running one is left alone";
    EXPECT_EQ(board->relays(), 0u);
    ASSERT_EQ(ct->stopSquareWave(), 0);
}

// A mains loss during a check is the hold's doing, whichever step the hold
// refused (its first relay, or the square wave after the relays went in):
// the check ends with 36 and blames neither a relay nor the switched signal.
TEST_F(CircuitCheck, AMainsLossDuringEitherCheckEndsItWith36AndBlamesNoHardware) {
    initHardware();
    appliance("le_resistance", "open");
    struct Case {
        const char* name;
        bool liveEarth;
        int lossAfterMs;  // -1: before the check starts
    } cases[] = {
        {"live-neutral, lost before its relays", false, -1},
        {"live-neutral, lost before its square wave", false, 50},
        {"live-earth, lost before its relays", true, -1},
        {"live-earth, lost before its square wave", true, 50},
    };
    CircuitTest* ct = CircuitTest::getInstance();
    for (const Case& c : cases) {
        ASSERT_EQ(board->setMains(true), 0);
        SleepMilliseconds(10);
        std::unique_ptr<Helper> cut;
        if (c.lossAfterMs < 0) {
            ASSERT_EQ(board->setMains(false), 0);
        } else {
            cut = std::make_unique<Helper>([this, &c] {
                SleepMilliseconds(static_cast<Value>(c.lossAfterMs));
                board->setMains(false);
            });
        }
        int socket = Mains::Socket230V, mode = CircuitTest::LEMode1;
        testing::internal::CaptureStdout();
        const int r = c.liveEarth ? ct->LETest(&socket, &mode) : ct->LNTest(&socket, false);
        const std::string out = testing::internal::GetCapturedStdout();
        if (cut) cut->join();
        EXPECT_EQ(r, 36) << c.name;
        EXPECT_EQ(out.find("Error"), std::string::npos) << c.name << ":\n" << out;
        expectSafe(c.name);
    }
    ASSERT_EQ(board->setMains(true), 0);
}

TEST_F(CircuitCheck, SquareWaveTogglesTheLoadLineAtTwiceItsFrequency) {
    initHardware();
    CircuitTest* ct = CircuitTest::getInstance();
    testing::internal::CaptureStdout();
    EXPECT_EQ(ct->startSquareWave(0), 22);
    EXPECT_EQ(ct->startSquareWave(-5), 22);
    EXPECT_EQ(ct->startSquareWave(4001), 22);
    EXPECT_EQ(ct->stopSquareWave(), 22) << "nothing running";
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CircuitTest::startSquareWave: Error - Minimum frequency = 1 Hz"), std::string::npos);
    EXPECT_NE(out.find("CircuitTest::startSquareWave: Error - Maximum frequency = 8000 Hz"), std::string::npos);

    ASSERT_EQ(ct->startSquareWave(4000), 0);
    ASSERT_EQ(ct->stopSquareWave(), 0);

    // 50 Hz: the line changes every 10 ms; look half-way between changes.
    ASSERT_EQ(ct->startSquareWave(50), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ct->startSquareWave(50), 22);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Circuit test task already started"), std::string::npos);
    std::ostringstream levels;
    for (int i = 0; i < 6; ++i) {
        SleepMilliseconds(i == 0 ? 5 : 10);
        levels << (board->pin(IOD::CIRCUIT_LOAD_TEST) ? 'H' : 'L');
    }
    EXPECT_EQ(levels.str(), "LHLHLH");
    ASSERT_EQ(ct->stopSquareWave(), 0);
    EXPECT_FALSE(ct->isSquareWaveRunning());
    // Stopped: the line no longer changes.
    bool level = board->pin(IOD::CIRCUIT_LOAD_TEST);
    SleepMilliseconds(50);
    EXPECT_EQ(board->pin(IOD::CIRCUIT_LOAD_TEST), level);
    // And it can be started again.
    ASSERT_EQ(ct->startSquareWave(1), 0);
    ASSERT_EQ(ct->stopSquareWave(), 0);
}

TEST_F(CircuitCheck, TheStatechartTakesNoEvent) {
    CircuitTest* ct = CircuitTest::getInstance();
    EXPECT_EQ(ct->getCurrentState(), 1);
    EXPECT_EQ(ct->rootState_processEvent(), OMReactive::eventNotConsumed);
}

}  // namespace
}  // namespace meastest
