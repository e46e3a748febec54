/*
 * Builds a 320 x 240 test picture as palette indices plus a colour table, and puts both on the
 * display through kernel calls. write() loads the palette first, then maps the video memory and
 * copies the pixels in. It keeps the mapped address, device and palette base in file-level
 * variables, which setPixel() and setPaletteEntry() use, so those two have an effect only after a
 * write() that succeeded.
 */
#include "tests/panel/TestFrame.h"

#include "platform/kernel/Kernel.h"
#include "sim/panel/PanelFont.h"

namespace paneltest {

namespace {
constexpr int kW = 320, kH = 240;
uint32_t rgb15(int r, int g, int b) {
    // Red is in the low five bits, and each part must be 0 to 31 or it spills into the next:
    // rgb15(31, 31, 0) is 1023.
    return static_cast<uint32_t>(r | (g << 5) | (b << 10));
}
// What write() took: the shown frame as mapped, the configuration record and its palette's base.
uint8_t* gVideo = nullptr;
IODevice gConfig{};
Value gPaletteBase = 0;
}  // namespace

std::array<uint32_t, 256> TestFrame::palette() {
    std::array<uint32_t, 256> p{};
    const uint32_t bars[8] = {rgb15(0, 0, 0),  rgb15(31, 31, 31), rgb15(31, 0, 0),  rgb15(0, 31, 0),
                              rgb15(0, 0, 31), rgb15(31, 31, 0),  rgb15(0, 31, 31), rgb15(31, 0, 31)};
    for (int i = 0; i < 8; ++i) p[i] = bars[i];
    // 8..255: a ramp that changes every entry, so neighbouring pixels differ.
    for (int i = 8; i < 256; ++i) {
        int v = (i - 8) * 31 / 247;
        // Red and green hold for several entries, so blue steps by 7 modulo 32 to tell neighbours
        // apart: entry 8 has blue 24, entry 9 has 31.
        p[i] = rgb15(v, 31 - v, (i * 7) & 31);
    }
    return p;
}

std::vector<uint8_t> TestFrame::pixels() {
    std::vector<uint8_t> px(kW * kH, 0);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            uint8_t v;
            // Eight bars of 40 pixels; the modulo gives the last one, from x = 280, index 1 again.
            if (y < 120)
                v = static_cast<uint8_t>(1 + (x / 40) % 7);  // colour bars 1..7
            else if (y >= 180)
                v = static_cast<uint8_t>(8 + (x + (y - 180)) % 248);  // ramp
            else
                v = 0;  // caption strip
            px[y * kW + x] = v;
        }
    }
    for (const auto& r : sim::PanelFont::pixels("PANEL TEST", 40, 136, 4)) {
        for (int y = r.y; y < r.y + r.h; ++y) {
            for (int x = r.x; x < r.x + r.w; ++x) px[y * kW + x] = 1;
        }
    }
    // Drawn last, so the border overwrites the edges of the bars and ramp.
    for (int x = 0; x < kW; ++x) px[x] = px[(kH - 1) * kW + x] = 1;
    for (int y = 0; y < kH; ++y) px[y * kW] = px[y * kW + kW - 1] = 1;
    return px;
}

int TestFrame::write(const std::string& password) {
    IODevice config;
    Error e = RequestResource(&config, "ConfigIODevice", password.c_str());
    if (e != Success) return e;
    Value base = 0;
    if ((e = ReadIODeviceRegister(config, 42, &base)) != Success) return e;
    auto pal = palette();
    for (Value i = 0; i < 256; ++i) {
        // An error here leaves the entries before it already changed.
        if ((e = WriteIODeviceRegister(config, base + i, pal[i])) != Success) return e;
    }
    MemoryRegion phys;
    if ((e = RequestResource(&phys, "_videobuffer", password.c_str())) != Success) return e;
    MemoryRegion vr;
    if ((e = AllocateAlignedMemoryRegion(VideoVirtualRegion, 2 * kW * kH, 1024, &vr)) != Success) return e;
    if ((e = MapMemoryRegion(VideoVirtualRegion, phys)) != Success) return e;
    Address first, last;
    if ((e = GetMemoryRegionAddresses(VideoVirtualRegion, &first, &last)) != Success) return e;
    auto px = pixels();
    auto* video = reinterpret_cast<uint8_t*>(first);
    for (size_t i = 0; i < px.size(); ++i) video[i] = px[i];
    // Set only once every step has succeeded; a non-null gVideo therefore means the other two are
    // valid as well.
    gVideo = video;
    gConfig = config;
    gPaletteBase = base;
    return Success;
}

void TestFrame::setPixel(int x, int y, uint8_t index) {
    if (gVideo != nullptr) gVideo[y * kW + x] = index;
}

int TestFrame::setPaletteEntry(int index, uint32_t word) {
    if (gVideo == nullptr) return Failure;
    return WriteIODeviceRegister(gConfig, gPaletteBase + static_cast<Value>(index), word);
}

}  // namespace paneltest
