// moxsim: the simulated target's command line.
//   moxsim boot [--root DIR] [--virtual-time] [--wait-idle] [--scale N] [--program "NAME=PATH [ARGS]"]...
//   moxsim provision [--root DIR] [--model NAME]
//   moxsim status [--root DIR]
//   moxsim stop [--root DIR]
//   moxsim COMMAND... [--root DIR]       (board and USB commands of a running target)
//     appliance PRESET|FILE|show, mains off|on|VOLTS [HZ], fault ..., key NAME [press|release],
//     screenshot FILE.png, board
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/KernelProtocol.h"
#include "platform/kernel/Settings.h"
#include "sim/board/Board.h"
#include "sim/board/ControlClient.h"
#include "sim/board/FactoryCalibration.h"
#include "sim/board/FrameImage.h"
#include "storage/MoxCalibrationDatabase.h"
#include "storage/MoxConfigurationDatabase.h"
#include "storage/MoxIdentificationDatabase.h"
#include "storage/SqlBuffer.h"
#include "sim/target/TargetServer.h"

namespace fs = std::filesystem;

namespace {

sim::TargetServer* g_server = nullptr;

void onSignal(int) {
    if (g_server != nullptr) g_server->stop(130);
}

std::string randomText(size_t n) {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
    std::random_device rd;
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rd() % (sizeof alphabet - 1)];
    return s;
}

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
    bool waitIdle = false;
    double scale = 1.0;
    std::string model;
    std::vector<std::string> programs;
    std::vector<std::string> rest;
};

Options parse(int argc, char** argv, int first) {
    Options o;
    for (int i = first; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) o.root = argv[++i];
        else if (a == "--virtual-time") o.virtualTime = true;
        else if (a == "--wait-idle") o.waitIdle = true;
        else if (a == "--scale" && i + 1 < argc) o.scale = std::atof(argv[++i]);
        else if (a == "--model" && i + 1 < argc) o.model = argv[++i];
        else if (a == "--program" && i + 1 < argc) o.programs.push_back(argv[++i]);
        else o.rest.push_back(a);
    }
    if (o.scale <= 0) o.scale = 1.0;
    return o;
}

// Makes a database file from its schema and fills it with `rows` (SQL), as
// the factory's tools do; an existing file is left alone.
bool writeDatabase(MoxDatabase& db, db_sqlite3_context& ctx, const fs::path& file, const std::string& rows) {
    if (fs::exists(file)) return true;
    db_sqlite3_error e;
    if (!db_open.run(&ctx, file.c_str(), false, &e)) return false;
    bool ok = db.createTables() && (rows.empty() || db.execUtf8(("BEGIN;" + rows + "COMMIT;").c_str()));
    db_close.run(&ctx, &e);
    return ok;
}

const char* const kModels[] = {"Halvet", "Brisol", "Dorvan", "Quorin", "Mirvet", "Ambrel"};

