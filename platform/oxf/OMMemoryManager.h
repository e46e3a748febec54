// Where events (and anything else the framework allocates) get their storage.
// The default manager sits on the C heap; a program or a test may put its own
// in place, for instance to count or to refuse allocations.
#pragma once

#include <cstddef>

class OMMemoryManager {
public:
    OMMemoryManager() = default;
    virtual ~OMMemoryManager();
    OMMemoryManager(const OMMemoryManager&) = delete;
    OMMemoryManager& operator=(const OMMemoryManager&) = delete;

    // Exactly `size` bytes, or null when there is none to give.
    virtual void* getMemory(std::size_t size);
    // Gives back what getMemory handed out, with the size it was asked for.
    virtual void returnMemory(void* memory, std::size_t size);

    static OMMemoryManager* getDefaultManager();
    // Replaces the default manager (null puts the built-in one back). Swap
    // only while no event allocated by the previous manager is alive.
    static void setDefaultManager(OMMemoryManager* manager);
};
