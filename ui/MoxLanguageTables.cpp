/*
 * Builds the English text table at compile time from the rows of MoxUiTexts.def and hands it out
 * as the first entry of the language list. Each text sits at the index equal to its id, so a
 * lookup by id needs no search; an id without a row keeps a null pointer.
 */
#include "ui/MoxLanguageTables.h"

#include <array>

namespace {

struct UiTextRow {
    int id;
    const PEGCHAR* text;
};

constexpr UiTextRow rows[] = {
#define MOX_UI_TEXT(id, text) {id, text},
#include "ui/MoxUiTexts.def"
#undef MOX_UI_TEXT
};

constexpr std::array<const PEGCHAR*, PegTextTable::kTexts> makeEnglish() {
    std::array<const PEGCHAR*, PegTextTable::kTexts> table{};
    for (const UiTextRow& row : rows) table[row.id] = row.text;
    return table;
}

// Tested on the rows because the finished table can't show a duplicate: the later row would simply
// overwrite the earlier one.
constexpr bool idsUnique() {
    for (const UiTextRow& a : rows) {
        if (a.id < 0 || a.id >= PegTextTable::kTexts) return false;
        int seen = 0;
        // The row also meets itself here, so a unique id counts 1 and a repeated one 2 or more.
        for (const UiTextRow& b : rows) seen += a.id == b.id;
        if (seen != 1) return false;
    }
    return true;
}
static_assert(idsUnique(), "each UI text id has one row, inside the table");

constexpr std::array<const PEGCHAR*, PegTextTable::kTexts> english = makeEnglish();

// The other five languages have no texts of their own yet.
const PegLanguageTable languageTables[PegTextTable::kLanguages] = {english.data(), nullptr, nullptr,
                                                                   nullptr,        nullptr, nullptr};

}  // namespace

const PegLanguageTable* MoxLanguageTables::tables() {
    return languageTables;
}

int MoxLanguageTables::englishTextCount() {
    // Counts rows, not table slots, so ids without a text are left out.
    return static_cast<int>(sizeof rows / sizeof rows[0]);
}
