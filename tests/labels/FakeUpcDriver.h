// A stand-in for the USB printer driver program's protocol side, inside the
// test process: it creates the two connections, registers their client ends
// as "UpcpEventCnx" and "UpcpRpcCnx" under a password, answers every RPC from
// a task of its own with the status and data the test chose, records each
// request, and sends the events the test asks for. So a test decides exactly
// which events the printer client sees and what the driver answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "usb_printer/UpcProtocol.h"

namespace meastest {
class Helper;
}

namespace labeltest {

struct RpcCall {
    uint32_t rpc = 0;
    uint32_t printer = 0;
    std::vector<uint8_t> payload;
};

class FakeUpcDriver {
public:
    // Registers both client ends under `password` and starts answering.
    explicit FakeUpcDriver(const std::string& password);
    // Stops answering, takes the registered ends back and closes its own.
    ~FakeUpcDriver();
    FakeUpcDriver(const FakeUpcDriver&) = delete;
    FakeUpcDriver& operator=(const FakeUpcDriver&) = delete;

    // Sends one event; returns once the client's receive took it.
    Error event(uint32_t printer, uint32_t code);
    // Closes the driver's end of the event connection (as a driver that ended).
    void closeEventEnd();

    // Answers: the status of an RPC id (0 by default), the device ID of a
    // printer (GetDeviceID), the data of Read, and a whole reply in place of
    // the answer to an RPC id (status word included, any length).
    void setStatus(uint32_t rpc, Error status);
    void setDeviceId(uint32_t printer, const std::string& text);
    void setReadData(const std::vector<uint8_t>& data);
    void setRawReply(uint32_t rpc, const std::vector<uint8_t>& reply);

    // The requests answered so far, in order.
    std::vector<RpcCall> calls() const;
    int count(uint32_t rpc) const;

private:
    void serve();

    std::string password_;
    Connection eventEnd_ = NullObject;
    Connection rpcEnd_ = NullObject;
    std::atomic<bool> stop_{false};
    std::unique_ptr<meastest::Helper> server_;

    mutable std::mutex m_;  // never held across a kernel call
    std::map<uint32_t, Error> status_;
    std::map<uint32_t, std::string> deviceIds_;
    std::vector<uint8_t> readData_;
    std::map<uint32_t, std::vector<uint8_t>> rawReplies_;
    std::vector<RpcCall> calls_;
};

}  // namespace labeltest
