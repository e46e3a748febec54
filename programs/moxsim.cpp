// moxsim: the simulated target's command line. `moxsim help` lists the
// commands; kCommands below is that list. Exit status: 0 done, 1 failed (no
// target, a file not written, a root of another model, a board command with
// nothing to act on), 2 a usage error (an unknown command or option, a bad
// argument, also when the running target refused it); boot also 3 a
// deadlock, 4 a target reset with --exit-on-reset or a reset loop (other
// resets boot the programs again), 130 interrupted.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/ShellTestClient.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelClient.h"
#include "platform/kernel/KernelProtocol.h"
#include "platform/kernel/Settings.h"
#include "programs/InstrumentSettings.h"
#include "sim/board/Board.h"
#include "sim/board/ClockFile.h"
#include "sim/board/ControlClient.h"
#include "sim/board/FactoryCalibration.h"
#include "sim/board/FrameImage.h"
#include "sim/board/KeyMap.h"
#include "sim/board/Scenario.h"
#include "sim/serial/SerialDevice.h"
#include "sim/target/PasswordGuardFile.h"
#include "sim/target/TargetServer.h"
#include "sim/usb/UsbHost.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxCalibrationDatabase.h"
#include "storage/MoxConfigurationDatabase.h"
#include "storage/MoxIdentificationDatabase.h"
#include "storage/SqlBuffer.h"
#include "ui/texts/MoxUiTexts.h"

namespace fs = std::filesystem;

namespace {

sim::TargetServer* g_server = nullptr;
volatile sig_atomic_t g_interrupted = 0;

void onSignal(int) {
    g_interrupted = 1;
    if (g_server != nullptr) g_server->stop(130);
}

using instrumentconf::randomText;

std::string selfDir() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    return fs::path(buf).parent_path().string();
}

struct Options {
    std::string root = settings::instrumentRoot();
    bool virtualTime = false;
    bool strict = false;
    double scale = 1.0;
    bool scaleGiven = false;
    std::string model;
    std::vector<std::string> programs;
    std::vector<std::string> rest;
    bool exitOnReset = false;
    bool help = false;
};

// The time scales a target in real time can run at.
constexpr double kMinScale = 0.01, kMaxScale = 1000.0;

const char* const kModels[] = {"Halvet", "Brisol", "Dorvan", "Quorin", "Mirvet", "Ambrel"};
const char* const kDefaultModel = "Ambrel";

// Every command: its arguments, a one-line summary, the options it takes
// besides --root and what more `moxsim help COMMAND` says.
struct Command {
    const char* name;
    const char* args;
    const char* summary;
    const char* options;  // the boot/provision options it takes: "v" --virtual-time, --strict, --scale,
                          // --program; "m" --model
    int minArgs, maxArgs;
};

const Command kCommands[] = {
    {"boot",
     "[--virtual-time [--strict]] [--scale N] [--program \"NAME=PATH [ARGS]\"]... [--model NAME] [--exit-on-reset]",
     "start the target and the programs of the boot image; provisions the root first if it is new", "vm", 0, 0},
    {"provision", "[--model NAME]", "write a new instrument's settings and factory databases", "m", 0, 0},
    {"status", "", "list the time and every task of the running target", "", 0, 0},
    {"stop", "", "stop the running target", "", 0, 0},
    {"appliance", "[PRESET|FILE|show|set KEY VALUE]", "connect an appliance (a preset or a scenario file), or show it",
     "", 0, 3},
    {"mains", "off|on|VOLTS [HZ]", "switch the mains supply off or on, or set its voltage and frequency", "", 1, 2},
    {"fault", "KIND [ARGS]", "inject a board fault, or clear the board's faults", "", 1, 4},
    {"key", "NAME [press|release]", "tap a key (100 ms), or hold it down or let it go", "", 1, 2},
    {"screenshot", "FILE.png", "write the displayed frame as a PNG file", "", 1, 1},
    {"board", "", "show relays, pins, multiplexer, gain, DAC, RCD, faults, keys held and the board's family", "", 0, 0},
    {"remote", "WORD...", "send one request to the main application's remote test server and print its reply", "", 1,
     64},
    {"usb", "plug KIND [ARGS]|unplug PORT|list|memory [N]|VERB PORT [ARGS]",
     "plug a simulated USB device into a port, take it out, list the ports, or pass a device a command", "", 1, 16},
    {"serial", "[hold MS|release|sent]",
     "print the path of the pseudo-terminal joined to the target's serial port SerialDev3, hold virtual time or "
     "release it, or show what the target sent on the line last",
     "", 0, 2},
    {"help", "[COMMAND]", "this list, or one command in detail", "", 0, 1},
};

const Command* findCommand(const std::string& name) {
    for (const auto& c : kCommands) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

std::string join(const std::vector<std::string>& words, const char* sep = " ") {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : sep) + w;
    return out;
}

