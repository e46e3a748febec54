// Base of the board's devices: a request can be made to fail on purpose
// (fault injection), the rest is the device's own.
#pragma once

#include "sim/target/Device.h"

namespace sim {

class Board;

class BoardDevice : public Device {
public:
    explicit BoardDevice(Board& board) : board_(board) {}
    void submit(DeviceRequest request, DeviceDone done) override;
    // The next `count` requests fail with `error`.
    void failNext(int count, Error error) {
        failures_ = count;
        failError_ = error;
        failuresChanged();
    }
    // A failure is waiting for the next request.
    bool failureArmed() const { return failures_ > 0; }

protected:
    virtual void submitHere(DeviceRequest request, DeviceDone done) {
        Device::submit(std::move(request), std::move(done));
    }
    // Called when failures are armed or cleared.
    virtual void failuresChanged() {}
    // Takes the next armed failure as a request would meet it: true, with
    // its error, when there was one.
    bool takeFailure(Error& error);
    Board& board_;

private:
    int failures_ = 0;
    Error failError_ = Failure;
};

}  // namespace sim
