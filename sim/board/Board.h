// The simulated measurement board: every device and memory region the
// drivers use, the circuit model behind the converter, the connected
// appliance and supply, fault injection and the safety observer.
//
//   auto board = sim::Board::install(server);          // registers everything
//   board->loadPreset("kettle");                        // what is plugged in
//   board->command({"fault", "relay", "10", "closed"});  // as `moxsim fault ...`
//
// Control and observation calls may come from any thread; they run on the
// target's thread. Devices run there already.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/board/BoardState.h"
#include "sim/board/Scenario.h"
#include "sim/target/TargetServer.h"

struct MoxBoardRecord;

namespace sim {

class AdcDevice;
class BoardDevice;
class InterruptDevice;
class KeyMatrixWindow;
class PortDevice;
class SafetyObserver;
struct EnergisedInterval;
struct EnergisedSummary;

struct BoardOptions {
    int family = 2;                // configuration record's family code: 1 the smaller family, 2 the larger
    bool leakageHardware = true;   // the reversed-supply leakage hardware is fitted
    bool productionStrap = false;  // pin 74 low: with pin 66 high, the production-test start
    std::string scenario;          // scenario text applied at install (empty: nothing connected)
    // The RTC watchdog fired (the instrument would restart).
    std::function<void(const std::string&)> onWatchdog;
    // The board's supply, when set: the board runs while the mains is present
    // or the battery switch (pin 1) is on. When both go, it goes dark as at a
    // power cut (every output released, the display blank) and calls
    // onSupplyLost; when the mains comes back to a dark board, onSupplyBack
    // (the instrument powers up). Unset, the supply is not modelled: the
    // board stays up whatever the mains does (a test's bench supply).
    // On the target's thread.
    std::function<void()> onSupplyLost;
    std::function<void()> onSupplyBack;
    // The firmware wrote the RTC's time: its calendar then, in seconds since
    // 1970-01-01 00:00 (the clock keeps local time; no zone is applied).
    // On the target's thread.
    std::function<void(int64_t calendar)> onClockSet;
};

struct BuzzerTone {
    int64_t startNs;
    int64_t durationNs;
    double hz;  // alarm rate: the line toggles at this rate
};

class Board {
public:
    // Registers every device, region and window with the target and the
    // board's control commands ("appliance", "mains", "fault", "key", "board").
    static std::shared_ptr<Board> install(TargetServer& server, BoardOptions options = {});
    ~Board();

    // ---- what is connected ----
    int setScenario(const Scenario& scenario);
    int loadPreset(const std::string& name);
    int applyScenarioText(const std::string& text, std::string* error = nullptr);
    Scenario scenario();
    // Takes the supply away or gives it back at the voltage it had; a supply
    // with no voltage (a scenario's 0 V) comes back at the nominal 230 V.
    int setMains(bool present);
    // RMS volts (below 1000). 0 takes the supply away as setMains(false) does
    // and keeps the voltage, so that the supply comes back at it.
    int setMainsVolts(double volts);

    // ---- keys ----
    // name: a key of the matrix (KeyMap.h), or "test".
    int pressKey(const std::string& name);
    int releaseKey(const std::string& name);
    // Press now and release `holdMs` of target time later.
    int tapKey(const std::string& name, int holdMs = 100);
    int setMatrixKey(int sense, int drive, bool down);
    int setTestKey(bool down);
    // A key command from outside (`moxsim key`): 0 tap, 1 press, 2 release.
    // Commands take their turn as a typist's fingers do: each waits until the
    // tap before it has ended and the keypad has had time to scan it, and a
    // tap also waits for the scan of a press or release before it, so a
    // script that sends keys faster than target time passes loses none (the
    // same key tapped twice is two taps). A press or release after a press or
    // release acts at once, as a panel's key down and up do.
    // At most kMaxWaitingKeys commands wait their turn (about 40 s of taps);
    // one more is refused with kQueueFull and changes nothing.
    static constexpr int kMaxWaitingKeys = 256;
    static constexpr int kQueueFull = 16;
    int commandKey(const std::string& name, int action);

