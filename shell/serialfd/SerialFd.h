// A serial IODevice of the target as a descriptor (posixfd): reads take the
// received bytes one register read at a time, writes go out as one buffered
// write each and return when the port has sent them, and the terminal
// attributes map to the port's registers:
//   input flags  0x02 a received CR reads as LF, 0x08 a received CR is
//                dropped (before 0x02), 0x20 a received LF reads as CR (first)
//   output flags 0x01 kept, no effect
//   control      0x3 always, character size (size - 5) << 4, parity odd
//                0x3000 / even 0x1000, 0x100 one stop bit
//   speeds       the port's speed (1..230400 accepted; others ignored)
// Errors (errno): ENOENT no such device, EIO the port failed, EBADF already
// closed, ENOMEM, EINVAL a request not supported, ENFILE no descriptor free,
// ENOTTY the attributes could not be read.
#pragma once

#include <cstdint>

#include "shell/serialfd/PosixFd.h"

namespace serialfd {

constexpr uint32_t InputCrToLf = 0x02, InputDropCr = 0x08, InputLfToCr = 0x20, InputFlags = 0x2a;
constexpr uint32_t OutputKept = 0x01;
constexpr uint32_t ControlAlways = 0x3, ControlSize = 0x30, ControlOneStopBit = 0x100, ControlParity = 0x3000,
                   ControlParityOdd = 0x3000, ControlParityEven = 0x1000, ControlSupported = 0x3133;
constexpr uint32_t MaxSpeed = 230400;

// The device's registers and event records (shared with the simulated port).
constexpr uint32_t RegReadByte = 34, RegCharSize = 35, RegStopBits = 36, RegParity = 37, RegSpeed = 38, RegEnable = 76,
                   RegFlowControl = 77, RegClose = 79, RegOpen = 84, RegWake = 86;
constexpr uint32_t EventNone = 0, EventWriteProgress = 2, EventRegisterAck = 4, EventDataReceived = 7;

// The number of the next buffered write (shared by every open port).
uint32_t transferNumber();

}  // namespace serialfd

// Opens the named serial IODevice as a descriptor of posixfd, or -1 with errno set.
int openSerialFd(const char* name);
