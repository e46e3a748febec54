// What a calibration step's entry line shows and accepts: the label, the
// unit and the accepted range, the first of each pair for instruments whose
// working supply is not 230 V, the second for 230 V instruments.
//
// The step tables of the calibration controller hold one per step; the
// calibration window keeps its own copy of the step on screen.
#pragma once

#include <cstdint>

#include "platform/gui/PegTypes.h"

struct ManCalEntryRecord {
    // 1: the step has an entry field and its value goes to the step object.
    uint8_t needsReference = 0;
    // -1: no label.
    int16_t labelTextId = -1;
    // Null or empty: no unit.
    const PEGCHAR* unit = nullptr;
    double minimum[2] = {0.0, 0.0};
    double maximum[2] = {0.0, 0.0};

    // The limits that apply: index 1 on 230 V instruments.
    double low(bool uses230V) const { return minimum[uses230V ? 1 : 0]; }
    double high(bool uses230V) const { return maximum[uses230V ? 1 : 0]; }
    // Inside the limits, both included; never for a value that is not finite.
    bool accepts(double value, bool uses230V) const { return value >= low(uses230V) && value <= high(uses230V); }
};
