#include "measurement/CleanUp.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "core/ErrorNumbers.h"
#include "core/MoxLogSink.h"
#include "drivers/Board.h"
#include "drivers/Dac.h"
#include "drivers/Mux.h"
#include "drivers/Relay.h"
#include "measurement/ADC.h"
#include "measurement/CircuitTest.h"
#include "measurement/IOD.h"
#include "platform/kernel/Kernel.h"

namespace {

std::atomic<bool> confirmed{true};
std::mutex findingLock;  // the text below only; no kernel call under it
std::string finding;

// Port A lines of the multiplexer's select groups; Port B's bank and gain lines.
constexpr Value kSelectLines = 0x38E00000;
constexpr Value kBankAndGainLines = 0x202050;

void add(std::string* to, const std::string& what) {
    if (!to->empty()) *to += ", ";
    *to += what;
}

// Takes the front end's lock, waiting at most `ms` for a reading in
// progress; queued, so readings taken back to back cannot keep it away.
bool takeFrontEnd(int ms) {
    return ADC::frontEnd().tryLockFor(ms);
}

}  // namespace

CleanUp* CleanUp::getInstance() {
    static CleanUp cleanUp;
    return &cleanUp;
}

void CleanUp::resetState() {
    confirmed = true;
    std::lock_guard<std::mutex> g(findingLock);
    finding.clear();
}

int CleanUp::cleanAll() {
    int r = Relay_ResetAll();
    if (r == 0) {
        FrontEndLock::Guard frontEnd(ADC::frontEnd());
        r = Mux_SelectGain(MOX_SELECT_GAIN_0);
        if (r == 0) r = Mux_Select(MOX_GROUND);
    }
    // A ramp or burst left running would keep a source driven after the test.
    int stopped = dac_emergency_stop();
    return r != 0 || stopped != 0 ? err::TestFailed : 0;
}

int CleanUp::holdOutputsOff(bool on) {
    // On the board, not in this program: the service shell and every other
    // program's energising writes are refused while it stands.
    int e = Board_Hold(on ? 1 : 0);
    if (e != 0) {
        std::printf("CleanUp::holdOutputsOff: Error - the board's hold could not be %s (%d)\n", on ? "set" : "lifted",
                    e);
        std::fflush(stdout);
    }
    return e;
}

bool CleanUp::outputsHeld() {
    return Board_Held() != 0;
}

int CleanUp::claimOutputs(const char* who) {
    int e = Board_Claim();
    if (e == 0) return 0;
    if (e == DRV_HELD) return kHeldOff;
    std::printf("%s: Error - the outputs are %s\n", who,
                e == DRV_BUSY ? "held on by another program (the service shell)" : "not available");
    std::fflush(stdout);
    return kUnconfirmed;
}

void CleanUp::releaseOutputs() {
    Board_Release();
}

std::string CleanUp::energisedOutputs() {
    BoardOutputs o = Board_Outputs();
    if (!o.known) return "the board's record not readable";
    std::string what;
    char text[64];
    if (o.relays != 0) {
        std::snprintf(text, sizeof text, "relays 0x%07x", o.relays);
        add(&what, text);
    }
    for (int c = 0; c < 4; ++c) {
        if (o.dac[c] == 0) continue;
        std::snprintf(text, sizeof text, "DAC channel %d at %u", c, o.dac[c]);
        add(&what, text);
    }
    if ((o.pins & (1u << IOD::OPTO_SWITCH)) != 0) add(&what, "power switch on");
    if ((o.pins & (1u << IOD::CIRCUIT_LOAD_TEST)) != 0) add(&what, "circuit load line high");
    if ((o.pins & (1u << IOD::EXTENSION_LEAD_TEST)) != 0) add(&what, "extension lead line high");
    return what;
}

bool CleanUp::safeStateConfirmed() {
    return confirmed.load();
}

std::string CleanUp::lastFinding() {
    std::lock_guard<std::mutex> g(findingLock);
    return finding;
}

void CleanUp::switchOff(std::string* findings) {
    IOD* iod = IOD::getInstance();
    // The power switch first and without its settling wait: it puts the mains on the socket.
    if (iod->writePin(IOD::OPTO_SWITCH, true) != 0) add(findings, "power switch line refused");
    if (dac_emergency_stop() != 0) add(findings, "DAC stop refused");
    if (set_zc_sync(0) != 0) add(findings, "zero-cross sync refused");
    // Drivers not set up yet (a stop early in start-up) are set up to be released.
    if (Relay_Init() != 0)
        add(findings, "relay driver not available");
    else if (Relay_ResetAll() != 0)
        add(findings, "relay release refused");
    if (CircuitTest::haltSquareWave() != 0) add(findings, "square wave did not stop");
    for (int pin : {IOD::CIRCUIT_LOAD_TEST, IOD::EXTENSION_LEAD_TEST}) {
        if (iod->writePin(pin, false) != 0) add(findings, "pin " + std::to_string(pin) + " refused");
    }
}

void CleanUp::readBack(std::string* findings) {
    unsigned relays = Relay_Energised();
    if (relays != 0) {
        char text[48];
        std::snprintf(text, sizeof text, "relays 0x%07x not confirmed released", relays);
        add(findings, text);
    }
    IOD* iod = IOD::getInstance();
    Value levels = 0, outputs = 0;
    if (iod->readPort(0, &levels, &outputs) != 0) {
        add(findings, "IO port A not readable");
    } else {
        auto driven = [&](int pin, bool high) {
            Value m = 1u << pin;
            return (outputs & m) != 0 && ((levels & m) != 0) == high;
        };
        if (driven(IOD::OPTO_SWITCH, false)) add(findings, "power switch on");
        if (driven(IOD::CIRCUIT_LOAD_TEST, true)) add(findings, "circuit load line high");
        if (driven(IOD::EXTENSION_LEAD_TEST, true)) add(findings, "extension lead line high");
    }
    uint32_t sync = 0;
    if (get_zc_sync(&sync) != 0)
        add(findings, "DAC not readable");
    else if (sync != 0)
        add(findings, "zero-cross sync on");
    if (CircuitTest::squareWaveRunning()) add(findings, "square wave running");
}

int CleanUp::makeSafe(bool report) {
    std::string findings;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) SleepMilliseconds(kRetryGapMs);
        findings.clear();
        switchOff(&findings);
        // The rest of the front end and its read-back under its lock: a
        // reading of another thread must neither be spoiled nor spoil ours.
        if (!takeFrontEnd(kFrontEndWaitMs)) {
            add(&findings, "front end busy");
        } else {
            if (Mux_Init() != 0 || Mux_SelectGain(MOX_SELECT_GAIN_0) != 0 || Mux_Select(MOX_GROUND) != 0)
                add(&findings, "gain or multiplexer refused");
            Value a = 0, b = 0;
            IOD* iod = IOD::getInstance();
            if (iod->readPort(0, &a, nullptr) != 0 || iod->readPort(1, &b, nullptr) != 0)
                add(&findings, "multiplexer lines not readable");
            else if ((a & kSelectLines) != 0 || (b & kBankAndGainLines) != 0)
                add(&findings, "gain or multiplexer not at rest");
            ADC::frontEnd().unlock();
        }
        readBack(&findings);
        if (findings.empty()) break;
    }
    {
        std::lock_guard<std::mutex> g(findingLock);
        finding = findings;
    }
    if (findings.empty()) {
        confirmed = true;
        return 0;
    }
    confirmed = false;
    if (report) MoxLogSink::report(kUnconfirmed, "Safe state not confirmed", findings.c_str());
    return kUnconfirmed;
}
