/*
 * Serves storage from malloc and free, and keeps one atomic pointer to the manager in force, where
 * null stands for the built-in one.
 */
#include "platform/oxf/OMMemoryManager.h"

#include <atomic>
#include <cstdlib>

namespace {

OMMemoryManager& builtIn() {
    static OMMemoryManager* m = new OMMemoryManager;  // never destroyed: events may outlive static objects
    return *m;
}

std::atomic<OMMemoryManager*> current{nullptr};

}  // namespace

OMMemoryManager::~OMMemoryManager() = default;

void* OMMemoryManager::getMemory(std::size_t size) {
    // malloc(0) may return null, which a caller would take for exhausted memory.
    return std::malloc(size == 0 ? 1 : size);
}

void OMMemoryManager::returnMemory(void* memory, std::size_t) {
    std::free(memory);
}

OMMemoryManager* OMMemoryManager::getDefaultManager() {
    OMMemoryManager* m = current.load(std::memory_order_acquire);
    return m != nullptr ? m : &builtIn();
}

void OMMemoryManager::setDefaultManager(OMMemoryManager* manager) {
    current.store(manager, std::memory_order_release);
}
