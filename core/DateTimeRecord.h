// A calendar date and time of day whose setters keep the fields displayable.
#pragma once

// Keeps each date and time field on its own and limits some of them as they are set, without
// looking at the others. Day 31 therefore stays in a 30-day month, and the weekday is stored as
// given, not worked out from the date.
class DateTimeRecord {
public:
    DateTimeRecord() = default;  // Thursday 1 January 1970, 00:00:00.00
    DateTimeRecord(int weekday, unsigned char day, int month, int year, unsigned char hour, unsigned char minute,
                   unsigned char second, unsigned char hundredths);
    virtual ~DateTimeRecord() = default;

    int getWeekday() const { return weekday; }
    unsigned char getDay() const { return day; }
    unsigned char getHour() const { return hour; }
    unsigned char getHundredths() const { return hundredths; }
    unsigned char getMinute() const { return minute; }
    int getMonth() const { return month; }
    unsigned char getSecond() const { return second; }
    int getYear() const { return year; }

    void setWeekday(int v) { weekday = v; }
    // Days start at 1, so 0 becomes 1 and 45 becomes 31. An int argument of -1 arrives as 255 and
    // also becomes 31.
    void setDay(unsigned char v) { day = v == 0 ? 1 : (v > 31 ? 31 : v); }
    void setHour(unsigned char v) { hour = v > 23 ? 23 : v; }
    void setHundredths(unsigned char v) { hundredths = v > 99 ? 99 : v; }
    void setMinute(unsigned char v) { minute = v > 59 ? 59 : v; }
    void setSecond(unsigned char v) { second = v > 59 ? 59 : v; }
    void setMonth(int v) { month = v; }  // 0..11; not clamped, the clock refuses bad months
    void setYear(int v) { year = v; }

private:
    // Matches the default date's Thursday, with Monday as 0.
    int weekday = 3;
    unsigned char day = 1;
    unsigned char hour = 0;
    unsigned char hundredths = 0;
    unsigned char minute = 0;
    int month = 0;
    unsigned char second = 0;
    int year = 1970;
};
