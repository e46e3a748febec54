// A simulated target in virtual time with the framework initialised on it,
// a memory manager that counts what events hold, and the framework's error
// output captured.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/oxf/OXF.h"
#include "tests/support/SimTarget.h"

namespace oxftest {

class CountingMemoryManager : public OMMemoryManager {
public:
    void* getMemory(std::size_t size) override;
    void returnMemory(void* memory, std::size_t size) override;

    long outstanding() const { return outstanding_.load(); }
    long allocations() const { return allocations_.load(); }
    std::atomic<bool> refuse{false};

private:
    std::atomic<long> outstanding_{0};
    std::atomic<long> allocations_{0};
    std::atomic<long> bytes_{0};
};

// What the framework wrote to its error output during the test.
std::string errorText();

class OxfTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    int64_t nowMs() const { return target_->now() / 1000000; }

    std::unique_ptr<testsupport::SimTarget> target_;
    CountingMemoryManager memory_;
};

// An event with a payload, for tests.
class TestEvent : public OMEvent {
public:
    TestEvent(short id, int value = 0) : OMEvent(id), value(value) {}
    int value;
};

// A kernel semaphore for the test task to wait on.
class Signal {
public:
    Signal();
    ~Signal();
    void post();
    // Waits (bounded by `ms` of target time); false on time-out.
    bool wait(unsigned ms = 600000);

private:
    Semaphore sem_ = 0;
};

// A log of lines written from framework threads and read by the test.
class Log {
public:
    void add(const std::string& line);
    std::vector<std::string> lines() const;
    size_t size() const;

private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

}  // namespace oxftest
