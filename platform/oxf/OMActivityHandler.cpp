/*
 * Keeps the addresses of live records in one set under a mutex: the constructor adds, the
 * destructor removes, and find looks an id up there.
 */
#include "platform/oxf/OMActivityHandler.h"

#include <mutex>
#include <unordered_set>

namespace {

struct Registry {
    std::mutex m;
    std::unordered_set<Address> live;
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives every static record
    return *r;
}

}  // namespace

OMActivityHandler::OMActivityHandler(Address arg, OMActivityHandlerFunction fn) : argument(arg), handler(fn) {
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    r.live.insert(id());
}

OMActivityHandler::~OMActivityHandler() {
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    r.live.erase(id());
}

OMActivityHandler* OMActivityHandler::find(Address id) {
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    // The id is only compared, not followed, so any number may be passed. The lock ends on return:
    // the record must outlive the caller's use of it.
    return r.live.count(id) != 0 ? reinterpret_cast<OMActivityHandler*>(id) : nullptr;
}
