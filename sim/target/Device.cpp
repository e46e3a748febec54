/*
 * Gives a device its default behaviour: submit turns a request into one call of the matching
 * operation and hands the result to done before it returns. The operations here only refuse, so a
 * device overrides those it supports, or submit itself when it answers later. A read refused here
 * leaves the reply's value at 0 and its data empty.
 */
#include "sim/target/Device.h"

namespace sim {

// What a device answers to the operations it does not override.
void Device::submit(DeviceRequest r, DeviceDone done) {
    DeviceReply rep;
    switch (r.kind) {
        case DeviceRequest::ReadRegister:
            rep.status = readRegister(r.reg, rep.value);
            break;
        case DeviceRequest::WriteRegister:
            rep.status = writeRegister(r.reg, r.value);
            break;
        case DeviceRequest::ReadExtended:
            rep.status = readExtendedRegister(r.reg, r.index, rep.value);
            break;
        case DeviceRequest::ReadStatus:
            rep.status = readStatus(r.reg, rep.data, r.length);
            break;
        case DeviceRequest::WriteStatus:
            rep.status = writeStatus(r.reg, r.data);
            break;
        case DeviceRequest::ReadBlock:
            // The status of a block or buffer transfer tells whether it was started; its end comes
            // as an event posted to the host.
            rep.status = readBlock(r.deviceAddress, r.memory);
            break;
        case DeviceRequest::WriteBlock:
            rep.status = writeBlock(r.deviceAddress, r.memory);
            break;
        case DeviceRequest::WriteBuffers:
            rep.status = writeBuffers(r.buffers);
            break;
    }
    // done runs on the caller's stack, so whatever it needs must be ready before submit is called.
    done(std::move(rep));
}
Error Device::readRegister(Value, Value&) {
    return IllegalRegisterNumber;
}
Error Device::writeRegister(Value, Value) {
    return IllegalRegisterNumber;
}
Error Device::readExtendedRegister(Value, Value, Value&) {
    return IllegalRegisterNumber;
}
Error Device::readStatus(Value, std::vector<uint8_t>&, Value) {
    return IllegalStatusBuffer;
}
Error Device::writeStatus(Value, const std::vector<uint8_t>&) {
    return IllegalStatusBuffer;
}
Error Device::readBlock(Address, MemorySpan) {
    return OperationNotImplemented;
}
Error Device::writeBlock(Address, MemorySpan) {
    return OperationNotImplemented;
}
Error Device::writeBuffers(const std::vector<std::vector<uint8_t>>&) {
    return OperationNotImplemented;
}

}  // namespace sim
