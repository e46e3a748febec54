// The fixture of every test that runs a measurement test object: the
// measurement fixture's provisioned target with the hardware set up as at
// start-up, the loaded factory calibration (with a gap or a zero where a case
// asks for one), the framework's main thread running, and the recording
// client. After every run one safety check: expectEndedSafely.
//
// The test objects are singletons bound to the target they were first used
// on; each case forgets them at its end (forgetObjects), so a binary run
// whole gives what its cases give one by one.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/MoxEvents.h"
#include "sim/board/Board.h"
#include "tests/measurement/EventRecorder.h"
#include "tests/measurement/MeasurementFixture.h"

namespace meastest {

// The constant that a case makes go missing, and two it sets to 0.0 (0: none).
inline int missingConstant = 0;
inline int zeroConstants[2] = {0, 0};
// The calibration reader the test objects use under this fixture.
int calibrationWithGap(int id, double* value);

class MeasurementRun : public MeasurementTest {
protected:
    // Everything switched off within this much target time of the run's final event.
    static constexpr int64_t kSwitchOffBoundNs = 2000000000LL;

    void SetUp() override;
    void TearDown() override;

    // A preset's name or scenario text, then more scenario text.
    void appliance(const std::string& presetOrText, const std::string& extra = "");
    void fault(const std::vector<std::string>& words);
    static void sleepMs(int ms) { SleepMilliseconds(static_cast<Value>(ms)); }

    // Sends `start` to `test` with the client attached, waits for the final
    // event and runs the safety check. The final event.
    Received run(OMReactive* test, OMEvent* start, int idleState = 1, int ms = EventRecorder::kLongWaitMs);

    // The one check after a run: the object back in `idleState`; exactly
    // `finals` final events at `recorder` (an RCD run that ends with its
    // step's status has none); nothing the board's safety observer watches
    // left on (watched relays, the power switch, every DAC channel, a DAC
    // waveform); and the last of them off within kSwitchOffBoundNs of the
    // final event (of the last event when there is none).
    // Exactly one final event at the client, of kind `id`.
    void expectOneFinal(short id);
    void expectEndedSafely(const OMReactive* test, int idleState = 1, int finals = 1,
                           const EventRecorder* recorder = nullptr);

    // Starts `test` with `start`, the client set to abort in `at.state` (at
    // a state's entry, or at the pause the test sends there), and checks that
    // the abort arrived in that state and the run ended with one
    // EvTestAborted, safely.
    void expectAbortArrivesIn(OMReactive* test, OMEvent* start, const EventRecorder::AbortAt& at, int idleState = 1,
                              int ms = 60000);

    std::unique_ptr<EventRecorder> client;
};

// Within the instrument's accuracy: 5 % of the value plus a small floor.
::testing::AssertionResult near(double expected, double actual, double floor = 1e-6);

}  // namespace meastest