// What `moxsim help COMMAND` adds below the command's line.
std::string details(const std::string& name) {
    std::ostringstream os;
    if (name == "boot") {
        os << "  --virtual-time  time stands still while any task runs and jumps to the next deadline when all\n"
              "                  wait; with nothing due the target waits for keys and board commands, and\n"
              "                  stops with status 3 and a report of every task and the call it waits in only\n"
              "                  when no task waits on a device, so nothing from outside could wake one\n"
              "  --strict        with --virtual-time: every wait with nothing due is a deadlock (status 3),\n"
              "                  also while tasks wait for keys; for scripts and tests that must end\n"
              "  --scale N       real time runs N times as fast (default 1; 0.01 to 1000); not with\n"
              "                  --virtual-time\n"
              "  --program \"NAME=PATH [ARGS]\"  boot this program instead of the built boot image (repeatable);\n"
              "                  a PATH that is no executable file is refused (status 1) before anything is done\n"
              "  --model NAME    the model to provision with when the root is new; a root provisioned as\n"
              "                  another model is refused (status 1)\n"
              "  --exit-on-reset end with status 4 when the target is reset (its watchdog, the shell's\n"
              "                  reboot) instead of booting the programs again\n"
              "  The board is built for the provisioned model's family. A target already running at\n"
              "  the root is refused (status 1); sockets left by a target that was killed are replaced.\n"
              "  A reset boots the programs again in the same run, as the instrument restarts: the\n"
              "  appliance, the mains, the USB devices and the serial line stay as they were. Once set,\n"
              "  the clock keeps its time in ROOT/clock from one start to the next.\n"
              "  The target runs while the mains is there or the battery switch is on; with neither it\n"
              "  goes dark (its programs stop where they are, as at a power cut) until the mains comes\n"
              "  back, when its programs boot again in the same run. A root whose supply is off boots dark.\n"
              "  Exit status: 0 stopped (moxsim stop) or every program ended well, 1 a program failed,\n"
              "  2 a usage error, 3 a deadlock, 4 a reset with --exit-on-reset or a reset loop (three\n"
              "  resets in a row, each within 10 s of its start), 130 interrupted.\n";
    } else if (name == "provision") {
        os << "  --model NAME    one of:";
        for (const char* m : kModels) os << " " << m;
        os << " (default " << kDefaultModel
           << ");\n"
              "                  Quorin, Mirvet and Ambrel have the RCD test\n"
              "  instrument.conf gets passwords of its own: rm_password (the resource manager),\n"
              "  fs_root_password, and shell_password (the service shell's levels above 1).\n"
              "  A root provisioned before keeps its model, settings and databases; only files that are\n"
              "  missing are written, and an instrument.conf that cannot serve whole (damaged, cut short,\n"
              "  a setting missing, a folder) is kept aside as instrument.conf.damaged and written anew\n"
              "  with what it still holds. Another --model than its own is refused (status 1).\n";
    } else if (name == "appliance") {
        os << "  PRESET          one of:"
           << " " << join(sim::Scenario::presetNames()) << "\n"
           << "  FILE            a scenario file: KEY = VALUE lines, '#' comments; keys not given keep their defaults\n"
              "  show            the connected appliance and the mains as KEY = VALUE lines (also with no argument)\n"
              "  set KEY VALUE   change one key of the connected appliance\n";
    } else if (name == "mains") {
        os << "  off, on         take the supply away, or give it back at the voltage it had (230 V if it\n"
              "                  had none)\n"
              "  VOLTS [HZ]      RMS line voltage (1 to 500) and frequency, e.g. `mains 110 60`; 0 is\n"
              "                  `mains off` and keeps the voltage for `mains on`; decimal numbers only\n"
              "  Off with the battery switch off (a system stop, a final fault, 300 s on battery, the\n"
              "  start-up) the target goes dark; on again, it powers up: unplugging and plugging in.\n";
    } else if (name == "fault") {
        os << "  relay N open|closed|ok      a relay (1..25, not 4) stuck open or closed, or freed\n"
              "  fuse blown|ok               the fuse\n"
              "  triac hot|ok                the power switch overheated\n"
              "  bondtx faulty|hot|ok        the bond transformer\n"
              "  clip CHANNEL|off            an ADC channel (0..25) clipping\n"
              "  adc-gain CHANNEL GAIN OFFSET|off\n"
              "                              a calibration error on an ADC channel: it reports\n"
              "                              GAIN x its level + OFFSET volts\n"
              "  device NAME [COUNT [ERROR]] the next COUNT calls to a device fail with ERROR\n"
              "                              (a kernel error number above 0)\n"
              "  rtc-battery low|ok          the clock's battery\n"
              "  rtc-date lost|YYYY-MM-DD    the clock lost its date (battery run down) or stands on\n"
              "                              that date, even an impossible one, until it is set\n"
              "  rtc-powerfail               the clock saw its supply fail\n"
              "  mains-glitch                a power-down interrupt\n"
              "  rcd trip|reset              the connected RCD's switch (status 1 with none connected)\n"
              "  leakage-hardware fitted|absent\n"
              "  clear                       relays, fuse, triac, bondtx, clip, adc-gain, device and\n"
              "                              rtc-battery back to ok; not the RCD's switch nor the leakage hardware\n"
              "                              (set those as above), nor a supply failure the clock has\n"
              "                              recorded (the firmware clears it), nor a date the clock\n"
              "                              lost (the firmware sets it)\n";
    } else if (name == "remote") {
        os << "  WORD...         the request's words, as the service shell's test, mancal and screendump\n"
              "                  commands send them, e.g. `moxsim remote test -SELECT BOND -CURRENT 25`\n"
              "  moxsim joins the running target as a program of its own, takes the connection end\n"
              "  \"ShellTestInterface\" from the resource manager with the instrument's rm_password\n"
              "  setting ($MOX_RM_PASSWORD, else the root's instrument.conf), sends the words, waits for\n"
              "  the one reply, prints it unchanged and gives the end back. A test request returns once\n"
              "  the test has ended on the target (in real time, as long as the test takes).\n"
              "  Exit status: 0 a reply was printed (also an error reply such as INVALID), 1 no target\n"
              "  runs at the root, or the connection could not be had or the exchange failed (the\n"
              "  kernel's error code is in the message), 2 a usage error.\n";
    } else if (name == "usb") {
        os << "  plug KIND [ARGS]  plug a device into the first free port (1..4); prints the port and the\n"
              "                    device's USB address. Kinds: printer-zpl, printer-ptouch, keyboard,\n"
              "                    scanner, usbkey IMAGE (a disk image file, e.g. made with mkfs.fat;\n"
              "                    a relative path is taken from the current folder)\n"
              "  unplug PORT       take the device out of a port\n"
              "  list              every port: the kind, the address and what the device says of itself\n"
              "                    (a printer: the jobs it received)\n"
              "  memory [N]        the USB driver's free endpoint records, or set their number\n"
              "  VERB PORT [ARGS]  a command of the device in PORT (each kind has its own words)\n"
              "  A printer keeps each job it receives under ROOT/usb/port<N>-<kind>/.\n"
              "  Exit status: 0 done, 1 refused (no target, an empty port, every port in use),\n"
              "  2 a usage error (also an unknown kind or words the device does not take).\n";
    } else if (name == "serial") {
        os << "  The service shell's console, the serial port SerialDev3, is a pseudo-terminal of the\n"
              "  host while the target runs; a terminal program reaches it there, e.g.\n"
              "  `picocom -b 115200 $(moxsim serial --root R)` or `socat - $(moxsim serial --root R),raw`.\n"
              "  In virtual time every byte from the far end makes the target's time run at the host's\n"
              "  half pace for 8 s (a byte the target sends: 0.5 s), so that a program at the far end (a file\n"
              "  transfer with sx/rx) answers before a time limit runs out. The line runs twenty times as\n"
              "  fast as its set speed.\n"
              "  hold MS           let the target's time run at half the host's pace for MS milliseconds\n"
              "                    from now (0 to 600000), before a program that starts a file transfer\n"
              "                    is started on the line\n"
              "  release           end every such hold now (the program on the line has gone), so that\n"
              "                    the target's time runs at its own pace again\n"
              "  sent              how many bytes the target has sent on the line since it started, and\n"
              "                    the last 512 of them as the port sent them (a byte other than printable\n"
              "                    ASCII as \\xNN, a backslash doubled), also those a program on the far\n"
              "                    end threw away before reading them\n"
              "  Exit status: 0 done, 1 no target runs at the root, 2 a usage error.\n";
    } else if (name == "key") {
        std::vector<std::string> names;
        for (const auto& k : sim::KeyMap::keys()) names.emplace_back(k.name);
        os << "  NAME            one of: " << join(names) << "\n";
    }
    return os.str();
}

