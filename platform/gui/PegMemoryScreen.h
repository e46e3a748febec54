// A screen in host memory: 8 bits per pixel, a drawing frame and a displayed
// frame like the LCD's, for tests, demos and benchmarks.
#pragma once

#include <vector>

#include "platform/gui/PegRasterScreen.h"

class PegMemoryScreen : public PegRasterScreen {
public:
    explicit PegMemoryScreen(const PegRect& rect);
    ~PegMemoryScreen() override;

    void SetPalette(int first, int end, const uint8_t* rgb) override;
    const uint8_t* GetPalette(int* count) override;
    void ResetPalette() override;

    // The frame the user would see (updated at the outermost EndDraw).
    const uint8_t* Displayed() const { return mDisplayed.data(); }
    const uint8_t* Drawing() const { return mDrawing.data(); }
    int Width() const { return mWidth; }
    int Height() const { return mHeight; }
    PegColorValue DisplayedPixel(int x, int y) const;
    // RGB triplets of all 256 entries.
    const uint8_t* Palette() const { return mPalette; }

    // The screen factory of the kit's default.
    static PegScreen* Create(const PegRect& rect);

protected:
    void ShowArea(const PegRect& area) override;

private:
    int mWidth;
    int mHeight;
    std::vector<uint8_t> mDisplayed;
    std::vector<uint8_t> mDrawing;
    uint8_t mPalette[256 * 3] = {};
};
