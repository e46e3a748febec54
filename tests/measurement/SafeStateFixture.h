// What the safety cases share: the test objects' fixture with the event logs
// installed as the hardware layer's sink, the board's view of "nothing can
// put energy on the sockets", everything switched on at once, and the event
// log read back with sqlite3.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "app/MoxPowerDownController.h"
#include "core/KeypadAccess.h"
#include "core/MoxEvents.h"
#include "core/MoxLogSink.h"
#include "drivers/Dac.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/CircuitTest.h"
#include "measurement/CleanUp.h"
#include "measurement/DAC.h"
#include "measurement/IOD.h"
#include "measurement/MoxTestBase.h"
#include "storage/MoxEventLog.h"
#include "tests/measurement/MeasurementRun.h"
#include "tests/support/Command.h"

namespace safetytest {

using meastest::EventRecorder;
using meastest::Received;

class SafeStateTest : public meastest::MeasurementRun {
protected:
    void SetUp() override {
        MeasurementRun::SetUp();
        MoxLogSink::install(&MoxEventLog::getInstance());
        // A first row, so that the log's file is there to be read back.
        MoxEventLog::getInstance().write(MoxEventLog::GeneralLog, true, 0, MoxString("safety case"), MoxString(""));
    }
    void TearDown() override {
        MoxTestBase::setStateObserver(nullptr);
        MoxEventLog::resetInstance();
        MeasurementRun::TearDown();
    }

    // Relays of every kind, the power switch, a DAC level with zero-cross
    // sync, the square wave, both source lines, gain and channel.
    void energiseEverything() {
        for (int r : {MOX_RELAY_LIVE_V_OUT, MOX_RELAY_FLASH_TEST_ENABLE, MOX_RELAY_INSULATION_V_OUT,
                      MOX_RELAY_BOND_TX_ENABLE, MOX_RELAY_RCD_TEST_ENABLE, MOX_RELAY_INSULATION_TEST_ENABLE})
            ASSERT_EQ(Relay_Set(r), 0) << r;
        IOD* iod = IOD::getInstance();
        ASSERT_EQ(iod->writePin(IOD::OPTO_SWITCH, false), 0);
        ASSERT_EQ(iod->writePin(IOD::EXTENSION_LEAD_TEST, true), 0);
        ASSERT_EQ(DAC::getInstance()->writeValue(DAC_RANGE_BIT, DAC_CHANNEL_3, 120), 0);
        ASSERT_EQ(set_zc_sync(1), 0);
        ASSERT_EQ(CircuitTest::getInstance()->startSquareWave(50), 0);
        ASSERT_EQ(Mux_SelectGain(MOX_SELECT_GAIN_3), 0);
        ASSERT_EQ(Mux_Select(7), 0);
        ASSERT_NE(board->relays(), 0u);
        ASSERT_TRUE(board->state().triacOn());
        ASSERT_EQ(board->dac(3), 120);
    }

    // Nothing on the board can put energy on the sockets, and the front end rests.
    void expectBoardSafe() {
        sim::BoardState s = board->state();
        EXPECT_EQ(s.relays(), 0u) << board->describe();
        EXPECT_FALSE(s.triacOn()) << "power switch";
        for (int c = 0; c < 4; ++c) EXPECT_EQ(s.dac[c], 0) << "DAC channel " << c;
        EXPECT_FALSE(s.pin(IOD::CIRCUIT_LOAD_TEST));
        EXPECT_FALSE(s.pin(IOD::EXTENSION_LEAD_TEST));
        EXPECT_EQ(s.muxChannel(), 0);
        EXPECT_EQ(s.gainCode(), 0);
        EXPECT_FALSE(CircuitTest::squareWaveRunning());
        uint32_t sync = 1;
        EXPECT_EQ(get_zc_sync(&sync), 0);
        EXPECT_EQ(sync, 0u) << "zero-cross sync";
    }

    // Rows of the event log after what is pending was written.
    std::string eventLog(const std::string& sql) {
        MoxEventLog::resetInstance();  // writes what is pending
        MoxLogSink::install(&MoxEventLog::getInstance());
        return testsupport::sqliteQuery(target->root() + "/data0/configuration/eventlog.db", sql);
    }
    std::string loggedErrors(int error) {
        std::string e = std::to_string(error);
        return eventLog("SELECT (SELECT COUNT(*) FROM GeneralLog WHERE ErrorID='" + e +
                        "'), (SELECT COUNT(*) FROM SystemLog WHERE ErrorID='" + e + "');");
    }
};

// The power-down controller watching the mains, with a recorder in place of
// the family's main menu and test group.
class WatchedMainsTest : public SafeStateTest {
protected:
    void SetUp() override {
        SafeStateTest::SetUp();
        menu = std::make_unique<EventRecorder>();
        pd()->setReceivers(menu.get(), menu.get());
        KeypadAccess::enableKeys(true);
        ASSERT_TRUE(pd()->gen(new EvMoxPowerDownStart()));
        for (int i = 0; i < 1000 && !pd()->isWatchingMains(); ++i) SleepMilliseconds(1);
        ASSERT_TRUE(pd()->isWatchingMains());
    }
    void TearDown() override {
        pd()->setReceivers(nullptr, nullptr);
        SafeStateTest::TearDown();
        menu.reset();
    }
    static MoxPowerDownController* pd() { return MoxPowerDownController::getInstance(); }
    std::unique_ptr<EventRecorder> menu;
};

}  // namespace safetytest
