#include "core/MoxSystemFunctions.h"

#include <atomic>

#include "core/KeypadAccess.h"

namespace {

constexpr int kNoFuseDevice = 22;

class NoSystemFunctions final : public MoxSystemFunctions {
public:
    void registerController(MoxController*) override {}
    void enableKeys(bool on) override { KeypadAccess::enableKeys(on); }
    int enableFuseMonitoring(bool) override { return kNoFuseDevice; }
    bool heldOff() override { return false; }
};

std::atomic<MoxSystemFunctions*> g_installed{nullptr};

}  // namespace

void MoxSystemFunctions::install(MoxSystemFunctions* functions) {
    g_installed = functions;
}

MoxSystemFunctions& MoxSystemFunctions::get() {
    static NoSystemFunctions none;
    MoxSystemFunctions* f = g_installed;
    return f != nullptr ? *f : none;
}
