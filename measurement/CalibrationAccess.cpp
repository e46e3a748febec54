/*
 * Forwards reads of constants to the installed source function, held atomically; with none
 * installed every read gives 23.
 */
#include "measurement/CalibrationAccess.h"

#include <atomic>

namespace {
std::atomic<CalibrationAccess::Source> source{nullptr};
}  // namespace

int CalibrationAccess::get(int id, double* value) {
    if (value == nullptr) return 23;
    *value = 0.0;
    Source s = source.load();
    return s != nullptr ? s(id, value) : 23;
}

void CalibrationAccess::setSource(Source s) { source.store(s); }
