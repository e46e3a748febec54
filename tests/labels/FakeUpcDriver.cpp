/*
 * Plays the driver's side of two connections for printer client tests. The constructor registers
 * one end of each by name and starts a task that answers requests on the RPC connection, while
 * events go out from the test's own thread on the other. The setters choose the answers and the
 * serving task records what was asked; both sides share that state under one mutex. A choice stays
 * in force for later requests until it is changed.
 */
#include "tests/labels/FakeUpcDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/measurement/MeasurementFixture.h"

namespace labeltest {

namespace {

// Copied rather than cast, since the bytes need not be aligned for a 32-bit read. The caller makes
// sure four bytes are there.
uint32_t word(const uint8_t* bytes) {
    uint32_t w;
    std::memcpy(&w, bytes, sizeof w);
    return w;
}

// If only the registration fails, kept still holds an open end, which the caller has to close.
Error registerClientEnd(Connection* kept, const char* name, const std::string& password) {
    Connection client = NullObject;
    Error e = CreateConnection(kept, &client);
    if (e != Success) return e;
    e = RegisterResource(client, name, password.c_str());
    // The registration holds the client's end from now on.
    CloseConnection(client);
    return e;
}

void withdraw(const char* name, const std::string& password) {
    Object end = NullObject;
    if (RequestResource(&end, name, password.c_str()) == Success) CloseConnection(end);
}

}  // namespace

FakeUpcDriver::FakeUpcDriver(const std::string& password) : password_(password) {
    EXPECT_EQ(registerClientEnd(&eventEnd_, UpcEventConnectionName, password_), Success);
    EXPECT_EQ(registerClientEnd(&rpcEnd_, UpcRpcConnectionName, password_), Success);
    // Started last, because serve() receives on rpcEnd_ from its first pass.
    server_ = std::make_unique<meastest::Helper>([this] { serve(); }, 127);
}

FakeUpcDriver::~FakeUpcDriver() {
    // The flag goes up before the helper is destroyed, so that serve() can leave its loop at the
    // next poll. rpcEnd_ is closed last, as serve() uses it until then.
    stop_ = true;
    server_.reset();
    withdraw(UpcEventConnectionName, password_);
    withdraw(UpcRpcConnectionName, password_);
    if (eventEnd_ != NullObject) CloseConnection(eventEnd_);
    CloseConnection(rpcEnd_);
}

// No data is pointed to: the printer travels in the buffer's address field and the code in the
// field after it.
Error FakeUpcDriver::event(uint32_t printer, uint32_t code) {
    Buffer message{ImmediateBuffer | LastBuffer, static_cast<Address>(printer), code, 0};
    return SynchronousSend(eventEnd_, &message);
}

void FakeUpcDriver::closeEventEnd() {
    CloseConnection(eventEnd_);
    // Cleared so that the destructor does not close the same end twice.
    eventEnd_ = NullObject;
}

void FakeUpcDriver::setStatus(uint32_t rpc, Error status) {
    std::lock_guard<std::mutex> g(m_);
    status_[rpc] = status;
}

void FakeUpcDriver::setDeviceId(uint32_t printer, const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    deviceIds_[printer] = text;
}

void FakeUpcDriver::setReadData(const std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> g(m_);
    readData_ = data;
}

void FakeUpcDriver::setRawReply(uint32_t rpc, const std::vector<uint8_t>& reply) {
    std::lock_guard<std::mutex> g(m_);
    rawReplies_[rpc] = reply;
}

// Returns a copy, so a test can walk through it while the serving task adds more.
std::vector<RpcCall> FakeUpcDriver::calls() const {
    std::lock_guard<std::mutex> g(m_);
    return calls_;
}

int FakeUpcDriver::count(uint32_t rpc) const {
    std::lock_guard<std::mutex> g(m_);
    return static_cast<int>(
        std::count_if(calls_.begin(), calls_.end(), [rpc](const RpcCall& c) { return c.rpc == rpc; }));
}

void FakeUpcDriver::serve() {
    std::vector<uint8_t> request(UpcRpcMaxMessage);
    std::vector<uint8_t> reply;
    while (!stop_) {
        Buffer rx{DataBuffer | LastBuffer, reinterpret_cast<Address>(request.data()),
                  static_cast<Value>(request.size()), 0};
        // A bounded wait, so that stop_ is looked at about every 20 ms even when no request comes.
        const Time poll = TimeFromMilliseconds(20);
        Error e = TimedSynchronousReceive(rpcEnd_, &rx, &poll);
        // Only a sender waiting for a reply is answered. Any error other than the timeout ends the
        // task.
        if (e == OperationTimedOut || e == Success) continue;
        if (e != WaitingForAReply) break;
        // Keeps the payload copy below within the request buffer.
        const uint32_t length = std::min<uint32_t>(rx.Transferred, UpcRpcMaxMessage);
        // Room for the status word, filled in last; data is appended behind it, so three bytes of
        // read data make a seven-byte reply.
        reply.assign(4, 0);
        {
            std::lock_guard<std::mutex> g(m_);
            uint32_t status = Failure;  // a request without its two words
            bool raw = false;
            if (length >= UpcRpcHeaderLength) {
                RpcCall call;
                call.rpc = word(request.data());
                call.printer = word(request.data() + 4);
                call.payload.assign(request.begin() + UpcRpcHeaderLength, request.begin() + length);
                auto s = status_.find(call.rpc);
                status = s != status_.end() ? s->second : Success;
                if (status == Success && call.rpc == UPC_RPC_GET_DEVICE_ID) {
                    // A printer with no ID set gets an empty one here, and the reply is then the
                    // status word alone.
                    const std::string& id = deviceIds_[call.printer];
                    reply.insert(reply.end(), id.begin(), id.end());
                }
                if (status == Success && call.rpc == UPC_RPC_READ)
                    reply.insert(reply.end(), readData_.begin(), readData_.end());
                auto r = rawReplies_.find(call.rpc);
                if (r != rawReplies_.end()) {
                    reply = r->second;
                    // A raw reply may be shorter than four bytes, so the status must not be copied
                    // over it.
                    raw = true;
                }
                // Recorded before the reply goes out, so a client that has its answer finds the
                // request in calls(). Requests answered with an error status are recorded too, but
                // those too short for a header are not.
                calls_.push_back(std::move(call));
            }
            if (!raw) std::memcpy(reply.data(), &status, 4);
        }
        Buffer tx{DataBuffer | LastBuffer, reinterpret_cast<Address>(reply.data()), static_cast<Value>(reply.size()),
                  0};
        SynchronousSend(rpcEnd_, &tx);
    }
}

}  // namespace labeltest
