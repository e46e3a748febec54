// A second program on the target that drives the board through the driver
// library, as the service shell or the main application does beside the
// program under test.
//   drivers_peer hold-relays MS RELAY   take "RelayDriverMutex", register
//                                       "PeerHoldsRelays", hold it MS ms,
//                                       release it and set RELAY
//   drivers_peer board hold|lift        the board's hold on battery, as the
//                                       main application's power-down sets it
//   drivers_peer board fault|unconfirmed  the hold of a faulty returning supply
//                                       (error 73), or of a safe state not confirmed
//   drivers_peer board claim [stay]     the outputs claimed for a test of the
//                                       main application (left claimed)
//   drivers_peer board relay RELAY [stay]
//                                       the outputs taken as the shell takes
//                                       them and RELAY set through the driver
//   drivers_peer board on ITEMS [stay]  the outputs taken as the shell takes them
//                                       and ITEMS switched on: rN relay N, ps the
//                                       power switch, dC=V DAC channel C at V
//   ... stay                            then up until the test releases the
//                                       semaphore "DriversPeerStay" (or the
//                                       target ends): a program that ends gives
//                                       up what it owned on the board, so one
//                                       that stands for a running test or a
//                                       shell holding an output stays up
//   drivers_peer board relayfor RELAY MS
//                                       as "board relay", then after MS ms
//                                       RELAY released again (as the shell's
//                                       "relay -reset") and the program ends
//   drivers_peer board resetall         every relay released as the shell's
//                                       "relay -reset all" does, whoever owns them
//   drivers_peer board dacstop          the DAC stopped as the shell's "dac_stop" does
//   drivers_peer board powerswitchoff   the power switch's line (port A pin 5)
//                                       driven high, as the shell's "ioport -port a
//                                       -pins 5 -data 1" does
//   drivers_peer board claimpower|claimdac
//                                       the outputs claimed for a test of the
//                                       main application and the power switch
//                                       (or DAC channel 3 at 200) switched on;
//                                       up until the test releases
//                                       "DriversPeerStay", then switched on
//                                       once more ("peer claimpower again = RC")
//                                       and up again
//   drivers_peer board frontend MS      the front end's lock held MS ms, as a
//                                       reading of another program holds it
//   drivers_peer board takefrontend MS  after MS ms the front end taken (saying
//                                       how long that waited), read 50 ms, given back
//   drivers_peer board read CHANNEL MS  a reading as the shell's adc_rms takes
//                                       one part of it: the front end's lock,
//                                       CHANNEL at gain x1, MS ms at 1000 Hz
//                                       (saying so when it starts), the samples
//                                       taken and their RMS in volts said
//   drivers_peer select-loop N CHANNEL GAIN [AFTER_MS]
//                                       N times: the front end's lock, CHANNEL
//                                       and GAIN selected, the lock given back
//                                       (as the shell's moxtest does); the
//                                       first after AFTER_MS ms (0)
// Each prints what it did and exits with the driver's result.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/Adc.h"
#include "drivers/Board.h"
#include "drivers/Dac.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Settings.h"

