/*
 * Keeps one process-wide pointer to the installed system functions; get() hands that object out,
 * or a built-in default while the pointer is null.
 */
#include "core/MoxSystemFunctions.h"

#include <atomic>

#include "core/KeypadAccess.h"

namespace {

constexpr int kNoDevice = 22;  // no fuse device, no battery switch

class NoSystemFunctions final : public MoxSystemFunctions {
public:
    void registerController(MoxController*) override {}
    void enableKeys(bool on) override { KeypadAccess::enableKeys(on); }
    int enableFuseMonitoring(bool) override { return kNoDevice; }
    bool heldOff() override { return false; }
    int holdBatterySwitchOff(bool) override { return kNoDevice; }
};

std::atomic<MoxSystemFunctions*> g_installed{nullptr};

}  // namespace

void MoxSystemFunctions::install(MoxSystemFunctions* functions) {
    g_installed = functions;
}

MoxSystemFunctions& MoxSystemFunctions::get() {
    static NoSystemFunctions none;
    // Loaded once, so the null test and the dereference see the same pointer even if another
    // thread calls install() in between.
    MoxSystemFunctions* f = g_installed;
    return f != nullptr ? *f : none;
}
