#include "sim/board/BoardDevice.h"

namespace sim {

void BoardDevice::submit(DeviceRequest request, DeviceDone done) {
    if (failures_ > 0) {
        --failures_;
        DeviceReply r;
        r.status = failError_;
        done(std::move(r));
        return;
    }
    submitHere(std::move(request), std::move(done));
}

}  // namespace sim