void listCommand(std::ostream& os, const Command& c) {
    std::string line = std::string("moxsim ") + c.name + (c.args[0] != 0 ? " " : "") + c.args;
    os << line << "\n      " << c.summary << "\n";
}

int help(const std::vector<std::string>& topic) {
    if (!topic.empty()) {
        const Command* c = findCommand(topic[0]);
        if (c == nullptr) {
            std::cerr << "moxsim: no command " << topic[0] << " (moxsim help lists them)\n";
            return 2;
        }
        listCommand(std::cout, *c);
        std::cout << details(c->name);
        if (std::string(c->name) != "help")
            std::cout << "  --root DIR      the instrument root (default $MOX_ROOT or ./instrument)\n";
        return 0;
    }
    std::cout << "moxsim: the simulated target's command line. Every command takes --root DIR (default $MOX_ROOT\n"
                 "or ./instrument), before or after the command; all but boot, provision and help talk to the\n"
                 "target running there.\n\n";
    for (const auto& c : kCommands) listCommand(std::cout, c);
    std::cout << "\nmoxsim help COMMAND (or moxsim COMMAND --help) says more. Exit status: 0 done, 1 failed\n"
                 "(also when the target could not do it), 2 a usage error, also when the target refused an\n"
                 "argument.\n";
    return 0;
}

int usageError(const std::string& why, const char* command = nullptr) {
    std::cerr << "moxsim: " << why << " (see moxsim help" << (command != nullptr ? " " : "")
              << (command != nullptr ? command : "") << ")\n";
    return 2;
}

// Parses the options of `c`; words that are not options go to rest. 0, or a
// usage error already printed.
int parse(const Command& c, int argc, char** argv, int first, Options* o) {
    const std::string opts = c.options;
    for (int i = first; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            o->help = true;
        } else if (a == "--root") {
            if (!value(&o->root) || o->root.empty()) return usageError(a + " wants a folder", c.name);
        } else if (a == "--virtual-time" && opts.find('v') != std::string::npos) {
            o->virtualTime = true;
        } else if (a == "--strict" && opts.find('v') != std::string::npos) {
            o->strict = true;
        } else if (a == "--scale" && opts.find('v') != std::string::npos) {
            // Beyond these the target cannot keep up, or its time all but stands still.
            if (!value(&v) || !sim::parseDecimal(v, &o->scale) || !(o->scale >= kMinScale && o->scale <= kMaxScale))
                return usageError("--scale wants a number from 0.01 to 1000 (the target's time per host second)" +
                                      (v.empty() ? std::string() : ", not " + v),
                                  c.name);
            o->scaleGiven = true;
        } else if (a == "--program" && opts.find('v') != std::string::npos) {
            // A name and a path, both there.
            if (!value(&v) || v.find('=') == std::string::npos || v.find('=') == 0 ||
                v.find_first_not_of(" \t", v.find('=') + 1) == std::string::npos)
                return usageError("--program wants \"NAME=PATH [ARGS]\"", c.name);
            o->programs.push_back(v);
        } else if (a == "--exit-on-reset" && opts.find('v') != std::string::npos) {
            o->exitOnReset = true;
        } else if (a == "--model" && opts.find('m') != std::string::npos) {
            if (!value(&o->model) || o->model.empty())
                return usageError("--model wants a name: Halvet, Brisol, Dorvan, Quorin, Mirvet or Ambrel", c.name);
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            return usageError(std::string(c.name) + " takes no option " + a, c.name);
        } else {
            o->rest.push_back(a);
        }
    }
    if (o->help) return 0;
    if (o->strict && !o->virtualTime) return usageError("--strict goes with --virtual-time", c.name);
    if (o->scaleGiven && o->virtualTime)
        return usageError("--scale is for real time; --virtual-time runs at no scale", c.name);
    int n = static_cast<int>(o->rest.size());
    if (n < c.minArgs || n > c.maxArgs) {
        std::string line = std::string(c.name) + (c.args[0] != 0 ? " " : "") + c.args;
        return usageError("usage: moxsim " + line, c.name);
    }
    return 0;
}

// Makes a database file from its schema and fills it with `rows` (SQL), as
// the factory's tools do; an existing file is left alone. *made says whether
// it was made here.
bool writeDatabase(MoxDatabase& db, db_sqlite3_context& ctx, const fs::path& file, const std::string& rows,
                   bool* made) {
    *made = false;
    if (fs::exists(file)) return true;
    db_sqlite3_error e;
    if (!db_open.run(&ctx, file.c_str(), false, &e)) return false;
    bool ok = db.createTables() && (rows.empty() || db.execUtf8(("BEGIN;" + rows + "COMMIT;").c_str()));
    db_close.run(&ctx, &e);
    *made = ok;
    return ok;
}

