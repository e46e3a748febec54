// The board's LCD screen: 320 x 240, 8 bits per pixel through a palette of
// 248 entries, double buffered in the "_videobuffer" memory region.
//
// The displayed frame lies at the start of the region, the drawing frame
// right after it. Everything draws into the drawing frame (or an off-screen
// bitmap) through the kit's raster painter; the outermost EndDraw copies the
// invalid area across, so the LCD never shows half a drawing.
//
// The palette is written to the LCD controller as 15-bit colours through the
// hardware configuration record (LcdcPaletteDevice). The copy kept here
// mirrors what the hardware holds: an entry whose write fails keeps its old
// colour.
//
// Without the frame buffer (reported on the debug console) the screen draws
// into frames of its own, so the kit works and reads back what it drew, but
// nothing reaches the LCD.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gui/PegRasterScreen.h"

class ATM8Screen : public PegRasterScreen {
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    static constexpr int kFrameBytes = kWidth * kHeight;
    static constexpr int kColors = 256;

    ATM8Screen();
    ~ATM8Screen() override;

    // The kit's screen factory (PegKit::SetScreenFactory). The LCD has one
    // geometry, so the rectangle asked for is not used.
    static PegScreen* Create(const PegRect& rect);

    void SetPalette(int first, int end, const uint8_t* rgb) override;
    const uint8_t* GetPalette(int* count) override;
    void ResetPalette() override;

    // The LCD controller's colour word: red >> 3 in bits 0-4, green >> 3 in
    // bits 5-9, blue >> 3 in bits 10-14.
    static uint16_t paletteWord(uint8_t red, uint8_t green, uint8_t blue);

    // The board's frame buffer is in use (not the screen's own frames).
    bool hasFrameBuffer() const { return frameBufferMapped; }
    const uint8_t* displayedFrame() const { return displayed; }
    const uint8_t* drawingFrame() const { return drawing; }
    int drawNesting() const { return mDrawNesting; }
    PegPoint getPointerPosition() const { return pointerPosition; }

protected:
    void ShowArea(const PegRect& area) override;

private:
    // 0, or the kernel error after its message on the debug console.
    int mapFrameBuffer();

    uint8_t* displayed = nullptr;
    uint8_t* drawing = nullptr;
    bool frameBufferMapped = false;
    std::vector<uint8_t> ownFrames;  // stands in for the frame buffer when there is none
    uint8_t paletteCopy[kPaletteEntries * 3] = {};
    PegPoint pointerPosition{kWidth / 2, kHeight / 2};
};
