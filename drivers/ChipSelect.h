// Static-memory timing of chip select 5, the bus window of the relay latches
// and the keypad matrix.
#pragma once

// 0, or the kernel error. Once it has succeeded, later calls return 0 at once.
int initMoxCs5();
