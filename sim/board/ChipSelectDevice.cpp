/*
 * Plain storage for sixteen registers; a higher index returns IllegalRegisterNumber and leaves the
 * registers and the output argument untouched.
 */
#include "sim/board/ChipSelectDevice.h"

namespace sim {

Error ChipSelectDevice::readRegister(Value reg, Value& out) {
    if (reg >= regs_.size()) return IllegalRegisterNumber;
    out = regs_[reg];
    return Success;
}

Error ChipSelectDevice::writeRegister(Value reg, Value v) {
    if (reg >= regs_.size()) return IllegalRegisterNumber;
    regs_[reg] = v;
    return Success;
}

}  // namespace sim
