/*
 * Answers the kernel calls that register named objects, hand out handles to them by name and
 * password, and close handles. A request goes through check, which compares the password, counts
 * wrong ones per name in k_.guessed and sets the time of the next turn. While that time lies ahead
 * or others are queued, request parks the caller and takeTurns, run by a timer, checks the queue
 * in order. A connection end leaves the registry when it is handed out, and its loan record lets a
 * later registration restore the first owner. Each registry entry counts as one holder of its
 * object.
 */
#include "sim/target/ResourceCalls.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "sim/target/KernelCall.h"

namespace sim {

using namespace kproto;

namespace {
// Wrong passwords in a row for one name that cost nothing; the wait the first
// one beyond them sets before the next request is checked, doubled by each
// further one, and its cap (as the PIN and the service password do).
constexpr int kFreeWrongPasswords = 3;
// The wait is 5 s shifted left by the count beyond the free ones: 5, 10, 20, 40, 80, 160, and the
// next value, 320, is cut to 300.
constexpr int64_t kFirstWrongPasswordWaitS = 5;
constexpr int64_t kMaxWrongPasswordWaitS = 300;
constexpr int64_t kNsPerS = 1000000000LL;

// Nanoseconds as text for the console, so 2500000000 becomes "2.5 s".
std::string seconds(int64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ns) / kNsPerS);
    return text;
}
}  // namespace

// Turns each absolute turnAt into the time still to wait, since another run has its own clock: a
// turn at 12 s seen at 9 s gives 3 s, and one already past gives 0. Names without a wrong password
// on their count are left out.
PasswordGuards passwordGuardsNow(const TargetServer::Impl& k) {
    PasswordGuards guards;
    for (const auto& [name, g] : k.guessed) {
        if (g.wrong > 0) guards[name] = PasswordGuard{g.wrong, std::max<int64_t>(0, g.turnAt - k.now())};
    }
    return guards;
}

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
        // err is not looked at: when the lookup finds no region, closeHandle still gets the handle
        // and its status is the answer. What is refused here is closing a virtual region that is
        // still mapped.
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
        // Repeating the same registration succeeds without adding a second holder or changing the
        // owner. Another object or another password under a taken name is refused.
        if (existing->second.obj == obj && existing->second.password == pw) return c.done(Success);
        return c.done(ObjectIsInUse);
    }
    // Example: space 5 registers an end and space 7 requests it, so the loan names 5 as owner.
    // When 7 registers it again with the same name and password while 5 is alive, the entry
    // belongs to 5 and is not added to 7's own list.
    uint32_t owner = c.as->asid;
    if (obj->kind == KindConnection) {
        // A give-back: the registration stays its first owner's, so it outlives the program that
        // borrowed the end and goes when the owner goes.
        auto& loan = static_cast<EndObj&>(*obj).loan;
        if (loan && loan->name == name && loan->password == pw && k_.spaceAlive(loan->ownerAsid))
            owner = loan->ownerAsid;
        // Registering ends the loan in either case; if name or password differ or the owner is
        // gone, the caller becomes the owner.
        loan.reset();
    }
    if (obj->kind == KindMemoryRegion) {
        auto& region = static_cast<RegionObj&>(*obj);
        // The first name stays, even if the region is registered under further names later.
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
    auto guarded = k_.guessed.find(name);
    if (guarded != k_.guessed.end() && (guarded->second.turnAt > k_.now() || !guarded->second.waiting.empty())) {
        // A limit stands: the request waits its turn, whatever its password.
        GuessedName& g = guarded->second;
        // Attempts whose wait has ended are dropped here, so that a long limit does not pile them
        // up.
        std::erase_if(g.waiting, [](const GuessedName::Attempt& a) { return !a.wait->active; });
        WaitPtr w = c.newWait();
        g.waiting.push_back({w, pw, k_.now()});
        k_.block(c.task, "RequestResource (its turn after wrong passwords)", w, -1);
        // One timer serves the whole queue; later arrivals find it set and just line up.
        if (g.turnTimer == 0) g.turnTimer = k_.schedule(g.turnAt, [this, name] { takeTurns(name); });
        return;
    }
    std::vector<uint8_t> payload;
    Error e = check(c.as, c.task->name, name, pw, 0, payload);
    // A right password may have brought the count to zero, and the guard can go as nobody waits on
    // this path.
    forgetIfDone(name);
    k_.replyTask(c.task, e, payload);
}