namespace {

int holdRelays(int holdMs, int relay) {
    std::string pw = settings::get("rm_password");
    if (int rc = Relay_Init()) {
        std::printf("Relay_Init failed: %d\n", rc);
        return 1;
    }
    Semaphore shared = 0, holding = 0;
    if (RequestResource(&shared, "RelayDriverMutex", pw.c_str()) != Success) return 1;
    if (WaitForSemaphore(shared) != Success) return 1;
    CreateSemaphore(0, &holding);
    RegisterResource(holding, "PeerHoldsRelays", pw.c_str());
    std::printf("peer holds the relays\n");
    std::fflush(stdout);
    SleepMilliseconds(static_cast<Value>(holdMs));
    ReleaseSemaphore(shared);
    int rc = Relay_Set(relay);
    std::printf("peer Relay_Set(%d) = %d\n", relay, rc);
    std::fflush(stdout);
    SleepMilliseconds(10);
    return rc;
}

// Up until the test lets go: a semaphore of its own, registered (once) for
// the test to release.
Semaphore stay = 0;

void stayUp() {
    const std::string pw = settings::get("rm_password");
    if (stay == 0) {
        Semaphore s = 0;
        if (CreateSemaphore(0, &s) != Success || RegisterResource(s, "DriversPeerStay", pw.c_str()) != Success) {
            std::printf("peer cannot stay up\n");
            std::fflush(stdout);
            return;
        }
        stay = s;
    }
    std::printf("peer stays up\n");
    std::fflush(stdout);
    WaitForSemaphore(stay);
}

// A test of the main application's output switched on: the power switch
// (port A pin 5 an output, driven low) or a level on DAC channel 3.
int powerOn() {
    IODevice port = 0;
    int rc = RequestResource(&port, "PortAIODevice", settings::get("rm_password").c_str());
    const Value regs[2] = {3, 17};
    if (rc == 0) rc = Board_EnergisingWrites(port, regs, 2, 1u << 5);
    return rc;
}

int dacOn() {
    auto* buffer = reinterpret_cast<uint32_t*>(initDACmem());
    if (buffer == nullptr) return 1;
    int rc = init_dac(350000, 1);
    buffer[0] = DAC_CHANNEL_3 + 200;
    if (rc == 0) rc = send_DAC(buffer, 1, 0, 2);
    return rc;
}

int board(const char* what, const char* arg, const char* extra, bool stay) {
    int rc = 2;
    if (std::strcmp(what, "hold") == 0 || std::strcmp(what, "lift") == 0) {
        rc = Board_Hold(what[0] == 'h' ? 1 : 0);
    } else if (std::strcmp(what, "fault") == 0) {
        rc = Board_HoldForSupplyFault(73);
    } else if (std::strcmp(what, "unconfirmed") == 0) {
        rc = Board_SetHold(BOARD_HOLD_UNCONFIRMED, 1);
    } else if (std::strcmp(what, "claim") == 0) {
        Board_SetProgram(BOARD_TESTS);
        rc = Board_Claim();
    } else if (std::strcmp(what, "relay") == 0 && arg != nullptr) {
        Board_SetProgram(BOARD_SHELL);
        rc = Relay_Init();
        if (rc == 0) rc = Board_Claim();
        if (rc == 0) rc = Relay_Set(std::atoi(arg));
    } else if (std::strcmp(what, "relayfor") == 0 && arg != nullptr && extra != nullptr) {
        Board_SetProgram(BOARD_SHELL);
        rc = Relay_Init();
        if (rc == 0) rc = Board_Claim();
        if (rc == 0) rc = Relay_Set(std::atoi(arg));
        std::printf("peer holds relay %s = %d\n", arg, rc);
        std::fflush(stdout);
        SleepMilliseconds(static_cast<Value>(std::atoi(extra)));
        if (rc == 0) rc = Relay_Reset(std::atoi(arg));
        if (rc == 0) rc = Board_Release();
    } else if (std::strcmp(what, "read") == 0 && arg != nullptr && extra != nullptr) {
        Board_SetProgram(BOARD_SHELL);
        rc = Board_LockFrontEnd(10000);
        if (rc == 0) {
            rc = Mux_Init();
            if (rc == 0) rc = Mux_SelectGain(0);
            if (rc == 0) rc = Mux_Select(std::atoi(arg));
            AdcContext* adc = nullptr;
            uint16_t* samples = nullptr;
            uint32_t bytes = 0;
            if (rc == 0) rc = ADC_Open(&adc, &samples, &bytes);
            const auto count = static_cast<uint32_t>(std::atoi(extra));
            uint32_t taken = 0;
            if (rc == 0) {
                std::printf("peer reads\n");
                std::fflush(stdout);
                rc = ADC_TimedSample(adc, count, 1000);
                if (rc == 0) rc = ADC_TimedSampleWait(adc, ADC_RunLimitMs(count, 1000), &taken);
                std::printf("peer read %u samples, rms %.3f V\n", taken, ADC_Rms(samples, taken) * 5.0 / 4095.0);
                ADC_Close(adc);
            }
            Board_UnlockFrontEnd();
        }
    } else if (std::strcmp(what, "on") == 0 && arg != nullptr) {
        // As the service shell switches outputs on: `arg` lists them,
        // comma-separated: rN relay N, ps the power switch, dC=V DAC channel
        // C (0-3) at level V.
        Board_SetProgram(BOARD_SHELL);
        rc = Relay_Init();
        if (rc == 0) rc = Board_Claim();
        std::string items = arg;
        for (size_t at = 0; rc == 0 && at < items.size();) {
            size_t end = items.find(',', at);
            if (end == std::string::npos) end = items.size();
            const std::string item = items.substr(at, end - at);
            at = end + 1;
            if (item.size() > 1 && item[0] == 'r') {
                rc = Relay_Set(std::atoi(item.c_str() + 1));
            } else if (item == "ps") {
                IODevice port = 0;
                rc = RequestResource(&port, "PortAIODevice", settings::get("rm_password").c_str());
                // Claimed, an output, driven low: the power switch on.
                const Value regs[] = {2, 3, 17};
                if (rc == 0) rc = Board_EnergisingWrites(port, regs, 3, 1u << 5);
            } else if (item.size() > 3 && item[0] == 'd' && item[2] == '=') {
                static int32_t word[4];
                rc = init_dac(350000, 1);
                word[0] = static_cast<int32_t>(static_cast<uint32_t>(std::atoi(item.c_str() + 3)) +
                                               static_cast<uint32_t>(item[1] - '0') * 512u);
                if (rc == 0) rc = send_DAC(word, 1, 0, 2);
            } else {
                rc = 2;
            }
        }
    } else if (std::strcmp(what, "resetall") == 0) {
        // The service shell's "relay -reset all", whoever owns the outputs.
        Board_SetProgram(BOARD_SHELL);
        rc = Relay_Init();
        if (rc == 0) rc = Relay_ResetAll();
    } else if (std::strcmp(what, "dacstop") == 0) {
        Board_SetProgram(BOARD_SHELL);
        rc = dac_emergency_stop();
    } else if (std::strcmp(what, "powerswitchoff") == 0) {
        // Counted against a test's run only when the switch was on.
        Board_SetProgram(BOARD_SHELL);
        rc = Board_Init();
        IODevice port = 0;
        if (rc == 0) rc = RequestResource(&port, "PortAIODevice", settings::get("rm_password").c_str());
        const Value reg = 16;
        if (rc == 0) rc = Board_SwitchOffWrites(port, &reg, 1, 1u << 5, 1u << 5);
    } else if (std::strcmp(what, "claimpower") == 0 || std::strcmp(what, "claimdac") == 0) {
        // A test of the main application that switches its output on and
        // stays up; let go by the test, it switches it on once more, says
        // with what result, and stays up again.
        const bool dac = std::strcmp(what, "claimdac") == 0;
        Board_SetProgram(BOARD_TESTS);
        rc = Board_Claim();
        if (rc == 0) rc = dac ? dacOn() : powerOn();
        std::printf("peer board %s = %d\n", what, rc);
        std::fflush(stdout);
        stayUp();
        const int again = dac ? dacOn() : powerOn();
        std::printf("peer %s again = %d\n", what, again);
        std::fflush(stdout);
        stayUp();
        return rc;
    } else if (std::strcmp(what, "takefrontend") == 0 && arg != nullptr) {
        // After `arg` ms, as the main application's supply check would: the
        // front end taken (said with how long that waited), another channel
        // selected and read for 50 ms, given back.
        SleepMilliseconds(static_cast<Value>(std::atoi(arg)));
        Time before{}, after{};
        GetClockTime(AddressSpaceClock, &before);
        rc = Board_LockFrontEnd(10000);
        GetClockTime(AddressSpaceClock, &after);
        std::printf("peer waited %lld ms for the front end\n",
                    static_cast<long long>((TimeToNanoseconds(after) - TimeToNanoseconds(before)) / 1000000));
        std::fflush(stdout);
        if (rc == 0) {
            rc = Mux_Init();
            if (rc == 0) rc = Mux_Select(MOX_GROUND);
            SleepMilliseconds(50);
            Board_UnlockFrontEnd();
        }
    } else if (std::strcmp(what, "frontend") == 0 && arg != nullptr) {
        rc = Board_LockFrontEnd(1000);
        if (rc == 0) {
            std::printf("peer holds the front end\n");
            std::fflush(stdout);
            SleepMilliseconds(static_cast<Value>(std::atoi(arg)));
            rc = Board_UnlockFrontEnd();
        }
    }
    std::printf("peer board %s = %d\n", what, rc);
    std::fflush(stdout);
    if (stay) stayUp();
    return rc;
}

int selectLoop(int n, int channel, int gain, int afterMs) {
    int rc = 0;
    // So that a program started at the same instant has the front end first.
    if (afterMs > 0) SleepMilliseconds(static_cast<Value>(afterMs));
    for (int i = 0; i < n && rc == 0; ++i) {
        rc = Board_LockFrontEnd(10000);
        if (rc != 0) break;
        // The driver's set-up clears the selection too: under the lock.
        rc = Mux_Init();
        if (rc == 0) rc = Mux_Select(channel);
        if (rc == 0) rc = Mux_SelectGain(gain);
        // Held a while, as a command that reads after its select would.
        SleepMilliseconds(3);
        Board_UnlockFrontEnd();
        SleepMilliseconds(1);
    }
    std::printf("peer select-loop = %d\n", rc);
    std::fflush(stdout);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "hold-relays") == 0)
        return holdRelays(std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc >= 3 && std::strcmp(argv[1], "board") == 0) {
        const bool stay = std::strcmp(argv[argc - 1], "stay") == 0;
        const int words = argc - (stay ? 1 : 0);
        return board(argv[2], words > 3 ? argv[3] : nullptr, words > 4 ? argv[4] : nullptr, stay);
    }
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "select-loop") == 0)
        return selectLoop(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                          argc == 6 ? std::atoi(argv[5]) : 0);
    std::printf(
        "usage: drivers_peer hold-relays MS RELAY | board hold|lift|fault|unconfirmed | board claim [stay] | "
        "board relay RELAY [stay] | board on rN,ps,dC=V [stay] | board relayfor RELAY MS | board frontend|takefrontend "
        "MS | board read CHANNEL MS | "
        "select-loop N CHANNEL GAIN [AFTER_MS]\n");
    return 2;
}
