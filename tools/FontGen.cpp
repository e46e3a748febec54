// Renders the kit's bitmap fonts from a TrueType face at build time, so the
// firmware carries compiled 1-bit fonts and needs no font library at run time.
//
//   mox_fontgen <face.ttf> <output.cpp> [<glyphs.txt>]
//
// <glyphs.txt> lists, one hexadecimal code point a line, the characters that
// every text font (slots 33..38) can draw; the UI text generator refuses a
// text with any other character, so a missing glyph stops the build instead
// of leaving a gap on the screen.
//
// Output: one PegFont chain per slot 33..39 and the table
// `pegGeneratedFonts[7]` (slot 33 first). The font format is the kit's
// (platform/gui/PegTypes.h): glyphs side by side in one strip of `height`
// rows of `bytesPerLine` bytes, most significant bit leftmost; `offsets`
// holds each glyph's first column, one more entry than glyphs.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Range {
    unsigned first;
    unsigned last;
};

struct FontSpec {
    int slot;
    int height;  // line height in pixels
    std::vector<Range> ranges;
    bool softKeySymbols;  // letters stand for the soft-key symbols
};

// The texts' letters: Basic Latin, Latin-1 Supplement and Latin Extended-A
// (German, Dutch, Spanish, French and Polish with their capitals) and the
// start of Latin Extended-B, up to the florin sign.
const Range kLetters = {0, 402};

// Characters the texts need beyond kLetters.
const std::vector<Range> kExtras = {
    {0x03A9, 0x03A9},                                                                          // Omega
    {0x03BC, 0x03BC},                                                                          // mu
    {0x2013, 0x2014},                                                                          // dashes
    {0x2018, 0x2019}, {0x201C, 0x201D}, {0x2022, 0x2022}, {0x2026, 0x2026}, {0x20AC, 0x20AC},  // euro
    {0x2126, 0x2126},                                                                          // ohm sign
    {0x2190, 0x2193},                                                                          // arrows
    {0x221E, 0x221E},                                                                          // infinity
    {0x2264, 0x2265},                                                                          // limits' signs
    {0x2302, 0x2302},                                                                          // house
    {0x25B2, 0x25B2}, {0x25B6, 0x25B6}, {0x25BC, 0x25BC}, {0x25C0, 0x25C0}, {0x25CF, 0x25CF},  // black circle
    {0x2713, 0x2713}, {0x2717, 0x2717},
};

// Soft-key labels are single letters drawn by the 30-pixel font; each letter
// is rendered as the symbol of its key function. A symbol the face lacks
// falls back to the letter itself, so every code point here must be in
// DejaVu Sans.
struct Symbol {
    unsigned letter;
    unsigned codePoint;
};
const Symbol kSoftKeySymbols[] = {
    {'a', 0x2302},                                                                             // home
    {'b', 0x2630},                                                                             // menu
    {'c', 0x2699},                                                                             // settings
    {'d', 0x2139},                                                                             // information
    {'e', 0x271A},                                                                             // add
    {'f', 0x2750},                                                                             // print (a sheet)
    {'g', 0x270E},                                                                             // edit
    {'h', 0x270E},                                                                             // edit
    {'i', 0x271A},                                                                             // add
    {'j', 0x2716},                                                                             // delete
    {'k', 0x2714},                                                                             // save / confirm
    {'l', 0x2190},                                                                             // left
    {'m', 0x2192},                                                                             // right
    {'n', 0x2191},                                                                             // up
    {'o', 0x2193},                                                                             // down
    {'p', 0x25C0},                                                                             // previous
    {'q', 0x25B6},                                                                             // next
    {'r', 0x21BB},                                                                             // repeat
    {'s', 0x2605},                                                                             // favourite
    {'t', 0x2B05},                                                                             // back
    {'u', 0x27A1},                                                                             // go on
    {'v', 0x2630},                                                                             // list on/off
    {'w', 0x2637},                                                                             // view results
    {'x', 0x2715},                                                                             // cancel
    {'y', 0x2328},                                                                             // keyboard
    {'z', 0x2261},                                                                             // group list
    {'_', 0x2014}, {'{', 0x21E7},                                                              // shift
    {'}', 0x21E9}, {'|', 0x21D5}, {'~', 0x2248}, {'A', 0x2611}, {'B', 0x2610}, {'C', 0x21B5},  // enter
    {'D', 0x232B},                                                                             // backspace
    {'E', 0x2205},                                                                             // not available
    {'F', 0x2192},                                                                             // go on
};

