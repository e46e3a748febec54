// The supply checks against the board's supply: calibrated voltage and
// frequency, polarity, wiring, live test sockets and switching one on.
#include "drivers/Relay.h"
#include "tests/measurement/MeasurementFixture.h"

namespace meastest {
namespace {

using MainsTest = MeasurementTest;

// `volts` and `hertz` are what the board supplies, the working values what the instrument is set
// up for. The two may differ, as in the 240 V row on a 230 V instrument.
struct Supply {
    const char* name;
    double volts, hertz;
    int workingVolts, workingHertz;
    bool socket110;
    int socket;  // the one live test socket it allows
};
constexpr Supply kSupplies[] = {
    {"230 V 50 Hz", 230, 50, 230, 50, false, Mains::Socket230V},
    {"240 V 50 Hz", 240, 50, 230, 50, false, Mains::Socket230V},
    {"230 V 60 Hz", 230, 60, 230, 60, false, Mains::Socket230V},
    {"120 V 60 Hz", 120, 60, 120, 60, false, Mains::Socket120V},
    {"110 V 50 Hz on a 230 V instrument with the 110 V socket", 110, 50, 230, 50, true, Mains::Socket110V},
};

TEST_F(MainsTest, CalibratedVoltageAndFrequencyOfEachSupply) {
    for (const Supply& s : kSupplies) {
        SCOPED_TRACE(s.name);
        // Each row starts again from nothing: the old hardware state goes first, then the supply
        // is set, and only then does initHardware() run, so that start-up sees this row's supply.
        forgetHardware();
        useSupply(s.volts, s.hertz, s.workingVolts, s.workingHertz, s.socket110);
        initHardware();
        Mains* mains = Mains::getInstance();
        ASSERT_TRUE(mains->isCalibrated());
        double v = 0, f = 0;
        EXPECT_EQ(mains->getInputRMSVoltage(&v), 0);
        // Half a percent is 1.15 V at 230 V and 0.55 V at 110 V.
        EXPECT_NEAR(v, s.volts, s.volts * 0.005);
        EXPECT_EQ(mains->getMainsFrequency(&f), 0);
        EXPECT_NEAR(f, s.hertz, 0.01);
        EXPECT_EQ(mains->criticalMainsTests(), 0);
        EXPECT_FALSE(mains->isCentreTappedSupply());
        int polarity = 0;
        EXPECT_EQ(mains->getMainsPolarity(&polarity), 0);
        EXPECT_EQ(polarity, Mains::PolarityNormal);
        bool sockets[4] = {};
        ASSERT_EQ(mains->getAvailableLiveTestSockets(sockets), 0);
        // Exactly one entry may be true. The array is indexed by socket number, and 0 is not a
        // socket, so entry 0 has to stay false.
        for (int n = 0; n < 4; ++n) EXPECT_EQ(sockets[n], n == s.socket) << n;
        // Readings took the standard burst after their settling wait and left gain x1.
        EXPECT_EQ(board->gainCode(), 0);
    }
}

// A burst of the wrong length for the supply reads high or low by the phase
// it starts at (about 6 % either way for a 50 Hz burst on 60 Hz): the same
// reading, wherever in the period it starts, on each supply, also one that
// came after start-up.
TEST_F(MainsTest, VoltageIsTheSameAtEveryPhaseOfEitherSupply) {
    // `atStart` is the scenario in force while the hardware starts; `hertz` is the supply the
    // readings are then taken on. Where the two differ, a burst length fixed at start-up would
    // show up as a wrong voltage.
    struct Case {
        const char* name;
        const char* atStart;
        double hertz;
    } cases[] = {
        {"50 Hz", "mains_frequency = 50\n", 50},
        {"60 Hz", "mains_frequency = 60\n", 60},
        {"60 Hz after starting on 50 Hz", "mains_frequency = 50\n", 60},
        {"60 Hz after starting on battery", "mains_present = no\n", 60},
        {"50 Hz after starting on 60 Hz", "mains_frequency = 60\n", 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forgetHardware();
        drv_forget_state();
        ASSERT_EQ(board->applyScenarioText(std::string("mains_voltage = 230\n") + c.atStart), 0);
        // The working frequency is that of the later supply, also in the rows that start on
        // another one or on battery.
        MoxIdentification::getInstance().setWorkingSupplyFrequency(static_cast<int>(c.hertz));
        initHardware();
        // Changes the supply under hardware that is already running, with no second
        // initHardware(). The battery row needs mains_present = yes here, as it started without
        // mains.
        ASSERT_EQ(board->applyScenarioText("mains_present = yes\nmains_frequency = " + std::to_string(c.hertz) + "\n"),
                  0);
        Mains* mains = Mains::getInstance();
        // Starts 1 ms apart over more than a period of either supply.
        for (int step = 0; step < 21; ++step) {
            SleepMilliseconds(1);
            double v = 0;
            ASSERT_EQ(mains->getInputRMSVoltage(&v), 0) << "step " << step;
            EXPECT_NEAR(v, 230.0, 230.0 * 0.005) << "step " << step;
        }
    }
}

// The instrument's supply limits (90 % and 113 % of 230 V) judged on a
// measured supply just inside and just outside them, at every phase, on
// 50 Hz and on a 60 Hz supply that came after start-up.
TEST_F(MainsTest, SupplyJustInsideOrOutsideTheLimitsIsJudgedSoOnEitherSupply) {
    // The limits are 207 V (230 x 0.90) and 259.9 V (230 x 1.13). The cases lie 1 to 1.6 V from
    // them: 206 fails and 208 passes, 258.5 passes and 261.5 fails. A reading that is off by 1 %
    // at some phase would land on the wrong side.
    struct Case {
        double volts;
        int result;
    } cases[] = {{206.0, 77}, {208.0, 0}, {258.5, 0}, {261.5, 77}};
    for (double hertz : {50.0, 60.0}) {
        forgetHardware();
        drv_forget_state();
        // The supply starts at 50 Hz in both passes. In the second, the instrument is set for 60
        // Hz and the supply moves there only with the scenario text below.
        useSupply(230, 50, 230, static_cast<int>(hertz));
        initHardware();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(hertz) + " Hz, " + std::to_string(c.volts) + " V");
            // The four voltages follow each other on one start-up; only the supply changes between
            // them.
            ASSERT_EQ(board->applyScenarioText("mains_voltage = " + std::to_string(c.volts) +
                                               "\nmains_frequency = " + std::to_string(hertz) + "\n"),
                      0);
            for (int step = 0; step < 17; ++step) {
                SleepMilliseconds(1);
                double v = 0;
                EXPECT_EQ(Mains::getInstance()->getInputRMSVoltage(&v), c.result) << "step " << step << ": " << v;
            }
        }
    }
}

TEST_F(MainsTest, FaultsOfTheSupplyGiveTheirErrorNumbers) {
    // The last three columns are the results expected from the voltage, frequency and critical
    // checks. The zeros matter as much as the numbers: a reversed supply has to give 82 from
    // criticalMainsTests() while voltage and frequency still pass.
    struct Case {
        const char* name;
        double volts, hertz;
        const char* wiring;
        int voltage, frequency, critical;
    } cases[] = {
        {"low voltage", 200, 50, "normal", 77, 0, 0},
        {"high voltage", 260, 50, "normal", 77, 0, 0},
        {"reversed", 230, 50, "reversed", 0, 0, 82},
        {"neutral-earth fault", 230, 50, "neutral_earth_fault", 0, 0, 73},
        {"frequency low", 230, 49.4, "normal", 0, 75, 0},
        {"frequency high", 230, 50.6, "normal", 0, 75, 0},
        {"frequency at the limit", 230, 49.55, "normal", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forgetHardware();
        useSupply(c.volts, c.hertz, 230, 50, false, c.wiring);
        initHardware();
        Mains* mains = Mains::getInstance();
        double v = 0, f = 0;
        EXPECT_EQ(mains->getInputRMSVoltage(&v), c.voltage);
        EXPECT_NEAR(v, c.volts, c.volts * 0.01)
            << "kept when out of range (one 50 Hz window: off-frequency supplies read a little off)";
        EXPECT_EQ(mains->getMainsFrequency(&f), c.frequency);
        testing::internal::CaptureStdout();
        EXPECT_EQ(mains->criticalMainsTests(), c.critical);
        std::string out = testing::internal::GetCapturedStdout();
        // A wiring fault also has to name the method on the console; for the other rows the output
        // is captured but not judged.
        if (c.critical == 73) {
            EXPECT_NE(out.find("Mains::criticalMainsTests: "), std::string::npos);
        }
    }
}

// Calls the limit checks with plain numbers, so the edges can be tested exactly, without the
// spread of a measurement.
TEST_F(MainsTest, VoltageLimitsOfTheInstrument) {
    initHardware();
    Mains* mains = Mains::getInstance();
    MoxIdentification& id = MoxIdentification::getInstance();
    // At 230 V the edges themselves pass: 207.0 and 259.9 give 0, 206.9 and 260.0 give 77. With
    // the 110 V socket, 99.0 and 124.3 (110 x 0.90 and 110 x 1.13) are already refused. 110 V
    // passes with that socket and fails without it.
    struct Case {
        double volts;
        bool socket110;
        int result;
    } cases[] = {{207.0, false, 0}, {206.9, false, 77}, {259.9, false, 0}, {260.0, false, 77},
                 {110.0, true, 0},  {124.3, true, 77},  {99.0, true, 77},  {110.0, false, 77}};
    for (const Case& c : cases) {
        id.setTestSocket110V(c.socket110);
        EXPECT_EQ(mains->checkInputVoltage(c.volts), c.result) << c.volts << " " << c.socket110;
    }
    // The band is 1 % either side of 50 Hz, with 49.5 and 50.5 still inside.
    struct Freq {
        double hertz;
        int result;
    } freqs[] = {{49.5, 0}, {50.5, 0}, {49.4, 75}, {50.6, 75}};
    for (const Freq& f : freqs) EXPECT_EQ(mains->checkMainsFrequency(f.hertz), f.result) << f.hertz;
}

// Keeps a frequency that could not be read (74) apart from one that was read and is out of range
// (75).
TEST_F(MainsTest, FrequencyThatCannotBeReadGives74) {
    initHardware();
    ASSERT_EQ(board->failDevice("SSC1IODevice", 1, WriteFailed), 0);
    double f = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Mains::getInstance()->getMainsFrequency(&f), 74);
    // The text is dropped, but the call is needed: GoogleTest allows one stdout capture at a time,
    // and this ends it.
    testing::internal::GetCapturedStdout();
}

TEST_F(MainsTest, CentreTappedSupplyIsAcceptedOnlyWhereItCanBe) {
    // The same 110 V centre-tapped supply is fed to both instruments. The one with a 110 V socket
    // accepts it and sets the flag; the 120 V one reports the wiring fault 73 and leaves the flag
    // false.
    struct Case {
        const char* name;
        int workingVolts;
        bool socket110;
        int result;
        bool centreTapped;
    } cases[] = {
        {"230 V instrument with 110 V socket", 230, true, 0, true},
        {"120 V instrument", 120, false, 73, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forgetHardware();
        useSupply(110, 50, c.workingVolts, 50, c.socket110, "centre_tapped");
        initHardware();
        testing::internal::CaptureStdout();
        EXPECT_EQ(Mains::getInstance()->criticalMainsTests(), c.result);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Mains::getInstance()->isCentreTappedSupply(), c.centreTapped);
    }
}

TEST_F(MainsTest, AWiringCheckWhoseVoltageReadFailsDoesNotPass) {
    // Both lines at half the supply against earth on a 230 V supply: a wiring fault.
    useSupply(230, 50, 230, 50, false, "centre_tapped");
    initHardware();
    Mains* mains = Mains::getInstance();
    // The reference result: with all readings working, this wiring is refused with 73. The second
    // check must end in the read error 29, and not in a pass, when one reading is lost.
    EXPECT_EQ(mains->checkSupplyWiring(), 73);
    // The same, with the calibrated voltage reading failing: three readings
    // of 50 ms each, then 30 ms of settling before the fourth.
    Helper converterFault([&] {
        // Three readings end at about 150 ms and the fourth starts at about 180 ms. 165 ms falls
        // midway, which leaves some 15 ms either way for scheduling. If the settling or reading
        // times change, this delay has to follow.
        SleepMilliseconds(165);
        board->failDevice("Spi1Dev2", 1, WriteFailed);
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(mains->checkSupplyWiring(), 29);
    std::string out = testing::internal::GetCapturedStdout();
    converterFault.join();
    EXPECT_NE(out.find("Mains::getInputRMSVoltage: Error - Unable to read sample MAINS_VOLTAGE"), std::string::npos);
    // A check that broke off must not leave the supply marked as centre-tapped.
    EXPECT_FALSE(mains->isCentreTappedSupply());
}

// A reversed supply gives 82 elsewhere. A Schuko plug fits either way round, so there line and
// neutral have no fixed side to check.
TEST_F(MainsTest, SchukoSocketsSkipThePolarityCheck) {
    useSupply(230, 50, 230, 50, false, "reversed");
    MoxIdentification::getInstance().setSchukoFitted(true);
    initHardware();
    EXPECT_EQ(Mains::getInstance()->criticalMainsTests(), 0);
}

// Without voltage there is nothing to tell line from neutral by; the answer is PolarityNormal with
// result 0.
TEST_F(MainsTest, ADeadSupplyIsNotReportedReversed) {
    initHardware();
    ASSERT_EQ(board->setMains(false), 0);
    int polarity = 0;
    EXPECT_EQ(Mains::getInstance()->getMainsPolarity(&polarity), 0);
    EXPECT_EQ(polarity, Mains::PolarityNormal);
}

TEST_F(MainsTest, WithoutCalibrationEveryCheckGives22) {
    withoutCalibration();
    testing::internal::CaptureStdout();
    // The message is printed during this call, so the capture has to begin before it.
    Mains* mains = Mains::getInstance();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: Unable to get cal. const."), std::string::npos);
    EXPECT_FALSE(mains->isCalibrated());
    double v = 0, f = 0;
    int p = 0;
    int socket = 1;
    bool sockets[4];
    EXPECT_EQ(mains->getInputRMSVoltage(&v), 22);
    EXPECT_EQ(mains->getMainsPolarity(&p), 22);
    EXPECT_EQ(mains->checkSupplyWiring(), 22);
    EXPECT_EQ(mains->getMainsFrequency(&f), 22);
    EXPECT_EQ(mains->checkInputVoltage(230), 22);
    EXPECT_EQ(mains->getAvailableLiveTestSockets(sockets), 22);
    // This one answers with a bool, so the missing calibration shows as false and not as 22.
    EXPECT_FALSE(mains->isLiveTestSocketAvailable(&socket));
    EXPECT_EQ(mains->enableTestSocket(&socket), 22);
    // The refused enableTestSocket() must not have moved a relay.
    EXPECT_EQ(board->relays(), 0u);
}

TEST_F(MainsTest, EnablingATestSocketSwitchesItsRelays) {
    initHardware();
    Mains* mains = Mains::getInstance();
    // Valid socket numbers are 1 to 3; the values just outside and a null pointer are answered
    // with false.
    for (int bad : {0, 4, -1}) EXPECT_FALSE(mains->isLiveTestSocketAvailable(&bad)) << bad;
    EXPECT_FALSE(mains->isLiveTestSocketAvailable(nullptr));

    // The 110 V socket on a 230 V supply: refused before any relay moves.
    MoxIdentification::getInstance().setTestSocket110V(true);
    int socket = Mains::Socket110V;
    EXPECT_EQ(mains->enableTestSocket(&socket), 22);
    EXPECT_EQ(board->relays(), 0u);

    socket = Mains::Socket230V;
    int64_t start = nowNs();
    ASSERT_EQ(mains->enableTestSocket(&socket), 0);
    // The call has to take at least 100 ms, so a change that drops its waiting time fails here.
    EXPECT_GE(msSince(start), 100);
    // Compares the whole relay word, so an extra relay fails as well as a missing one. The 110 V
    // socket below uses the same four plus relay 11.
    EXPECT_EQ(board->relays(), bit(9) | bit(12) | bit(15) | bit(16));
    // Clears the relays of the 230 V socket, so that they cannot be mistaken for those the 110 V
    // socket switches.
    ASSERT_EQ(Relay_ResetAll(), 0);

    forgetHardware();
    useSupply(110, 50, 230, 50, true);
    initHardware();
    socket = Mains::Socket110V;
    ASSERT_EQ(Mains::getInstance()->enableTestSocket(&socket), 0);
    EXPECT_EQ(board->relays(), bit(9) | bit(11) | bit(12) | bit(15) | bit(16));
}

}  // namespace
}  // namespace meastest
