/*
 * Holds one table of font pointers for the whole program and measures text with them. Get and
 * Install put the built-in fonts in place on first use, so callers need no set-up step. A font is
 * a chain of segments linked by pNext, each covering a range of characters; the measuring
 * functions find the segment for a character first and then read its glyph columns. A character
 * that no segment holds takes no width.
 */
#include "platform/gui/PegFontTable.h"

#include <atomic>

#include "platform/gui/PegGeneratedFonts.h"
#include "platform/kernel/KernelErrors.h"

namespace {
std::atomic<const PegFont*> slots[PegFontTable::kSlots];
std::atomic<bool> initialised{false};

// The exchange lets one caller do the first fill; a task that reads an empty slot meanwhile is
// covered by the last fallback in Get.
void ensureBuiltins() {
    if (!initialised.exchange(true)) PegFontTable::InstallBuiltins();
}
}  // namespace

int PegFontTable::Install(int slot, const PegFont* font) {
    if (slot < 0 || slot >= kSlots) return ArgumentError;
    // The built-in fonts must go in first, or a later first Get would overwrite a font just put in
    // slots 33..39.
    ensureBuiltins();
    slots[slot] = font;
    return 0;
}

void PegFontTable::InstallBuiltins() {
    initialised = true;
    for (int i = 0; i < 7; ++i) slots[kFirstProgramFont + i] = pegGeneratedFonts[i];
}

const PegFont* PegFontTable::Builtin(int slot) {
    if (slot < kFirstProgramFont || slot >= kFirstProgramFont + 7) return nullptr;
    return pegGeneratedFonts[slot - kFirstProgramFont];
}

const PegFont* PegFontTable::Get(int slot) {
    ensureBuiltins();
    const PegFont* f = (slot > 0 && slot < kSlots) ? slots[slot].load() : nullptr;
    if (f == nullptr) f = slots[kDefaultFont].load();
    // Index 35 - 33 = 2, so a null default slot still yields a font.
    if (f == nullptr) f = pegGeneratedFonts[kDefaultFont - kFirstProgramFont];
    return f;
}

const PegFont* PegFontTable::Segment(const PegFont* font, PEGCHAR c) {
    for (const PegFont* f = font; f != nullptr; f = f->pNext)
        if (c >= f->wFirstChar && c <= f->wLastChar) return f;
    return nullptr;
}

int PegFontTable::CharWidth(const PegFont* font, PEGCHAR c) {
    const PegFont* f = Segment(font, c);
    if (f == nullptr) return 0;
    if (!(f->uType & PEG_FONT_VARIABLE) || f->pOffsets == nullptr) return f->uFixedWidth;
    int i = c - f->wFirstChar;
    // pOffsets holds one entry more than there are characters: offsets 10 and 17 give a width of
    // 7.
    return f->pOffsets[i + 1] - f->pOffsets[i];
}

int PegFontTable::TextWidth(const PEGCHAR* text, const PegFont* font, int count) {
    if (text == nullptr || font == nullptr) return 0;
    int w = 0;
    for (int i = 0; (count < 0 || i < count) && text[i] != 0; ++i) w += CharWidth(font, text[i]);
    return w;
}

PegRect PegFontTable::InkBounds(const PEGCHAR* text, const PegFont* font, int count) {
    PegRect ink;
    if (text == nullptr || font == nullptr) return ink;
    int x = 0;
    for (int i = 0; (count < 0 || i < count) && text[i] != 0; ++i) {
        const PegFont* f = Segment(font, text[i]);
        if (f == nullptr) continue;
        int start, width;
        GlyphColumns(f, text[i], &start, &width);
        for (int row = 0; row < f->uHeight; ++row) {
            const uint8_t* line = f->pData + static_cast<size_t>(row) * f->wBytesPerLine;
            for (int col = 0; col < width; ++col) {
                const int bit = start + col;
                // With 4 bits per pixel the even column is the high half of the byte. With 1 bit
                // the leftmost pixel is the top bit: column 10 is byte 1, mask 0x20.
                const bool set = (f->uType & PEG_FONT_4BPP) ? ((line[bit / 2] >> ((bit & 1) ? 0 : 4)) & 0x0f) != 0
                                                            : (line[bit >> 3] & (0x80 >> (bit & 7))) != 0;
                if (set) ink = ink | PegRect(x + col, row, x + col, row);
            }
        }
        x += width;
    }
    return ink;
}
