#include "drivers/Dac.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "drivers/Board.h"
#include "drivers/DriverCommon.h"

namespace {

enum SscRegister : Value {
    REG_SSC1_DIVIDER = 1,
    REG_SSC1_BAUD = 4,
    REG_SSC1_REPEATS = 5,
    REG_SSC1_CONFIGURE = 7,
    REG_EMERGENCY_STOP = 8,
    REG_ZC_SYNC = 13,
    REG_SSC_ZC_POLARITY = 14,
    REG_FREQUENCY = 987,
};
constexpr double kPi = 3.141592653589793;
constexpr Value kWordBytes = 4;

// Messages of the buffer mapping steps, in DrvMapStep order.
constexpr const char* kMapMessages[DRV_MAP_STEPS] = {
    "ERROR: initDACmem: RequestResource (%s)\n",
    "ERROR: initDACmem: GetMemoryRegionAddresses (%s)\n",
    "ERROR: initDACmem: Log2PageSize (%s)\n",
    "ERROR: initDACmem: AllocateAlignedMemoryRegion (%s)\n",
    "ERROR: initDACmem: CopyAttributes (%s)\n",
    "ERROR: initDACmem: MapMemoryRegion (%s)\n",
    "ERROR: initDACmem: GetMemoryRegionAddresses (%s)\n",
};

IODevice ssc = 0;
DrvMappedRegion dac_buffer;
bool dac_buffer_tried = false;

// What each channel puts out (dac_level), in the board's record: every
// program's transfers land on the same converter. One word sets its
// channel's level. A transfer of several words plays them, repeated, until
// it ends or is stopped, and the DAC cannot be read back: a channel it puts
// any level on counts as on, at the highest level it plays, until it is
// stopped or set again (a burst's table that ends in zeros would otherwise
// read off while it plays). Called with the board's lock held.
void noteLevels(const void* words, uint32_t count) {
    const auto* w = static_cast<const uint32_t*>(words);
    int level[4] = {-1, -1, -1, -1};
    for (uint32_t i = 0; i < count; ++i) {
        int& l = level[(w[i] >> 9) & 3];
        const int v = static_cast<int>(w[i] & 0xFF);
        l = count == 1 ? v : std::max(l, v);
    }
    for (int c = 0; c < 4; ++c) {
        if (level[c] >= 0) board_set_dac_level(c, static_cast<uint32_t>(level[c]));
    }
}

void clearLevels() {
    board_clear_dac_levels();
}

// A word puts a level on its channel when its value bits are not zero.
bool energises(const void* words, uint32_t count) {
    const auto* w = static_cast<const uint32_t*>(words);
    for (uint32_t i = 0; i < count; ++i) {
        if ((w[i] & 0xFF) != 0) return true;
    }
    return false;
}

thread_local bool quiet = false;

Error report(Error e, const char* format) {
    if (e != Success && !quiet) {
        std::printf(format, ErrorString(e));
        std::fflush(stdout);
    }
    return e;
}

Error open_for(const char* format) {
    return report(static_cast<Error>(open_ssciod()), format);
}

}  // namespace

void dac_quiet_failures(bool on) {
    quiet = on;
}

int open_ssciod() {
    if (ssc != 0) return Success;
    Error e = RequestResource(&ssc, "SSC1IODevice", drv_password().c_str());
    if (e != Success) {
        ssc = 0;
        report(e, "Error ssc_zc: Request SSC1IODevice failed (%s).\n");
    }
    return e;
}

int close_ssciod() {
    if (ssc == 0) return Success;
    Error e = CloseIODevice(ssc);
    ssc = 0;
    return e;
}

uintptr_t initDACmem() {
    if (dac_buffer_tried) return dac_buffer.virtFirst;
    dac_buffer_tried = true;
    DrvMapStep step = DRV_MAP_REQUEST;
    Error e = static_cast<Error>(drv_map_region("_sscbuffer", &dac_buffer, &step));
    if (e != Success) report(e, kMapMessages[step]);
    return dac_buffer.virtFirst;
}

int init_dac(uint32_t baud, uint32_t reg1) {
    Error e = open_for("ERROR init_dac: open_ssciod Failed (%s)\n");
    if (e != Success) return e;
    e = report(WriteIODeviceRegister(ssc, REG_SSC1_BAUD, baud),
               "ERROR init_dac: WriteIODeviceRegister REG_SSC1_BAUD Failed (%s)\n");
    if (e != Success) return e;
    e = report(WriteIODeviceRegister(ssc, REG_SSC1_CONFIGURE, 0),
               "ERROR init_dac: WriteIODeviceRegister REG_SSC1_CONFIGURE Failed (%s)\n");
    if (e != Success) return e;
    return report(WriteIODeviceRegister(ssc, REG_SSC1_DIVIDER, reg1),
                  "ERROR init_dac: WriteIODeviceRegister Failed (%s)\n");
}

