// The factory production test's hardware checks that the instrument runs by
// itself: a buzzer sweep, a ramp of the display backlight and a roll-over
// test of the real-time clock. The tester judges the buzzer and the backlight
// by ear and eye; the clock check reports pass or fail. Each check runs to
// its end on the caller's thread (the production-test window calls them from
// its key handler, so the screen waits meanwhile).
//
// Results: 1 passed (or done), 2 failed.
#pragma once

class MoxProductionTest {
public:
    enum Result { Passed = 1, Failed = 2 };
    // The backlight's DAC channel word.
    static constexpr int kBacklightChannel = 1024;

    static MoxProductionTest* getInstance();

    // Twelve tones rising from 200 Hz to 1400 Hz and falling back to 400 Hz,
    // each waited for. Always 1.
    int buzzerTest();
    // The backlight from 0 up to 255 (held 1 s) and back down to 0, about 5 s
    // in all; then the level it found is put back, so the screen is not left
    // dark. 2 when a DAC write fails (the level found is still put back), or
    // when the board's outputs are not to be had (the service shell holds
    // one on, or the instrument is on battery).
    int backlightTest();
    // Sets the clock to 31 December 2010 23:59:59 and checks that 1 s later
    // it reads 1 January 2011 00:00:00 with its battery good. The clock keeps
    // running from the date set: nothing puts the previous date back.
    // `clockSet` (when given) tells whether the clock took the test's date.
    int rtcTest(bool* clockSet = nullptr);

private:
    MoxProductionTest() = default;
    int rampBacklight();
};
