// The 12-bit converter on SPI bus 1, device 2. A block read of its receive
// region converts one sample per 16-bit word at the plain conversion rate
// (BoardScales.h); each sample is what the circuit model shows at its instant.
//
// A block read at a non-zero device address is a paced run: the address is
// the pacing interval in ns, and sample i starts converting (i + 1)
// intervals after the request, or when sample i - 1 is done if that is
// later, exactly as a task woken by a periodic alarm would start a one-sample
// read each time. The samples of a run are converted when they are due to be
// seen: before anything on the board changes (Board::beforeChange), when
// the run's progress is read, and at its end, each with the board as it was
// at its instant (a change at a sample's very instant is seen by it). The run completes with one event whose immediate
// words are the samples taken and 0, or, when a failure injected on the device meets the start of a sample, that
// sample's number and the failure (the failure is taken at that instant, as by a one-sample read started then). The
// submission of a paced run, register 6 (samples taken by the paced run
// going on, or by the last one) and register 7 (a write abandons the run
// going on without an event and drops events not yet received) do not count
// as requests for injected failures.
#pragma once

#include <array>
#include <memory>
#include <random>

#include "sim/board/BoardDevice.h"
#include "sim/board/CircuitModel.h"

namespace sim {

class AdcDevice : public BoardDevice {
public:
    explicit AdcDevice(Board& board) : BoardDevice(board), rng_(12345) {}
    void submit(DeviceRequest request, DeviceDone done) override;
    Error readRegister(Value reg, Value& out) override;
    Error writeRegister(Value reg, Value value) override;
    int conversions() const { return conversions_; }
    // Converts the samples of the paced run going on that are due before now.
    void catchUp();

    static constexpr Value kPacedTaken = 6, kPacedAbort = 7;

protected:
    void submitHere(DeviceRequest request, DeviceDone done) override;

private:
    struct Transfer {
        MemorySpan memory;
        std::shared_ptr<void> keepAlive;
        size_t count = 0;
        size_t filled = 0;
        int64_t startNs = 0;
        // Paced runs: the interval, the first alarm, the start of the sample
        // to come and the pending step (its start, or its conversion).
        int64_t intervalNs = 0;
        int64_t firstNs = 0;
        int64_t sampleStartNs = 0;
        uint64_t timer = 0;
        bool startPending = false;
        // Sample by sample (a step per start or conversion) once a failure
        // has been armed during the run; otherwise converted when due.
        bool stepping = false;
    };
    void fill(int64_t upTo);
    void step();
    void failuresChanged() override;
    void pacedPlan();
    void convertDue(int64_t before, bool atEnd);
    void pacedFinish();
    void pacedStart();
    void pacedConvert();
    void pacedEnd(uint32_t taken, Error failure);
    uint16_t convert(const CircuitModel::Wave& wave, int64_t at);

    std::array<Value, 6> attrs_{};
    std::unique_ptr<Transfer> transfer_;
    std::mt19937 rng_;
    int conversions_ = 0;
    uint32_t pacedTaken_ = 0;
};

}  // namespace sim
