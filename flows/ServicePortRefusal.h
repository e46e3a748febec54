// A start a test object refused with 43 while another program (the service
// shell) holds the outputs on is no fault of the instrument's: both
// families' groups show its number alone, not the hazard its text names,
// and log nothing (the console line says the outputs are the shell's).
#pragma once

#include <cstdio>

#include "core/ErrorNumbers.h"
#include "core/MoxString.h"
#include "measurement/CleanUp.h"

namespace serviceport {

inline bool refusedForIt(int error) {
    return error == err::HazardousRelay && CleanUp::outputsInUseElsewhere();
}

// "ERROR 43": the refusal's number, for the results window's message line.
inline MoxString numberText(int error) {
    char text[24];
    std::snprintf(text, sizeof text, "ERROR %d", error);
    return MoxString(text);
}

}  // namespace serviceport
