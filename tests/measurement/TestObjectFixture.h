// The test objects on a provisioned instrument in virtual time: the board
// with an appliance, the hardware initialised as at start-up, the loaded
// factory calibration (with a gap or a zero where a case asks for one), the
// framework's main thread running, and a recording client.
//
// The test objects are singletons bound to the target they were first used
// on, so each test case runs in a process of its own (as ctest runs them).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "measurement/Calibration.h"
#include "measurement/MoxInit.h"
#include "measurement/TestHardware.h"
#include "platform/kernel/Kernel.h"
#include "platform/oxf/OXF.h"
#include "sim/board/Board.h"
#include "sim/board/FactoryCalibration.h"
#include "sim/board/SafetyObserver.h"
#include "tests/measurement/EventRecorder.h"
#include "tests/measurement/MeasurementFixture.h"

namespace objtest {

// The constant that a test makes go missing, and one it sets to 0.0 (0: none).
inline int missingConstant = 0;
inline int zeroConstants[2] = {0, 0};
inline int calibrationWithGap(int id, double* value) {
    *value = 0.0;
    if (id == missingConstant) return 23;
    if (id == zeroConstants[0] || id == zeroConstants[1]) return 0;
    return Calibration::getInstance().get(&id, value);
}

class TestObjectTest : public meastest::MeasurementTest {
protected:
    void SetUp() override {
        MeasurementTest::SetUp();
        missingConstant = 0;
        zeroConstants[0] = zeroConstants[1] = 0;
        TestHardware::setCalibrationReader(calibrationWithGap);
        ASSERT_TRUE(OXF::init());
        OXF::start(true);
        ASSERT_EQ(MoxInit::getInstance()->initHardware(), 0);
        client = std::make_unique<EventRecorder>();
    }
    void TearDown() override {
        OXF::end();
        client.reset();
        TestHardware::setCalibrationReader(nullptr);
        MeasurementTest::TearDown();
    }

    void appliance(const std::string& presetOrText) {
        if (presetOrText.find('=') == std::string::npos) ASSERT_EQ(board->loadPreset(presetOrText), 0);
        else ASSERT_EQ(board->applyScenarioText(presetOrText), 0);
    }
    void fault(const std::vector<std::string>& words) {
        std::string answer;
        ASSERT_EQ(board->fault(words, &answer), 0) << answer;
    }

    static void sleepMs(int ms) { SleepMilliseconds(static_cast<Value>(ms)); }

    // Waits for the object to be back in its idle state, then checks that
    // no high-voltage or mains item is on and that the last went off soon
    // after the client's last event.
    void expectIdleAndSafe(const OMReactive* object, int idleState, int timeoutMs = 30000) {
        for (int waited = 0; object->getActiveState() != idleState && waited < timeoutMs; waited += 10) sleepMs(10);
        ASSERT_EQ(object->getActiveState(), idleState);
        int64_t off = board->allOffSince();
        ASSERT_GE(off, 0) << "a watched relay or the power switch is still on";
        auto events = client->events();
        ASSERT_FALSE(events.empty());
        EXPECT_LE(off - events.back().atNs, 2000000000LL) << "left on for long after the last event";
        for (const sim::EnergisedInterval& i : board->energised()) EXPECT_GE(i.endNs, 0) << i.what;
    }

    // Exactly one final event, of the given kind.
    void expectOneFinal(short id) {
        int finals = 0;
        for (const auto& r : client->events()) finals += EventRecorder::isFinal(r.id);
        EXPECT_EQ(finals, 1);
        EXPECT_NE(client->last(id), nullptr);
    }

    std::unique_ptr<EventRecorder> client;
};

}  // namespace objtest
