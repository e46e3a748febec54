// What the drivers share inside the library: the resource-manager password,
// kernel time from milliseconds, and the mapping of a physical memory region
// into the address space.
#pragma once

#include <string>

#include "platform/kernel/Kernel.h"

// The resource-manager password (a setting of the instrument; never printed).
std::string drv_password();

// Milliseconds as kernel time: whole seconds and a fraction in 2^-32 s.
Time drv_ms_time(int ms);

// A physical region mapped into a virtual region of the address space pool.
struct DrvMappedRegion {
    MemoryRegion phys = 0;
    MemoryRegion virt = 0;
    Address physFirst = 0;
    Address physLast = 0;
    Address virtFirst = 0;
    Value size = 0;
};

// Steps of the mapping sequence, for the callers' messages.
enum DrvMapStep {
    DRV_MAP_REQUEST,
    DRV_MAP_BOUNDS,
    DRV_MAP_PAGE_SIZE,
    DRV_MAP_ALLOCATE,
    DRV_MAP_COPY_ATTRIBUTES,
    DRV_MAP_MAP,
    DRV_MAP_VIRTUAL_BOUNDS,
    DRV_MAP_STEPS
};

// Requests the named region with the resource-manager password and maps it.
// On failure everything acquired is given back in reverse order, `failed`
// names the step and the kernel error is returned.
int drv_map_region(const char* name, DrvMappedRegion* region, DrvMapStep* failed);
// Unmaps, deallocates and closes; the first error, every step runs.
int drv_unmap_region(DrvMappedRegion* region);

// One write of a buffered port write sequence: a register of port A..C
// (DRV_PORT_A..C), or a byte written at an offset of the relay latch window
// (DRV_LATCH_STROBE: `reg` is the offset, `value` unused).
enum DrvPortTarget { DRV_PORT_A = 0, DRV_PORT_B = 1, DRV_PORT_C = 2, DRV_LATCH_STROBE = 8 };
struct DrvPortWrite {
    Value target;
    Value reg;
    Value value;
};
// Hands the writes to the port controller behind `port` in one request; they
// are made in order at one instant. Nothing is written unless it returns 0:
// the controller refuses the whole sequence rather than fail part way, and
// the caller then makes the same writes one by one, meeting any failure
// exactly where it would have met it.
int drv_port_sequence(IODevice port, const DrvPortWrite* writes, int count);

// Each device forgets its handles and flags (drv_forget_state).
void board_forget_state();
void cs_forget_state();
void relay_forget_state();
void mux_forget_state();
void adc_forget_state();
void rtc_forget_state();
void buzzer_forget_state();
void dac_forget_state();
