// adc_sample and adc_rms: plain and clock-paced runs of the converter. Both
// close the converter on every path once it is open.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "drivers/Adc.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelErrors.h"
#include "shell/commands/BoardInterlock.h"
#include "shell/commands/CommandArgs.h"
#include "shell/commands/HardwareCommands.h"

namespace shellcmd {

namespace {

constexpr double kVoltsPerCount = 5.0 / 4095.0;
// A plain run's part: the converter's own pace takes it in well under kReadingPartMs.
constexpr long kPlainPart = 256;

// The target's monotonic time.
int64_t nowNs() {
    Time t{};
    GetClockTime(AddressSpaceClock, &t);
    return TimeToNanoseconds(t);
}

// Waits until `atNs` on the target's monotonic time (at once when past).
void sleepUntil(int64_t atNs) {
    const int64_t ms = (atNs - nowNs()) / 1000000;
    if (ms > 0) SleepMilliseconds(static_cast<Value>(ms));
}

// Ends a command: flushes what it printed.
int done(int result) {
    std::fflush(stdout);
    return result;
}

// Opens the converter: its context, its sample buffer and how many samples
// that holds. False after printing why it could not be opened.
bool openAdc(AdcContext** adc, uint16_t** samples, uint32_t* room) {
    uint32_t bytes = 0;
    int e = ADC_Open(adc, samples, &bytes);
    if (e != 0) {
        std::printf("Failed to open the ADC: %s\n", errorText(e));
        return false;
    }
    *room = static_cast<uint32_t>(bytes / sizeof(uint16_t));
    return true;
}

}  // namespace

int adc_sample(int argc, char** argv) {
    if (argc < 2) {
        std::printf("Usage: adc_sample <count>\n");
        return done(1);
    }
    long count = 0;
    if (!wordToLong(argv[1], &count)) {
        std::printf("Invalid argument: %s\n", argv[1]);
        return done(1);
    }
    if (count < 1) {
        std::printf("Invalid argument: %ld\n", count);
        return done(1);
    }
    // The converter is the board's: no other program's reading under ours.
    BoardTaken board(argv[0], BoardUse::Read);
    if (!board.ok()) return done(1);
    AdcContext* adc = nullptr;
    uint16_t* samples = nullptr;
    uint32_t samplesHeld = 0;
    if (!openAdc(&adc, &samples, &samplesHeld)) return done(0);
    // The samples land in the driver's buffer: no more than it holds.
    const long room = static_cast<long>(samplesHeld);
    if (count > room) {
        ADC_Close(adc);
        std::printf("Invalid argument: %ld (at most %ld samples)\n", count, room);
        return done(1);
    }
    // In parts: the front end is given back between them (BoardTaken::turn).
    for (long taken = 0; taken < count;) {
        if (taken > 0 && !board.turn()) {
            ADC_Close(adc);
            return done(1);
        }
        const long n = std::min(count - taken, kPlainPart);
        int e = ADC_Sample(adc, static_cast<uint32_t>(n), ADC_SampleLimitMs(static_cast<uint32_t>(n)));
        if (e != 0) {
            ADC_Close(adc);
            std::printf("Failed to get ADC samples: %s\n", errorText(e));
            return done(0);
        }
        for (long i = 0; i < n; ++i) std::printf("%lu\n", static_cast<unsigned long>(samples[i]));
        taken += n;
    }
    ADC_Close(adc);
    return done(0);
}

namespace {

const char kAdcRmsUsage[] =
    "Usage: adc_rms [-d debug_delay] <duration> <frequency>\n"
    "  debug_delay    Delay in ms between intermediary debugs\n"
    "  duration       Sampling duration in ms\n"
    "  frequency      Sampling frequency in Hz\n";

constexpr unsigned long kMinDebugDelayMs = 200;
// Above a minute between reports the run would look hung.
constexpr unsigned long kMaxDebugDelayMs = 60000;
constexpr unsigned long kMaxRateHz = 8000;

// A whole word as an unsigned decimal that fits in `long`.
bool wordToUnsigned(const char* word, unsigned long* value) {
    long v = 0;
    if (word == nullptr || word[0] == '-' || word[0] == '+' || !wordToLong(word, &v)) return false;
    *value = static_cast<unsigned long>(v);
    return true;
}

}  // namespace

int adc_rms(int argc, char** argv) {
    int first = 1;
    unsigned long debugDelay = 0;
    bool debug = argc > 1 && std::strcmp(argv[1], "-d") == 0;
    if (argc < 3 || (debug && argc < 5)) {
        std::printf("%s", kAdcRmsUsage);
        return done(0);
    }
    if (debug) {
        if (!wordToUnsigned(argv[2], &debugDelay)) {
            std::printf("Invalid debug delay: %s\n", argv[2]);
            return done(0);
        }
        if (debugDelay < kMinDebugDelayMs) {
            std::printf("Out of range debug delay: %lu (min 200 ms)\n", debugDelay);
            return done(0);
        }
        if (debugDelay > kMaxDebugDelayMs) {
            std::printf("Out of range debug delay: %lu (max 60,000 ms)\n", debugDelay);
            return done(0);
        }
        first = 3;
    }
    unsigned long duration = 0, rate = 0;
    if (!wordToUnsigned(argv[first], &duration)) {
        std::printf("Invalid duration: %s\n", argv[first]);
        return done(0);
    }
    if (duration == 0) {
        std::printf("Out of range duration: %lu (min 1 ms)\n", duration);
        return done(0);
    }
    if (!wordToUnsigned(argv[first + 1], &rate)) {
        std::printf("Invalid frequency: %s\n", argv[first + 1]);
        return done(0);
    }
    if (rate == 0 || rate > kMaxRateHz) {
        std::printf("Out of range frequency: %lu (min 1 Hz, max 8,000 Hz)\n", rate);
        return done(0);
    }
    double wanted = static_cast<double>(duration) / 1000.0 * static_cast<double>(rate);
    BoardTaken board(argv[0], BoardUse::Read);
    if (!board.ok()) return done(1);
    AdcContext* adc = nullptr;
    uint16_t* samples = nullptr;
    uint32_t samplesHeld = 0;
    if (!openAdc(&adc, &samples, &samplesHeld)) return done(0);
    // The run must hold at least one sample and fit the driver's buffer.
    const double room = static_cast<double>(samplesHeld);
    if (wanted < 1.0 || wanted > room) {
        ADC_Close(adc);
        std::printf("Out of range sample count: %.0f (duration x frequency: min 1, max %.0f samples)\n", wanted, room);
        return done(0);
    }
    const uint32_t count = static_cast<uint32_t>(wanted);
    // In parts: the front end is given back between them (BoardTaken::turn),
    // and a part's samples, with a settle after another program's reading,
    // take kReadingPartMs at most. Samples further apart than that are taken
    // one at a time, the front end given back while the next is not due:
    // each is taken back shortly before its instant and read by a run of one
    // sample at kSpotRateHz. With -d the samples since the last report are
    // reported whenever debug_delay has passed.
    constexpr uint32_t kSpotRateHz = 1000;
    const uint32_t partMs = kReadingPartMs - kSettleMs;
    const bool spaced = rate * partMs < 1000;
    const uint32_t part = spaced ? 1 : static_cast<uint32_t>(rate * partMs / 1000);
    const int64_t intervalNs = 1000000000LL / static_cast<int64_t>(rate);
    const int64_t spotNs = 1000000000LL / kSpotRateHz;
    const uint32_t reportEvery = static_cast<uint32_t>(rate * debugDelay / 1000);
    std::vector<uint16_t> all(count);
    uint32_t reported = 0;
    const int64_t startNs = nowNs();
    for (uint32_t taken = 0; taken < count;) {
        if (spaced) {
            // Given back until this sample is nearly due; taken again with
            // time for a settle, then read at its instant.
            const int64_t dueNs = startNs + static_cast<int64_t>(taken + 1) * intervalNs;
            board.letGo();
            sleepUntil(dueNs - spotNs - kSettleMs * 1000000LL);
            if (!board.takeAgain()) {
                ADC_Close(adc);
                return done(1);
            }
            sleepUntil(dueNs - spotNs);
        } else if (taken > 0 && !board.turn()) {
            ADC_Close(adc);
            return done(1);
        }
        uint32_t n = std::min(count - taken, part);
        // A part ends where a report is due: each reports debug_delay's samples.
        if (debug && reportEvery > 0) n = std::min(n, reported + reportEvery - taken);
        const uint32_t runRate = spaced ? kSpotRateHz : static_cast<uint32_t>(rate);
        int e = ADC_TimedSample(adc, n, runRate);
        if (e != 0) {
            ADC_Close(adc);
            std::printf("Failed to start timed sampling: %s\n", errorText(e));
            return done(0);
        }
        e = ADC_TimedSampleWait(adc, ADC_RunLimitMs(n, runRate), nullptr);
        if (e != 0) {
            ADC_Close(adc);
            std::printf("Failed to wait for the timed sampling operation to finish: %s\n", errorText(e));
            return done(0);
        }
        std::copy(samples, samples + n, all.begin() + taken);
        taken += n;
        if (debug && taken - reported >= reportEvery) {
            const uint32_t len = taken - reported;
            const double partRms = ADC_Rms(all.data() + reported, len) * kVoltsPerCount;
            std::printf("ADC: rms = %2.6f - start=%lu, len=%lu\n", partRms, static_cast<unsigned long>(reported),
                        static_cast<unsigned long>(len));
            std::fflush(stdout);
            reported = taken;
        }
    }
    ADC_Close(adc);
    if (ADC_CheckClipping(all.data(), count, 0.5f, 99.0f, 4095.0f) != 0) {
        std::printf("**\n** ERROR: The signal is clipped! **\n**\n");
    }
    std::printf("ADC: rms = %2.6f\n", ADC_Rms(all.data(), count) * kVoltsPerCount);
    return done(0);
}

}  // namespace shellcmd
