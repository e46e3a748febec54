// Which simulated target this process talks to. Programs started by the
// target find it in their environment (MOX_SIM_SOCKET); tests point the
// process at their own in-process target.
#pragma once

#include <cstdint>
#include <string>

namespace kernel_client {

// Overrides MOX_SIM_SOCKET for the whole process.
void setTargetSocket(const std::string& path);
// Drops every link to the current target; threads adopted as tasks connect
// afresh at their next call, tasks created on the old target end.
void disconnect();
// The address space's number on the target (0 before the first call).
unsigned addressSpace();
// The number of the process's link to the target: a disconnect moves it on,
// so what was mapped or set up under an earlier number belongs to a target
// that is gone. Cheap enough to ask at every access.
uint64_t connection();

}  // namespace kernel_client