struct Glyph {
    unsigned code;
    int width = 0;
    std::vector<uint8_t> pixels;  // width x height, 0/1
};

struct Segment {
    unsigned first;
    unsigned last;
    std::vector<Glyph> glyphs;
};

FT_Library library;
FT_Face face;

int fail(const char* what) {
    std::fprintf(stderr, "mox_fontgen: %s\n", what);
    return 1;
}

// Chooses the largest em size whose ascent + descent fit the line height.
bool sizeFace(int height, int* ascent, int* descent) {
    for (int em = height; em > 4; --em) {
        if (FT_Set_Pixel_Sizes(face, 0, em) != 0) return false;
        int asc = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
        int desc = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
        if (asc + desc <= height) {
            *ascent = asc + (height - asc - desc) / 2;
            *descent = height - *ascent;
            return true;
        }
    }
    return false;
}

Glyph render(unsigned code, unsigned source, int height, int ascent, bool fitWidth) {
    Glyph g;
    g.code = code;
    if (code < 32 || (code >= 127 && code < 160)) return g;
    FT_UInt index = FT_Get_Char_Index(face, source);
    if (index == 0 && source != code) index = FT_Get_Char_Index(face, code);
    if (index == 0) return g;
    if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_MONO | FT_LOAD_RENDER) != 0) return g;
    FT_GlyphSlot slot = face->glyph;
    if (slot->bitmap.pixel_mode != FT_PIXEL_MODE_MONO && slot->bitmap.width > 0) return g;
    int advance = static_cast<int>((slot->advance.x + 32) >> 6);
    int left = slot->bitmap_left;
    int bmWidth = static_cast<int>(slot->bitmap.width);
    if (fitWidth) {
        // Symbols get a cell that holds their whole ink, centred.
        advance = std::max(advance, bmWidth + 2);
        left = (advance - bmWidth) / 2;
    }
    g.width = advance;
    g.pixels.assign(static_cast<size_t>(advance) * height, 0);
    for (unsigned row = 0; row < slot->bitmap.rows; ++row) {
        int y = ascent - slot->bitmap_top + static_cast<int>(row);
        if (y < 0 || y >= height) continue;
        const uint8_t* src = slot->bitmap.buffer + row * slot->bitmap.pitch;
        for (int col = 0; col < bmWidth; ++col) {
            int x = left + col;
            if (x < 0 || x >= advance) continue;
            if (src[col >> 3] & (0x80 >> (col & 7))) g.pixels[static_cast<size_t>(y) * advance + x] = 1;
        }
    }
    return g;
}

void emitSegment(FILE* out, const std::string& name, const Segment& seg, int height, int ascent,
                 const std::string& next) {
    int total = 0;
    for (auto& g : seg.glyphs) total += g.width;
    int bytesPerLine = std::max(1, (total + 7) / 8);
    std::vector<uint8_t> strip(static_cast<size_t>(bytesPerLine) * height, 0);
    std::vector<int> offsets;
    int x0 = 0;
    for (auto& g : seg.glyphs) {
        offsets.push_back(x0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < g.width; ++x)
                if (g.pixels[static_cast<size_t>(y) * g.width + x]) {
                    int bx = x0 + x;
                    strip[static_cast<size_t>(y) * bytesPerLine + bx / 8] |= static_cast<uint8_t>(0x80 >> (bx % 8));
                }
        x0 += g.width;
    }
    offsets.push_back(x0);
    std::fprintf(out, "static const uint16_t %s_offsets[] = {", name.c_str());
    for (size_t i = 0; i < offsets.size(); ++i)
        std::fprintf(out, "%s%d", i == 0 ? "\n    " : (i % 16 ? ", " : ",\n    "), offsets[i]);
    std::fprintf(out, "};\nstatic const uint8_t %s_data[] = {", name.c_str());
    for (size_t i = 0; i < strip.size(); ++i)
        std::fprintf(out, "%s0x%02x", i == 0 ? "\n    " : (i % 16 ? ", " : ",\n    "), strip[i]);
    std::fprintf(out, "};\n");
    std::fprintf(
        out, "static const PegFont %s = {PEG_FONT_VARIABLE, %d, %d, %d, 0, %d, %u, %u, %s_offsets, %s_data, %s};\n\n",
        name.c_str(), ascent, height - ascent, height, bytesPerLine, seg.first, seg.last, name.c_str(), name.c_str(),
        next.empty() ? "nullptr" : ("&" + next).c_str());
}

