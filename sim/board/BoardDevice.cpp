/*
 * Announces each request to the board, then answers it with an armed error or passes it to
 * submitHere.
 */
#include "sim/board/BoardDevice.h"

#include "sim/board/Board.h"

namespace sim {

void BoardDevice::submit(DeviceRequest request, DeviceDone done) {
    board_.beforeChange();
    Error error = Success;
    if (takeFailure(error)) {
        DeviceReply r;
        r.status = error;
        done(std::move(r));
        return;
    }
    submitHere(std::move(request), std::move(done));
}

bool BoardDevice::takeFailure(Error& error) {
    if (failures_ <= 0) return false;
    // failNext(2, e) fails two requests; the third passes.
    --failures_;
    error = failError_;
    return true;
}

}  // namespace sim
