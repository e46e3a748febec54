// ioport, relay and moxtest: the parallel ports, the measurement relays and
// the multiplexer in front of the converter.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "drivers/Board.h"
#include "drivers/DriverCommon.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "platform/kernel/Kernel.h"
#include "shell/commands/BoardInterlock.h"
#include "shell/commands/CommandArgs.h"
#include "shell/commands/HardwareCommands.h"

namespace shellcmd {

// ---- ioport ---------------------------------------------------------------

namespace {

const char* const kPortNames[3] = {"PortAIODevice", "PortBIODevice", "PortCIODevice"};
IODevice portHandles[3] = {0, 0, 0};

const char kIoportUsage[] =
    "ioport -port <a|b|c> [-status] [-mask <0xffffffff>]|[-pins <0-31>[,<0-31>]] [-func <i|o|a|b>] [-data <0|1>] "
    "[-pullup <on|off>] [-glitch <on|off>] [-multi <on|off>] [-direct <on|off>] [--help]\n";

// The PIO registers an option writes its mask to.
constexpr Value kRegOutput = 3, kRegInput = 4, kRegPeriphA = 5, kRegPeriphB = 6, kRegPullupOn = 7, kRegPullupOff = 8,
                kRegGlitchOn = 9, kRegGlitchOff = 10, kRegMultiOn = 11, kRegMultiOff = 12, kRegDirectOn = 13,
                kRegDirectOff = 14, kRegSet = 16, kRegClear = 17, kRegStatus = 19;
// Port A's pins that put energy on the sockets: the power switch (on when
// low), the extension-lead and circuit-load lines (on when high).
constexpr uint32_t kPowerSwitchPin = 1u << 5;
constexpr uint32_t kTestLinePins = (1u << 4) | (1u << 14);
// The battery switch: low switches the battery supply off.
constexpr uint32_t kBatterySwitchPin = 1u << 1;
constexpr uint32_t kMainsPresentLine = 1u << (BOARD_MAINS_PRESENT_PIN - 64);

const char* const kStatusNames[11] = {
    "PIO_PSR:  ", "PIO_OSR:  ", "PIO_IFSR: ", "PIO_ODSR: ", "PIO_PDSR: ", "PIO_IMR:  ",
    "PIO_ISR:  ", "PIO_MDSR: ", "PIO_PUSR: ", "PIO_ABSR: ", "PIO_OWSR: "};

struct IoportOptions {
    bool status = false;
    bool help = false;
    int port = -1;
    uint32_t mask = 0;
    Value func = 0;  // 0: none
    Value data = 0, pullup = 0, glitch = 0, multi = 0, direct = 0;
};

// The -status and --help words each command here takes: sets the flag the
// word names; false for any other word.
bool statusOrHelp(const char* w, bool& status, bool& help) {
    if (std::strcmp(w, "-status") == 0) {
        status = true;
        return true;
    }
    if (std::strcmp(w, "--help") == 0) {
        help = true;
        return true;
    }
    return false;
}

// An option that takes a value has one (`v`); else a parse error is printed.
bool valueFollows(const char* w, const char* v) {
    if (v != nullptr) return true;
    std::printf("parse error: %s\n", w);
    return false;
}

// An on/off option: the register for "on" or "off", 0 for anything else.
Value onOff(const char* word, Value on, Value off) {
    if (word == nullptr) return 0;
    if (std::strcmp(word, "on") == 0) return on;
    if (std::strcmp(word, "off") == 0) return off;
    return 0;
}

// False after printing the first error.
bool parseIoport(int argc, char** argv, IoportOptions& o) {
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        const char* v = wordAt(argc, argv, i + 1);
        if (statusOrHelp(w, o.status, o.help)) continue;
        if (std::strcmp(w, "-port") == 0) {
            int c = v != nullptr && std::strlen(v) == 1 ? std::tolower(static_cast<unsigned char>(v[0])) : 0;
            if (c < 'a' || c > 'c') {
                std::printf("-port parse error\n");
                return false;
            }
            o.port = c - 'a';
            ++i;
        } else if (std::strcmp(w, "-mask") == 0) {
            uint32_t m = 0;
            if (v != nullptr && wordToU32(v, &m) && m == 0) std::printf("Error: empty -mask specified\n");
            if (v == nullptr || !wordToU32(v, &m) || m == 0) {
                std::printf("-mask parse error: %s\n", v != nullptr ? v : w);
                return false;
            }
            o.mask = m;
            ++i;
        } else if (std::strcmp(w, "-pins") == 0) {
            uint32_t m = 0;
            if (!listToMask(v, 31, &m)) {
                std::printf("-pins parse error: %s\n", v != nullptr ? v : w);
                return false;
            }
            o.mask = m;
            ++i;
        } else if (std::strcmp(w, "-func") == 0) {
            int c = v != nullptr && std::strlen(v) == 1 ? std::tolower(static_cast<unsigned char>(v[0])) : 0;
            o.func = c == 'o' ? kRegOutput : c == 'i' ? kRegInput : c == 'a' ? kRegPeriphA : c == 'b' ? kRegPeriphB : 0;
            if (o.func == 0) {
                std::printf("-func parse error: %s\n", v != nullptr ? v : w);
                return false;
            }
            ++i;
        } else if (std::strcmp(w, "-data") == 0) {
            o.data = v == nullptr ? 0 : std::strcmp(v, "1") == 0 ? kRegSet : std::strcmp(v, "0") == 0 ? kRegClear : 0;
            if (o.data == 0) {
                std::printf("-data parse error: %s\n", v != nullptr ? v : w);
                return false;
            }
            ++i;
        } else if (std::strcmp(w, "-pullup") == 0 || std::strcmp(w, "-glitch") == 0 || std::strcmp(w, "-multi") == 0 ||
                   std::strcmp(w, "-direct") == 0) {
            Value* field = nullptr;
            Value reg = 0;
            if (w[1] == 'p') {
                field = &o.pullup;
                reg = onOff(v, kRegPullupOn, kRegPullupOff);
            } else if (w[1] == 'g') {
                field = &o.glitch;
                reg = onOff(v, kRegGlitchOn, kRegGlitchOff);
            } else if (w[1] == 'm') {
                field = &o.multi;
                reg = onOff(v, kRegMultiOn, kRegMultiOff);
            } else {
                field = &o.direct;
                reg = onOff(v, kRegDirectOn, kRegDirectOff);
            }
            if (reg == 0) {
                std::printf("%s parse error: %s\n", w, v != nullptr ? v : w);
                return false;
            }
            *field = reg;
            ++i;
        } else {
            std::printf("ioport: arg %s not recognised\n", w);
            return false;
        }
    }
    return true;
}

}  // namespace