// How many text fonts draw each character (a glyph of some width).
std::vector<int> drawnBy(0x10000, 0);

int generate(FILE* out, const FontSpec& fontSpec) {
    int ascent = 0, descent = 0;
    if (!sizeFace(fontSpec.height, &ascent, &descent)) return fail("cannot size the face");
    std::vector<Segment> segments;
    for (const Range& r : fontSpec.ranges) {
        Segment seg{r.first, r.last, {}};
        for (unsigned c = r.first; c <= r.last; ++c) {
            unsigned source = c;
            bool symbol = false;
            if (fontSpec.softKeySymbols) {
                for (const Symbol& s : kSoftKeySymbols)
                    if (s.letter == c) {
                        source = s.codePoint;
                        symbol = true;
                    }
            }
            // A symbol the face lacks would show as its plain letter on a soft key.
            if (symbol && FT_Get_Char_Index(face, source) == 0) {
                std::fprintf(stderr, "mox_fontgen: the face has no U+%04X for the soft-key symbol '%c'\n", source,
                             static_cast<char>(c));
                return 1;
            }
            seg.glyphs.push_back(render(c, source, fontSpec.height, ascent, symbol));
            if (!fontSpec.softKeySymbols && seg.glyphs.back().width > 0 && c < drawnBy.size()) ++drawnBy[c];
        }
        segments.push_back(std::move(seg));
    }
    // Emit from the last segment so each can point at its successor.
    for (size_t i = segments.size(); i-- > 0;) {
        std::string name = "font" + std::to_string(fontSpec.slot) + "_" + std::to_string(i);
        std::string next =
            i + 1 < segments.size() ? "font" + std::to_string(fontSpec.slot) + "_" + std::to_string(i + 1) : "";
        emitSegment(out, name, segments[i], fontSpec.height, ascent, next);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return fail("usage: mox_fontgen <face.ttf> <output.cpp> [<glyphs.txt>]");
    if (FT_Init_FreeType(&library) != 0) return fail("cannot start FreeType");
    if (FT_New_Face(library, argv[1], 0, &face) != 0) return fail("cannot open the face");
    std::vector<FontSpec> specs;
    const int heights[] = {12, 14, 15, 16, 17, 18};
    for (int i = 0; i < 6; ++i) {
        FontSpec s{33 + i, heights[i], {kLetters}, false};
        s.ranges.insert(s.ranges.end(), kExtras.begin(), kExtras.end());
        specs.push_back(s);
    }
    specs.push_back(FontSpec{39, 30, {{32, 127}}, true});

    std::string tmp = std::string(argv[2]) + ".tmp";
    FILE* out = std::fopen(tmp.c_str(), "w");
    if (out == nullptr) return fail("cannot write the output");
    std::fprintf(out, "// Generated by mox_fontgen from %s; do not edit.\n", argv[1]);
    std::fprintf(out, "#include \"platform/gui/PegGeneratedFonts.h\"\n\n");
    for (const FontSpec& s : specs)
        if (generate(out, s) != 0) {
            std::fclose(out);
            return 1;
        }
    std::fprintf(out, "const PegFont* const pegGeneratedFonts[7] = {");
    for (const FontSpec& s : specs) std::fprintf(out, "&font%d_0, ", s.slot);
    std::fprintf(out, "};\n");
    if (std::fclose(out) != 0) return fail("cannot write the output");
    if (std::rename(tmp.c_str(), argv[2]) != 0) return fail("cannot rename the output");
    if (argc == 4) {
        int textFonts = 0;
        for (const FontSpec& s : specs) textFonts += !s.softKeySymbols;
        std::string glyphsTmp = std::string(argv[3]) + ".tmp";
        FILE* glyphs = std::fopen(glyphsTmp.c_str(), "w");
        if (glyphs == nullptr) return fail("cannot write the glyph list");
        std::fprintf(glyphs, "# Characters every text font draws, from %s; generated by mox_fontgen.\n", argv[1]);
        for (unsigned c = 0; c < drawnBy.size(); ++c)
            if (drawnBy[c] == textFonts) std::fprintf(glyphs, "%04X\n", c);
        if (std::fclose(glyphs) != 0) return fail("cannot write the glyph list");
        if (std::rename(glyphsTmp.c_str(), argv[3]) != 0) return fail("cannot rename the glyph list");
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return 0;
}