Error ResourceCalls::check(AddressSpace* as, const std::string& task, const std::string& name,
                           const std::string& password, int64_t waitedNs, std::vector<uint8_t>& payload) {
    auto it = k_.registry.find(name);
    // A name that is not registered returns before a guard is made, so such requests do not grow
    // k_.guessed. The status is the same as for a wrong password.
    if (it == k_.registry.end()) return ResourceNotAvailable;
    if (it->second.password != password) {
        // Guessing is slowed for the name, whoever asks: the first wrong
        // passwords in a row cost nothing, each further one makes the next
        // request wait for a time that doubles up to its cap. Logged once per burst.
        GuessedName& g = k_.guessed[name];
        // The count stops at 1000 and so cannot overflow; the wait has reached its cap long
        // before.
        if (g.wrong < 1000) ++g.wrong;
        if (g.wrong == 1)
            k_.appendConsole("target", "refused \"" + name + "\" to task " + task +
                                           ": wrong password (those that follow are counted until the right one)");
        const int beyond = g.wrong - kFreeWrongPasswords;
        if (beyond >= 0) {
            int64_t waitS = kMaxWrongPasswordWaitS;
            // With wrong at 5, beyond is 2 and the wait is 5 << 2 = 20 s. The bound of 16 keeps
            // the shift small, and larger counts keep the cap set above.
            if (beyond < 16) waitS = std::min<int64_t>(kMaxWrongPasswordWaitS, kFirstWrongPasswordWaitS << beyond);
            g.turnAt = k_.now() + waitS * kNsPerS;
        }
        guardsChanged();
        return ResourceNotAvailable;
    }
    if (auto guessed = k_.guessed.find(name); guessed != k_.guessed.end() && guessed->second.wrong > 0) {
        std::string line = "\"" + name + "\" was refused " + std::to_string(guessed->second.wrong) +
                           " times in a row for a wrong password before this request";
        if (waitedNs > 0) line += ", which waited " + seconds(waitedNs) + " for its turn";
        k_.appendConsole("target", line);
        guessed->second.wrong = 0;
        // Setting the turn to the present lets takeTurns go on to the next waiting request in the
        // same pass.
        guessed->second.turnAt = k_.now();
        guardsChanged();
    }
    Ref obj = it->second.obj;
    Writer w;
    w.u32(k_.addHandle(as, obj)).u32(static_cast<uint32_t>(obj->kind));
    // The loan copies the owner out of the entry, so it must be written before the erase makes
    // `it` invalid. The release gives up the registry's hold after addHandle has put the object
    // into the requester's space.
    if (obj->kind == KindConnection) {
        // A connection end is handed over: it is gone until registered again.
        static_cast<EndObj&>(*obj).loan = EndObj::Loan{name, password, it->second.ownerAsid, as->asid};
        k_.registry.erase(it);
        k_.release(obj);
    }
    payload = w.body();
    return Success;
}

void ResourceCalls::takeTurns(const std::string& name) {
    auto guarded = k_.guessed.find(name);
    if (guarded == k_.guessed.end()) return;
    GuessedName& g = guarded->second;
    g.turnTimer = 0;
    // A wrong password moves turnAt ahead and ends the loop; a right one leaves it due, and the
    // next attempt follows at once.
    while (!g.waiting.empty() && g.turnAt <= k_.now()) {
        GuessedName::Attempt a = std::move(g.waiting.front());
        g.waiting.pop_front();
        // One that gave up before its turn (its program ended) has had no try.
        if (!a.wait->active || a.wait->task == nullptr) continue;
        std::vector<uint8_t> payload;
        Error e = check(a.wait->task->as, a.wait->task->name, name, a.password, k_.now() - a.since, payload);
        k_.complete(a.wait, e, std::move(payload));
    }
    if (!g.waiting.empty()) {
        // Those left wait for the turn the last wrong password set.
        g.turnTimer = k_.schedule(g.turnAt, [this, name] { takeTurns(name); });
        return;
    }
    // Comes after the loop because it may erase the entry that g refers to.
    forgetIfDone(name);
}

void ResourceCalls::forgetIfDone(const std::string& name) {
    auto guarded = k_.guessed.find(name);
    if (guarded == k_.guessed.end()) return;
    const GuessedName& g = guarded->second;
    // All three must hold. A name with wrong passwords keeps its guard after the wait has run out,
    // so the next wrong one goes on doubling until a right one clears the count.
    if (g.wrong == 0 && g.waiting.empty() && g.turnTimer == 0) k_.guessed.erase(guarded);
}

void ResourceCalls::guardsChanged() {
    // Passes on the complete set, not just the name that changed; without a callback in the
    // configuration nothing is built.
    if (k_.cfg.passwordGuardsChanged) k_.cfg.passwordGuardsChanged(passwordGuardsNow(k_));
}

void ResourceCalls::unregisterResource(KernelCall& c) {
    std::string name = c.in.str(MaxName + 1);
    std::string pw = c.in.str(MaxPassword + 1);
    if (c.bad()) return;
    auto it = k_.registry.find(name);
    if (it == k_.registry.end() || it->second.password != pw) return c.done(ResourceNotAvailable);
    // The copy keeps the object reachable after the entry is erased, for the release that gives
    // back the registry's hold.
    Ref obj = it->second.obj;
    k_.registry.erase(it);
    k_.release(obj);
    c.done(Success);
}

}  // namespace sim
