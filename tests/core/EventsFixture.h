// The fixture of the event tests: the framework's memory manager replaced
// by one that counts what events take and give back.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <map>

#include "platform/oxf/OMMemoryManager.h"

// Counts what events take from and give back to the memory manager, by size.
class CountingManager : public OMMemoryManager {
public:
    void* getMemory(std::size_t size) override {
        if (refuse) return nullptr;
        ++taken[size];
        return OMMemoryManager::getMemory(size);
    }
    void returnMemory(void* memory, std::size_t size) override {
        ++returned[size];
        OMMemoryManager::returnMemory(memory, size);
    }
    bool refuse = false;
    std::map<std::size_t, int> taken, returned;
};

class EventsTest : public ::testing::Test {
protected:
    void SetUp() override { OMMemoryManager::setDefaultManager(&manager); }
    void TearDown() override { OMMemoryManager::setDefaultManager(nullptr); }
    CountingManager manager;
};
