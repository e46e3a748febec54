/*
 * Keeps two frames of one byte per pixel. The raster base class draws into mDrawing through the
 * pointer given to SetFrame, and ShowArea copies an area to mDisplayed, so half-finished drawing
 * stays out of the displayed frame.
 */
#include "platform/gui/PegMemoryScreen.h"

#include <algorithm>
#include <cstring>

PegMemoryScreen::PegMemoryScreen(const PegRect& rect)
    : PegRasterScreen(rect), mWidth(rect.Width()), mHeight(rect.Height()) {
    mDisplayed.assign(static_cast<size_t>(mWidth) * mHeight, 0);
    mDrawing.assign(static_cast<size_t>(mWidth) * mHeight, 0);
    // The base class is handed this raw pointer, so mDrawing must not be resized afterwards.
    SetFrame(mDrawing.data(), mWidth);
    ResetPalette();
}

PegMemoryScreen::~PegMemoryScreen() = default;

PegScreen* PegMemoryScreen::Create(const PegRect& rect) {
    return new PegMemoryScreen(rect);
}

void PegMemoryScreen::ShowArea(const PegRect& area) {
    CopyArea(mDisplayed.data(), mDrawing.data(), mWidth, area);
}

void PegMemoryScreen::SetPalette(int first, int end, const uint8_t* rgb) {
    if (rgb == nullptr) return;
    first = std::max(first, 0);
    end = std::min(end, kPaletteEntries);
    // `end` is exclusive and the source starts at its own first triplet: first 16 and end 18 fill
    // bytes 48..53 from rgb[0..5].
    for (int i = first; i < end; ++i) std::memcpy(mPalette + 3 * i, rgb + 3 * (i - first), 3);
}

const uint8_t* PegMemoryScreen::GetPalette(int* count) {
    if (count != nullptr) *count = 256;
    return mPalette;
}

void PegMemoryScreen::ResetPalette() {
    std::memset(mPalette, 0, sizeof mPalette);
    SetPalette(0, kPaletteEntries, DefaultPalette());
}

PegColorValue PegMemoryScreen::DisplayedPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= mWidth || y >= mHeight) return 0;
    return mDisplayed[static_cast<size_t>(y) * mWidth + x];
}