int send_DAC(const void* words, uint32_t count, uint32_t reg5, uint32_t waitSeconds) {
    const bool live = words != nullptr && energises(words, count);
    Error e = open_for("ERROR send_DAC: open_ssciod (%s)\n");
    if (e != Success) return e;
    // A transfer that puts a level out starts only while this program may
    // energise: the check and the start are one step under the board's lock,
    // so no hold comes in between. One of zeros switches off: it goes out
    // without the lock when that cannot be had, and with it the levels it
    // notes (and the switch-off of another program's it may count) are one
    // step with the write.
    const bool locked = board_lock() == Success;
    if (live) {
        if (!locked) return Failure;
        if (int refused = Board_MayEnergise(); refused != Success) {
            board_unlock();
            return refused;
        }
    }
    e = report(WriteIODeviceRegister(ssc, REG_SSC1_REPEATS, reg5),
               "ERROR send_DAC: WriteIODeviceRegister Failed (%s)\n");
    if (e == Success) {
        // The device takes the length in bytes: four per word.
        Buffer buffer{DataBuffer | LastBuffer, reinterpret_cast<Address>(words), count * kWordBytes, 0};
        e = report(WriteBuffersToIODevice(ssc, &buffer, 1), "ERROR send_DAC: WriteBuffersToIODevice failed (%s)\n");
    }
    if (e == Success && words != nullptr) noteLevels(words, count);
    if (locked) board_unlock();
    if (e != Success || waitSeconds == 0) return e;
    Time limit{static_cast<int64_t>(waitSeconds), 0};
    return report(TimedSynchronousReceive(ssc, nullptr, &limit),
                  "ERROR send_DAC: TimedSynchronousReceive failed Error(%s)\n");
}

int wait_DAC() {
    Error e = open_for("ERROR wait_DAC: open_ssciod (%s)\n");
    if (e != Success) return e;
    return report(SynchronousReceive(ssc, nullptr), "ERROR wait_DAC: SynchronousReceive failed Error (%s)\n");
}

int timed_wait_DAC(uint32_t seconds, uint32_t fraction) {
    Time limit{static_cast<int64_t>(seconds), fraction};
    return TimedSynchronousReceive(ssc, nullptr, &limit);
}

int dac_emergency_stop() {
    Error e = open_for("ERROR dac_emergency_stop: open_ssciod (%s)\n");
    if (e != Success) return e;
    // At once, whoever holds the board's lock: this is what cuts the output
    // on a mains loss.
    e = report(WriteIODeviceRegister(ssc, REG_EMERGENCY_STOP, 1),
               "ERROR dac_emergency_stop: WriteIODeviceRegister EMERGENCY_STOP Failed (%s)");
    // Then again under the lock, with the levels cleared and the switch-off
    // of another program's outputs counted in the same step: a transfer the
    // owner started between the two is stopped too, and none starts between
    // the stop and its count. Without the lock when it cannot be had.
    // A first write that failed is reported so, whatever the second does.
    const bool locked = board_lock() == Success;
    const Error again = report(WriteIODeviceRegister(ssc, REG_EMERGENCY_STOP, 1),
                               "ERROR dac_emergency_stop: WriteIODeviceRegister EMERGENCY_STOP Failed (%s)");
    if (again == Success) clearLevels();
    if (locked) board_unlock();
    return e != Success ? e : again;
}

int dac_level(uint32_t channel) {
    if (channel != DAC_CHANNEL_0 && channel != DAC_CHANNEL_1 && channel != DAC_CHANNEL_2 && channel != DAC_CHANNEL_3)
        return -1;
    return static_cast<int>(board_dac_level(static_cast<int>(channel >> 9)));
}

int get_zc_sync(uint32_t* on) {
    if (on == nullptr) return NullArgument;
    Error e = open_for("ERROR get_zc_sync: open_ssciod (%s)\n");
    if (e != Success) return e;
    Value v = 0;
    e = ReadIODeviceRegister(ssc, REG_ZC_SYNC, &v);
    if (e == Success) *on = v;
    return e;
}

int set_zc_polarity(uint32_t polarity) {
    Error e = open_for("ERROR set_zc_polarity: open_ssciod (%s)\n");
    if (e != Success) return e;
    return report(WriteIODeviceRegister(ssc, REG_SSC_ZC_POLARITY, polarity),
                  "set_zc_polarity: WriteIODeviceRegister SSC_ZC_POLARITY Failed (%s) !");
}

int ssc_zc(int on) {
    // No open here: the callers have opened the device by an earlier call.
    return report(WriteIODeviceRegister(ssc, REG_ZC_SYNC, static_cast<Value>(on)),
                  "Error ssc_zc: WriteIODeviceRegister Failed (%s)\n");
}

int set_zc_sync(int on) {
    return ssc_zc(on);
}

int enable_zc() {
    return open_for("ERROR enable_zc: open_ssciod (%s)\n");
}

int get_freq(double* hertz) {
    if (hertz == nullptr) return NullArgument;
    Error e = open_for("ERROR get_freq: open_ssciod (%s)\n");
    if (e != Success) return e;
    Value v = 0;
    e = report(ReadIODeviceRegister(ssc, REG_FREQUENCY, &v),
               "ERROR get_freq: ReadIODeviceRegister SSCIODev (Frequency) (%s)");
    if (e != Success) return e;
    *hertz = 1.0 / ((v / 10.0) * (1.0 / 4294967295.0));
    return Success;
}

double build_sine_table(int32_t* table, int n, int amplitude, double phase, int rectified) {
    if (table == nullptr || n <= 0) return phase;
    const double step = 360.0 / n;
    for (int i = 0; i < n; ++i) {
        double x = amplitude * std::sin(phase * kPi / 180.0);
        table[i] =
            rectified == 0 ? static_cast<int32_t>((amplitude + x) / 2.0) : static_cast<int32_t>(std::fabs(x) / 2.0);
        phase += step;
    }
    return phase;
}

void blank_half_cycles(int32_t* table, int n, int k) {
    if (table == nullptr || k <= 0 || n - k <= 0) return;
    for (int i = n - k; i < n; ++i) table[i] = 0;
    // Each half is only n / 2 long: more than that would start before the table.
    int half = static_cast<int>(n / 2.0);
    int from = static_cast<int>(n / 2.0 - k);
    if (from < 0) from = 0;
    for (int i = from; i < half; ++i) table[i] = 0;
}

void dac_forget_state() {
    ssc = 0;
    dac_buffer = DrvMappedRegion{};
    dac_buffer_tried = false;
}