// What keeps a factory database at `file` from serving (identity: its 13
// rows; calibration: constants not all 0), in a few words; empty when it
// serves or is not there.
std::string factoryFileFault(const fs::path& file, bool calibration) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(file, ec);
    if (!fs::exists(st)) return std::string();
    if (!fs::is_regular_file(st)) return "not a file";
    if (fs::file_size(file, ec) == 0 && !ec) return "empty (0 bytes)";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        if (db != nullptr) sqlite3_close(db);
        return "unreadable";
    }
    auto text = [db](const char* sql) {
        std::string out;
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW &&
            sqlite3_column_text(q, 0) != nullptr)
            out = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
        sqlite3_finalize(q);
        return out;
    };
    std::string fault;
    if (text("PRAGMA integrity_check;") != "ok")
        fault = "damaged";
    else if (text("SELECT Value FROM Schema WHERE Name = 'Database';") !=
             (calibration ? "calibration" : "identification"))
        fault = "not the " + std::string(calibration ? "calibration" : "identity") + " database";
    else if (calibration && std::atoi(text("SELECT COUNT(*) FROM Calibration WHERE Value <> 0;").c_str()) == 0)
        fault = "no constants, all 0";
    else if (!calibration && std::atoi(text("SELECT COUNT(*) FROM Identification;").c_str()) < 13)
        fault = "no identity rows";
    sqlite3_close(db);
    return fault;
}

// A free name beside `file` for keeping the old one: .damaged, .damaged.2, ...
fs::path damagedName(const fs::path& file) {
    std::error_code ec;
    for (int n = 1; n < 100; ++n) {
        fs::path name = file;
        name += ".damaged" + (n == 1 ? std::string() : "." + std::to_string(n));
        if (!fs::exists(fs::symlink_status(name, ec))) return name;
    }
    return fs::path();
}

bool knownModel(const std::string& model) {
    for (const char* m : kModels) {
        if (model == m) return true;
    }
    return false;
}

// 2 for the smaller family's models, 3 for the larger's (the firmware's table
// in core/ModelCapabilities.cpp), 0 for no known model.
int modelFamily(const std::string& model) {
    for (size_t i = 0; i < std::size(kModels); ++i) {
        if (model == kModels[i]) return i < 3 ? 2 : 3;
    }
    return 0;
}

