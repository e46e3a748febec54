#include "measurement/MoxProductionTest.h"

#include <algorithm>
#include <cstdio>

#include "clock/MoxRtc.h"
#include "core/DateTimeRecord.h"
#include "drivers/Buzzer.h"
#include "drivers/Dac.h"
#include "measurement/CleanUp.h"
#include "measurement/DAC.h"
#include "platform/kernel/Kernel.h"

namespace {

constexpr int kTones = 12;
constexpr int kFirstHz = 200;
constexpr int kFirstTicks = 50;
constexpr int kHzStep = 200;
constexpr int kTicksStep = 10;
// Tones 0..5 rise, the later ones fall.
constexpr int kRisingTones = 6;

constexpr int kRampWrites = 257;
constexpr int kRisingWrites = 128;
constexpr int kLevelStep = 2;
constexpr int kTopLevel = 255;
constexpr int kHalfLevel = 128;
constexpr Value kLowStepUs = 12500;
constexpr Value kHighStepUs = 19531;

void line(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

}  // namespace

MoxProductionTest* MoxProductionTest::getInstance() {
    static MoxProductionTest instance;
    return &instance;
}

int MoxProductionTest::buzzerTest() {
    int hertz = kFirstHz;
    int ticks = kFirstTicks;
    for (int i = 0; i < kTones; ++i) {
        // A tone still sounding (the click of the key that started the
        // sweep) refuses the next one: it is waited for and the tone played
        // after it, so the sweep keeps its twelve tones. Otherwise the tester
        // hears what the buzzer gives: the calls' results are not used.
        if (Buzzer_Beep(hertz, ticks) != 0) {
            (void)Buzzer_Wait();
            (void)Buzzer_Beep(hertz, ticks);
        }
        (void)Buzzer_Wait();
        const int sign = i < kRisingTones ? 1 : -1;
        hertz += sign * kHzStep;
        ticks += sign * kTicksStep;
    }
    return Passed;
}

int MoxProductionTest::backlightTest() {
    // The DAC is the board's: not while the service shell holds an output on.
    if (CleanUp::claimOutputs("MoxProductionTest::backlightTest") != 0) return Failed;
    int result = rampBacklight();
    CleanUp::releaseOutputs();
    return result;
}

int MoxProductionTest::rampBacklight() {
    DAC* dac = DAC::getInstance();
    // The DAC cannot be read back: the level is what was last put out. With
    // none on record (0: nothing set it, or the safe state cleared it) the
    // screen is given full light afterwards rather than left dark.
    const int recorded = dac_level(kBacklightChannel);
    const int found = recorded > 0 ? recorded : kTopLevel;
    int result = Passed;
    int level = 0;
    int written = -1;
    for (int i = 0; i < kRampWrites; ++i) {
        if (dac->writeValue(0, kBacklightChannel, level) != 0) {
            result = Failed;
            break;
        }
        written = level;
        if (level == kTopLevel) SleepSeconds(1);
        const int next = i < kRisingWrites ? std::min(level + kLevelStep, kTopLevel) : std::max(level - kLevelStep, 0);
        SleepMicroseconds(next < kHalfLevel ? kLowStepUs : kHighStepUs);
        level = next;
    }
    // The ramp ends dark; the screen goes back to what the tester had.
    if (written != found && dac->writeValue(0, kBacklightChannel, found) != 0) {
        line("MoxProductionTest: backlight level not restored");
        result = Failed;
    }
    return result;
}

int MoxProductionTest::rtcTest(bool* clockSet) {
    if (clockSet != nullptr) *clockSet = false;
    MoxRtc& rtc = MoxRtc::getInstance();
    if (!rtc.isOk()) return Failed;
    // A Friday (weekday 0 is Monday), December counted from 0.
    const DateTimeRecord lastSecond(4, 31, 11, 2010, 23, 59, 59, 0);
    if (rtc.setDate(lastSecond) != 0) return Failed;
    if (clockSet != nullptr) *clockSet = true;
    // Left so on purpose: the factory sets the date afterwards.
    line("MoxProductionTest: clock set to 31/12/2010 23:59:59 for the roll-over check, not restored");
    SleepSeconds(1);
    DateTimeRecord now;
    if (rtc.getDate(now) != 0) return Failed;
    const bool rolledOver = now.getWeekday() == 5 && now.getDay() == 1 && now.getMonth() == 0 &&
                            now.getYear() == 2011 && now.getHour() == 0 && now.getMinute() == 0 && now.getSecond() == 0;
    bool low = true;
    if (rtc.isBatteryLow(low) != 0) return Failed;
    return rolledOver && !low ? Passed : Failed;
}
