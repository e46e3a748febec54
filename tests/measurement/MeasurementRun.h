// The measurement fixture's provisioned target with the hardware set up as
// at start-up and the framework's main thread running: what a test object
// runs on. Helpers
// run one test to its end and check what a client and the board saw.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/MoxEvents.h"
#include "sim/board/Board.h"
#include "tests/measurement/MeasurementFixture.h"
#include "tests/measurement/RecordingClient.h"

namespace meastest {

class MeasurementRun : public MeasurementTest {
protected:
    void SetUp() override;
    void TearDown() override;

    void preset(const std::string& name, const std::string& extra = "");
    void fault(const std::vector<std::string>& words);
    // Sends `start` to `test` with the client attached, waits for its final
    // event and for the object's return to idle; checks that exactly one
    // final event came and that every watched relay and the power switch
    // are off. The final event.
    Received run(OMReactive* test, OMEvent* start, unsigned ms = 600000);
    // After a final event already seen: back to idle, one final event, all off.
    void expectEndedSafely(OMReactive* test);

    RecordingClient client;
};

// Within the instrument's accuracy: 5 % of the value plus a small floor.
::testing::AssertionResult near(double expected, double actual, double floor = 1e-6);

}  // namespace meastest
