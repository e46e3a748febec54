// A state number of a hand-written statechart. The statechart writes it on
// its own thread; windows and other controllers read it from theirs, so it is
// an atomic word (the numbers themselves are fixed per statechart).
#pragma once

#include <atomic>

class OMStateWord {
public:
    constexpr OMStateWord(int value = 0) : value_(value) {}
    OMStateWord(const OMStateWord& other) : value_(other.get()) {}
    OMStateWord& operator=(const OMStateWord& other) {
        set(other.get());
        return *this;
    }
    OMStateWord& operator=(int value) {
        set(value);
        return *this;
    }
    operator int() const { return get(); }

    int get() const { return value_.load(std::memory_order_acquire); }
    void set(int value) { value_.store(value, std::memory_order_release); }

private:
    std::atomic<int> value_;
};