int ioport(int argc, char** argv) {
    IoportOptions o;
    bool ok = parseIoport(argc, argv, o);
    if (!ok || o.help || o.port < 0) {
        std::printf("%s", kIoportUsage);
        std::fflush(stdout);
        return 1;
    }
    const bool writes = o.func != 0 || o.data != 0 || o.pullup != 0 || o.glitch != 0 || o.multi != 0 || o.direct != 0;
    // A port write can drive the power switch or a test line: the board's.
    // One that only drives port A's power switch or test lines to their off
    // level switches off, and that always goes through; so does switching
    // the battery supply off (the instrument then goes off on battery).
    const bool onlyData = o.func == 0 && o.pullup == 0 && o.glitch == 0 && o.multi == 0 && o.direct == 0;
    const bool switchesOff = onlyData && o.port == 0 &&
                             ((o.data == kRegSet && (o.mask & ~kPowerSwitchPin) == 0) ||
                              (o.data == kRegClear && (o.mask & ~(kTestLinePins | kBatterySwitchPin)) == 0));
    // Port C's line 7 is the board's mains-present input, on which every
    // program's battery hold rests: made an output or driven, it would read
    // "mains present" on battery.
    if (writes && o.port == 2 && (o.mask & kMainsPresentLine) != 0) {
        std::printf("ioport: refused: port C line 7 is the mains-present input\n");
        std::fflush(stdout);
        return 1;
    }
    BoardTaken board(argv[0], switchesOff ? BoardUse::Release : BoardUse::Energise, writes);
    if (!board.ok()) return 1;
    IODevice& dev = portHandles[o.port];
    if (dev == 0) {
        IODevice d = 0;
        if (RequestResource(&d, kPortNames[o.port], drv_password().c_str()) != Success) {
            std::printf("ioport: Error: Couldn't request %s\n", kPortNames[o.port]);
            std::fflush(stdout);
            return 2;
        }
        dev = d;
    }
    Value regs[6];
    int n = 0;
    for (Value reg : {o.func, o.data, o.pullup, o.glitch, o.multi, o.direct}) {
        if (reg != 0) regs[n++] = reg;
    }
    // Port A's writes can drive the power switch or a test line: made only
    // while nothing holds the outputs off, the check and the writes in one
    // step under the board's lock (a hold or a test's claim may have come in
    // after the board was taken).
    if (writes && !switchesOff && o.port == 0) {
        Error e = static_cast<Error>(Board_EnergisingWrites(dev, regs, n, o.mask));
        if (Board_IsHoldRefusal(e) || e == DRV_BUSY) return sayRefused(argv[0], e) ? 0 : 1;
        if (e != Success) {
            std::printf("ioport: Error: writing %s failed: %s\n", kPortNames[o.port], errorText(e));
            std::fflush(stdout);
            return 1;
        }
    } else {
        // A switch-off of port A counts against a test's run when a line it
        // names was on (or that cannot be told): the check, the writes and
        // the count in one step under the board's lock, so that a run's
        // power-on is switched off and counted, or comes after.
        int failed = -1;
        Error e = Success;
        if (switchesOff) {
            e = static_cast<Error>(Board_SwitchOffWrites(dev, regs, n, o.mask, o.mask, &failed));
        } else {
            for (int i = 0; i < n && e == Success; ++i) {
                e = WriteIODeviceRegister(dev, regs[i], o.mask);
                if (e != Success) failed = i;
            }
        }
        if (e != Success) {
            std::printf("ioport: Error: writing register %lu of %s failed: %s\n",
                        static_cast<unsigned long>(failed >= 0 ? regs[failed] : regs[0]), kPortNames[o.port],
                        errorText(e));
            std::fflush(stdout);
            return 1;
        }
    }
    if (o.status) {
        uint32_t words[11] = {};
        Error e = ReadIODeviceStatus(dev, kRegStatus, words, sizeof words);
        if (e != Success) {
            std::printf("ioport: Error: reading the status of %s failed: %s\n", kPortNames[o.port], errorText(e));
            std::fflush(stdout);
            return 1;
        }
        std::printf("Port:%c status:\n", 'A' + o.port);
        for (int i = 0; i < 11; ++i) std::printf("%s0x%08X\n", kStatusNames[i], static_cast<unsigned>(words[i]));
    }
    std::fflush(stdout);
    return 0;
}

