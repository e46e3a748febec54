/*
 * Builds a record through the setters, so day and time values are clamped here as well.
 */
#include "core/DateTimeRecord.h"

DateTimeRecord::DateTimeRecord(int wd, unsigned char d, int mo, int y, unsigned char h, unsigned char mi,
                               unsigned char s, unsigned char hs) {
    setWeekday(wd);
    setDay(d);
    setMonth(mo);
    setYear(y);
    setHour(h);
    setMinute(mi);
    setSecond(s);
    setHundredths(hs);
}
