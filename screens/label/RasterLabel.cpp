/*
 * Draws a label into an off-screen bitmap and turns it into the command stream for a raster
 * printer. buildRasterLabel runs the steps in order: drawLabel paints texts and barcode,
 * canvasToLines makes one print line of each canvas column, and buildStream packs the lines and
 * puts the header, the optional second copy and the final feed around them. The canvas belongs to
 * the caller and is reused between calls, while the line buffers live for one call. A failed step
 * ends the build with -1.
 */
#include "screens/label/RasterLabel.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegScreen.h"
#include "platform/gui/PegThing.h"
#include "screens/label/Code128.h"
#include "screens/label/PackBitsEncoder.h"
#include "ui/texts/MoxUiTextIds.h"

namespace label::raster {

namespace {

constexpr PegColorValue kInk = WHITE;  // colour 15: any non-zero pixel prints
constexpr PegColorValue kPaper = BLACK;
constexpr int kMargin = 5;  // left edge of every text
constexpr int kNameY = 0;
constexpr int kLabelTextY = 16;
constexpr int kResultY = 113;

constexpr uint8_t kHeader[kHeaderBytes] = {
    0x1B, 0x40,                    // ESC @: initialise
    0x1B, 0x69, 0x4D, 0x44,        // ESC i M: mode settings
    0x1B, 0x69, 0x64, 0x0A, 0x00,  // ESC i d: margin of 10 dots
    0x1B, 0x69, 0x52, 0x01,        // ESC i R: raster mode
    0x4D, 0x02,                    // M: TIFF PackBits
};
constexpr uint8_t kRasterLine = 0x47;  // G n 0, then n bytes
constexpr uint8_t kBlankLine = 0x5A;   // Z
constexpr uint8_t kPrintAndFeed = 0x1A;
// The 2 is the packed length. F1 is -15 as a signed byte, so FF is repeated 16 times and all 128
// dots are black.
constexpr uint8_t kBlackLine[] = {kRasterLine, 0x02, 0x00, 0xF1, 0xFF};

// The first of the seven slots with the wanted height wins, and empty slots are passed over. With
// no match the default font is used, whatever its height.
const PegFont* builtinOfHeight(int height) {
    for (int slot = PegFontTable::kFirstProgramFont; slot < PegFontTable::kFirstProgramFont + 7; ++slot) {
        const PegFont* f = PegFontTable::Builtin(slot);
        if (f != nullptr && f->uHeight == height) return f;
    }
    return PegFontTable::Get(PegFontTable::kDefaultFont);
}

// Copies the text as 16-bit units, at most `most` of them; a negative `most` takes the whole text,
// and a null text gives an empty string.
std::u16string units(const MoxString& text, int most = -1) {
    const auto* p = reinterpret_cast<const char16_t*>(text.getText());
    if (p == nullptr) return std::u16string();
    const int n = most < 0 ? text.length() : std::min(text.length(), most);
    return std::u16string(p, static_cast<size_t>(n));
}

std::u16string uiText(short id) {
    MoxString text;
    text.loadText(id);
    return units(text);
}

std::u16string widen(const char* text) {
    std::u16string out;
    // The step through unsigned char keeps a byte above 127 from being sign-extended into a
    // different 16-bit unit.
    for (const char* p = text; *p != 0; ++p) out += static_cast<char16_t>(static_cast<unsigned char>(*p));
    return out;
}

int widthOf(const std::u16string& text, const PegFont* font) {
    return PegScreen::TextWidth(text.c_str(), font, static_cast<int>(text.size()));
}

// UI texts of the label.
constexpr short kTestDateText = txt::TestDate;
constexpr short kDueDateText = txt::TestDueDate;
constexpr short kPassText = txt::Pass670;
constexpr short kFailText = txt::Fail671;

// Fixes the ink and paper for all drawing on the label. It holds only a reference, so the drawer
// must outlive it.
class Painter {
public:
    explicit Painter(PegThing& drawer) : drawer_(drawer) {}
    void text(int x, int y, const std::u16string& text, const PegFont* font) {
        if (text.empty()) return;
        drawer_.DrawText(PegPoint{static_cast<int16_t>(x), static_cast<int16_t>(y)}, text.c_str(),
                         PegColor(kInk, kPaper, CF_NONE), font, static_cast<int>(text.size()));
    }
    // A bar `width` dots wide: columns x..x + width - 1, rows top..bottom.
    void bar(int x, int top, int bottom, int width) { drawer_.Line(x, top, x, bottom, kInk, width); }

private:
    PegThing& drawer_;
};

void drawBarcode(Painter& paint, const std::string& assetId, int height) {
    // encode gets the same start and module width as the loop below, so its test against the
    // canvas edge matches where the symbols are really drawn.
    const code128::Symbols symbols =
        code128::encode(assetId.substr(0, kBarcodeCharacters), kBarcodeX, kCanvasWidth, kBarcodeModule);
    int x = kBarcodeX;
    for (int value : symbols.values) {
        const char* widths = code128::pattern(value);
        for (int k = 0; widths[k] != 0; ++k) {
            const int w = kBarcodeModule * (widths[k] - '0');
            // Patterns begin with a bar, so even places are drawn and odd ones only move x. k
            // starts at 0 again for every symbol, which works because each one before the stop
            // ends in a space.
            if (k % 2 == 0) paint.bar(x, kBarcodeTop, kBarcodeTop + height, w);
            x += w;
        }
    }
}

}  // namespace

const PegFont* fontA() {
    return builtinOfHeight(17);
}
const PegFont* fontB() {
    return builtinOfHeight(18);
}
const PegFont* fontC() {
    return builtinOfHeight(16);
}

// A due date needs a text row of its own, so the barcode gives up 16 rows (44 to 28) and the asset
// id and test date move up by 16. The test result plays no part here: a failed test with a due
// date configured keeps the short barcode and leaves row 97 empty.
Layout layoutOf(const LabelData& data) {
    Layout l;
    l.dueDateLines = data.printNextDate != 0 && data.retestFrequency != 0;
    l.barcodeHeight = l.dueDateLines ? 28 : 44;
    l.assetIdY = l.dueDateLines ? 65 : 81;
    l.testDateY = l.dueDateLines ? 81 : 97;
    l.dueDateY = 97;
    int w = widthOf(uiText(kTestDateText) + u":", fontA());
    // Both dates start in one column, right of the wider caption. The due-date caption is measured
    // whenever there is a retest frequency, even if the client does not print that date.
    if (data.retestFrequency != 0) w = std::max(w, widthOf(uiText(kDueDateText) + u":", fontA()));
    l.dateX = w + 3 + kMargin;
    return l;
}

bool drawLabel(PegThing& drawer, PegBitmap& canvas, const LabelData& data) {
    PegScreen* screen = PegThing::Screen();
    if (screen == nullptr || canvas.pStart == nullptr) return false;
    // The canvas holds one byte a pixel and is reused between prints, so the previous label has to
    // be wiped first.
    std::memset(canvas.pStart, kPaper, static_cast<size_t>(canvas.wWidth) * canvas.wHeight);
    const Layout layout = layoutOf(data);
    const bool pass = data.overallResult == 1;
    // No return stands between this call and EndDraw; a new early exit in between would have to
    // call EndDraw itself.
    if (screen->BeginDraw(&drawer, &canvas) != 0) return false;
    Painter paint(drawer);
    paint.text(kMargin, kNameY, units(data.companyName, kTextCharacters), fontA());
    paint.text(kMargin, kLabelTextY, units(data.labelText, kTextCharacters), fontA());
    MoxString assetId(data.assetId);
    drawBarcode(paint, assetId.toAscii(), layout.barcodeHeight);
    paint.text(kMargin, layout.assetIdY, units(data.assetId, kTextCharacters), fontA());
    // Ten characters of day, month and year and the closing zero.
    char date[11];
    if (data.printDate != 0) {
        paint.text(kMargin, layout.testDateY, uiText(kTestDateText) + u":", fontA());
        // Without a test date the caption stands alone; the same goes for the due date below.
        if (testDate(data.dateTime, date)) paint.text(layout.dateX, layout.testDateY, widen(date), fontA());
    }
    // Only a passed test gets a due date. Negative frequencies are left out here, though layoutOf
    // still makes room for them.
    if (data.printNextDate != 0 && pass && data.retestFrequency >= 1) {
        paint.text(kMargin, layout.dueDateY, uiText(kDueDateText) + u":", fontA());
        if (nextTestDueDate(data.dateTime, data.retestFrequency, date))
            paint.text(layout.dateX, layout.dueDateY, widen(date), fontA());
    }
    const std::u16string result = uiText(pass ? kPassText : kFailText);
    paint.text(kMargin, kResultY, result, fontB());
    // The tester's name follows the result at a distance of two spaces, measured in the result's
    // font because the name has a smaller one.
    const int testerX = widthOf(result, fontB()) + widthOf(u"  ", fontB()) + kMargin;
    paint.text(testerX, kResultY, units(data.userName, kTextCharacters), fontC());
    screen->EndDraw(&canvas);
    return true;
}

// Turns the picture by a quarter: column j becomes line j, and row m becomes bit 7 - m % 8 of byte
// m / 8, so row 10 sets 0x20 in byte 1. `lines` needs room for kCanvasWidth lines, as all of them
// are cleared whatever the canvas size. The result is 0 both for an empty canvas and for one with
// dots in column 0 only.
int canvasToLines(const PegBitmap& canvas, uint8_t* lines) {
    const int width = std::min<int>(canvas.wWidth, kCanvasWidth);
    const int height = std::min<int>(canvas.wHeight, kCanvasHeight);
    std::memset(lines, 0, static_cast<size_t>(kCanvasWidth) * kLineBytes);
    int last = 0;
    for (int j = 0; j < width; ++j) {
        uint8_t* line = lines + static_cast<size_t>(j) * kLineBytes;
        bool dot = false;
        for (int m = 0; m < height; ++m) {
            if (canvas.pStart[static_cast<size_t>(m) * canvas.wWidth + j] != 0) {
                line[m / 8] |= static_cast<uint8_t>(0x80 >> (m % 8));
                dot = true;
            }
        }
        if (dot) last = j;
    }
    return last;
}

// Packs every line before writing any, so that the exact length is known and `buffer` stays
// untouched when the stream does not fit.
int buildStream(const uint8_t* lines, int count, bool secondCopy, uint8_t* buffer, size_t capacity) {
    if (lines == nullptr || buffer == nullptr || count < 0 || count > kCanvasWidth) return -1;
    const size_t limit = std::min(capacity, kOutputCapacity);
    constexpr size_t kPackedLine = packBitsBound(kLineBytes);
    std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[kCanvasWidth * kPackedLine]);
    std::unique_ptr<size_t[]> sizes(new (std::nothrow) size_t[kCanvasWidth]);
    if (!packed || !sizes) return -1;
    size_t gLines = 0;  // the G commands of one copy
    for (int j = 0; j < count; ++j) {
        sizes[j] = packBits(lines + static_cast<size_t>(j) * kLineBytes, kLineBytes, packed.get() + j * kPackedLine);
        gLines += 3 + sizes[j];
    }
    // This sum has to match the writes below byte for byte: put does not check the capacity and
    // relies on it. The 1 is the closing print command.
    size_t total = kHeaderBytes + gLines + 1;
    // The second copy reuses the packed lines, so it costs gLines again plus the separator: blank
    // lines, two black lines, blank lines.
    if (secondCopy) total += 2 * kSeparatorBlankLines + 2 * sizeof kBlackLine + gLines;
    // One copy: no G line may bring the stream to the limit, so with the
    // final byte it holds at most `limit` bytes; two copies must fit whole.
    if (total > limit) return -1;

