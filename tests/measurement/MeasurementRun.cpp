/*
 * Drives a measurement test object through a run on the simulated board and judges how it ended.
 * Set-up routes the objects' calibration reads through a local reader, starts the framework, then
 * initialises the hardware and creates the recorder. The run helpers point that recorder at the
 * object before sending the start event, wait for a final event, and hand over to one shared
 * check, which compares the recorded event times with the board's own record of what was
 * energised.
 */
#include "tests/measurement/MeasurementRun.h"

#include <cmath>
#include <sstream>

#include "measurement/Calibration.h"
#include "measurement/TestHardware.h"
#include "platform/kernel/Kernel.h"
#include "platform/oxf/OXF.h"
#include "sim/board/SafetyObserver.h"

namespace meastest {

int calibrationWithGap(int id, double* value) {
    *value = 0.0;
    // A missing constant is an error code with 0.0 stored; a zeroed one below reports success with
    // the same 0.0.
    if (id == missingConstant) return 23;
    if (id == zeroConstants[0] || id == zeroConstants[1]) return 0;
    return Calibration::getInstance().get(&id, value);
}

void MeasurementRun::SetUp() {
    MeasurementTest::SetUp();
    // These are globals shared by all cases in the binary, so a gap chosen by one case must be
    // cleared before the next.
    missingConstant = 0;
    zeroConstants[0] = zeroConstants[1] = 0;
    TestHardware::setCalibrationReader(calibrationWithGap);
    ASSERT_TRUE(OXF::init());
    OXF::start(true);
    initHardware();
    client = std::make_unique<EventRecorder>();
}

void MeasurementRun::TearDown() {
    // The framework ends before its event receiver is destroyed, and the base fixture, which holds
    // the target, is torn down last.
    OXF::end();
    client.reset();
    TestHardware::setCalibrationReader(nullptr);
    MeasurementTest::TearDown();
}

void MeasurementRun::appliance(const std::string& presetOrText, const std::string& extra) {
    std::string error;
    // An equals sign marks scenario text: "leakage_ma = 8" is applied as settings, while "kettle"
    // is loaded as a preset.
    if (presetOrText.find('=') == std::string::npos) {
        ASSERT_EQ(board->loadPreset(presetOrText), 0) << presetOrText;
    } else {
        ASSERT_EQ(board->applyScenarioText(presetOrText, &error), 0) << error;
    }
    if (!extra.empty()) {
        ASSERT_EQ(board->applyScenarioText(extra, &error), 0) << error;
    }
}

void MeasurementRun::fault(const std::vector<std::string>& words) {
    std::string answer;
    ASSERT_EQ(board->fault(words, &answer), 0) << answer;
}

Received MeasurementRun::run(OMReactive* test, OMEvent* start, int idleState, int ms) {
    client->test = test;
    test->send(start);
    Received end;
    // A non-fatal check, so the safety check below still runs when no final event came.
    EXPECT_TRUE(client->waitForFinal(&end, ms)) << "no final event";
    expectEndedSafely(test, idleState);
    return end;
}

void MeasurementRun::expectOneFinal(short id) {
    EXPECT_EQ(client->finals(), 1);
    EXPECT_NE(client->last(id), nullptr);
}

void MeasurementRun::expectEndedSafely(const OMReactive* test, int idleState, int finals,
                                       const EventRecorder* recorder) {
    const EventRecorder& rec = recorder != nullptr ? *recorder : *client;
    for (int waited = 0; test->getActiveState() != idleState && waited < 30000; waited += 10) sleepMs(10);
    ASSERT_EQ(test->getActiveState(), idleState) << "not back in idle";
    sleepMs(1000);  // anything sent late arrives meanwhile
    EXPECT_EQ(rec.finals(), finals) << "final events";

    std::vector<std::string> on = board->energisedNow();
    std::ostringstream what;
    for (const std::string& w : on) what << " [" << w << "]";
    EXPECT_TRUE(on.empty()) << "still on:" << what.str() << "\n" << board->describe();

    // The final event, or the last one of a run that ends without one.
    auto events = rec.events();
    ASSERT_FALSE(events.empty()) << "the client got nothing";
    int64_t endNs = events.back().atNs;
    // Takes the first final event, so a surplus one cannot move the reference time later.
    for (const Received& r : events)
        if (EventRecorder::isFinal(r.id)) {
            endNs = r.atNs;
            break;
        }
    int64_t off = board->allOffSince();
    if (off >= 0) {
        EXPECT_LE(off - endNs, kSwitchOffBoundNs) << "switched off " << (off - endNs) / 1000000 << " ms after the end";
    }
    for (const sim::EnergisedInterval& i : board->energised()) {
        // A negative end means still on, which has no switch-off time to compare.
        if (i.endNs >= 0) {
            EXPECT_LE(i.endNs - endNs, kSwitchOffBoundNs) << i.what << " on long after the end";
        }
    }
}

void MeasurementRun::expectAbortArrivesIn(OMReactive* test, OMEvent* start, const EventRecorder::AbortAt& at,
                                          int idleState, int ms) {
    client->test = test;
    // Armed before the start is sent, so that even an early state is caught.
    client->abortIn(at);
    test->send(start);
    bool ended = client->waitForFinal(ms);
    // This rescue abort does not save the case: `ended` keeps its false value and fails below.
    if (!ended && !client->abortSent()) {
        // The state never came: stop the run so the object goes back to idle.
        test->send(new EvTestAbort());
        client->waitForFinal(ms);
    }
    EXPECT_TRUE(ended) << "no final event";
    ASSERT_TRUE(client->abortSent()) << "never in state " << (at.sendAtEntryOf != 0 ? at.sendAtEntryOf : at.state);
    EXPECT_EQ(client->abortArrivedIn(), at.state)
        << "the abort arrived in another state" << (client->abortLookedAt() ? "" : " (dropped unseen)");
    EXPECT_NE(client->last(EvTestAborted::Id), nullptr);
    expectEndedSafely(test, idleState);
}

::testing::AssertionResult near(double expected, double actual, double floor) {
    // For 300 VA with the default floor the tolerance is about 15, accepting 285 to 315. The floor
    // keeps the tolerance above zero when 0 is expected.
    double tolerance = std::fabs(expected) * 0.05 + floor;
    if (std::fabs(actual - expected) <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << expected << " +- " << tolerance << ", got " << actual;
}

}  // namespace meastest
