/*
 * Carries requests from other threads to the HostCore on the target's thread, and turns "usb"
 * command lines into calls on it. install builds the core, installs it on the server and registers
 * the command handler. The public methods wrap their work in TargetServer::call and bring results
 * back through captured locals, so they rely on that call finishing before it returns. runCommand
 * and plugCommand use the core directly and must already be on the target's thread.
 */
#include "sim/usb/UsbHost.h"

#include <filesystem>

#include "sim/usb/HostCore.h"

namespace sim::usb {

namespace {

using CommandAnswer = TargetServer::CommandAnswer;

const char kUsage[] = "usage: usb plug KIND [ARGS] | unplug PORT | list | memory [N] | VERB PORT [ARGS]";

// The text is made to end in a newline, so an empty one becomes a single newline.
CommandAnswer ok(std::string text) {
    if (text.empty() || text.back() != '\n') text += "\n";
    return CommandAnswer{Success, std::move(text)};
}

CommandAnswer refused(Error status, std::string text) {
    if (text.empty() || text.back() != '\n') text += "\n";
    return CommandAnswer{status, std::move(text)};
}

// A whole decimal number in [low, high], else -1.
int number(const std::string& word, int low, int high) {
    // Nine digits reach at most 999999999, which fits an int, so the loop cannot overflow. Signs
    // and spaces are refused, while leading zeros pass: "007" is 7.
    if (word.empty() || word.size() > 9) return -1;
    int n = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n >= low && n <= high ? n : -1;
}

std::string workingFolder() {
    std::error_code ec;
    auto here = std::filesystem::current_path(ec);
    // The error_code form does not throw when the folder cannot be read; "." then stands in for
    // it.
    return ec ? std::string(".") : here.string();
}

// Words that make no device give ArgumentError; a device that the core will not plug gives
// ResourceNotAvailable. The address is asked for only after the plug, when the port is known.
CommandAnswer plugCommand(HostCore& core, const std::vector<std::string>& words, const std::string& cwd) {
    if (words.empty()) return refused(ArgumentError, "usage: usb plug KIND [ARGS]");
    std::string error;
    std::shared_ptr<Function> function = makeFunction(words, core.root(), cwd, error);
    if (!function) return refused(ArgumentError, error.empty() ? "cannot make a device of kind " + words[0] : error);
    int port = core.plug(function, &error);
    if (port < 0) return refused(ResourceNotAvailable, error);
    return ok("port " + std::to_string(port) + ": " + function->kind() + ", address " +
              std::to_string(core.address(port)));
}

// The command words after "usb", on the target's thread.
CommandAnswer runCommand(HostCore& core, const std::vector<std::string>& words) {
    if (words.empty()) return refused(ArgumentError, kUsage);
    const std::string& verb = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    const std::string ports = " (1.." + std::to_string(HostCore::kPorts) + ")";
    if (verb == "list") return rest.empty() ? ok(core.list()) : refused(ArgumentError, "usage: usb list");
    if (verb == "plug") return plugCommand(core, rest, workingFolder());
    if (verb == "plug-at") {
        if (rest.empty()) return refused(ArgumentError, "usage: usb plug-at CWD KIND [ARGS]");
        // rest[0] is the caller's folder and the words after it are the plug words. With a folder
        // alone the list is empty and plugCommand answers with its usage.
        return plugCommand(core, std::vector<std::string>(rest.begin() + 1, rest.end()), rest[0]);
    }
    if (verb == "memory") {
        if (rest.size() > 1) return refused(ArgumentError, "usage: usb memory [N]");
        if (rest.size() == 1) {
            int n = number(rest[0], 0, 1 << 20);
            if (n < 0) return refused(ArgumentError, "usage: usb memory [N]");
            // Set before the count is read below, so the answer already shows the new value.
            core.setFreeRecords(n);
        }
        return ok("endpoint records free: " + std::to_string(core.freeRecords()));
    }
    if (verb == "unplug") {
        int port = rest.size() == 1 ? number(rest[0], 1, HostCore::kPorts) : -1;
        if (port < 0) return refused(ArgumentError, "usage: usb unplug PORT" + ports);
        // Holding the pointer keeps the device alive past the unplug, so its kind can still be
        // named in the answer.
        std::shared_ptr<Function> function = core.device(port);
        if (!function) return refused(ResourceNotAvailable, "port " + rest[0] + " is empty");
        core.unplug(port);
        return ok("port " + rest[0] + ": unplugged " + function->kind());
    }
    // VERB PORT [ARGS]: a command of the device in the port.
    if (rest.empty()) return refused(ArgumentError, kUsage);
    // The verbs handled above never get here, so a device command with one of those names cannot
    // be reached this way.
    int port = number(rest[0], 1, HostCore::kPorts);
    if (port < 0) return refused(ArgumentError, "usage: usb " + verb + " PORT" + ports + " [ARGS]");
    std::shared_ptr<Function> function = core.device(port);
    if (!function) return refused(ResourceNotAvailable, "port " + rest[0] + " is empty");
    // The port word is dropped: {"scan", "2", "AB"} reaches the device in port 2 as {"scan",
    // "AB"}.
    std::vector<std::string> deviceWords{verb};
    deviceWords.insert(deviceWords.end(), rest.begin() + 1, rest.end());
    std::string answer;
    int rc = function->command(deviceWords, answer);
    if (rc == 0) return ok(answer.empty() ? std::string("ok") : answer);
    if (answer.empty()) answer = function->kind() + ": " + verb + " failed";
    // 22 is a device's code for words it does not take; other nonzero codes are reported as
    // Failure.
    return refused(rc == 22 ? ArgumentError : Failure, answer);
}

}  // namespace

// Shares ownership of the core so that the command handler can watch it through a weak pointer.
// The server is only referenced and must outlive the host.
class UsbHost::Impl {
public:
    Impl(TargetServer& s, const std::string& root) : server(s), core(std::make_shared<HostCore>(s, root)) {}
    TargetServer& server;
    std::shared_ptr<HostCore> core;
};

UsbHost::UsbHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

UsbHost::~UsbHost() {
    // The lambda holds its own reference, so the core stays alive until shutdown has run on the
    // target's thread.
    auto core = impl_->core;
    impl_->server.call([core] { core->shutdown(); });
}

std::shared_ptr<UsbHost> UsbHost::install(TargetServer& server, const std::string& root) {
    // The constructor is private, which std::make_shared could not call.
    std::shared_ptr<UsbHost> host(new UsbHost(std::make_unique<Impl>(server, root)));
    HostCore& core = *host->impl_->core;
    server.call([&core] { core.install(); });
    // The handler stays registered with the server, and a strong pointer in it would keep the core
    // alive after the host is gone.
    std::weak_ptr<HostCore> weak = host->impl_->core;
    server.addCommandHandler([weak](const std::vector<std::string>& argv) -> CommandAnswer {
        if (argv.empty() || argv[0] != "usb") return {};
        // The locked pointer keeps the core alive while the command runs; once the host has
        // released it, the command is refused.
        auto c = weak.lock();
        if (!c) return refused(ResourceNotAvailable, "the target has no USB host");
        return runCommand(*c, std::vector<std::string>(argv.begin() + 1, argv.end()));
    });
    return host;
}

int UsbHost::plug(std::shared_ptr<Function> device, std::string* error) {
    // Stays -1 unless the core hands back a port.
    int port = -1;
    impl_->server.call([&] { port = impl_->core->plug(std::move(device), error); });
    return port;
}

int UsbHost::plugInto(int port, std::shared_ptr<Function> device, std::string* error) {
    int got = -1;
    // The third argument asks the core for this port instead of the first free one.
    impl_->server.call([&] { got = impl_->core->plug(std::move(device), error, port); });
    return got;
}

int UsbHost::plug(const std::vector<std::string>& words, std::string* error) {
    int port = -1;
    impl_->server.call([&] {
        // The message is collected locally because the caller may pass a null error.
        std::string why;
        std::shared_ptr<Function> function =
            words.empty() ? nullptr : makeFunction(words, impl_->core->root(), workingFolder(), why);
        if (!function) {
            if (error != nullptr) *error = why.empty() ? std::string("no device kind given") : why;
            return;
        }
        port = impl_->core->plug(function, error);
    });
    return port;
}

int UsbHost::unplug(int port) {
    int rc = 22;
    impl_->server.call([&] { rc = impl_->core->unplug(port); });
    return rc;
}

// The caller shares ownership, so the device object outlives an unplug for as long as the pointer
// is kept.
std::shared_ptr<Function> UsbHost::device(int port) {
    std::shared_ptr<Function> f;
    impl_->server.call([&] { f = impl_->core->device(port); });
    return f;
}

int UsbHost::address(int port) {
    int a = 0;
    impl_->server.call([&] { a = impl_->core->address(port); });
    return a;
}

std::string UsbHost::list() {
    std::string text;
    impl_->server.call([&] { text = impl_->core->list(); });
    return text;
}

int UsbHost::freeRecords() {
    int n = 0;
    impl_->server.call([&] { n = impl_->core->freeRecords(); });
    return n;
}

void UsbHost::setFreeRecords(int count) {
    impl_->server.call([&] { impl_->core->setFreeRecords(count); });
}

// Takes the words without the leading "usb", which the handler in install strips before it calls
// runCommand.
TargetServer::CommandAnswer UsbHost::command(const std::vector<std::string>& words) {
    CommandAnswer answer;
    impl_->server.call([&] { answer = runCommand(*impl_->core, words); });
    return answer;
}

}  // namespace sim::usb