// ---- relay ----------------------------------------------------------------

namespace {

bool relayDriverReady = false;
uint32_t relayState = 0;

// The relays the map shows: 1..25. A list may name any number the mask
// holds (0..31): the driver refuses those that are no fitted relay, and the
// error line names them. A larger number is refused here, since it would
// name no relay, or another one.
constexpr int kHighestRelay = 25;
constexpr int kHighestListed = 31;

const char kRelayUsage[] = "relay [-status] [-set <1-25>[,<1-25>]] [-reset <1-25>[,<1-25>]|all] [--help]\n";

}  // namespace

int relay(int argc, char** argv) {
    const char* name = argv[0];
    bool status = false, help = false, resetAll = false, ok = true;
    uint32_t setMask = 0, resetMask = 0;
    if (argc < 2) help = true;
    for (int i = 1; i < argc && ok; ++i) {
        const char* w = argv[i];
        const char* v = wordAt(argc, argv, i + 1);
        if (statusOrHelp(w, status, help)) continue;
        if (std::strcmp(w, "-set") == 0 || std::strcmp(w, "-reset") == 0) {
            bool isSet = w[1] == 's';
            if (!valueFollows(w, v)) {
                ok = false;
                break;
            }
            ++i;
            if (!isSet && std::strcmp(v, "all") == 0) {
                resetAll = true;
                continue;
            }
            uint32_t m = 0;
            if (!listToMask(v, kHighestListed, &m)) {
                std::printf("%s: Error - relay list \"%s\": each relay is a number up to 31\n", name, v);
                ok = false;
                break;
            }
            (isSet ? setMask : resetMask) |= m;
        } else {
            std::printf("relay: arg %s not recognised\n", w);
            ok = false;
        }
    }
    if (!ok || help) {
        std::printf("%s", kRelayUsage);
        std::fflush(stdout);
        return 1;
    }
    // The driver's first set-up releases every relay: a release as well.
    const bool releases = resetMask != 0 || resetAll || !relayDriverReady;
    BoardTaken board(name, setMask != 0 ? BoardUse::Energise : BoardUse::Release, setMask != 0 || releases);
    if (!board.ok()) return 1;
    if (!relayDriverReady) {
        int e = Relay_Init();
        if (e != 0) {
            std::printf("%s: Error - Couldn't initialise the relay driver: %s\r\n", name, errorText(e));
            std::fflush(stdout);
            return 1;
        }
        relayState = 0;
        relayDriverReady = true;
    }
    // A refused write is reported and the command fails: the board is not
    // in the state that was asked for.
    bool failed = false;
    if (resetAll) {
        if (Relay_ResetAll() == 0) {
            relayState = 0;
        } else {
            std::printf("%s: Error - Couldn't RESET all relays\r\n", name);
            failed = true;
        }
    } else {
        for (int n = 0; (setMask | resetMask) != 0; ++n) {
            if ((resetMask & 1u) != 0) {
                if (Relay_Reset(n) != 0) {
                    std::printf("%s: Error - Couldn't RESET relay:%d\r\n", name, n);
                    failed = true;
                } else {
                    relayState &= ~(1u << n);
                }
            }
            resetMask >>= 1;
            if ((setMask & 1u) != 0) {
                if (Relay_Set(n) != 0) {
                    std::printf("%s: Error - Couldn't SET relay:%d\r\n", name, n);
                    failed = true;
                } else {
                    relayState |= 1u << n;
                }
            }
            setMask >>= 1;
        }
    }
    if (status) {
        std::string line;
        for (int n = 1; n <= kHighestRelay; ++n) line += (relayState >> n) & 1u ? " 1" : " 0";
        // Two header rows name the 25 columns (tens over units).
        std::printf("                   1 1 1 1 1 1 1 1 1 1 2 2 2 2 2 2\r\n");
        std::printf(" 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5\r\n");
        std::printf("--------------------------------------------------\r\n");
        std::printf("%s\r\n", line.c_str());
    }
    std::fflush(stdout);
    return failed ? 1 : 0;
}

