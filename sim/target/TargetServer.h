// The simulated target: one single-threaded server that owns every kernel
// object and answers the kernel calls of every task of every program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/target/Device.h"

namespace sim {

class EventTrace;

// Guessing one resource name's password: the wrong passwords in a row, and
// what remains of the wait before the next attempt is checked (target time,
// which nobody can set).
struct PasswordGuard {
    int wrong = 0;
    int64_t waitNs = 0;
};
using PasswordGuards = std::map<std::string, PasswordGuard>;

struct TargetConfig {
    std::string socketPath;   // where tasks connect
    std::string controlPath;  // moxsim's control socket (empty: none)
    bool virtualTime = true;
    double scale = 1.0;                 // real time: target seconds per host second
    int64_t epochSeconds = 1767225600;  // system time at boot (2026-01-01); real time uses the host's
    // Real time too starts the calendar at epochSeconds, not at the host's
    // time: the instrument's clock kept from an earlier run (sim/board/ClockFile.h).
    bool keptCalendar = false;
    // Real time: the host's monotonic clock in ns that target time follows
    // (empty: the host's own). Tests put a clock of their own here.
    std::function<int64_t()> hostClock;
    // Virtual time. False (strict, for tests): when every task waits and nothing
    // is due, that is a deadlock. True (interactive): the target waits for outside
    // input (keys, board commands) while some task waits on a device of the target,
    // and reports a deadlock only when none does, so no input could wake any task.
    bool allowIdle = false;
    std::string resourcePassword;  // password of the target's own registrations (devices, clocks)
    bool echoConsole = true;       // print programs' output and the debug console
    // The console and the programs' output as kept for consoleLog() and
    // programOutput(): 0 keeps them whole (tests read them back); else about
    // the last this many bytes of each, for a target left running for days.
    size_t keptTextBytes = 0;
    // The guards of the resource names as the run before left them (a reset,
    // or the instrument's last power-down), so that neither gives a guesser
    // fresh tries nor ends a wait: the next attempt is checked once the wait
    // that remained has passed in this run.
    PasswordGuards passwordGuards;
    // Called on the target's loop each time a guard changes (a wrong password
    // counted, a wait set, the right password ending the count), with every
    // guard as it stands, so that a power cut keeps them (moxsim writes them
    // to the root). Empty: nobody keeps them.
    std::function<void(const PasswordGuards&)> passwordGuardsChanged;
};

// What the target knows of a program whose address space ends (a crash, a
// kill, an exit), for the supervisor of the board: its name, the names it
// had registered, and the shared memory it held.
struct EndedProgram {
    std::string name;
    std::vector<std::string> registered;
    // A memory region the program held a handle to, by the name it is (or
    // was) registered under; an empty span when it held none by that name.
    std::function<MemorySpan(const std::string&)> heldRegion;
};

struct TaskInfo {
    uint32_t id;
    std::string program;
    std::string name;
    uint32_t priority;
    std::string state;  // running, blocked, halted, exited
    std::string waitingIn;
};

class TargetServer : public DeviceHost {
public:
    explicit TargetServer(TargetConfig config);
    ~TargetServer() override;
    TargetServer(const TargetServer&) = delete;
    TargetServer& operator=(const TargetServer&) = delete;

    // Binds the sockets. Devices and regions may be added before or after.
    bool open(std::string* error = nullptr);
    // Runs the event loop on the calling thread until stop().
    int run();
    // Runs the loop on a thread of its own.
    void start();
    // Asks the loop to end; safe from any thread.
    void stop(int exitCode = 0);
    // Waits for a loop started with start() to end.
    void join();
    // A peer outside the target (a program on the host at the far end of a
    // serial line) is busy, so for `ms` of host time the target's time runs no
    // faster than the peer's: in virtual time at half the host's pace instead
    // of jumping to the next deadline, in real time at the host's pace when the
    // scale is above 1. A reply the peer is about to send would otherwise
    // arrive after every time limit had passed. Safe from any thread.
    void holdVirtualTime(int ms);
    // The peer has gone: a hold still running ends now, and the target's
    // time runs at its own pace again. Safe from any thread.
    void releaseHeldTime();

    // Runs fn on the server's thread and waits for it (from other threads), or
    // at once when called on the server's thread or while no loop runs. A call
    // queued as the loop stops runs when the loop has ended; it always runs
    // before call returns.
    void call(const std::function<void()>& fn);

