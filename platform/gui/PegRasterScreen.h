// The 8-bit raster painter the kit's screens share: every pixel operation of
// the driver interface paints into rows of 8-bit pixels through a row table,
// clipped to the clip rectangle and the drawing area. The rows are the
// screen's drawing frame (base + row * pitch), or an off-screen bitmap's
// between BeginDraw(caller, bitmap) and EndDraw(bitmap).
//
// A screen built on it keeps only what is its own: where its frames live
// (SetFrame), its palette, and how the outermost EndDraw shows the invalid
// area (ShowArea).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gui/PegScreen.h"

class PegRasterScreen : public PegScreen {
public:
    ~PegRasterScreen() override;

    void BeginDraw(PegThing* caller) override;
    int BeginDraw(PegThing* caller, PegBitmap* bitmap) override;
    void EndDraw() override;
    void EndDraw(PegBitmap* bitmap) override;
    // The copy's pixels are allocated with new[]; the caller deletes them.
    void Capture(PegCapture* capture, const PegRect& rect) override;
    void PutPixel(int x, int y, PegColorValue color) override;
    PegColorValue GetPixel(int x, int y) override;
    void DrawTextView(PegPoint where, const PEGCHAR* text, const PegColor& color, const PegFont* font, int count,
                      const PegRect& clip) override;
    // Straight lines run `width` rows down or columns right, as the kit's
    // Line draws them; other lines are centred on the ideal line.
    void LineView(int x1, int y1, int x2, int y2, const PegRect& clip, PegColorValue color, int width) override;
    void BitmapView(PegPoint where, const PegBitmap* bitmap, const PegRect& clip) override;
    void RectMoveView(const PegRect& rect, int dx, int dy) override;
    void HorizontalLine(int x1, int x2, int y, PegColorValue color, int width) override;
    void VerticalLine(int y1, int y2, int x, PegColorValue color, int width) override;
    void HorizontalLineXOR(int x1, int x2, int y) override;
    void VerticalLineXOR(int y1, int y2, int x) override;

protected:
    explicit PegRasterScreen(const PegRect& rect);

    // The drawing frame: the screen's rows, row y at base + y * pitch.
    void SetFrame(uint8_t* base, int pitch);
    // Shows `area` (inside the screen) of the drawing frame: called by the
    // outermost EndDraw of an invalidated draw.
    virtual void ShowArea(const PegRect& area) = 0;
    // Copies `area` from one frame to another laid out alike.
    static void CopyArea(uint8_t* to, const uint8_t* from, int pitch, const PegRect& area);

private:
    void SetRows(uint8_t* base, int pitch, int height);
    void DottedXOR(int from, int to, int at, bool horizontal);
    void Plot(int x, int y, PegColorValue color, const PegRect& clip) {
        if (clip.Contains(x, y)) mRows[y][x] = color;
    }

    std::vector<uint8_t*> mRows;       // current rows: the drawing frame or a bitmap
    std::vector<uint8_t*> mSavedRows;  // the frame's rows while a bitmap is drawn into
};
