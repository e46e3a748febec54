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

const unsigned short* toUnicodeText(const char* text) {
    static unsigned short buffer[255];
    int n = 0;
    if (text != nullptr) {
        for (; n < 254 && text[n] != 0; ++n) buffer[n] = static_cast<unsigned char>(text[n]);
    }
    buffer[n] = 0;
    return buffer;
}
