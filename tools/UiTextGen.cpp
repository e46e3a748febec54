// Build-time generator of the UI text tables: reads the six language files of
// ui/texts (English first) and writes one C++ source holding the six tables of
// 1024 UTF-16 texts, with the ids whose texts carry a setting placeholder,
// and, with --ids, a header naming every text id (txt::PressTestToContinueEsc).
//
//   mox_uitextgen [--glyphs GLYPHS] [--ids IDS.h] OUTPUT.cpp english.txt german.txt dutch.txt spanish.txt french.txt
//   polish.txt
//
// GLYPHS is the list of characters the fonts draw (mox_fontgen writes it):
// a text with a character outside it stops the build, naming the file, the
// line, the id and the character.
//
// A file is one text a line: `<id> "<text>"`; inside the quotes \n is a line
// feed, \" a double quote, \\ a backslash. '#' lines and empty lines are
// skipped. Anything else, a repeated id, an id outside 0..1023, invalid UTF-8,
// an unknown placeholder or an English file without every id stops the build.
//
// The name of an English text id is derived from its text: its first five
// words, CamelCase ("Press TEST to continue, Esc to abort." gives
// PressTestToContinueEsc), "N" before a leading digit, Ω as Ohm. Where that
// gives no name or another id's name, the line gives one between the id and
// the text: `<id> <Name> "<text>"`; the build stops until it does.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kTexts = 1024;
constexpr int kLanguages = 6;
const char* const kPlaceholders[] = {"${support_web}", "${support_phone}"};

struct Entry {
    bool present = false;
    std::u32string text;
    bool templated = false;
    std::string name;  // given on the line; empty when derived
    int line = 0;
};

struct Failure {
    std::string what;
};

[[noreturn]] void fail(const std::string& file, int line, const std::string& what) {
    throw Failure{file + ":" + std::to_string(line) + ": " + what};
}

// Decodes UTF-8; false on an invalid sequence.
bool decodeUtf8(const std::string& in, std::u32string& out) {
    out.clear();
    for (size_t i = 0; i < in.size();) {
        unsigned char b = static_cast<unsigned char>(in[i]);
        int n = b < 0x80                   ? 1
                : (b >= 0xC2 && b <= 0xDF) ? 2
                : (b >= 0xE0 && b <= 0xEF) ? 3
                : (b >= 0xF0 && b <= 0xF4) ? 4
                                           : 0;
        if (n == 0 || i + n > in.size()) return false;
        char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < n; ++k) {
            unsigned char c = static_cast<unsigned char>(in[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        out += cp;
        i += n;
    }
    return true;
}

// The text between the quotes with its escapes resolved.
std::string unescape(const std::string& file, int line, const std::string& quoted) {
    std::string out;
    for (size_t i = 0; i < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '"') fail(file, line, "a double quote inside the text must be written \\\"");
        if (static_cast<unsigned char>(c) < 0x20) fail(file, line, "a control character inside the text");
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == quoted.size()) fail(file, line, "a backslash at the end of the text");
        switch (quoted[i]) {
            case 'n':
                out += '\n';
                break;
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                fail(file, line, std::string("unknown escape \\") + quoted[i]);
        }
    }
    return out;
}

void checkPlaceholders(const std::string& file, int line, const std::string& text, bool& templated) {
    templated = false;
    for (size_t at = text.find("${"); at != std::string::npos; at = text.find("${", at + 1)) {
        bool known = false;
        for (const char* p : kPlaceholders) known = known || text.compare(at, std::string(p).size(), p) == 0;
        if (!known) fail(file, line, "unknown placeholder at \"" + text.substr(at, 20) + "\"");
        templated = true;
    }
}

// The characters the fonts draw: one hexadecimal code point a line, '#' lines skipped.
std::set<char32_t> readGlyphs(const std::string& file) {
    std::ifstream in(file);
    if (!in) throw Failure{file + ": cannot be read"};
    std::set<char32_t> glyphs;
    std::string raw;
    int line = 0;
    while (std::getline(in, raw)) {
        ++line;
        if (raw.empty() || raw[0] == '#') continue;
        size_t end = 0;
        unsigned long code = 0;
        try {
            code = std::stoul(raw, &end, 16);
        } catch (const std::exception&) {
            end = 0;
        }
        if (end == 0 || end != raw.size()) fail(file, line, "a line must be one hexadecimal code point");
        glyphs.insert(static_cast<char32_t>(code));
    }
    return glyphs;
}