// The model a root was provisioned as: the identity database's, which the
// firmware reads, else the note in instrument.conf; empty for a new root.
std::string provisionedModel(const fs::path& root) {
    std::string model;
    fs::path file = root / "config/mox_identification.db";
    sqlite3* db = nullptr;
    if (fs::exists(file) && sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT Value FROM Identification WHERE Name = 'ModelVariant';", -1, &st, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr)
            model = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    if (db != nullptr) sqlite3_close(db);
    if (model.empty() && fs::exists(root / "instrument.conf"))
        model = settings::readFile((root / "instrument.conf").string(), "model");
    return model;
}

// A --model that is not one of the models: a usage error (2), else 0.
int checkModelName(const Options& o) {
    if (o.model.empty() || knownModel(o.model)) return 0;
    std::cerr << "moxsim: unknown model " << o.model << " (Halvet, Brisol, Dorvan, Quorin, Mirvet or Ambrel)\n";
    return 2;
}

// A root already provisioned as another model than --model asks for: 1 with
// the error printed, else 0. Its data stays as it is; a model is chosen once.
int checkSameModel(const Options& o, const std::string& existing) {
    if (o.model.empty() || existing.empty() || existing == o.model) return 0;
    std::cerr << "moxsim: " << o.root << " is already provisioned as " << existing << ", not " << o.model << "; a "
              << o.model << " needs a root of its own\n";
    return 1;
}

// Writes what the factory gives every instrument: its folders, its settings,
// the identity and calibration on /config, and on /data1 the factory copies
// of the asset and configuration databases (/data1/mox_asset.db,
// /data1/configuration/mox_configuration.db) and copies of the identity and
// calibration in /data1/FactoryBackup (which also takes the safety copies of
// the working databases when the factory settings are restored).
// The passwords are made here, once per instrument, and never printed. A
// root provisioned before keeps its model and everything it has; what is
// missing is written again.
// What provision answers boot when the settings file lacks what could not be
// made again (said on stderr) and everything else was written; the command
// itself exits 1 then.
constexpr int kProvisionIncomplete = -1;

int provision(const Options& o) {
    if (int rc = checkModelName(o)) return rc;
    fs::path root(o.root);
    const std::string existing = provisionedModel(root);
    if (int rc = checkSameModel(o, existing)) return rc;
    if (!existing.empty() && !knownModel(existing)) {
        std::cerr << "moxsim: " << o.root << " is provisioned as " << existing << ", which is no model\n";
        return 1;
    }
    const std::string model = !existing.empty() ? existing : !o.model.empty() ? o.model : kDefaultModel;
    std::vector<std::string> written;
    std::error_code ec;
    for (const char* d : {"data0", "data1/configuration", "data1/FactoryBackup", "config", "var/id"})
        fs::create_directories(root / d, ec);
    // The settings file: written for a new root, repaired (the old one kept
    // aside) where it cannot serve whole.
    const instrumentconf::Outcome settingsFile = instrumentconf::ensure(root, model);
    if (!settingsFile.error.empty()) {
        std::cerr << "moxsim: " << settingsFile.error << "\n";
        return 1;
    }
    if (settingsFile.written && settingsFile.cause.empty()) written.emplace_back("instrument.conf");
    int family = modelFamily(model);
    const std::pair<const char*, std::string> identity[] = {{"ModelVariant", model},
                                                            {"SerialNumber", "SIM" + randomText(6)},
                                                            {"WorkingSupplyVoltage", "230"},
                                                            {"WorkingSupplyFrequency", "50"},
                                                            {"TestSocket110V", "0"},
                                                            {"KeypadType", "UK"},
                                                            {"SchukoFitted", "0"},
                                                            {"RCD", family == 3 ? "1" : "0"},
                                                            {"RelayFitted", "0"},
                                                            {"RelayDefault", "0"},
                                                            {"TwinSocket", "0"},
                                                            {"MultiLeak", "0"},
                                                            {"PECheckDefault", "0"}};
    std::string idRows;
    for (const auto& r : identity) {
        SqlBuffer row;
        row.add("INSERT INTO Identification (Name, Value) VALUES ('%q', '%q');", r.first, r.second.c_str());
        idRows += row.str();
    }
    std::string calRows;
    for (const auto& c : sim::FactoryCalibration::table()) {
        SqlBuffer row;
        row.add("UPDATE Calibration SET Value = %!.17g WHERE Name = '%q';", c.value, c.name);
        calRows += row.str();
    }
    std::string configRows;
#define MOX_SETTING(row, name, accessor, kind, def) \
    configRows += std::string("INSERT INTO Configuration (Name, Value) VALUES ('" #name "', '") + #def + "');";
#include "core/ConfigurationTable.def"
#undef MOX_SETTING
    db_sqlite3_context ctx;
    MoxIdentificationDatabase id(&ctx);
    MoxCalibrationDatabase cal(&ctx);
    MoxConfigurationDatabase cfg(&ctx);
    // The factory copies that restoring the factory settings puts back: an
    // asset database as the instrument makes a new one (its schema and
    // default rows, no user data) and the default configuration.
    MoxAssetDatabase asset(&ctx);
    const std::string noRows;
    const std::tuple<MoxDatabase*, const char*, const std::string*> databases[] = {
        {&id, "config/mox_identification.db", &idRows},
        {&cal, "config/mox_calibration.db", &calRows},
        {&asset, "data1/mox_asset.db", &noRows},
        {&cfg, "data1/configuration/mox_configuration.db", &configRows}};
    bool ok = true;
    // A factory database on /config that cannot serve (empty, unreadable,
    // damaged, without its rows) is kept beside it, never written over, and
    // takes the factory's copy in /data1/FactoryBackup where that one serves,
    // else is made anew below.
    std::vector<std::string> repairs;
    for (const auto& [file, calibration] : {std::pair<const char*, bool>{"mox_identification.db", false},
                                            std::pair<const char*, bool>{"mox_calibration.db", true}}) {
        const fs::path path = root / "config" / file;
        const fs::path backup = root / "data1/FactoryBackup" / file;
        const bool backupServes = fs::exists(backup) && factoryFileFault(backup, calibration).empty();
        if (!fs::exists(fs::symlink_status(path, ec))) {
            // Lost: the factory's copy keeps what made this instrument itself (its serial number).
            if (backupServes && fs::copy_file(backup, path, ec) && !ec)
                written.push_back(std::string("config/") + file);
            continue;
        }
        const std::string fault = factoryFileFault(path, calibration);
        if (fault.empty()) continue;
        const fs::path aside = damagedName(path);
        if (aside.empty() || (fs::rename(path, aside, ec), ec)) {
            std::cerr << "moxsim: cannot keep " << path.string() << " aside" << (ec ? ": " + ec.message() : "") << "\n";
            return 1;
        }
        fs::remove(fs::path(path.string() + "-journal"), ec);
        std::string how = "made anew";
        if (backupServes) {
            if (!fs::copy_file(backup, path, ec) || ec) {
                std::cerr << "moxsim: cannot copy " << backup.string() << ": " << ec.message() << "\n";
                return 1;
            }
            how = std::string("from data1/FactoryBackup/") + file;
        }
        repairs.push_back(std::string("repaired config/") + file + " (" + fault + "): the old one kept as " +
                          aside.filename().string() + "; " + how);
    }
    for (const auto& [db, file, rows] : databases) {
        bool made = false;
        ok = ok && writeDatabase(*db, ctx, root / file, *rows, &made);
        if (made) written.emplace_back(file);
    }
    for (const char* f : {"mox_identification.db", "mox_calibration.db"}) {
        fs::path backup = root / "data1/FactoryBackup" / f;
        if (ok && !fs::exists(backup)) {
            ok = fs::copy_file(root / "config" / f, backup, ec) && !ec;
            if (ok) written.push_back(std::string("data1/FactoryBackup/") + f);
        }
    }
    if (!ok) {
        std::cerr << "moxsim: could not write the factory databases at " << o.root << "\n";
        return 1;
    }
    const bool repaired = (settingsFile.written && !settingsFile.cause.empty()) || !repairs.empty();
    if (existing.empty())
        std::cout << "provisioned " << model << " instrument at " << o.root << "\n";
    else if (written.empty() && !repaired)
        std::cout << o.root << " is already provisioned as " << model << "; nothing changed\n";
    else if (!written.empty())
        std::cout << o.root << " is already provisioned as " << model
                  << "; wrote what was missing: " << join(written, ", ") << "\n";
    else
        std::cout << o.root << " is already provisioned as " << model << "\n";
    for (const auto& line : repairs) std::cout << line << "\n";
    if (settingsFile.written && !settingsFile.cause.empty()) {
        std::cout << "repaired instrument.conf (" << settingsFile.cause << "): the old one kept as "
                  << fs::path(settingsFile.keptAs).filename().string();
        if (!settingsFile.kept.empty()) std::cout << "; taken over: " << join(settingsFile.kept, ", ");
        if (!settingsFile.made.empty()) std::cout << "; made anew: " << join(settingsFile.made, ", ");
        std::cout << "\n";
    }
    if (settingsFile.saltFromUsers && (repaired || existing.empty() || !written.empty()))
        std::cout << "pin_salt is the one the user database keeps beside its PINs\n";
    if (!settingsFile.cannot.empty()) {
        std::cerr << "moxsim: " << o.root << "/instrument.conf: cannot make " << settingsFile.cannot << "\n";
        return kProvisionIncomplete;
    }
    return 0;
}

// Sends one request to the target at o.root. Its answer goes to stdout, or,
// when the target refused the request, to stderr as one line.
int controlRequest(const Options& o, kproto::Writer& w, const std::string& what) {
    std::string path = o.root + "/target.ctl";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::cerr << "moxsim: no target is running at " << o.root << "\n";
        if (fd >= 0) ::close(fd);
        return 1;
    }
    auto& f = w.frame();
    uint32_t len = 0;
    bool ok = ::write(fd, f.data(), f.size()) == static_cast<ssize_t>(f.size()) && ::read(fd, &len, 4) == 4 &&
              len <= kproto::MaxFrame;
    std::vector<uint8_t> body(ok ? len : 0);
    size_t got = 0;
    while (ok && got < len) {
        ssize_t n = ::read(fd, body.data() + got, len - got);
        if (n <= 0)
            ok = false;
        else
            got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!ok) {
        std::cerr << "moxsim: the target at " << o.root << " did not answer\n";
        return 1;
    }
    kproto::Reader r(body.data(), body.size());
    int32_t e = r.i32();
    std::string text = r.str();
    if (e == 0) {
        std::cout << text;
        return 0;
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::cerr << "moxsim: " << what << ": " << text << "\n";
    return e == ArgumentError || e == NotSupported ? 2 : 1;
}

// One exchange with the remote test server over its kernel connection: moxsim joins the target at
// o.root as a program of its own, as the service shell is one.
int remote(const Options& o) {
    const std::string root = fs::absolute(o.root).string();
    const std::string socket = root + "/target.sock";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    bool running = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) ::close(fd);
    if (!running) {
        std::cerr << "moxsim: no target is running at " << o.root << "\n";
        return 1;
    }
    // The password is the instrument's setting, as the programs on the target read it.
    ::setenv("MOX_ROOT", root.c_str(), 1);
    kernel_client::setTargetSocket(socket);
    std::string reply;
    int e = ShellTestClient::exchange(o.rest, &reply);
    if (e == TargetStopped) {
        std::cerr << "moxsim: no target is running at " << o.root << "\n";
        return 1;
    }
    // A reply that came before a failed give-back is still the server's answer.
    std::cout << reply << std::flush;
    if (e != 0) {
        std::cerr << "moxsim: remote: " << (reply.empty() ? "no reply over" : "the end was not given back to") << " \""
                  << ShellTestClient::kResourceName << "\": " << ErrorString(e) << " (error " << e << ")"
                  << (e == ResourceNotAvailable ? "; is the main application running and serving it?" : "") << "\n";
        return 1;
    }
    return 0;
}

std::vector<std::string> splitWords(const std::string& s) {
    std::istringstream is(s);
    std::vector<std::string> out;
    std::string w;
    while (is >> w) out.push_back(w);
    return out;
}

// The code the board's configuration record gives for a family (register 8):
// 1 the smaller family, 2 the larger (also for a root of no known model).
int boardFamilyCode(const std::string& model) {
    return modelFamily(model) == 2 ? 1 : 2;
}

// What stays as it was when the target restarts (its watchdog), as on the
// bench: what is plugged into the test sockets and the supply, the USB
// devices in their ports, and the serial line with a terminal program on it.
struct Carried {
    std::string scenario;
    bool supplyFailed = false;  // the last run went dark: the clock noted the supply failure
    bool fuseBlown = false;     // a blown fuse stays blown until it is replaced (moxsim fault fuse ok)
    std::vector<std::pair<int, std::shared_ptr<sim::usb::Function>>> usb;
    std::shared_ptr<sim::SerialTerminal> terminal;
};

// How one run of the target ended.
struct RunEnd {
    bool started = false;  // the target opened its sockets
    int status = 0;
    std::string resetWhy;    // not empty: the target was reset
    bool dark = false;       // the supply went: the programs stopped where they were
    bool poweredUp = false;  // the mains came back to the dark target: it starts again
    int64_t ranNs = 0;       // target time from its start to its end
};

// One run of the target: from its start with the programs of the boot image
// until it stops or is reset.
RunEnd runTarget(const Options& o, const std::string& password,
                 const std::vector<std::pair<std::string, std::vector<std::string>>>& image, Carried& carried) {
    RunEnd end;
    const std::string root = fs::absolute(o.root).string();
    sim::TargetConfig cfg;
    cfg.socketPath = root + "/target.sock";
    cfg.controlPath = root + "/target.ctl";
    cfg.virtualTime = o.virtualTime;
    cfg.allowIdle = !o.strict;
    cfg.scale = o.scale;
    cfg.resourcePassword = password;
    // The resource manager's guards against guessed passwords, kept at once
    // as they change, so that a target that is killed gives no fresh tries,
    // and kept again as the run ends, with what remains of each wait.
    const sim::PasswordGuardFile guards(root + "/password-guards");
    std::string guardError;
    if (!guards.load(&cfg.passwordGuards, &guardError)) std::cerr << "moxsim: " << guardError << "\n";
    cfg.passwordGuardsChanged = [&guards](const sim::PasswordGuards& now) {
        std::string error;
        if (!guards.save(now, &error)) std::cerr << "moxsim: " << error << "\n";
    };
    // Its output is on the terminal or in moxsim.log: the target keeps only
    // the last of it, so a target left running does not grow.
    cfg.keptTextBytes = 16 * 1024;
    // The clock keeps its time from one run to the next once it has been set.
    const sim::ClockFile clock(root + "/clock");
    std::string why;
    int64_t calendar = 0;
    const int kept = clock.load(o.virtualTime, static_cast<int64_t>(std::time(nullptr)), &calendar, &why);
    if (kept < 0) std::cerr << "moxsim: " << why << "; the clock starts afresh\n";
    if (kept > 0) {
        cfg.epochSeconds = calendar;
        cfg.keptCalendar = true;
    }
    bool keepClock = kept > 0;
    sim::TargetServer server(cfg);
    std::string err;
    if (!server.open(&err)) {
        std::cerr << "moxsim: " << err << "\n";
        end.status = 1;
        return end;
    }
    end.started = true;
    g_server = &server;
    server.setDeadlockHandler([&server](const std::string&) { server.stop(3); });
    auto reset = [&server, &end](const std::string& why) {
        if (end.resetWhy.empty()) end.resetWhy = why;
        server.stop(4);
    };
    server.setResetHandler(reset);
    sim::BoardOptions boardOptions;
    // The board is the one the provisioned model is built on.
    boardOptions.family = boardFamilyCode(provisionedModel(o.root));
    boardOptions.scenario = carried.scenario;
    boardOptions.onWatchdog = reset;
    // The supply: unplugged with the battery switch off, the instrument goes
    // dark where it stands; plugged in again, it powers up.
    boardOptions.onSupplyLost = [&server, &end] {
        end.dark = true;
        server.powerCut("no mains and the battery switch off");
        std::cerr << "moxsim: the target is dark: no mains and the battery switch off; its programs stopped where "
                     "they were (moxsim mains on powers it up)\n";
    };
    boardOptions.onSupplyBack = [&server, &end] {
        end.poweredUp = true;
        server.stop(0);
    };
    // Kept at once, so that a target that is killed keeps the time it was set to.
    boardOptions.onClockSet = [&clock, &keepClock](int64_t at) {
        std::string error;
        keepClock = true;
        if (!clock.save(at, static_cast<int64_t>(std::time(nullptr)), &error)) std::cerr << "moxsim: " << error << "\n";
    };
    auto board = sim::Board::install(server, boardOptions);
    auto usb = sim::usb::UsbHost::install(server, root);
    for (auto& [port, device] : carried.usb) {
        std::string error;
        if (usb->plugInto(port, device, &error) < 0)
            std::cerr << "moxsim: usb: port " << port << " not plugged again: " << error << "\n";
    }
    carried.usb.clear();
    if (carried.fuseBlown) {
        std::string said;
        board->fault({"fuse", "blown"}, &said);
    }
    // The clock ran on its own battery while the instrument was dark, and noted it.
    if (carried.supplyFailed) {
        std::string said;
        board->fault({"rtc-powerfail"}, &said);
        carried.supplyFailed = false;
    }
    // In virtual time a byte from the far end makes time run at half the
    // host's pace for eight seconds of host time, longer than the shell's
    // 3-second limits, one the target sends for half a second, so that a
    // program at the far end (a terminal, lrzsz, which waits a second before
    // it answers an EOT) can answer on a busy host; in real time above scale
    // 1 the same holds keep time at the host's pace. The line runs twenty
    // times its set speed, so that a file transfer of a few megabytes takes
    // seconds.
    auto serial = sim::SerialPort::install(server, "SerialDev3", 8000, 500, carried.terminal);
    serial->device()->setLineSpeedFactor(20);

    bool anyFailed = false;
    server.onAllProgramsExited([&server] { server.stop(0); });
    const bool plugged = !board->dark();
    for (auto& [name, argv] : image) {
        if (!plugged) break;
        // The boot image starts the service shell without arguments: its defaults.
        bool bare = o.programs.empty() && name == "moxshell_as";
        if (server.spawn(name, argv, {}, bare) < 0) anyFailed = true;
    }
    if (plugged) {
        std::cerr << "moxsim: target running at " << o.root << " ("
                  << (o.virtualTime ? (o.strict ? "strict virtual" : "virtual") : "real") << " time, " << image.size()
                  << " programs)\n";
    } else {
        end.dark = true;
        std::cerr << "moxsim: target dark at " << o.root << ": no mains (moxsim mains on powers it up)\n";
    }
    int rc = server.run();
    g_server = nullptr;
    end.ranNs = server.now();
    if (keepClock) {
        std::string error;
        if (!clock.save(board->clockSeconds(), static_cast<int64_t>(std::time(nullptr)), &error))
            std::cerr << "moxsim: " << error << "\n";
    }
    carried.scenario = board->scenario().toText();
    if (std::string error; !guards.save(server.passwordGuards(), &error)) std::cerr << "moxsim: " << error << "\n";
    for (int port = 1; port <= sim::usb::UsbHost::kPorts; ++port) {
        if (auto device = usb->device(port)) carried.usb.emplace_back(port, device);
    }
    carried.supplyFailed = end.dark;
    carried.fuseBlown = board->fuseBlown();
    if (!end.resetWhy.empty()) {
        end.status = 4;
        return end;
    }
    if (end.poweredUp) return end;
    // Any program that failed makes boot fail.
    if (server.failedPrograms() > 0) anyFailed = true;
    if (rc == 0 && anyFailed) rc = 1;
    end.status = rc;
    return end;
}

// A reset this soon after the target's start (target time) counts towards a reset loop ...
constexpr int64_t kQuickResetNs = 10LL * 1000000000;
// ... and this many such resets in a row are one: boot gives up.
constexpr int kLoopResets = 3;

int boot(const Options& o) {
    if (int rc = checkModelName(o)) return rc;
    if (int rc = checkSameModel(o, provisionedModel(o.root))) return rc;
    std::vector<std::pair<std::string, std::vector<std::string>>> image;
    if (!o.programs.empty()) {
        for (const auto& p : o.programs) {
            auto eq = p.find('=');
            if (eq == std::string::npos) {
                std::cerr << "moxsim: --program wants NAME=PATH [ARGS]\n";
                return 2;
            }
            image.emplace_back(p.substr(0, eq), splitWords(p.substr(eq + 1)));
        }
        // A program the target could not start is said before anything is
        // done: no root is provisioned and no target left up with nothing in it.
        for (const auto& [name, argv] : image) {
            struct stat st;
            const char* path = argv.front().c_str();
            int error = 0;
            if (::stat(path, &st) != 0 || ::access(path, X_OK) != 0) {
                error = errno;
            } else if (!S_ISREG(st.st_mode)) {
                error = EACCES;
            }
            if (error != 0) {
                std::cerr << "moxsim: cannot start " << name << ": " << argv.front() << ": " << std::strerror(error)
                          << "\n";
                return 1;
            }
        }
    } else {
        // The boot image: every firmware program that has been built.
        for (const char* prog : {"MoxUsbMonitor", "MoxUsbPrinter_as", "moxmain", "moxshell_as"}) {
            std::string path = selfDir() + "/" + prog;
            if (fs::exists(path)) image.emplace_back(prog, std::vector<std::string>{path});
        }
    }
    if (!fs::exists(fs::path(o.root) / "instrument.conf")) {
        // What could not be made again is said; the instrument boots all the same.
        if (int rc = provision(o); rc != 0 && rc != kProvisionIncomplete) return rc;
    }
    std::string password = settings::readFile(o.root + "/instrument.conf", "rm_password");
    ::setenv("MOX_ROOT", fs::absolute(o.root).c_str(), 1);
    ::signal(SIGINT, onSignal);
    ::signal(SIGTERM, onSignal);
    Carried carried;
    carried.terminal = sim::SerialTerminal::open();
    int quickResets = 0;
    for (;;) {
        const RunEnd end = runTarget(o, password, image, carried);
        if (end.poweredUp && g_interrupted == 0) {
            // Plugged in again: the instrument starts as it does from cold.
            std::cerr << "moxsim: the mains is back: powering up; booting the programs again\n";
            quickResets = 0;
            continue;
        }
        if (end.resetWhy.empty()) {
            if (end.started) std::cerr << "moxsim: target stopped (" << end.status << ")\n";
            return end.status;
        }
        // The watchdog restarts the instrument: its programs boot again, as
        // on the bench, unless asked to stop here or the resets come in a loop.
        quickResets = end.ranNs < kQuickResetNs ? quickResets + 1 : 0;
        if (o.exitOnReset || quickResets >= kLoopResets || g_interrupted != 0) {
            std::cerr << "moxsim: target reset (" << end.resetWhy << ")";
            if (quickResets >= kLoopResets && !o.exitOnReset)
                std::cerr << " " << kLoopResets << " times in a row, each within " << kQuickResetNs / 1000000000
                          << " s of its start: a reset loop";
            std::cerr << "\nmoxsim: target stopped (4)\n";
            return g_interrupted != 0 ? 130 : 4;
        }
        std::cerr << "moxsim: target reset (" << end.resetWhy << "); booting the programs again\n";
    }
}

}  // namespace

