// An event: a signed 16-bit id naming its kind, the reactive object it goes
// to, and the framework's bookkeeping. Event kinds derive from it, add their
// parameters and override isTypeOf.
//
// Storage: `new EvKind(...)` takes exactly sizeof(EvKind) from the default
// OMMemoryManager and yields null (running no constructor) when the manager
// has none; `new (storage) EvKind(...)` builds on storage the sender already
// took from the manager. Deleting an event gives its storage back to the
// manager with its own size.
//
// Life: once handed to a send operation the event belongs to the framework,
// which destroys it after dispatch (consumed or not) unless it is marked not
// to be (setDeleteAfterConsume(false), for events in static storage).
#pragma once

#include <cstddef>
#include <cstdint>

class OMReactive;
class OMThread;
class OMTimerManager;

class OMEvent {
public:
    // Ids the framework itself uses.
    static constexpr short NullEventId = -1;
    static constexpr short TimeoutEventId = -2;

    explicit OMEvent(short id = 0, OMReactive* destination = nullptr);
    virtual ~OMEvent();
    OMEvent(const OMEvent&) = delete;
    OMEvent& operator=(const OMEvent&) = delete;

    static void* operator new(std::size_t size) noexcept;
    static void* operator new(std::size_t, void* storage) noexcept { return storage; }
    static void operator delete(void* memory, std::size_t size) noexcept;
    static void operator delete(void*, void*) noexcept {}

    // True when `id` names this event's kind. The base compares with the stored id.
    virtual bool isTypeOf(short id) const;
    virtual short getId() const;
    virtual void setId(short id);

    OMReactive* getDestination() const { return destination_; }
    void setDestination(OMReactive* destination) { destination_ = destination; }
    // The generation parameter the sender passed (null when none).
    const void* getSender() const { return sender_; }

    bool getDeleteAfterConsume() const { return deleteAfterConsume_; }
    void setDeleteAfterConsume(bool deleteAfterConsume) { deleteAfterConsume_ = deleteAfterConsume; }
    // Called by the framework once the event has been dispatched or dropped:
    // deletes it when it is marked for destruction after dispatch.
    virtual void destroyAfterDispatch();

private:
    friend class OMReactive;
    friend class OMThread;
    friend class OMTimerManager;

    short id_;
    bool deleteAfterConsume_ = true;
    bool queued_ = false;  // in a thread's queue: a second send of the same object is refused
    OMReactive* destination_;
    const void* sender_ = nullptr;
    OMEvent* next_ = nullptr;  // link of the thread's queue
};
