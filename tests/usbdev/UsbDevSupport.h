// What the device tests share: a port of the host's with its own virtual
// time, a scratch folder, and a walk over descriptor bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/usb/UsbFunction.h"

namespace usbdev {

// A folder under the temporary folder, removed with its contents at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The host's side of a plugged device: time stands still until advance().
class FakePort : public sim::usb::FunctionPort {
public:
    explicit FakePort(std::string folder, int port = 1) : folder_(std::move(folder)), port_(port) {}

    int64_t now() const override { return now_; }
    uint64_t schedule(int64_t at, std::function<void()> fn) override;
    void cancel(uint64_t id) override { timers_.erase(id); }
    void ready(uint8_t endpoint) override { readies.push_back(endpoint); }
    int port() const override { return port_; }
    std::string folder() const override { return folder_; }

    // Moves time on by `ns`, running each callback that falls due in order.
    void advance(int64_t ns);
    size_t scheduled() const { return timers_.size(); }

    std::vector<uint8_t> readies;  // every ready() call, in order

private:
    std::string folder_;
    int port_;
    int64_t now_ = 1'000'000'000;
    uint64_t nextId_ = 0;
    std::map<uint64_t, std::pair<int64_t, std::function<void()>>> timers_;
};

struct WalkedEndpoint {
    uint8_t address = 0;
    uint8_t attributes = 0;
    uint16_t maxPacket = 0;
};
struct WalkedInterface {
    uint8_t number = 0, alternate = 0, interfaceClass = 0, subClass = 0, protocol = 0;
    std::vector<WalkedEndpoint> endpoints;
    std::vector<std::vector<uint8_t>> classDescriptors;
};
// The interfaces of a configuration block; "" or what is wrong with it.
std::string walkConfiguration(const std::vector<uint8_t>& bytes, std::vector<WalkedInterface>& out);
// "" or what is wrong with a device descriptor.
std::string checkDeviceDescriptor(const std::vector<uint8_t>& bytes);

// Writes and reads whole host files.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readBytes(const std::string& path);
std::vector<uint8_t> bytesOf(const std::string& text);

}  // namespace usbdev
