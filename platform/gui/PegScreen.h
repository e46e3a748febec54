// The abstract screen driver. The board's LCD screen implements the pixel
// operations (the pure virtuals); the kit keeps the invalid area, the
// drawing lock protocol and the composite drawing (bars, rectangles, lines
// with clipping, text measurement, bitmap dumps) here.
//
// Lock protocol: BeginDraw takes one level of the kit lock and EndDraw gives
// it back. Invalidate also takes one level per call; the outermost EndDraw
// copies the invalid area to the display and gives those levels back. So an
// invalidation is always followed by a draw on the same task (the kit's
// things do this themselves).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gui/PegRect.h"
#include "platform/gui/PegTypes.h"

class PegThing;

class PegScreen {
public:
    static constexpr int kPaletteEntries = 248;  // entries the hardware palette holds

    explicit PegScreen(const PegRect& rect);
    virtual ~PegScreen();
    PegScreen(const PegScreen&) = delete;
    PegScreen& operator=(const PegScreen&) = delete;

    // ---- driver operations --------------------------------------------------
    virtual void BeginDraw(PegThing* caller) = 0;
    // Draws into an off-screen 8-bpp bitmap until EndDraw(bitmap). Returns 0,
    // or an error (and takes no lock) when a bitmap draw is open or the bitmap is empty.
    virtual int BeginDraw(PegThing* caller, PegBitmap* bitmap) = 0;
    virtual void EndDraw() = 0;
    virtual void EndDraw(PegBitmap* bitmap) = 0;
    virtual void Capture(PegCapture* capture, const PegRect& rect) = 0;
    // `rgb` holds (end - first) RGB triplets.
    virtual void SetPalette(int first, int end, const uint8_t* rgb) = 0;
    virtual const uint8_t* GetPalette(int* count) = 0;
    virtual void ResetPalette() = 0;
    virtual PegColorValue GetBitmapPixel(int x, int y, const PegBitmap* bitmap);
    virtual void PutBitmapPixel(int x, int y, PegBitmap* bitmap, PegColorValue color);
    virtual void PutPixel(int x, int y, PegColorValue color) = 0;
    // Text from `where` (top-left of the line box), `count` characters, clipped.
    virtual void DrawTextView(PegPoint where, const PEGCHAR* text, const PegColor& color, const PegFont* font,
                              int count, const PegRect& clip) = 0;
    virtual void LineView(int x1, int y1, int x2, int y2, const PegRect& clip, PegColorValue color, int width) = 0;
    virtual void BitmapView(PegPoint where, const PegBitmap* bitmap, const PegRect& clip) = 0;
    virtual void RectMoveView(const PegRect& rect, int dx, int dy) = 0;
    // Unclipped primitives; the kit clips before calling them.
    virtual void HorizontalLine(int x1, int x2, int y, PegColorValue color, int width) = 0;
    virtual void VerticalLine(int y1, int y2, int x, PegColorValue color, int width) = 0;
    virtual void HorizontalLineXOR(int x1, int x2, int y) = 0;
    virtual void VerticalLineXOR(int y1, int y2, int x) = 0;
    virtual PegColorValue GetPixel(int x, int y) = 0;

    // ---- kit operations -----------------------------------------------------
    const PegRect& GetRect() const { return mRect; }
    int GetXRes() const { return mRect.Width(); }
    int GetYRes() const { return mRect.Height(); }
    // The area being drawn into: the screen, or the open off-screen bitmap.
    PegRect DrawingRect() const;
    bool DrawingToBitmap() const { return mBitmap != nullptr; }

    void Invalidate(const PegRect& rect);
    const PegRect& InvalidRect() const { return mInvalid; }
    int InvalidCount() const { return mInvalidCount; }

    // Clipped drawing (clip is intersected with the drawing area).
    void Bar(const PegRect& clip, const PegRect& rect, PegColorValue color);
    void Line(const PegRect& clip, int x1, int y1, int x2, int y2, PegColorValue color, int width = 1);
    void Rectangle(const PegRect& clip, const PegRect& rect, const PegBrush& brush);
    void DottedRectXOR(const PegRect& clip, const PegRect& rect);
    void DrawText(const PegRect& clip, PegPoint where, const PEGCHAR* text, const PegColor& color, const PegFont* font,
                  int count = -1);
    void Bitmap(const PegRect& clip, PegPoint where, const PegBitmap* bitmap);

    static int TextWidth(const PEGCHAR* text, const PegFont* font, int count = -1);
    static int TextHeight(const PegFont* font);

    // Off-screen bitmaps (8 bpp), cleared to `fill`.
    PegBitmap* CreateBitmap(int width, int height, PegColorValue fill = 0);
    void DestroyBitmap(PegBitmap* bitmap);

    // A Windows BMP (8 bpp, 256-colour table, bottom row first) of `rect` of
    // the displayed screen in a newly allocated buffer (release with delete[]).
    int GetBmp(const PegRect& rect, uint8_t** buffer, size_t* size);

    // The default palette: 16 standard colours, a 6x6x6 cube, 16 greys.
    static const uint8_t* DefaultPalette();

protected:
    void LockDrawing();
    void UnlockDrawing();
    // For the outermost EndDraw: gives back the invalidation lock levels and
    // clears the invalid area.
    void ReleaseInvalid();

    PegRect mRect;
    PegRect mInvalid;
    int mInvalidCount = 0;
    int mDrawNesting = 0;
    PegBitmap* mBitmap = nullptr;  // open off-screen draw
};
