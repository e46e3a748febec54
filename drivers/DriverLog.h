// The drivers' console log: one printf-style line per event, formats that
// begin with a level tag and "[function:line]". The level is not filtered.
#pragma once

// Writes the formatted text to standard output; the number of characters written.
int drv_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Error (level 4) and warning (level 3) lines of a unit: "EE [func:line] UNIT: text".
#define DRV_ERROR(unit, format, ...) \
    drv_log(4, "EE [%s:%d] " unit ": " format, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define DRV_WARNING(unit, format, ...) \
    drv_log(3, "WW [%s:%d] " unit ": " format, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
