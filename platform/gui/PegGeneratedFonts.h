// The fonts rendered at build time (slots 33..39, in that order).
#pragma once

#include "platform/gui/PegTypes.h"

extern const PegFont* const pegGeneratedFonts[7];
