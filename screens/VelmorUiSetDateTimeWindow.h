// The date and time form: day, month and year, hour, minute and second in
// six digit fields, filled with the clock's reading when the form is built.
//
// Soft key 5 sets the kernel clocks and the real-time clock. Every value is
// checked first (the day against its month, leap years included; the year
// against what the real-time clock can hold, 2000 to 2099); a value out of
// range is refused with a message naming the field and its range, the field
// gets the focus, and nothing is logged or set. A clock that refuses the
// setting is reported with the error's text and the form stays (at
// start-up, once the report is closed, the start-up goes on without the
// date recorded as set, so that the next start asks again). Only a
// setting that took is logged ("Changed Date/Time", the field texts as
// entered: "New Time: 29/02/2028 - 24:00:00" for midnight) and recorded
// in the configuration (DateTimeSet = 1): at start-up before the start-up
// goes on (EvMoxDateTimeSet to the start-up controller); from the setup menu
// when the mark said the date was not set (the clock had stood at its end),
// and then the form goes back (EvMoxUiBack to the main menu), also after a
// failed write of the mark has been told.
//
// At start-up (the first setup: the start-up controller opened it) the form
// cannot be left before the clock is set: Esc, quick test, home and power
// are ignored. From the setup menu Esc goes back (EvMoxUiBack to the main
// menu) and the quick-test key opens the quick tests, both at once, with
// nothing set; home and power are ignored. A user who is not a supervisor
// sees the values but cannot change or set them.
//
// Keys: Left and Right move the focus along a row (wrapping); Up, Down and
// the other keys a field passes on check the field and move to the other
// row's field in the same column; Enter at the end of an edit checks the
// field. A field's check sounds the field's two beeps and marks it yellow
// when the value is out of its limits (minutes and seconds end at 59), and
// puts the field's reset text in, except in the year: no year stands in for
// one the clock cannot hold, which stays to be refused by the save.
#pragma once

#include <cstdint>

#include "clock/MoxRtc.h"
#include "core/DateTimeRecord.h"
#include "core/MoxString.h"
#include "ui/screen/MoxUiWindow.h"

class MoxUiScreen;
class VelmorUiEditField;

class VelmorUiSetDateTimeWindow : public MoxUiWindow {
public:
    // Pop-up states: none, a refused value, the clock refused the setting,
    // the configuration could not be written.
    enum { NoPopUp = 0, ValueRefused = 2, ClockFailure = 3, DatabaseFailure = 4 };
    // The fields, in the order they are checked.
    enum { Day = 0, Month, Year, Hour, Minute, Second, FieldCount };
    // The years the real-time clock holds (it keeps two digits of the year).
    static constexpr int kFirstYear = MoxRtc::kFirstYear;
    static constexpr int kLastYear = MoxRtc::kLastYear;

    VelmorUiSetDateTimeWindow(const PegRect& rect, uint16_t style, bool firstSetup);
    ~VelmorUiSetDateTimeWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    bool isActive() const { return active_; }
    bool isFirstSetup() const { return firstSetup_; }
    bool isEditable() const { return editable_; }
    int getPopUpState() const { return popUpState_; }
    VelmorUiEditField* getField(int field) const;

    // The checks of a save on the six field texts: the record to set
    // (weekday from the date, hundredths 0), or the first
    // failing field with the range it must lie in.
    struct Check {
        int badField = -1;  // -1: every value is good
        int low = 0;
        int high = 0;
        DateTimeRecord record;
    };
    static Check checkEntry(const MoxString texts[FieldCount]);
    // 0 Monday .. 6 Sunday, for a date from 1970 on.
    static int weekdayOf(int day, int month0, int year);

private:
    void build();
    void save();
    void refuse(const Check& check);
    void showPopUp(const MoxString& text, int16_t title, uint32_t mask, int colourType, int state);
    // Esc goes back to the setup page; another key is carried out by the base handler.
    void leave(int key);
    void finishFirstSetup();
    void moveInRow(int step);
    void moveToOtherRow();
    void validateFocused();
    int focusedField() const;

    bool firstSetup_;
    bool editable_ = true;
    bool active_ = true;
    bool firstFocus_ = true;
    int popUpState_ = NoPopUp;
    VelmorUiEditField* fields_[FieldCount] = {};
    MoxUiScreen* shownOn_ = nullptr;
};