    // ---- faults ----
    // The words of `moxsim fault ...`; 0, or with a message in `answer` 22
    // for words it does not take or kNotThere when what the fault acts on is
    // not there (an RCD's switch with no RCD connected).
    static constexpr int kNotThere = 19;
    int fault(const std::vector<std::string>& words, std::string* answer);
    // The next `count` requests of the named device fail with `error`.
    int failDevice(const std::string& name, int count, int error);

    // ---- the supply ----
    // Dark: no mains and the battery switch off, with the supply modelled
    // (BoardOptions::onSupplyLost). A board installed so starts dark.
    bool dark();
    // The instrument's fuse has blown (a part: a restart does not replace it).
    bool fuseBlown();

    // ---- observation ----
    BoardState state();
    uint32_t relays();
    bool pin(int pin);
    int muxChannel();
    int gainCode();
    int dac(int channel);
    int relayStrobes();
    int fuseEnables();
    int watchdogFires();
    // The RTC's calendar now, in seconds since 1970-01-01 00:00 (see onClockSet).
    int64_t clockSeconds();
    // The buzzer's tones, oldest first, and the one sounding now: the last
    // kKeptTones that ended are kept, so a target left running does not grow.
    static constexpr size_t kKeptTones = 256;
    std::vector<BuzzerTone> tones();
    // Every tone since the board was installed, the one sounding now included.
    uint64_t toneCount();
    // The tones counted from `mark` (a toneCount() taken before) that are
    // still kept: a test's own tones, whatever sounded before it looked.
    std::vector<BuzzerTone> tonesSince(uint64_t mark);
    // The safety observer's kept intervals and those on now, in the order
    // they went on (SafetyObserver.h).
    std::vector<EnergisedInterval> energised();
    // Every interval of one watched item, kept or not.
    EnergisedSummary energisedSummary(const std::string& what);
    // Ended intervals no longer kept by energised().
    uint64_t energisedForgotten();
    // Time the last energised interval of any watched item ended, or -1 when
    // one is still on.
    int64_t allOffSince();
    // What the safety observer sees on now (empty when all is off).
    std::vector<std::string> energisedNow();
    // RGB of the 256 palette entries as written through the configuration record.
    std::array<uint8_t, 768> palette();
    // The displayed frame (first 320 x 240 bytes of the video memory).
    std::vector<uint8_t> displayedFrame();
    // The frame through the palette: "MOXFRAME 320 240\n", 768 palette bytes, 76800 pixels.
    std::string frameMessage();
    // What an external reference meter on the sockets shows now, in volts,
    // amperes or ohms (CircuitModel::meterNames): the value a technician
    // types in a calibration step. 0, or 22 for an unknown quantity.
    int meter(const std::string& quantity, double* value);
    // `moxsim board`: relays, pins, mux, gain, DAC in one view.
    std::string describe();
    // A control command; an empty text when it is not the board's.
    TargetServer::CommandAnswer command(const std::vector<std::string>& argv);

    // ---- the supervisor (target thread) ----
    // A program has ended: when it owned the outputs on the board's record
    // (its owner token registered, the record naming it), or nobody did and
    // something is on, everything is switched off and the record says so.
    // When it kept the battery supply on (its supply token registered), the
    // battery switch is let go (dark at once without the mains) and pin 66,
    // which its remote flash test may drive, is an input again.
    // The console line, or "" when the board was left alone.
    std::string programEnded(const EndedProgram& program);
    // The shared record's words that programEnded changes once the board is
    // switched off, given the record as it was read before (`seen`), each
    // changed as one step against the live programs that write the page in
    // place meanwhile: the owner from the ended program's (`owned`) to
    // nobody, only while it still is; the relays that were recorded cleared,
    // whatever was set since kept; each DAC channel zeroed only while it
    // still holds the level seen. A claim or an output noted after the read
    // is not lost.
    static void releaseEndedRecord(uint8_t* page, const MoxBoardRecord& seen, bool owned);