    // Registrations of the target itself (devices, regions). The password is
    // the config's resource password.
    void addDevice(const std::string& name, std::shared_ptr<Device> device);
    // Takes a device added with addDevice away (a device unplugged): its name
    // is no longer registered, receives still waiting on it and later ones end
    // with ObjectIsClosed once its queued events are taken; handles that
    // programs hold keep reaching the Device object. False when `name` is not
    // such a device.
    bool removeDevice(const std::string& name);
    // Keeps `owner` until this server is destroyed: what the loop can still
    // call into (a board behind the target's devices, timers and commands)
    // outlives the loop even when its maker lets it go first.
    void keepAlive(std::shared_ptr<void> owner);
    MemorySpan addSharedRegion(const std::string& name, size_t size);
    void addWindow(const std::string& name, size_t size, std::shared_ptr<MemoryWindow> window);

    // Starts a program as a child process connected to this target. Its
    // initial task counts as running until it connects, so virtual time waits.
    // Returns the pid, or -1. argv[0] is the program file; withoutArguments
    // starts it with an empty argument list, as the boot image starts an
    // address space (the host still hands it one empty word).
    int spawn(const std::string& name, const std::vector<std::string>& argv,
              const std::vector<std::string>& extraEnv = {}, bool withoutArguments = false);
    // Called when every spawned program has ended (boot ends then).
    void onAllProgramsExited(std::function<void()> fn);
    int liveProgramCount();
    // Programs that ended with a status other than 0 or by a signal.
    int failedPrograms();

    // State for tests and moxsim status.
    std::vector<TaskInfo> tasks();
    // What moxsim status says: the target's time (in real time, how far
    // tasks the host ran late have held it back) and every task.
    std::string status();
    std::string deadlockReport();  // empty unless a deadlock was found
    // The waits and messages queued on the target's objects, those given up
    // (timed out, reset) and not yet dropped included; a long run must not
    // pile them up.
    size_t queuedOnObjects();
    // Interactive virtual time: every task waits, nothing is due, and the target
    // waits for outside input that can wake one (moxsim status says so too).
    bool waitingForInput();
    std::string consoleLog();  // the debug console, all programs
    // The guards of the resource names as they stand now, each wait as what
    // remains of it (for the next run, see TargetConfig).
    PasswordGuards passwordGuards();
    std::string programOutput();  // programs' forwarded output
    void setDeadlockHandler(std::function<void(const std::string&)> fn);
    // Control commands of later subsystems ("board ...", "usb ..."): the handler
    // answers a command line with a status (Success, or the error that refused
    // it, so moxsim can fail) and a text; an empty text: not mine.
    struct CommandAnswer {
        int status = 0;
        std::string text;
    };
    void addCommandHandler(std::function<CommandAnswer(const std::vector<std::string>&)> fn);
    // The supply is gone (the board went dark): every program stops where it
    // is, as at a power cut: killed, its kernel calls from now on taken by
    // nobody; none of them counts as failed, and their ending does not end
    // the run (onAllProgramsExited is not called). The target goes on
    // answering its control commands; `moxsim status` says it is off, and
    // why. Any thread.
    void powerCut(const std::string& why);
    bool isDark();
    // Called on the target's thread when a program's address space ends,
    // before its registrations and handles go: the supervisor's look at what
    // it leaves behind. A non-empty answer is one console line of the target.
    void onProgramEnd(std::function<std::string(const EndedProgram&)> fn);
    // One line on the target's console, as "[who] text" (any thread).
    void consoleLine(const std::string& who, const std::string& text);
    // Called when a program asks for a target reset (watchdog).
    void setResetHandler(std::function<void(const std::string&)> fn);
    // Records every kernel call taken from now on, and its answer, into
    // `trace` (sim/target/EventTrace.h); null stops recording. None by default.
    void setEventTrace(std::shared_ptr<EventTrace> trace);
    std::shared_ptr<EventTrace> eventTrace();

    // DeviceHost
    int64_t now() const override;
    uint64_t schedule(int64_t at, std::function<void()> fn) override;
    void cancel(uint64_t id) override;
    void post(Device* device, DeviceEvent event) override;
    void clearEvents(Device* device) override;

    const TargetConfig& config() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
