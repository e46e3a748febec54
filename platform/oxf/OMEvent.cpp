/*
 * Routes event storage through whichever manager is the default at each call, and lets an event
 * delete itself after dispatch.
 */
#include "platform/oxf/OMEvent.h"

#include "platform/oxf/OMMemoryManager.h"

OMEvent::OMEvent(short id, OMReactive* destination) : id_(id), destination_(destination) {}

OMEvent::~OMEvent() = default;

void* OMEvent::operator new(std::size_t size) noexcept {
    return OMMemoryManager::getDefaultManager()->getMemory(size);
}

void OMEvent::operator delete(void* memory, std::size_t size) noexcept {
    if (memory != nullptr) OMMemoryManager::getDefaultManager()->returnMemory(memory, size);
}

bool OMEvent::isTypeOf(short id) const {
    return id == id_;
}

short OMEvent::getId() const {
    return id_;
}

void OMEvent::setId(short id) {
    id_ = id;
}

void OMEvent::destroyAfterDispatch() {
    // The object may be gone after this line, so no member is touched below it.
    if (deleteAfterConsume_) delete this;
}
