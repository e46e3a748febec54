// Records of the user-mode IODevice service: every request a user makes of a
// device created with CreateUserIODevice reaches the serving program as an
// RPC on the service connection: a request record followed by its data
// (status written, block written). The service answers with one data buffer:
// a reply record followed by its data (status read, block read).
#pragma once

#include <cstdint>

#include "platform/kernel/Kernel.h"

enum IODeviceServiceOperation : uint32_t {
    IOServiceReadBlock = 0,
    IOServiceWriteBlock = 1,
    IOServiceReadRegister = 4,
    IOServiceWriteRegister = 5,
    IOServiceReadStatus = 6,
    IOServiceWriteStatus = 7,
    IOServiceReadExtendedRegister = 8,
    IOServiceWriteBuffers = 9,
};

struct IODeviceServiceRequest {
    uint32_t Operation;
    uint32_t Register;  // register number or status kind
    uint32_t Index;     // extended register index
    uint32_t Value;     // value written
    uint32_t Length;    // bytes asked for (status and block reads) or following
    uint32_t DeviceAddressLow;
    uint32_t DeviceAddressHigh;
    uint32_t Reserved;
};

struct IODeviceServiceReply {
    int32_t Status;
    uint32_t Value;  // register read
};
