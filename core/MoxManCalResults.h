// The constants one calibration phase computed, in the order of its step's
// constant ids. Carried by value in EvMoxManCalFinished, so the receiver
// never reads a step object's buffer after the step has moved on.
#pragma once

#include <array>

using MoxManCalResults = std::array<double, 10>;