// Writes what the factory gives every instrument: its folders, its settings,
// the identity and calibration on /config and the factory copies on /data1.
// The passwords are made here, once per instrument, and never printed.
int provision(const Options& o) {
    std::string model = o.model.empty() ? "Ambrel" : o.model;
    bool known = false;
    for (const char* m : kModels) known = known || model == m;
    if (!known) {
        std::cerr << "moxsim: unknown model " << model << " (Halvet, Brisol, Dorvan, Quorin, Mirvet or Ambrel)\n";
        return 1;
    }
    std::error_code ec;
    fs::path root(o.root);
    for (const char* d : {"data0", "data1/FactoryBackup", "config", "var/id"}) fs::create_directories(root / d, ec);
    fs::path conf = root / "instrument.conf";
    if (!fs::exists(conf)) {
        std::ofstream out(conf);
        out << "# Settings of this simulated instrument.\n";
        out << "rm_password = " << randomText(15) << "\n";
        out << "fs_root_password = " << randomText(8) << "\n";
        out << "pin_salt = " << randomText(10) << "\n";
        out << "model = " << model << "\n";
        out.close();
        ::chmod(conf.c_str(), 0600);
    }
    int family = (model == "Quorin" || model == "Mirvet" || model == "Ambrel") ? 3 : 2;
    const std::pair<const char*, std::string> identity[] = {
        {"ModelVariant", model},     {"SerialNumber", "SIM" + randomText(6)}, {"WorkingSupplyVoltage", "230"},
        {"WorkingSupplyFrequency", "50"}, {"TestSocket110V", "0"},          {"KeypadType", "UK"},
        {"SchukoFitted", "0"},       {"RCD", family == 3 ? "1" : "0"},       {"RelayFitted", "0"},
        {"RelayDefault", "0"},       {"TwinSocket", "0"},                    {"MultiLeak", "0"},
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
    bool ok = writeDatabase(id, ctx, root / "config/mox_identification.db", idRows) &&
              writeDatabase(cal, ctx, root / "config/mox_calibration.db", calRows) &&
              writeDatabase(cfg, ctx, root / "data1/FactoryBackup/mox_configuration.db", configRows);
    for (const char* f : {"mox_identification.db", "mox_calibration.db"}) {
        fs::path backup = root / "data1/FactoryBackup" / f;
        if (ok && !fs::exists(backup)) fs::copy_file(root / "config" / f, backup, ec);
        if (ec) ok = false;
    }
    if (!ok) {
        std::cerr << "moxsim: could not write the factory databases at " << o.root << "\n";
        return 1;
    }
    std::cout << "provisioned " << model << " instrument at " << o.root << "\n";
    return 0;
}

int controlRequest(const Options& o, kproto::Writer& w) {
    std::string path = o.root + "/target.ctl";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::cerr << "moxsim: no target is running at " << o.root << "\n";
        ::close(fd);
        return 1;
    }
    auto& f = w.frame();
    if (::write(fd, f.data(), f.size()) != static_cast<ssize_t>(f.size())) return 1;
    uint32_t len = 0;
    if (::read(fd, &len, 4) != 4 || len > kproto::MaxFrame) return 1;
    std::vector<uint8_t> body(len);
    size_t got = 0;
    while (got < len) {
        ssize_t n = ::read(fd, body.data() + got, len - got);
        if (n <= 0) return 1;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    kproto::Reader r(body.data(), body.size());
    int32_t e = r.i32();
    std::cout << r.str();
    return e == 0 ? 0 : 1;
}

std::vector<std::string> splitWords(const std::string& s) {
    std::istringstream is(s);
    std::vector<std::string> out;
    std::string w;
    while (is >> w) out.push_back(w);
    return out;
}

int boot(const Options& o) {
    if (!fs::exists(fs::path(o.root) / "instrument.conf")) provision(o);
    std::string password = settings::readFile(o.root + "/instrument.conf", "rm_password");
    ::setenv("MOX_ROOT", fs::absolute(o.root).c_str(), 1);
    sim::TargetConfig cfg;
    cfg.socketPath = fs::absolute(o.root).string() + "/target.sock";
    cfg.controlPath = fs::absolute(o.root).string() + "/target.ctl";
    cfg.virtualTime = o.virtualTime;
    cfg.allowIdle = o.waitIdle;
    cfg.scale = o.scale;
    cfg.resourcePassword = password;
    sim::TargetServer server(cfg);
    std::string err;
    if (!server.open(&err)) {
        std::cerr << "moxsim: " << err << "\n";
        return 1;
    }
    g_server = &server;
    ::signal(SIGINT, onSignal);
    ::signal(SIGTERM, onSignal);
    server.setDeadlockHandler([&server](const std::string&) { server.stop(3); });
    server.setResetHandler([&server](const std::string& why) {
        std::cerr << "moxsim: target reset (" << why << ")\n";
        server.stop(4);
    });
    sim::BoardOptions boardOptions;
    boardOptions.family = std::atoi(settings::readFile(o.root + "/instrument.conf", "board_family", "2").c_str());
    boardOptions.onWatchdog = [&server](const std::string& why) {
        std::cerr << "moxsim: target reset (" << why << ")\n";
        server.stop(4);
    };
    auto board = sim::Board::install(server, boardOptions);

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
    } else {
        // The boot image: every firmware program that has been built.
        for (const char* prog : {"MoxUsbMonitor", "MoxUsbPrinter_as", "moxmain", "moxshell_as"}) {
            std::string path = selfDir() + "/" + prog;
            if (fs::exists(path)) image.emplace_back(prog, std::vector<std::string>{path});
        }
    }
    bool anyFailed = false;
    server.onAllProgramsExited([&server] { server.stop(0); });
    for (auto& [name, argv] : image) {
        if (server.spawn(name, argv) < 0) anyFailed = true;
    }
    std::cerr << "moxsim: target running at " << o.root << " (" << (o.virtualTime ? "virtual" : "real") << " time, "
              << image.size() << " programs)\n";
    int rc = server.run();
    g_server = nullptr;
    std::string out = server.programOutput();
    // Any program that failed makes boot fail.
    std::string log = server.consoleLog();
    if (log.find("exited with status") != std::string::npos) {
        std::istringstream is(log);
        std::string line;
        while (std::getline(is, line)) {
            auto pos = line.find("exited with status ");
            if (pos != std::string::npos && line.substr(pos + 19) != "0") anyFailed = true;
        }
    }
    if (log.find("ended by signal") != std::string::npos) anyFailed = true;
    if (rc == 0 && anyFailed) rc = 1;
    std::cerr << "moxsim: target stopped (" << rc << ")\n";
    return rc;
}

