// The fixture of the RCD test's cases: a measurement run with the RCD test
// object as the client's test, and waits on its statuses and states.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/MoxEvents.h"
#include "measurement/RCDTest.h"
#include "measurement/TestHardware.h"
#include "tests/measurement/MeasurementRun.h"

namespace rcdtest {

using meastest::EventRecorder;
using meastest::Received;

class RcdRun : public meastest::MeasurementRun {
protected:
    void SetUp() override {
        MeasurementRun::SetUp();
        test = RCDTest::getInstance();
        client->test = test;
    }

    void scenario(const std::string& extra = "") { appliance("rcd-30ma", extra); }
    // An instrument made for and started on a supply of `hertz`: the
    // supply and identity, and the measuring hardware set up again on it as
    // at start-up (the converter's standard reading spans one period of the
    // supply it starts on, the device's detection included).
    void supplyAt(double hertz) {
        if (hertz == 50.0) return;
        useSupply(230.0, hertz, 230, static_cast<int>(hertz));
        meastest::forgetHardware();
        initHardware();
        ASSERT_EQ(TestHardware::standardRate(), static_cast<uint32_t>(TestHardware::standardCount() * hertz))
            << "one period";
    }
    void step(int index) { test->gen(new EvTestRCDStart(client.get(), index)); }

    std::vector<Received> statuses() const {
        std::vector<Received> out;
        for (const auto& r : client->events())
            if (r.id == EvTestRCDStatus::Id) out.push_back(r);
        return out;
    }
    // Waits for the n-th status of the run; false on a final event or time-out.
    bool waitStatus(size_t n, unsigned ms = 30000) {
        for (unsigned waited = 0; waited < ms; waited += 10) {
            if (statuses().size() >= n) return true;
            if (client->count(EvTestAborted::Id) > 0) return false;
            SleepMilliseconds(10);
        }
        return false;
    }
    // Looks at the test every millisecond of target time until it is in `state`.
    bool waitState(int state, unsigned ms = 30000) {
        for (unsigned waited = 0; waited < ms; ++waited) {
            if (test->getActiveState() == state) return true;
            SleepMilliseconds(1);
        }
        return false;
    }
    int relayOnCount(int relay) {
        int n = 0;
        for (const auto& i : board->energised()) n += i.what == "relay " + std::to_string(relay);
        return n;
    }
    int abortedWith() {
        Received r;
        return client->waitFor(EvTestAborted::Id, &r, 30000) ? r.number : -1;
    }
    // The safety check after a run that ends with its step's status (no
    // final event) or with an abort (one).
    void expectEndedSafely(int finals) { MeasurementRun::expectEndedSafely(test, RCDTest::Idle, finals); }

    RCDTest* test = nullptr;
};

}  // namespace rcdtest
