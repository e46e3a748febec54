// A screen in host memory: 8 bits per pixel, a drawing frame and a displayed
// frame like the LCD's, for tests, demos and benchmarks.
#pragma once

#include <vector>

#include "platform/gui/PegScreen.h"

class PegMemoryScreen : public PegScreen {
public:
    explicit PegMemoryScreen(const PegRect& rect);
    ~PegMemoryScreen() override;

    void BeginDraw(PegThing* caller) override;
    int BeginDraw(PegThing* caller, PegBitmap* bitmap) override;
    void EndDraw() override;
    void EndDraw(PegBitmap* bitmap) override;
    void Capture(PegCapture* capture, const PegRect& rect) override;
    void SetPalette(int first, int end, const uint8_t* rgb) override;
    const uint8_t* GetPalette(int* count) override;
    void ResetPalette() override;
    void PutPixel(int x, int y, PegColorValue color) override;
    void DrawTextView(PegPoint where, const PEGCHAR* text, const PegColor& color, const PegFont* font, int count,
                      const PegRect& clip) override;
    void LineView(int x1, int y1, int x2, int y2, const PegRect& clip, PegColorValue color, int width) override;
    void BitmapView(PegPoint where, const PegBitmap* bitmap, const PegRect& clip) override;
    void RectMoveView(const PegRect& rect, int dx, int dy) override;
    void HorizontalLine(int x1, int x2, int y, PegColorValue color, int width) override;
    void VerticalLine(int y1, int y2, int x, PegColorValue color, int width) override;
    void HorizontalLineXOR(int x1, int x2, int y) override;
    void VerticalLineXOR(int y1, int y2, int x) override;
    PegColorValue GetPixel(int x, int y) override;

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

private:
    void setRows(uint8_t* base, int width, int height);
    void plot(int x, int y, PegColorValue c, const PegRect& clip);

    int mWidth;
    int mHeight;
    std::vector<uint8_t> mDisplayed;
    std::vector<uint8_t> mDrawing;
    std::vector<uint8_t*> mRows;       // current row table (screen or bitmap)
    std::vector<uint8_t*> mSavedRows;  // the screen's rows during a bitmap draw
    int mRowWidth = 0;
    uint8_t mPalette[256 * 3] = {};
};
