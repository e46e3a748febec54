// The one instance of a singleton class, kept so that tests can forget it.
// Built on first use (once, even when several tasks ask together) and
// destroyed at exit as a function-local static built at that moment would
// be; with DestroyAtExit false it is left at exit, as an object made with new
// is. reset() destroys it now and lets the next use build it again: tests do
// so between cases, so that the next one gets an object bound to its own
// simulated target.
//
//   namespace { MoxInstance<BondTest> singleton; }
//   BondTest* BondTest::getInstance() { return singleton.get([] { return new BondTest; }); }
//   void BondTest::resetInstance() { singleton.reset(); }
#pragma once

#include <atomic>
#include <mutex>

template <typename T, bool DestroyAtExit = true>
class MoxInstance {
public:
    constexpr MoxInstance() = default;
    MoxInstance(const MoxInstance&) = delete;
    MoxInstance& operator=(const MoxInstance&) = delete;

    // The instance, made by `make` (which returns a new T) on first use.
    template <typename Make>
    T* get(Make make) {
        if (T* p = current_.load(std::memory_order_acquire)) return p;
        std::lock_guard<std::mutex> g(lock_);
        if (current_.load(std::memory_order_relaxed) == nullptr) {
            current_.store(make(), std::memory_order_release);
            if constexpr (DestroyAtExit) {
                // Registered after everything the constructor built, so
                // destroyed before it, as the function-local static was.
                static const AtExit atExit{this};
            }
        }
        return current_.load(std::memory_order_relaxed);
    }

    // The instance, or null when none is built now.
    T* peek() const { return current_.load(std::memory_order_acquire); }

    // Destroys the instance, if any. Only while no other task uses it; the
    // destructor runs outside the lock, so a thread it ends may still ask.
    void reset() {
        T* old;
        {
            std::lock_guard<std::mutex> g(lock_);
            old = current_.exchange(nullptr);
        }
        delete old;
    }

private:
    struct AtExit {
        MoxInstance* owner;
        ~AtExit() { owner->reset(); }
    };

    std::atomic<T*> current_{nullptr};
    std::mutex lock_;
};