// ---- moxtest --------------------------------------------------------------

namespace {

const char* const kSignals[] = {
    "GROUND",     "LIVE_V",       "INPL_V",        "BATT_CHK",   "CIRCUIT_V",  "CIRCUIT_I",   "CONTY_I_HI",
    "LO_TOUCH_I", "NEUTRAL_V",    "INPN_V",        "RCD_OFFSET", "POL_CHK",    "BOND_LOAD_I", "HI_SUBS_I",
    "FLASH_I",    "LEAK_RCD_I",   "HI_TOUCH_I",    "BOND_TX1_V", "BOND_TX2_V", "CONTY_I_LO",  "MOX_RELAY_CHK",
    "CONTY_V_LO", "TEST_VOLTAGE", "MAINS_VOLTAGE", "CONTY_V",    "CONTY_I"};
constexpr int kSignalCount = static_cast<int>(sizeof kSignals / sizeof kSignals[0]);
static_assert(kSignalCount == MOX_NUM_MUX_CHANNELS, "one name per multiplexer channel");
const char* const kGains[] = {"1", "2", "6", "22"};
constexpr int kGainCount = 4;
static_assert(kGainCount == MOX_NUM_GAINS, "one name per gain code");

int currentSignal = 0;
int currentGain = 0;

// The index of a word in a table of names, ignoring case; -1 when absent.
int lookUp(const char* word, const char* const* table, int n) {
    for (int i = 0; i < n; ++i) {
        if (strcasecmp(word, table[i]) == 0) return i;
    }
    return -1;
}

void printMoxtestUsage() {
    std::string usage = "moxtest [-status] [-select <";
    for (int i = 0; i < kSignalCount; ++i) {
        if (i > 0) usage += " | ";
        usage += kSignals[i];
    }
    usage += ">] [-gain <1|2|6|22>] [--help]\r\n";
    std::printf("%s", usage.c_str());
}

}  // namespace

