#include "drivers/DriverLog.h"

#include <cstdarg>
#include <cstdio>

int drv_log(int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vprintf(format, args);
    va_end(args);
    // Lines from the sampling task must not sit in a buffer when the program dies.
    std::fflush(stdout);
    return n;
}
