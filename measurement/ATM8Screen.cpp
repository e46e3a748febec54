/*
 * Keeps two equal frames, one shown and one drawn into, and copies each finished area from the
 * second to the first. The constructor tries the board's video memory, falls back to frames on the
 * heap, then points the painter at the drawing frame and loads the default palette. Palette
 * changes go entry by entry to the shared device and, once written, into a local copy that
 * GetPalette hands out.
 */
#include "measurement/ATM8Screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "measurement/LcdcPaletteDevice.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Settings.h"

ATM8Screen::ATM8Screen() : PegRasterScreen(PegRect(0, 0, kWidth - 1, kHeight - 1)) {
    if (mapFrameBuffer() != 0) {
        // One block holds both frames, 2 x 76,800 = 153,600 bytes. The raw pointers below point
        // into it, so the vector must not be resized while the screen lives.
        ownFrames.assign(2 * static_cast<size_t>(kFrameBytes), 0);
        displayed = ownFrames.data();
        drawing = displayed + kFrameBytes;
    }
    SetFrame(drawing, kWidth);
    SetPalette(0, kPaletteEntries, DefaultPalette());
}

// The frame buffer stays mapped: the LCD keeps showing the last frame.
ATM8Screen::~ATM8Screen() = default;

PegScreen* ATM8Screen::Create(const PegRect&) {
    return new ATM8Screen();
}

int ATM8Screen::mapFrameBuffer() {
    std::string password = settings::get("rm_password");
    MemoryRegion physical = NullObject;
    Error e = RequestResource(&physical, "_videobuffer", password.c_str());
    if (e != Success) {
        DebugConsoleWrite("Error: Unable to obtain _videobuffer.\n");
        return e;
    }
    Value kind = 0, size = 0;
    e = GetMemoryRegionDescription(physical, &kind, &size);
    // Both frames must fit, or drawing in the second would run past the end of the region. A
    // smaller one is refused here, before anything is mapped.
    if (e == Success && size < 2u * kFrameBytes) e = IllegalLength;
    // The address space's frame-buffer range: claimed here on first use; an
    // earlier screen of this program may have it claimed and mapped already.
    if (e == Success) {
        MemoryRegion reserved = NullObject;
        e = AllocateAlignedMemoryRegion(VideoVirtualRegion, 2 * kFrameBytes, 1024, &reserved);
        if (e == ObjectIsInUse) e = Success;
    }
    bool mappedBefore = false;
    if (e == Success) {
        e = MapMemoryRegion(VideoVirtualRegion, physical);
        if (e == ObjectIsInUse) {
            mappedBefore = true;
            e = Success;
        }
    }
    // The handle stays open only behind a fresh mapping; after a failure, or when an earlier
    // mapping is reused, it is surplus.
    if (e != Success || mappedBefore) CloseMemoryRegion(physical);
    if (e != Success) {
        DebugConsoleWrite("Error: Unable to map video buffer.\n");
        return e;
    }
    Address first = 0, last = 0;
    e = GetMemoryRegionAddresses(VideoVirtualRegion, &first, &last);
    if (e != Success || first == 0) {
        DebugConsoleWrite("Error: Unable to obtain virtual start address video buffer.\n");
        return e != Success ? e : IllegalAddress;
    }
    if (first % 1024 != 0) {
        DebugConsoleWrite("Error: video buffer not 1K aligned.\n");
        return IllegalAddress;
    }
    // Set only after the last check, so a failed return leaves the members for the constructor to
    // fill with its own frames.
    displayed = reinterpret_cast<uint8_t*>(first);
    drawing = displayed + kFrameBytes;
    frameBufferMapped = true;
    return 0;
}

uint16_t ATM8Screen::paletteWord(uint8_t red, uint8_t green, uint8_t blue) {
    // Each colour loses its low three bits: 255, 128, 0 become 31, 16, 0 and give 31 + (16 << 5) =
    // 543.
    return static_cast<uint16_t>((red >> 3) | (green >> 3) << 5 | (blue >> 3) << 10);
}

// The outermost EndDraw of an invalidated draw: the LCD shows the new pixels.
void ATM8Screen::ShowArea(const PegRect& area) {
    CopyArea(displayed, drawing, kWidth, area);
}

// ---- palette ----------------------------------------------------------------

void ATM8Screen::SetPalette(int first, int end, const uint8_t* rgb) {
    if (rgb == nullptr) return;
    first = std::max(first, 0);
    end = std::min(end, static_cast<int>(kPaletteEntries));
    // The palette device is shared with whoever else sets the palette; the
    // kit's lock (a kernel semaphore) keeps them apart.
    LockDrawing();
    if (LcdcPaletteDevice::acquire() != 0) {
        DebugConsoleWrite("Request for LCDC Palette IO Device resource failed.\n");
        UnlockDrawing();
        return;
    }
    // Failures are counted and only the first is kept, so a dead device gives one message, printed
    // after the lock is released.
    int failed = 0, firstFailed = -1, firstError = 0;
    for (int i = first; i < end; ++i) {
        const uint8_t* c = rgb + 3 * (i - first);
        int e = LcdcPaletteDevice::write(i, paletteWord(c[0], c[1], c[2]));
        if (e != 0) {
            // The LCD keeps the old colour, and so does the copy.
            if (failed++ == 0) {
                firstFailed = i;
                firstError = e;
            }
            continue;
        }
        std::memcpy(paletteCopy + 3 * i, c, 3);
    }
    LcdcPaletteDevice::release();
    UnlockDrawing();
    if (failed > 0) {
        char line[120];
        std::snprintf(line, sizeof line, "ATM8Screen::SetPalette: %d palette entries from %d not written (error %d)\n",
                      failed, firstFailed, firstError);
        DebugConsoleWrite(line);
    }
}

// The pointer is to the live copy, three bytes per entry, so a later SetPalette changes what the
// caller sees. The count is optional.
const uint8_t* ATM8Screen::GetPalette(int* count) {
    if (count != nullptr) *count = kPaletteEntries;
    return paletteCopy;
}

void ATM8Screen::ResetPalette() {
    SetPalette(0, kPaletteEntries, DefaultPalette());
}
