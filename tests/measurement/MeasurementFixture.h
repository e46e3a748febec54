// A simulated target in virtual time with the board installed, an instrument
// root provisioned as the factory does it (identity and the board's factory
// calibration), the drivers and hardware classes set up afresh for it, and
// helpers the measurement tests share.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "core/MoxIdentification.h"
#include "drivers/DriverState.h"
#include "measurement/ADC.h"
#include "measurement/Calibration.h"
#include "measurement/CircuitTest.h"
#include "measurement/DAC.h"
#include "measurement/IOD.h"
#include "measurement/Mains.h"
#include "measurement/MoxInit.h"
#include "measurement/RelaySelfTest.h"
#include "platform/kernel/Kernel.h"
#include "sim/board/Board.h"
#include "sim/board/SafetyObserver.h"
#include "tests/support/SimTarget.h"

namespace meastest {

// Forgets every hardware singleton: the next use builds it on the current target.
inline void forgetHardware() {
    CircuitTest::resetInstance();
    RelaySelfTest::resetInstance();
    ADC::resetInstance();
    Mains::resetInstance();
    DAC::resetInstance();
    IOD::resetInstance();
}

// Forgets the singletons that hold kernel objects of the target they were
// built on (their own threads, devices) or state left by the case that used
// them, so that the cases of a binary run one after another as they run
// alone. After OXF::end, while the target is still there.
void forgetObjects();

class MeasurementTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    virtual sim::BoardOptions boardOptions() { return {}; }

    // Forgets the loaded constants: the next hardware object is built uncalibrated.
    static void withoutCalibration() { Calibration::resetInstance(); }

    // The start-up hardware initialisation, as the family start-up does it.
    void initHardware() { ASSERT_EQ(MoxInit::getInstance()->initHardware(), 0); }

    // The supply and the instrument identity that goes with it.
    void useSupply(double volts, double hertz, int workingVolts, int workingHertz, bool socket110 = false,
                   const std::string& wiring = "normal") {
        ASSERT_EQ(board->applyScenarioText("mains_voltage = " + std::to_string(volts) + "\nmains_frequency = " +
                                           std::to_string(hertz) + "\nmains_wiring = " + wiring + "\n"),
                  0);
        MoxIdentification& id = MoxIdentification::getInstance();
        id.setWorkingSupplyVoltage(workingVolts);
        id.setWorkingSupplyFrequency(workingHertz);
        id.setTestSocket110V(socket110);
    }

    static int64_t nowNs() {
        Time t{};
        GetClockTime(AddressSpaceClock, &t);
        return TimeToNanoseconds(t);
    }
    static int64_t msSince(int64_t startNs) { return (nowNs() - startNs) / 1000000; }

    static constexpr uint32_t bit(int n) { return 1u << n; }

    std::unique_ptr<testsupport::SimTarget> target;
    std::shared_ptr<sim::Board> board;
};

// Runs a function on a kernel task of its own, started at once; join waits
// for its end on a kernel semaphore.
class Helper {
public:
    explicit Helper(std::function<void()> fn, Value priority = 100);
    ~Helper();
    void join();

private:
    static void entry();
    std::function<void()> fn_;
    Semaphore done_ = 0;
    Task task_ = 0;
    bool joined_ = false;
};

}  // namespace meastest