    // ---- for the board's devices (target thread only) ----
    BoardState& liveState() { return state_; }
    Scenario& liveScenario() { return scenario_; }
    DeviceHost* host() { return server_; }
    // Re-derives input lines and the safety record after a change.
    void changed();
    // Before anything the converter sees changes (every device request,
    // window write, command and board timer): the converter takes the
    // samples due before now with the board as it was.
    void beforeChange();
    void strobeLatch(int latch);
    void portLine20Changed(bool level);
    void watchdogFired();
    void toneEnded(const BuzzerTone& tone);
    void clockWritten(int64_t calendar);
    void paletteWrite(int index, uint32_t word);
    void rcdBurstStarted();
    int64_t nextZeroCrossing(int64_t after, int polarity) const;
    void fuseEnabled() { ++fuseEnables_; }
    // Port A..C (0..2), or null.
    PortDevice* port(int p) { return p >= 0 && p < 3 ? ports_[static_cast<size_t>(p)].get() : nullptr; }

private:
    Board(TargetServer& server, BoardOptions options);
    void registerAll();
    void setScenarioHere(const Scenario& s);
    void setMainsPresentHere(bool present);
    void setMatrixHere(int s, int d, bool down);
    void setTestKeyHere(bool down);
    int faultHere(const std::vector<std::string>& w, std::string* answer);
    std::string describeHere();
    // A preset or file for the test sockets as `moxsim appliance` applies it:
    // on a dark board without the supply it brings.
    Scenario keepUnplugged(Scenario s);
    // Anything on that can drive the sockets (relays latched, the power
    // switch, the test lines, a DAC level or waveform): what, by name.
    std::vector<std::string> outputsOnHere() const;
    // Every output off as the supervisor switches it: relay latches released,
    // the DAC stopped, the power switch line high, the test lines low.
    void switchOffHere();
    // The outputs' part of programEnded.
    std::string outputsOfEnded(const EndedProgram& program);
    // Pin 66 back to an input when a program made it an output: true when it was one.
    bool releaseFlashLineHere();
    // The supply as the mains and the battery switch give it (see BoardOptions).
    bool suppliedHere() const;
    // Looks at the supply after a change: dark when it has gone, power-up
    // asked for when it came back to a dark board.
    void followSupplyHere();
    template <typename Fn>
    auto onTarget(Fn fn) -> decltype(fn());

    TargetServer* server_;
    BoardOptions options_;
    BoardState state_;
    Scenario scenario_;
    std::vector<std::pair<std::string, std::shared_ptr<BoardDevice>>> devices_;
    std::array<std::shared_ptr<PortDevice>, 3> ports_;
    std::shared_ptr<AdcDevice> adc_;
    std::shared_ptr<InterruptDevice> keypadIrq_, testKeyIrq_, fuseIrq_, powerDownIrq_;
    std::shared_ptr<KeyMatrixWindow> matrix_;
    std::unique_ptr<SafetyObserver> safety_;
    MemorySpan video_;
    std::array<uint8_t, 768> palette_{};
    bool testKeyDown_ = false;
    bool lastFuse_ = false;
    int strobes_ = 0;
    int fuseEnables_ = 0;
    int watchdogFires_ = 0;
    uint64_t rcdResetTimer_ = 0;
    // Buzzer line tracking: the last tones that ended, a ring once full
    // (`toneNext_` the oldest), and how many ended in all.
    std::vector<BuzzerTone> tones_;
    size_t toneNext_ = 0;
    uint64_t tonesEnded_ = 0;
    int64_t toneStart_ = -1, toneLast_ = -1;
    // Target time from which the next key command may act: after the last
    // tap (every command), after the last press or release (taps only).
    int64_t keysFree_ = 0, heldFree_ = 0;
    int keysWaiting_ = 0;  // key commands not yet done
    int64_t toneEdges_ = 0;
    bool dark_ = false;
    bool powerUpAsked_ = false;
    std::weak_ptr<Board> self_;
};

}  // namespace sim
