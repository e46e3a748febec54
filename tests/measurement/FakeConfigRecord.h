// A hardware configuration record whose every register, text and failure a
// test chooses; it keeps the register writes it was given.
#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/target/Device.h"

namespace measurementtest {

// Answers register, extended-register and status reads from public maps that the test fills in,
// with the failing sets taking precedence over them. Writes go to a separate log in the order they
// came and never change what a later read returns. One mutex covers each call but not the test's
// own access to the public members, so those must be set before another thread uses the record.
class FakeConfigRecord : public sim::Device {
public:
    std::map<Value, Value> registers;
    std::map<Value, Value> extended;  // sub-index 0
    std::map<Value, std::string> texts;
    std::set<Value> failingRegisters, failingExtended, failingTexts;
    // Registers a write is refused for (all are accepted otherwise).
    std::set<Value> refusedWrites;

    std::vector<std::pair<Value, Value>> writes() {
        std::lock_guard<std::mutex> g(m);
        return writes_;
    }
    int statusReads() {
        std::lock_guard<std::mutex> g(m);
        return statusReads_;
    }

    Error readRegister(Value reg, Value& out) override {
        std::lock_guard<std::mutex> g(m);
        auto it = registers.find(reg);
        if (failingRegisters.count(reg) || it == registers.end()) return IllegalRegisterNumber;
        out = it->second;
        return Success;
    }
    Error readExtendedRegister(Value reg, Value index, Value& out) override {
        std::lock_guard<std::mutex> g(m);
        auto it = extended.find(reg);
        // Any sub-index but 0 gets the same error as an absent register, and out keeps its old
        // value.
        if (index != 0 || failingExtended.count(reg) || it == extended.end()) return IllegalRegisterNumber;
        out = it->second;
        return Success;
    }
    Error readStatus(Value kind, std::vector<uint8_t>& out, Value length) override {
        std::lock_guard<std::mutex> g(m);
        // Counted ahead of the failure check, so failed reads are in the total too.
        ++statusReads_;
        if (failingTexts.count(kind)) return IllegalStatusBuffer;
        out.assign(length, 0);
        const std::string& t = texts[kind];
        // The buffer is already zeroed, so "AB" with length 4 gives A, B, 0, 0; a text of length
        // or more is cut with no terminating zero.
        std::memcpy(out.data(), t.data(), std::min<size_t>(length, t.size()));
        return Success;
    }
    Error writeRegister(Value reg, Value value) override {
        std::lock_guard<std::mutex> g(m);
        // A refused write leaves no entry in the log.
        if (refusedWrites.count(reg)) return IllegalRegisterNumber;
        writes_.emplace_back(reg, value);
        return Success;
    }

private:
    std::mutex m;
    std::vector<std::pair<Value, Value>> writes_;
    int statusReads_ = 0;
};

}  // namespace measurementtest
