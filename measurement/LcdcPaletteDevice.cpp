/*
 * Keeps one ConfigDevice for the whole process behind static methods; write works only while an
 * acquire that returned 0 has not yet been matched by its release.
 */
#include "measurement/LcdcPaletteDevice.h"

#include <memory>

#include "core/ErrorNumbers.h"
#include "measurement/ConfigDevice.h"

namespace {

struct Holder {
    int uses = 0;
    std::unique_ptr<ConfigDevice> device;
};

Holder& holder() {
    static Holder h;
    return h;
}

}  // namespace

int LcdcPaletteDevice::acquire() {
    Holder& h = holder();
    if (!h.device) {
        auto dev = std::make_unique<ConfigDevice>();
        // A device that fails isOk dies with `dev` here, so the holder stays empty and a later
        // acquire tries afresh.
        if (!dev->isOk()) return err::Unknown;
        h.device = std::move(dev);
    }
    ++h.uses;
    return 0;
}

int LcdcPaletteDevice::write(int index, uint32_t word) {
    Holder& h = holder();
    if (!h.device) return err::Unknown;
    return h.device->writeRegister(static_cast<uint32_t>(index), word);
}

void LcdcPaletteDevice::release() {
    Holder& h = holder();
    if (h.uses <= 0) return;
    if (--h.uses == 0) h.device.reset();
}

int LcdcPaletteDevice::useCount() {
    return holder().uses;
}
