// dac_val, dac_sin, dac_ramp, dac_stop, get_frequency, buzzer, stop_buzzer
// and rcd: the four-channel DAC on the synchronous serial controller, the
// measured mains frequency, the buzzer and the RCD test waveform.
#include <cstdio>
#include <cstring>

#include "drivers/Buzzer.h"
#include "drivers/Dac.h"
#include "platform/kernel/Kernel.h"
#include "shell/commands/BoardInterlock.h"
#include "shell/commands/CommandArgs.h"
#include "shell/commands/HardwareCommands.h"

namespace shellcmd {

namespace {

// The serial controller's sample clock: 99.328 MHz / 8.
constexpr double kSscClockHz = 99328000.0 / 8.0;
// The longest a DAC or buzzer command may play or block the console for.
constexpr double kMaxPlaySeconds = 60.0;
constexpr int kMaxSleepMs = 60000;

// Non-zero from a successful start in buzzer until a timed tone has been waited out, stop_buzzer
// ends it or forgetDacBuzzerState clears it. While set, buzzer refuses another tone.
int buzzerRunning = 0;

// Some messages here end without a newline, so the flush is what brings them out before the
// command returns.
int done(int result) {
    std::fflush(stdout);
    return result;
}

// The DAC word's channel bits for channel 1..4.
uint32_t channelBits(int channel) {
    // The channel number starts at bit 9, above the 8-bit level and counted from zero: channel 1
    // adds nothing, channel 3 adds 1024. Callers check the channel first, as 0 would wrap.
    return static_cast<uint32_t>(channel - 1) * 512u;
}
uint32_t multiplierBits(int multiplier) {
    return multiplier == 2 ? static_cast<uint32_t>(DAC_RANGE_BIT) : 0u;
}
bool validChannel(int c) {
    return c >= 1 && c <= 4;
}
bool validMultiplier(int m) {
    return m == 1 || m == 2;
}

// The divider that plays `samples` words `hz` times a second; 0 when no
// divider of at least 1 does.
int dividerFor(int samples, double hz) {
    // 255 samples at 50 Hz give 12,416,000 / 12,750 = 973.8, cut to 973, so the output runs
    // slightly fast rather than slow. The upper bound keeps the cast to int defined.
    double d = kSscClockHz / (static_cast<double>(samples) * hz);
    return d >= 1.0 && d < 2147483647.0 ? static_cast<int>(d) : 0;
}

// May return null, which each caller checks before writing. Callers write one word or a table of r
// words, and r is held to 255 at most.
int32_t* dacBuffer() {
    return reinterpret_cast<int32_t*>(initDACmem());
}

}  // namespace

int dac_val(int argc, char** argv) {
    if (argc < 4) {
        std::printf(
            "\nUsage: dac_val c m v\n      c = channel (1,2,3,4)\n      m = multiplier (1 or 2)\n      v = value "
            "to write\n");
        return done(0);
    }
    // Text without digits reads as 0, which the channel and multiplier checks refuse but which is
    // a valid level. Oversized numbers are clamped to the int range and so fail the checks below.
    int c = leadingInt(argv[1], 0), m = leadingInt(argv[2], 0), v = leadingInt(argv[3], 0);
    if (v < 0 || v > 255) {
        std::printf("Please specify a value between 0 and 255 (a)\n");
        return done(0);
    }
    if (!validChannel(c)) {
        std::printf("Please specify a channel (c)\n");
        return done(0);
    }
    if (!validMultiplier(m)) {
        std::printf("Please specify a multiplier (m)\n");
        return done(0);
    }
    // Level 0 counts as switching off, so it goes through on battery or during a test, where any
    // other level is refused.
    BoardTaken board(argv[0], v != 0 ? BoardUse::Energise : BoardUse::Release);
    if (!board.ok()) return done(1);
    int32_t* buffer = dacBuffer();
    if (buffer == nullptr) {
        std::printf("Memory setup error\n");
        return done(0);
    }
    int e = init_dac(350000, 1);
    if (e != 0) {
        std::printf("there was an error (%s)\n", errorText(e));
        return done(0);
    }
    // The word is level, channel and range bits added together, which works because the checked
    // level stays below bit 9: channel 2, multiplier 1, level 100 gives 612.
    buffer[0] = static_cast<int32_t>(static_cast<uint32_t>(v) + channelBits(c) + multiplierBits(m));
    if (send_DAC(buffer, 1, 0, 2) != 0) std::printf("there was an error\n");
    return done(0);
}

int dac_sin(int argc, char** argv) {
    if (argc < 9) {
        std::printf(
            "\nUsage: dac_sin c m n f p a r rec\n      c = channel (1,2,3,4)\n      m = multiplier (1 or 2)\n     "
            " n = number of cycles\n      f = frequency\n      p = phase shift\n      a = amplitude\n      r = "
            "resoloution (1 to 255)\n      r = rectified ? (0 or 1)\n\n");
        return done(0);
    }
    int c = leadingInt(argv[1], 0), m = leadingInt(argv[2], 0), n = leadingInt(argv[3], 0);
    int f = leadingInt(argv[4], 0);
    double phase = leadingReal(argv[5], 0.0);
    int a = leadingInt(argv[6], 0), r = leadingInt(argv[7], 0), rectified = leadingInt(argv[8], 0);
    if (a < 1 || a > 255) {
        std::printf("Please specify a amplitude between 1 and 255 (a)\n");
        return done(0);
    }
    if (!validChannel(c)) {
        std::printf("Please specify a chennel (c)\n");
        return done(0);
    }
    if (!validMultiplier(m)) {
        std::printf("Please specify a multiplier (m)\n");
        return done(0);
    }
    if (f <= 0) {
        std::printf("Please specify a frequency >0 (f)\n");
        return done(0);
    }
    if (r < 1 || r > 255) {
        std::printf("Invalid Resoloution. 1 to 255 (R)");
        return done(0);
    }
    // Checks of our own: a played period needs a divider of at least 1, a
    // burst at least one cycle and at most a minute.
    int divider = dividerFor(r, f);
    if (divider == 0) {
        std::printf("Frequency too high for the resolution (f)\n");
        return done(0);
    }
    // At 50 Hz, 3000 cycles are exactly 60 s and pass, while 3001 are refused. The check on f
    // above keeps this division and the one in dividerFor away from zero.
    if (n < 1 || static_cast<double>(n) / f > kMaxPlaySeconds) {
        std::printf("Please specify a number of cycles from 1 to 60 s of output (n)\n");
        return done(0);
    }
    BoardTaken board(argv[0], BoardUse::Energise);
    // From here on, the destructor of board gives the outputs back on every return, so the error
    // paths need no clean-up of their own. After a refusal it has nothing to give back.
    if (!board.ok()) return done(1);
    int32_t* buffer = dacBuffer();
    if (buffer == nullptr) {
        std::printf("Memory setup error\n");
        return done(1);
    }
    if (init_dac(350000, static_cast<uint32_t>(divider)) != 0) {
        std::printf("there was an error\n");
        return done(1);
    }
    // The table builder is not told the channel or the multiplier, so those bits are ORed into
    // each of the r words afterwards. A word without them would address channel 1 at multiplier 1.
    build_sine_table(buffer, r, a, phase, rectified != 0 ? 1 : 0);
    for (int i = 0; i < r; ++i) buffer[i] |= static_cast<int32_t>(channelBits(c) | multiplierBits(m));
    // The mode is the number of repeats after the first period.
    int wait = static_cast<int>(static_cast<float>(n) * (1.0f / static_cast<float>(f)));
    // One period plays anyway, so n cycles are asked for as n - 1 repeats: 10 cycles pass 9.
    if (send_DAC(buffer, static_cast<uint32_t>(r), static_cast<uint32_t>(n - 1), static_cast<uint32_t>(wait)) != 0) {
        std::printf("there was an error\n");
    }
    return done(0);
}

int dac_ramp(int argc, char** argv) {
    if (argc < 7) {
        std::printf(
            "\nUsage: dac_ramp m n t v1 v2 r\n \t\tm = multiplier (1 or 2)\n \t\tc = channel (1,2,3,4)\n \t\tn = "
            "number of steps\n \t\tt = time (milliseconds)\n \t\tv1= start value (0 to 255)\n \t\tv2= end "
            "value(0 or 255)\n\n");
        return done(1);
    }
    const bool haveM = argv[1][0] != '\0', haveC = argv[2][0] != '\0';
    // The fallbacks apply to empty words only: 10 steps, 1000 ms, from 0 to 255. For the
    // multiplier and channel the fallback 0 is invalid, so those two must be typed.
    int m = leadingInt(argv[1], 0), c = leadingInt(argv[2], 0), steps = leadingInt(argv[3], 10);
    double t = leadingReal(argv[4], 1000.0);
    int start = leadingInt(argv[5], 0), end = leadingInt(argv[6], 255);
    if (!haveM || !validMultiplier(m)) {
        std::printf("Please specify a multiplier (m)\n");
        return done(1);
    }
    if (steps <= 0 || steps > 255 || start < 0 || start > 255 || start + steps > 255 || end < 0 || end > 255) {
        std::printf("Value of steps exceed the range of the DAC\n");
        return done(1);
    }
    if (!haveC || !validChannel(c)) {
        std::printf("Please specify a chennel (c)\n");
        return done(1);
    }
    if (!(t >= 1.0 && t <= kMaxPlaySeconds * 1000.0)) {
        std::printf("Please specify a time from 1 to 60000 ms (t)\n");
        return done(1);
    }
    // Whole-number division drops the remainder: 0 to 255 in 10 steps gives 25, so the loop sends
    // 0, 25 and so on up to 250, which is 11 words.
    const int increment = (end - start) / steps;
    // A rising ramp whose step rounds to nothing would never reach its end.
    if (start < end && increment == 0) {
        std::printf("Ramp from %d to %d cannot take %d steps: at most %d (n)\n", start, end, steps, end - start);
        return done(1);
    }
    // For 1000 ms and 10 steps, 1000 - 7.6 is cut to 992, and 992 / 0.012 gives a pause of 82,666
    // microseconds after each word.
    int delayUs = static_cast<int>(static_cast<double>(static_cast<int>(t - 0.76 * steps)) / (0.0012 * steps));
    // A short time with many steps goes negative: 1 ms with 255 steps starts from -192. The pause
    // is then left out, and the ramp takes as long as its sends need.
    if (delayUs < 0) delayUs = 0;
    BoardTaken board(argv[0], BoardUse::Energise);
    if (!board.ok()) return done(1);
    int32_t* buffer = dacBuffer();
    if (buffer == nullptr) {
        std::printf("Memory setup error\n");
        return done(1);
    }
    if (init_dac(350000, static_cast<uint32_t>(t)) != 0) {
        std::printf("there was an error\n");
        return done(1);
    }
    // The check above guarantees an increment of at least 1 whenever start is below end, so the
    // loop finishes. Levels stay below end, at most 255, and cannot spill into the channel bits.
    for (int level = start; level < end; level += increment) {
        buffer[0] = static_cast<int32_t>(channelBits(c) + static_cast<uint32_t>(level) + multiplierBits(m));
        if (send_DAC(buffer, 1, 0, 2) != 0) {
            std::printf("there was an error\n");
            return done(1);
        }
        SleepMicroseconds(static_cast<Value>(delayUs));
    }
    return done(0);
}

int dac_stop(int, char** argv) {
    BoardTaken board(argv[0], BoardUse::Release);
    if (!board.ok()) return done(1);
    dac_emergency_stop();
    return done(0);
}

int get_frequency(int, char**) {
    double hz = 0.0;
    if (get_freq(&hz) != 0) {
        std::printf("Failed to get Frequency\n");
        // Whatever the failed call left in hz is dropped, so the line below is still printed, with
        // zero. The command returns 0 either way, and only the text tells a failure.
        hz = 0.0;
    }
    std::printf("Frequency = %2.6f\n", hz);
    return done(0);
}

int buzzer(int argc, char** argv) {
    if (argc < 3) {
        std::printf(
            "\nUsage: buzzer f d \n      f = frequency, d=duration \nA duration <0 will repeat until stop_buzzer "
            "is called\n\n");
        return done(0);
    }
    if (buzzerRunning != 0) {
        std::printf("Buzzer is already running!\n");
        return done(1);
    }
    // The duration is in ticks, not milliseconds: d = 3000 at 1000 Hz sounds for 3 s.
    int f = leadingInt(argv[1], 0), d = leadingInt(argv[2], 0);
    if (f < BUZZER_MIN_HZ) {
        // The limit is spelled out in the text, here and for the maximum, so both messages must
        // follow any change of the BUZZER constants.
        std::printf("Minimum frequency = 100\n\n");
        return done(1);
    }
    if (f > BUZZER_MAX_HZ) {
        std::printf("Maximum frequency = 8000\n\n");
        return done(1);
    }
    // The duration counts ticks at the frequency; the wait blocks the console.
    if (d > 0 && static_cast<double>(d) / f > kMaxPlaySeconds) {
        std::printf("Maximum duration = 60 s (d <= 60 x f)\n\n");
        return done(1);
    }
    int e = Buzzer_Init();
    if (e != 0) {
        std::printf("Buzzer set-up failed: %s\n", errorText(e));
        return done(1);
    }
    // Zero ticks sound until stopped.
    e = Buzzer_Beep(f, d > 0 ? d : 0);
    if (e != 0) {
        std::printf("Buzzer refused the tone: %s\n", errorText(e));
        return done(1);
    }
    // Set only once the tone has been accepted, so a failed set-up or a refused tone leaves the
    // next buzzer command free to try again.
    buzzerRunning = 1;
    if (d > 0) {
        Buzzer_Wait();
        buzzerRunning = 0;
    }
    return done(0);
}

int stop_buzzer(int, char**) {
    if (buzzerRunning == 0) {
        std::printf("Buzzer not started!\n");
        return done(1);
    }
    Buzzer_Stop();
    buzzerRunning = 0;
    return done(0);
}

int rcd(int argc, char** argv) {
    if (argc < 8) {
        std::printf(
            "\nUsage: %s m n p a r b p\n      \t\tm = multiplier (1 or 2)\n      \t\tn = number of cycles\n      "
            "\t\tp = phase shift\n      \t\ta = amplitude\n      \t\tr = resoloution (1 to 255)\n\t\tb = blanking "
            "period (0=off to 10)\n\t\tp = polarity (0 or 180)\n",
            argv[0]);
        std::printf("\t\ts = sleep (ms) before the waveform starts, for the test gear to get ready\n");
        std::printf("\n");
        return done(0);
    }
    int m = leadingInt(argv[1], 0), n = leadingInt(argv[2], 0);
    double phase = leadingReal(argv[3], 0.0);
    int a = leadingInt(argv[4], 0), r = leadingInt(argv[5], 0);
    // An empty word means 1.3 here and 1 for the polarity. Polarity 1 passes the check below and
    // then acts as 0, since only 180 selects the other setting.
    double blanking = leadingReal(argv[6], 1.3);
    int polarity = leadingInt(argv[7], 1);
    // The sleep is optional: with no ninth word wordAt gives nullptr, which leadingInt turns into
    // the fallback 0.
    const char* sleepWord = wordAt(argc, argv, 8);
    int sleepMs = leadingInt(sleepWord, 0);
    // Every typed word is checked before the zero-cross settings or the DAC
    // are touched; only the mains frequency needs the board.
    if (n <= 0) {
        std::printf("Please specify (n) number of cycles > 1 \n");
        return done(0);
    }
    if (a < 1 || a > 255) {
        std::printf("Please specify a amplitude between 1 and 255 (a)\n");
        return done(0);
    }
    if (!validMultiplier(m)) {
        std::printf("Please specify a multiplier (m)\n");
        return done(0);
    }
    if (r < 1 || r > 255) {
        std::printf("Invalid Resoloution. 1 to 255 (R)");
        return done(0);
    }
    if (!(blanking >= 0.0 && blanking <= 10.0)) {
        std::printf("Please specify a blanking period from 0 to 10 (b)\n");
        return done(0);
    }
    if (polarity != 0 && polarity != 1 && polarity != 180) {
        std::printf("Please specify a polarity of 0 or 180 (p)\n");
        return done(0);
    }
    if (sleepMs < 0 || sleepMs > kMaxSleepMs) {
        std::printf("Please specify a sleep from 0 to 60000 ms (s)\n");
        return done(0);
    }
    if (sleepMs > 0) SleepMilliseconds(static_cast<Value>(sleepMs));
    // Taken after the sleep: the test gear's wait does not hold the board.
    BoardTaken board(argv[0], BoardUse::Energise);
    if (!board.ok()) return done(1);
    double mains = 0.0;
    int e = get_freq(&mains);
    if (e != 0) {
        std::printf("ERROR: get frequency: (%s)", errorText(e));
        return done(1);
    }
    // This also protects the divisions by mains below from zero or a tiny value.
    if (mains < 1.0) {
        std::printf("NO MAINS FREQUENCY DETECTED!\n");
        return done(0);
    }
    // The divider comes from the measured frequency, not a nominal one, so that one table lasts
    // about one mains period.
    int divider = dividerFor(r, mains);
    if (divider == 0 || n / mains > kMaxPlaySeconds) {
        std::printf("Please specify a number of cycles up to 60 s of mains (n)\n");
        return done(0);
    }
    set_zc_polarity(polarity == 180 ? 1 : 0);
    set_zc_sync(1);
    int32_t* buffer = dacBuffer();
    if (buffer == nullptr) {
        std::printf("Memory setup error\n");
        return done(1);
    }
    e = init_dac(700000, static_cast<uint32_t>(divider));
    if (e != 0) {
        std::printf("there was an error (%s)\n", errorText(e));
        return done(1);
    }
    build_sine_table(buffer, r, a, phase, 0);
    // Milliseconds become a count of samples, rounded down: 1.3 ms at 50 Hz with 255 samples is
    // 16.6, so 16.
    int blanked = static_cast<int>((blanking / 1000.0) / ((1.0 / mains) / r));
    blank_half_cycles(buffer, r, blanked);
    // No channel bits are added, which addresses channel 1. The range bit goes in after the
    // blanking, so that blanked samples carry it too.
    for (int i = 0; i < r; ++i) buffer[i] |= static_cast<int32_t>(multiplierBits(m));
    // The extra second makes up for the cut to whole seconds: 10 cycles at 50 Hz last 0.2 s and
    // give 1, where the plain quotient would give 0.
    int wait = static_cast<int>(n / mains + 1.0);
    if (send_DAC(buffer, static_cast<uint32_t>(r), static_cast<uint32_t>(n), static_cast<uint32_t>(wait)) != 0) {
        // Not played in time (no zero crossing, say): nothing may stay armed.
        dac_emergency_stop();
        // There is no return here: the steps below must still run, so that the channel is brought
        // to zero after a failure as well.
        std::printf("there was an error\n");
    }
    SleepSeconds(static_cast<Value>(wait));
    // The table's last sample stays on the test-current channel: bring it
    // back to zero (or stop the converter when even that does not go out).
    buffer[0] = static_cast<int32_t>(multiplierBits(m));
    if (send_DAC(buffer, 1, 0, 2) != 0) dac_emergency_stop();
    return done(0);
}

// Clears the flag without stopping the buzzer. A tone still sounding would then be beyond
// stop_buzzer, which refuses when the flag is zero.
void forgetDacBuzzerState() {
    buzzerRunning = 0;
}

}  // namespace shellcmd