int usage() {
    std::cerr << "usage: moxsim boot|provision|status|stop|COMMAND... [--root DIR] [--virtual-time] [--wait-idle] [--scale N]\n"
                 "       [--program \"NAME=PATH [ARGS]\"]... [--model NAME]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    Options o = parse(argc, argv, 2);
    if (cmd == "boot") return boot(o);
    if (cmd == "provision") return provision(o);
    if (cmd == "status") {
        kproto::Writer w;
        w.u32(kproto::OpControlStatus);
        return controlRequest(o, w);
    }
    if (cmd == "stop") {
        kproto::Writer w;
        w.u32(kproto::OpControlStop);
        return controlRequest(o, w);
    }
    if (cmd == "help" || cmd == "--help") return usage();
    if (cmd == "screenshot") {
        // The frame comes over the control socket; the file is written here, by the caller.
        if (o.rest.size() != 1) return usage();
        std::string frame;
        sim::FrameImage image;
        if (sim::ControlClient(o.root).command({"board-frame"}, &frame) != 0 || image.decode(frame) != 0) {
            std::cerr << "moxsim: no frame from a target at " << o.root << "\n";
            return 1;
        }
        if (image.writePng(o.rest[0]) != 0) {
            std::cerr << "moxsim: cannot write " << o.rest[0] << "\n";
            return 1;
        }
        return 0;
    }
    if (cmd == "appliance" && o.rest.size() == 1 && fs::is_regular_file(o.rest[0])) {
        // A scenario file is read here and its text sent; the target opens no path it is given.
        std::ifstream in(o.rest[0]);
        std::stringstream text;
        text << in.rdbuf();
        kproto::Writer w;
        w.u32(kproto::OpControlCommand);
        w.u32(2);
        w.str("appliance-text").str(text.str());
        return controlRequest(o, w);
    }
    kproto::Writer w;
    w.u32(kproto::OpControlCommand);
    std::vector<std::string> words{cmd};
    words.insert(words.end(), o.rest.begin(), o.rest.end());
    w.u32(static_cast<uint32_t>(words.size()));
    for (auto& s : words) w.str(s);
    return controlRequest(o, w);
}
