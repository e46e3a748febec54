/*
 * Posts interrupt events to the host, or holds one back while it can't deliver: several raises
 * before the enabling write give a single event, though raised() counts each.
 */
#include "sim/board/InterruptDevice.h"

namespace sim {

Error InterruptDevice::readRegister(Value reg, Value& out) {
    if (levelReg_ != 0 && reg == levelReg_ && level_) {
        out = level_();
        return Success;
    }
    return IllegalRegisterNumber;
}

Error InterruptDevice::writeRegister(Value reg, Value) {
    if (reg == enableReg_) {
        enabled_ = true;
        // Runs on every enabling write, before a held event is posted.
        if (onEnable_) onEnable_();
        if (pending_) {
            pending_ = false;
            host()->post(this, DeviceEvent{});
        }
        return Success;
    }
    if (reg == disableReg_) {
        enabled_ = false;
        return Success;
    }
    return IllegalRegisterNumber;
}

void InterruptDevice::raise() {
    ++raised_;
    if (!enabled_ || host() == nullptr) {
        pending_ = true;
        return;
    }
    host()->post(this, DeviceEvent{});
}

}  // namespace sim
