// A simulated target in virtual time with the board installed, the drivers
// and hardware classes set up afresh for it, the factory calibration of the
// simulated board behind the constant reads, and helpers the measurement
// tests share.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "drivers/DriverState.h"
#include "measurement/ADC.h"
#include "measurement/CalibrationAccess.h"
#include "measurement/CircuitTest.h"
#include "measurement/DAC.h"
#include "measurement/IOD.h"
#include "measurement/IdentityAccess.h"
#include "measurement/Mains.h"
#include "measurement/MoxInit.h"
#include "measurement/RelaySelfTest.h"
#include "platform/kernel/Kernel.h"
#include "sim/board/Board.h"
#include "sim/board/FactoryCalibration.h"
#include "sim/board/SafetyObserver.h"
#include "tests/support/SimTarget.h"

namespace meastest {

inline int factoryValue(int id, double* value) { return sim::FactoryCalibration::value(id, value); }

// Forgets every hardware singleton: the next use builds it on the current target.
inline void forgetHardware() {
    CircuitTest::resetInstance();
    RelaySelfTest::resetInstance();
    ADC::resetInstance();
    Mains::resetInstance();
    DAC::resetInstance();
    IOD::resetInstance();
}

class MeasurementTest : public ::testing::Test {
protected:
    void SetUp() override {
        target = std::make_unique<testsupport::SimTarget>();
        board = sim::Board::install(target->server(), boardOptions());
        drv_forget_state();
        forgetHardware();
        CalibrationAccess::setSource(factoryValue);
        IdentityAccess::setFacts(IdentityAccess::Facts{});
        IdentityAccess::setLeakageHardwareFlag(false);
    }
    void TearDown() override {
        forgetHardware();
        CalibrationAccess::setSource(nullptr);
        board.reset();
        target.reset();
    }
    virtual sim::BoardOptions boardOptions() { return {}; }

    // The start-up hardware initialisation, as the family start-up does it.
    void initHardware() { ASSERT_EQ(MoxInit::getInstance()->initHardware(), 0); }

    // The supply and the instrument identity that goes with it.
    void useSupply(double volts, double hertz, int workingVolts, int workingHertz, bool socket110 = false,
                   const std::string& wiring = "normal") {
        ASSERT_EQ(board->applyScenarioText("mains_voltage = " + std::to_string(volts) + "\nmains_frequency = " +
                                           std::to_string(hertz) + "\nmains_wiring = " + wiring + "\n"),
                  0);
        IdentityAccess::Facts f;
        f.workingSupplyVoltage = workingVolts;
        f.workingSupplyFrequency = workingHertz;
        f.testSocket110V = socket110;
        IdentityAccess::setFacts(f);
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
