// How a message or a device event reaches a receiver's buffers (internal to sim/target).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kernel/KernelProtocol.h"
#include "sim/target/Device.h"

namespace sim {

// Lays a message's bytes into the receiver's buffers in order. Immediate
// segments count as their two words.
std::vector<uint8_t> distribute(const std::vector<kproto::Capacity>& caps, const std::vector<kproto::Segment>& segs);

// A device event as the message its receiver takes.
std::vector<kproto::Segment> eventSegments(const DeviceEvent& ev);

}  // namespace sim