    size_t o = 0;
    auto put = [&](const uint8_t* bytes, size_t n) {
        std::memcpy(buffer + o, bytes, n);
        o += n;
    };
    auto putLines = [&]() {
        for (int j = 0; j < count; ++j) {
            // The length has a single byte here, so a packed line must stay below 256 bytes; the
            // 16 bytes of 128 dots need at most 23 by packBitsBound.
            const uint8_t g[3] = {kRasterLine, static_cast<uint8_t>(sizes[j]), 0x00};
            put(g, sizeof g);
            put(packed.get() + j * kPackedLine, sizes[j]);
        }
    };
    put(kHeader, sizeof kHeader);
    putLines();
    if (secondCopy) {
        std::memset(buffer + o, kBlankLine, kSeparatorBlankLines);
        o += kSeparatorBlankLines;
        put(kBlackLine, sizeof kBlackLine);
        put(kBlackLine, sizeof kBlackLine);
        std::memset(buffer + o, kBlankLine, kSeparatorBlankLines);
        o += kSeparatorBlankLines;
        putLines();
    }
    buffer[o++] = kPrintAndFeed;
    return static_cast<int>(o);
}

}  // namespace label::raster

namespace label {

int buildRasterLabel(PegThing& drawer, PegBitmap*& canvas, const LabelData& data, bool secondCopy, uint8_t* buffer,
                     size_t capacity, int* lastLine) {
    using namespace raster;
    PegScreen* screen = PegThing::Screen();
    if (screen == nullptr || buffer == nullptr) return -1;
    // A canvas of the right size is kept as it is. Otherwise the caller's pointer is replaced, and
    // if creation fails it is left null, so the next call tries again.
    if (canvas == nullptr || canvas->wWidth != kCanvasWidth || canvas->wHeight != kCanvasHeight) {
        screen->DestroyBitmap(canvas);
        canvas = screen->CreateBitmap(kCanvasWidth, kCanvasHeight, 0);
        if (canvas == nullptr) return -1;
    }
    if (!drawLabel(drawer, *canvas, data)) return -1;
    std::unique_ptr<uint8_t[]> lines(new (std::nothrow) uint8_t[static_cast<size_t>(kCanvasWidth) * kLineBytes]);
    if (!lines) return -1;
    const int last = canvasToLines(*canvas, lines.get());
    // Set before the stream is built, so the caller gets it even when the result is -1 for lack of
    // room.
    if (lastLine != nullptr) *lastLine = last;
    // last is an index and count a number, hence the + 1. The extra lines stop at the canvas edge:
    // with last at 799 of 800 columns, count is 800.
    const int count = std::min(last + kLinesAfterLast, kCanvasWidth - 1) + 1;
    return buildStream(lines.get(), count, secondCopy, buffer, capacity);
}

}  // namespace label
