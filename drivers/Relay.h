// The relay driver: 24 relays behind three addressable latches on chip
// select 5. Every relay write of every program holds the board's lock, the
// shared semaphore "RelayDriverMutex" (drivers/Board.h), so writes of the
// main application and the service shell never interleave. All calls return
// 0, 1 for a refused call, DRV_HELD or DRV_BUSY for an energising write the
// board refuses, or the kernel's error.
#pragma once

enum MoxRelay {
#define MOX_RELAY(name, bits) name,
#include "drivers/RelayTable.def"
#undef MOX_RELAY
    MOX_NUM_RELAYS
};

// The relay names in relay order.
extern const char MOX_RELAY_NAMES[MOX_NUM_RELAYS][80];

// Sets up the driver (0 at once when done already) and releases every relay.
int Relay_Init();
int Relay_Set(int relay);
int Relay_Reset(int relay);
// Releases every fitted relay, going on past failures; the last failure or 0.
// One wait for the board's lock covers the whole pass.
int Relay_ResetAll();
// The latches cannot be read back: the board's record of them, shared by
// every program. A bit is set for every relay last energised, and for every
// relay whose last write failed (its latch state is then unknown). Every
// fitted relay is unknown until one program's Relay_Init has released it.
// Energising writes are refused while the board holds the outputs off
// (Board_Hold); the hold is read with the board's lock held, so a release
// pass made after it came on leaves nothing energised.
unsigned Relay_Energised();
// The one write path: 1 before Relay_Init, for numbers outside 0..25, for
// relays not fitted, or when the board's lock cannot be had in time.
int relay_write(int relay, int on);
// The fitted relays as a mask.
unsigned relay_fitted_mask();
