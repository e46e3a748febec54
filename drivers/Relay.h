// The relay driver: 24 relays behind three addressable latches on chip
// select 5. Every relay write of every program holds the shared semaphore
// "RelayDriverMutex", so writes of the main application and the service
// shell never interleave. All calls return 0, 1 for a refused call, or the
// kernel's error.
#pragma once

enum MoxRelay {
#define MOX_RELAY(name, bits) name,
#include "drivers/RelayTable.def"
#undef MOX_RELAY
    MOX_NUM_RELAYS
};

// The relay names in relay order.
extern const char MOX_RELAY_NAMES[MOX_NUM_RELAYS][80];

// How long a relay write waits for the other program's write to end.
constexpr int MOX_RELAY_MUTEX_WAIT_MS = 1000;

// Sets up the driver (0 at once when done already) and releases every relay.
int Relay_Init();
int Relay_Set(int relay);
int Relay_Reset(int relay);
// Releases every fitted relay, going on past failures; the last failure or 0.
// One wait for the shared semaphore covers the whole pass.
int Relay_ResetAll();
// While on, every write that would energise a relay is refused with 1
// (releases still go through). Checked with the shared semaphore held, so a
// release pass made after switching it on leaves nothing energised.
void Relay_Inhibit(int on);
int Relay_Inhibited();
// The latches cannot be read back: the driver's record of them. A bit is set
// for every relay last energised, and for every relay whose last write
// failed (its latch state is then unknown). Every fitted relay is unknown
// until Relay_Init has released it.
unsigned Relay_Energised();
// The one write path: 1 before Relay_Init, for numbers outside 0..25, for
// relays not fitted, or when the shared semaphore cannot be had in time.
int relay_write(int relay, int on);
// Creates the shared semaphore and registers it; used by Relay_Init.
int relay_create_mutex();
