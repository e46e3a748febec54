/*
 * Keeps waits in order of arrival and drops inactive ones only when a wait is pushed or taken, so
 * cancelling a wait needs no search of the queue.
 */
#include "sim/target/WaitQueue.h"

#include <utility>

#include "sim/target/Objects.h"

namespace sim {

void WaitQueue::push(WaitPtr wait) {
    std::erase_if(waits_, [](const WaitPtr& w) { return !w->active; });
    waits_.push_back(std::move(wait));
}

WaitPtr WaitQueue::takeActive() {
    while (!waits_.empty()) {
        WaitPtr w = std::move(waits_.front());
        waits_.pop_front();
        if (w->active) return w;
    }
    return nullptr;
}

// Lives here because the header only declares Wait, while its anyActive template needs the flag.
bool WaitQueue::isActive(const Wait& w) {
    return w.active;
}

std::deque<WaitPtr> WaitQueue::takeAll() {
    return std::exchange(waits_, {});
}

}  // namespace sim