int moxtest(int argc, char** argv) {
    const char* name = argv[0];
    bool status = false, help = false, ok = true;
    int signal = -1, gain = -1;
    for (int i = 1; i < argc && ok; ++i) {
        const char* w = argv[i];
        const char* v = wordAt(argc, argv, i + 1);
        if (statusOrHelp(w, status, help)) continue;
        if (std::strcmp(w, "-select") == 0 || std::strcmp(w, "-gain") == 0) {
            if (!valueFollows(w, v)) {
                ok = false;
                break;
            }
            ++i;
            if (w[1] == 's') {
                signal = lookUp(v, kSignals, kSignalCount);
                ok = signal >= 0;
            } else {
                gain = lookUp(v, kGains, kGainCount);
                ok = gain >= 0;
            }
        } else {
            std::printf("%s: arg %s not recognised\n", name, w);
            ok = false;
        }
    }
    if (!ok || help || argc < 2) {
        printMoxtestUsage();
        std::fflush(stdout);
        return 1;
    }
    BoardTaken board(name, BoardUse::Select, signal >= 0 || gain >= 0);
    if (!board.ok()) return 1;
    int e = Mux_Init();
    if (e != 0) {
        std::printf("%s: Error - Unable to init mux io driver: %d\r\n", name, e);
        std::fflush(stdout);
        return 1;
    }
    int result = 0;
    if (signal >= 0) {
        if (Mux_Select(signal) != 0) {
            Mux_Select(0);
            currentSignal = 0;
            std::printf("%s: Error - Unable to select test signal: %s !\r\n", name, kSignals[signal]);
            result = 1;
        } else {
            currentSignal = signal;
        }
    }
    if (gain >= 0) {
        if (Mux_SelectGain(gain) != 0) {
            Mux_SelectGain(0);
            currentGain = 0;
            std::printf("%s: Error - Unable to select gain signal: %s !\r\n", name, kGains[gain]);
            result = 1;
        } else {
            currentGain = gain;
        }
    }
    if (status) {
        std::printf("%s: Current signals: test:%s gain:%s\r\n", name, kSignals[currentSignal], kGains[currentGain]);
    }
    std::fflush(stdout);
    return result;
}

void forgetPortRelayMuxState() {
    for (IODevice& d : portHandles) d = 0;
    relayDriverReady = false;
    relayState = 0;
    currentSignal = 0;
    currentGain = 0;
}

}  // namespace shellcmd
