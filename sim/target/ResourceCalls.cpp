#include "sim/target/ResourceCalls.h"

#include <algorithm>
#include <string>

#include "sim/target/KernelCall.h"

namespace sim {

using namespace kproto;

namespace {
// Wrong passwords in a row for one name that are refused at once; the wait
// after the first one beyond them, doubled by each further one, and its cap
// (as the PIN and the service password do).
constexpr int kFreeWrongPasswords = 3;
constexpr int64_t kFirstWrongPasswordWaitS = 5;
constexpr int64_t kMaxWrongPasswordWaitS = 300;
}  // namespace

void ResourceCalls::handle(KernelCall& c) {
    switch (c.op) {
        case OpCloseObject:
            return close(c);
        case OpRegisterResource:
            return registerResource(c);
        case OpRequestResource:
            return request(c);
        case OpUnregisterResource:
            return unregisterResource(c);
        default:
            return c.unknown();
    }
}

void ResourceCalls::close(KernelCall& c) {
    Object h = c.in.u32();
    Kind kind = static_cast<Kind>(c.in.u32());
    if (c.bad()) return;
    if (h < 16) return c.done(ArgumentError);
    if (kind == KindMemoryRegion) {
        Error err = Success;
        auto reg = k_.lookup<RegionObj>(c.as, h, KindMemoryRegion, err);
        if (reg && reg->type == RegionObj::Virtual && reg->mapped) return c.done(ObjectIsInUse);
    }
    c.done(k_.closeHandle(c.as, h, kind));
}

void ResourceCalls::registerResource(KernelCall& c) {
    Object h = c.in.u32();
    std::string name = c.in.str(MaxName + 1);
    std::string pw = c.in.str(MaxPassword + 1);
    if (c.in.bad() || name.empty() || name.size() > MaxName || pw.size() > MaxPassword) {
        k_.log("refused a registration with a malformed name or password from task " + c.task->name);
        return c.done(ArgumentError);
    }
    Ref obj = k_.object(c.as, h);
    if (!obj) return c.done(IllegalObjectNumber);
    auto existing = k_.registry.find(name);
    if (existing != k_.registry.end()) {
        if (existing->second.obj == obj && existing->second.password == pw) return c.done(Success);
        return c.done(ObjectIsInUse);
    }
    uint32_t owner = c.as->asid;
    if (obj->kind == KindConnection) {
        // A give-back: the registration stays its first owner's, so it outlives the program that
        // borrowed the end and goes when the owner goes.
        auto& loan = static_cast<EndObj&>(*obj).loan;
        if (loan && loan->name == name && loan->password == pw && k_.spaceAlive(loan->ownerAsid))
            owner = loan->ownerAsid;
        loan.reset();
    }
    if (obj->kind == KindMemoryRegion) {
        auto& region = static_cast<RegionObj&>(*obj);
        if (region.registeredAs.empty()) region.registeredAs = name;
    }
    k_.registry[name] = Registration{obj, pw, owner};
    obj->holders++;
    if (owner == c.as->asid) c.as->registrations.push_back(name);
    c.done(Success);
}

void ResourceCalls::request(KernelCall& c) {
    std::string name = c.in.str(MaxName + 1);
    std::string pw = c.in.str(MaxPassword + 1);
    if (c.in.bad() || name.empty() || name.size() > MaxName || pw.size() > MaxPassword) {
        k_.log("refused a resource request with a malformed name or password from task " + c.task->name);
        return c.done(ArgumentError);
    }
    auto it = k_.registry.find(name);
    if (it == k_.registry.end()) return c.done(ResourceNotAvailable);
    if (it->second.password != pw) {
        // Guessing is slowed for the name, whoever asks: the first wrong
        // passwords in a row are refused at once, each further one only after
        // a wait that doubles up to its cap. Logged once per burst.
        int& wrong = k_.wrongPasswords[name];
        if (wrong < 1000) ++wrong;
        if (wrong == 1)
            k_.appendConsole("target", "refused \"" + name + "\" to task " + c.task->name +
                                           ": wrong password (those that follow are counted until the right one)");
        const int beyond = wrong - kFreeWrongPasswords - 1;
        if (beyond < 0) return c.done(ResourceNotAvailable);
        int64_t waitS = kMaxWrongPasswordWaitS;
        if (beyond < 16) waitS = std::min<int64_t>(kMaxWrongPasswordWaitS, kFirstWrongPasswordWaitS << beyond);
        return k_.block(c.task, "RequestResource (wrong password)", c.newWait(), waitS * 1000000000LL,
                        ResourceNotAvailable);
    }
    if (auto guessed = k_.wrongPasswords.find(name); guessed != k_.wrongPasswords.end()) {
        if (guessed->second > 1)
            k_.appendConsole("target", "\"" + name + "\" was refused " + std::to_string(guessed->second) +
                                           " times in a row for a wrong password before this request");
        k_.wrongPasswords.erase(guessed);
    }
    Ref obj = it->second.obj;
    Writer w;
    w.u32(k_.addHandle(c.as, obj)).u32(static_cast<uint32_t>(obj->kind));
    if (obj->kind == KindConnection) {
        // A connection end is handed over: it is gone until registered again.
        static_cast<EndObj&>(*obj).loan = EndObj::Loan{name, pw, it->second.ownerAsid, c.as->asid};
        k_.registry.erase(it);
        k_.release(obj);
    }
    c.done(Success, w);
}

void ResourceCalls::unregisterResource(KernelCall& c) {
    std::string name = c.in.str(MaxName + 1);
    std::string pw = c.in.str(MaxPassword + 1);
    if (c.bad()) return;
    auto it = k_.registry.find(name);
    if (it == k_.registry.end() || it->second.password != pw) return c.done(ResourceNotAvailable);
    Ref obj = it->second.obj;
    k_.registry.erase(it);
    k_.release(obj);
    c.done(Success);
}

}  // namespace sim
