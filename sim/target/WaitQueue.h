// The waits queued on one kernel object until it becomes ready (internal to
// sim/target). First come, first served; a wait that was cancelled meanwhile
// (its task timed out, its activity was reset) is passed over.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>

namespace sim {

struct Wait;
using WaitPtr = std::shared_ptr<Wait>;

class WaitQueue {
public:
    // Queues a wait; the waits given up meanwhile go, so that an object waited
    // on with a time-out but seldom ready keeps only the waits still wanting it.
    void push(WaitPtr wait);
    // The first wait still wanting the object, taken off the queue; null when none.
    WaitPtr takeActive();
    // Every queued wait, leaving the queue empty (the object is going away).
    std::deque<WaitPtr> takeAll();
    bool empty() const { return waits_.empty(); }
    // The waits queued, given up ones not yet dropped included.
    size_t size() const { return waits_.size(); }
    // Whether fn holds for any queued wait that still wants the object.
    template <class Fn>
    bool anyActive(Fn&& fn) const {
        for (const WaitPtr& w : waits_) {
            if (isActive(*w) && fn(w)) return true;
        }
        return false;
    }

private:
    static bool isActive(const Wait& w);
    std::deque<WaitPtr> waits_;
};

}  // namespace sim
