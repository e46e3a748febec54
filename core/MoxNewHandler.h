// What the family start-up controllers' failed-allocation handler writes
// before it ends the program: the boxed banner on the standard error stream
// (each box line followed by an empty one), the standard output and raw on
// the kernel's debug console.
#pragma once

namespace MoxNewHandler {

void writeFamilyBanner();

}  // namespace MoxNewHandler
