/*
 * Keeps one program-wide set of identity facts and a separate leakage flag behind a single mutex.
 * Facts are copied whole under the lock, so a reader never gets half of an update.
 */
#include "measurement/IdentityAccess.h"

#include <mutex>

namespace {
std::mutex m;  // short sections only, no kernel call inside
IdentityAccess::Facts current;
bool leakageHardware = false;
}  // namespace

IdentityAccess::Facts IdentityAccess::facts() {
    std::lock_guard<std::mutex> g(m);
    return current;
}

void IdentityAccess::setFacts(const Facts& f) {
    std::lock_guard<std::mutex> g(m);
    current = f;
}

// Each getter takes its own copy, so two calls can straddle a setFacts(); values that must match
// should come from one facts() call.
int IdentityAccess::getWorkingSupplyVoltage() { return facts().workingSupplyVoltage; }
int IdentityAccess::getWorkingSupplyFrequency() { return facts().workingSupplyFrequency; }
bool IdentityAccess::getTestSocket110V() { return facts().testSocket110V; }
bool IdentityAccess::getSchukoFitted() { return facts().schukoFitted; }

bool IdentityAccess::getLeakageHardwareFlag() {
    std::lock_guard<std::mutex> g(m);
    return leakageHardware;
}

void IdentityAccess::setLeakageHardwareFlag(bool fitted) {
    std::lock_guard<std::mutex> g(m);
    leakageHardware = fitted;
}