std::string codePointName(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

std::string utf8Of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::vector<Entry> readLanguage(const std::string& file, const std::set<char32_t>* glyphs) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Failure{file + ": cannot be read"};
    std::vector<Entry> table(kTexts);
    std::string raw;
    int line = 0;
    while (std::getline(in, raw)) {
        ++line;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        size_t first = raw.find_first_not_of(" \t");
        if (first == std::string::npos || raw[first] == '#') continue;
        size_t digits = raw.find_first_not_of("0123456789", first);
        if (digits == first || digits == std::string::npos) fail(file, line, "a line must start with the text id");
        if (digits - first > 4) fail(file, line, "text id out of range");
        int id = std::stoi(raw.substr(first, digits - first));
        if (id >= kTexts) fail(file, line, "text id " + std::to_string(id) + " outside 0..1023");
        size_t open = raw.find_first_not_of(" \t", digits);
        std::string name;
        if (open != digits && open != std::string::npos && raw[open] != '"') {
            size_t end = raw.find_first_of(" \t", open);
            if (end == std::string::npos) fail(file, line, "the text must follow the id in double quotes");
            name = raw.substr(open, end - open);
            bool ok = std::isalpha(static_cast<unsigned char>(name[0])) != 0 &&
                      std::isupper(static_cast<unsigned char>(name[0])) != 0;
            for (char c : name) ok = ok && std::isalnum(static_cast<unsigned char>(c)) != 0;
            if (!ok) fail(file, line, "the name \"" + name + "\" must be letters and digits, starting with a capital");
            open = raw.find_first_not_of(" \t", end);
        }
        size_t close = raw.find_last_not_of(" \t");
        if (open == digits || open == std::string::npos || raw[open] != '"' || close <= open || raw[close] != '"')
            fail(file, line, "the text must follow the id in double quotes");
        // A closing quote that is escaped does not end the text.
        size_t backslashes = 0;
        for (size_t k = close; k > open + 1 && raw[k - 1] == '\\'; --k) ++backslashes;
        if (backslashes % 2 == 1) fail(file, line, "the text has no closing double quote");
        std::string text = unescape(file, line, raw.substr(open + 1, close - open - 1));
        Entry& e = table[id];
        if (e.present) fail(file, line, "text id " + std::to_string(id) + " appears twice");
        if (!decodeUtf8(text, e.text)) fail(file, line, "the text is not valid UTF-8");
        checkPlaceholders(file, line, text, e.templated);
        if (glyphs != nullptr)
            for (char32_t c : e.text)
                if (c != U'\n' && glyphs->count(c) == 0)
                    fail(file, line,
                         "text " + std::to_string(id) + " has " + codePointName(c) + " \"" + utf8Of(c) +
                             "\", a character no font has (add its range to the fonts in tools/FontGen.cpp)");
        e.present = true;
        e.name = name;
        e.line = line;
    }
    return table;
}

// A UTF-16 literal that any C++20 compiler reads the same whatever its
// source character set: printable ASCII as is, the rest escaped.
std::string literal(const std::u32string& text) {
    std::string out = "u\"";
    char buf[16];
    for (char32_t c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (c < 0xA0) {
            std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(c));
            out += buf;
        } else if (c <= 0xFFFF) {
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        } else {
            std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out + "\"";
}

// The name a text gives itself: its first five words (runs of ASCII letters
// and digits), each capitalised, an all-capital word as a word ("TEST" Test),
// Ω as "Ohm"; "N" before a leading digit. Empty when the text has no word.
std::string deriveName(const std::u32string& text) {
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        if (!word.empty()) words.push_back(word);
        word.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c == U'$' && i + 1 < text.size() && text[i + 1] == U'{') {  // a placeholder is no word
            flush();
            while (i < text.size() && text[i] != U'}') ++i;
        } else if (c < 0x80 && std::isalnum(static_cast<int>(c)) != 0) {
            word += static_cast<char>(c);
        } else if (c == 0x2126 || c == 0x03A9) {
            word += "Ohm";
        } else {
            flush();
        }
    }
    flush();
    std::string name;
    for (size_t w = 0; w < words.size() && w < 5; ++w) {
        std::string x = words[w];
        bool capitals = x.size() > 1;
        for (char c : x) capitals = capitals && std::isupper(static_cast<unsigned char>(c)) != 0;
        for (size_t k = 1; capitals && k < x.size(); ++k)
            x[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(x[k])));
        x[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(x[0])));
        name += x;
    }
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0])) != 0) name = "N" + name;
    return name;
}

// The name of every English id: given on its line, else derived. A derived
// name another id already has, or none at all, stops the build; so does a
// given name used twice.
std::vector<std::string> nameTexts(const std::string& file, const std::vector<Entry>& english) {
    std::vector<std::string> names(kTexts);
    std::map<std::string, int> owner;
    for (int id = 0; id < kTexts; ++id) {
        const Entry& e = english[id];
        if (e.name.empty()) continue;
        if (!owner.emplace(e.name, id).second)
            fail(file, e.line, "the name " + e.name + " is text " + std::to_string(owner[e.name]) + "'s already");
        names[id] = e.name;
    }
    for (int id = 0; id < kTexts; ++id) {
        const Entry& e = english[id];
        if (!e.name.empty()) continue;
        std::string name = deriveName(e.text);
        if (name.empty())
            fail(file, e.line,
                 "text " + std::to_string(id) + " gives no name; give it one: " + std::to_string(id) +
                     " <Name> \"...\"");
        if (!owner.emplace(name, id).second)
            fail(file, e.line,
                 "text " + std::to_string(id) + " would be named " + name + ", text " + std::to_string(owner[name]) +
                     "'s name; give it one: " + std::to_string(id) + " <Name> \"...\"");
        names[id] = name;
    }
    return names;
}

