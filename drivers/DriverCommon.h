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

// Each device forgets its handles and flags (drv_forget_state).
void cs_forget_state();
void relay_forget_state();
void mux_forget_state();
void adc_forget_state();
void rtc_forget_state();
void buzzer_forget_state();
void dac_forget_state();