// The target's limits for one board command: its words and the length of each.
constexpr int kMaxWords = 64;
constexpr size_t kMaxWordBytes = 4096;

int main(int argc, char** argv) {
    // --root may come before the command as well as after it.
    Options o;
    int at = 1;
    while (at < argc && std::strcmp(argv[at], "--root") == 0) {
        if (at + 1 >= argc || argv[at + 1][0] == 0 || std::strncmp(argv[at + 1], "--", 2) == 0)
            return usageError("--root wants a folder");
        o.root = argv[at + 1];
        at += 2;
    }
    if (argc < 2) {
        std::cerr << "usage: moxsim COMMAND [ARGS] [--root DIR]; moxsim --help lists the commands\n";
        return 2;
    }
    if (at >= argc) return usageError("usage: moxsim COMMAND [ARGS], --root DIR before or after the command");
    std::string cmd = argv[at];
    if (cmd == "--help" || cmd == "-h") cmd = "help";
    const Command* c = findCommand(cmd);
    if (c == nullptr) return usageError("unknown command " + cmd);
    // What the target takes in one command; said here, with the length, rather than as a malformed command.
    if (argc - at > kMaxWords) {
        return usageError("too many arguments: " + std::to_string(argc - at) + " (at most " +
                          std::to_string(kMaxWords) + ")");
    }
    for (int i = 1; i < argc; ++i) {
        const size_t length = std::strlen(argv[i]);
        if (length > kMaxWordBytes) {
            return usageError("argument " + std::to_string(i) + " too long: " + std::to_string(length) +
                              " characters (at most " + std::to_string(kMaxWordBytes) + ")");
        }
    }
    if (int rc = parse(*c, argc, argv, at + 1, &o)) return rc;
    if (o.help) return help({cmd});
    if (cmd == "help") return help(o.rest);
    if (cmd == "boot") return boot(o);
    if (cmd == "provision") {
        const int rc = provision(o);
        return rc == kProvisionIncomplete ? 1 : rc;
    }
    if (cmd == "remote") return remote(o);
    if (cmd == "status" || cmd == "stop") {
        kproto::Writer w;
        w.u32(cmd == "status" ? kproto::OpControlStatus : kproto::OpControlStop);
        return controlRequest(o, w, cmd);
    }
    if (cmd == "screenshot") {
        // The frame comes over the control socket; the file is written here, by the caller.
        std::string frame;
        sim::FrameImage image;
        int rc = sim::ControlClient(o.root).command({"board-frame"}, &frame);
        if (rc != 0 || image.decode(frame) != 0) {
            std::cerr << "moxsim: " << (rc == 1 ? "no target is running at " : "no frame from the target at ") << o.root
                      << "\n";
            return 1;
        }
        if (image.writePng(o.rest[0]) != 0) {
            std::cerr << "moxsim: cannot write " << o.rest[0] << "\n";
            return 1;
        }
        return 0;
    }
    std::vector<std::string> words{cmd};
    if (cmd == "usb" && o.rest[0] == "plug") {
        // A device's file (a USB key's image) is named from here: the target gets the working folder too.
        std::error_code ec;
        std::string cwd = fs::current_path(ec).string();
        words = {"usb", "plug-at", ec ? std::string(".") : cwd};
        words.insert(words.end(), o.rest.begin() + 1, o.rest.end());
    } else if (cmd == "appliance" && o.rest.size() == 1 && o.rest[0] != "show" && fs::exists(o.rest[0])) {
        // A scenario file is read here and its text sent; the target opens no path it is given.
        std::ifstream in(o.rest[0]);
        std::stringstream text;
        if (!fs::is_regular_file(o.rest[0]) || !(text << in.rdbuf())) {
            std::cerr << "moxsim: cannot read " << o.rest[0] << "\n";
            return 1;
        }
        if (text.str().size() > kMaxWordBytes) {
            return usageError("scenario file " + o.rest[0] + " too long: " + std::to_string(text.str().size()) +
                              " bytes (at most " + std::to_string(kMaxWordBytes) + ")");
        }
        words = {"appliance-text", text.str()};
    } else {
        words.insert(words.end(), o.rest.begin(), o.rest.end());
    }
    kproto::Writer w;
    w.u32(kproto::OpControlCommand);
    w.u32(static_cast<uint32_t>(words.size()));
    for (auto& s : words) w.str(s);
    return controlRequest(o, w, cmd);
}