// The header of the text ids by name, each with the start of its English text.
std::string generateIds(const std::vector<Entry>& english, const std::vector<std::string>& names) {
    std::ostringstream out;
    out << "// Generated by mox_uitextgen from ui/texts/english.txt; edit that.\n"
        << "// The UI text ids by name: plain ints, for wherever a text id goes.\n"
        << "#pragma once\n\n#include <cstdint>\n\nnamespace txt {\n\nenum : int16_t {\n";
    for (int id = 0; id < kTexts; ++id) {
        std::string gist;
        for (char32_t c : english[id].text) {
            if (gist.size() >= 60) break;
            if (c == U'\n' || c == U'\\')
                gist += ' ';
            else
                gist += utf8Of(c);
        }
        out << "    " << names[id] << " = " << id << ",  // " << gist << "\n";
    }
    out << "};\n\n}  // namespace txt\n";
    return out.str();
}

std::string generate(const std::vector<std::vector<Entry>>& languages, const std::vector<std::string>& names) {
    std::ostringstream out;
    out << "// Generated by mox_uitextgen from the language files of ui/texts; edit those.\n"
        << "#include \"ui/texts/MoxUiTextData.h\"\n\nnamespace moxuitext {\n\nnamespace {\n";
    std::vector<std::pair<int, int>> templated;
    for (int l = 0; l < kLanguages; ++l) {
        const std::vector<Entry>& table = languages[l];
        out << "\nconst PEGCHAR* const kTable" << l << "[kTexts] = {";
        int present = 0;
        for (int id = 0; id < kTexts; ++id) present += table[id].present;
        if (present == 0) {
            out << "};\n";
            continue;
        }
        out << "\n";
        for (int id = 0; id < kTexts; ++id) {
            const Entry& e = table[id];
            out << "    " << (e.present ? literal(e.text) : std::string("nullptr")) << ",  // " << id << "\n";
            if (e.templated) templated.emplace_back(l, id);
        }
        out << "};\n";
    }
    out << "\n}  // namespace\n\nconst PegLanguageTable kTables[kLanguages] = {";
    for (int l = 0; l < kLanguages; ++l) out << (l != 0 ? ", " : "") << "kTable" << l;
    out << "};\n\nconst int kTextCounts[kLanguages] = {";
    for (int l = 0; l < kLanguages; ++l) {
        int present = 0;
        for (const Entry& e : languages[l]) present += e.present;
        out << (l != 0 ? ", " : "") << present;
    }
    out << "};\n\nconst TemplatedText kTemplated[] = {";
    for (const auto& [l, id] : templated) out << "{" << l << ", " << id << "}, ";
    out << "{-1, -1}};\nconst int kTemplatedCount = " << templated.size()
        << ";\n\nconst char* const kTextNames[kTexts] = {\n";
    for (int id = 0; id < kTexts; ++id) out << "    \"" << names[id] << "\",\n";
    out << "};\n\n}  // namespace moxuitext\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    std::string glyphsFile, idsFile;
    int first = 1;
    for (;;) {
        if (argc > first + 1 && std::string(argv[first]) == "--glyphs") {
            glyphsFile = argv[first + 1];
            first += 2;
        } else if (argc > first + 1 && std::string(argv[first]) == "--ids") {
            idsFile = argv[first + 1];
            first += 2;
        } else {
            break;
        }
    }
    if (argc - first != 1 + kLanguages) {
        std::cerr << "usage: mox_uitextgen [--glyphs GLYPHS] [--ids IDS.h] OUTPUT.cpp english.txt german.txt dutch.txt "
                     "spanish.txt "
                     "french.txt polish.txt\n";
        return 2;
    }
    const char* output = argv[first];
    char** files = argv + first + 1;
    try {
        std::set<char32_t> glyphs;
        if (!glyphsFile.empty()) glyphs = readGlyphs(glyphsFile);
        std::vector<std::vector<Entry>> languages;
        for (int l = 0; l < kLanguages; ++l)
            languages.push_back(readLanguage(files[l], glyphsFile.empty() ? nullptr : &glyphs));
        for (int id = 0; id < kTexts; ++id) {
            if (!languages[0][id].present)
                throw Failure{std::string(files[0]) + ": English has no text " + std::to_string(id) +
                              "; every id needs one, it is the fallback of the other languages"};
        }
        const std::vector<std::string> names = nameTexts(files[0], languages[0]);
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out << generate(languages, names);
        if (!out) throw Failure{std::string(output) + ": cannot be written"};
        if (!idsFile.empty()) {
            // Rewritten only when it changes, so a text edit does not rebuild every user of the names.
            const std::string ids = generateIds(languages[0], names);
            std::ifstream old(idsFile, std::ios::binary);
            std::stringstream was;
            was << old.rdbuf();
            if (!old || was.str() != ids) {
                std::ofstream idsOut(idsFile, std::ios::binary | std::ios::trunc);
                idsOut << ids;
                if (!idsOut) throw Failure{idsFile + ": cannot be written"};
            }
        }
    } catch (const Failure& f) {
        std::cerr << "mox_uitextgen: " << f.what << "\n";
        return 1;
    }
    return 0;
}
