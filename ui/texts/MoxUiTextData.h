// The tables the build generates from the language files of this folder
// (mox_uitextgen); only MoxUiTexts reads them.
#pragma once

#include "platform/gui/PegTextTable.h"

namespace moxuitext {

constexpr int kLanguages = PegTextTable::kLanguages;
constexpr int kTexts = PegTextTable::kTexts;

// A text that carries a setting placeholder (${support_web}, ${support_phone}).
struct TemplatedText {
    int language;
    int id;
};

// Six tables of 1024 entries, English first; a missing entry is null.
extern const PegLanguageTable kTables[kLanguages];
// How many entries each language file gives.
extern const int kTextCounts[kLanguages];
// Ended by {-1, -1}.
extern const TemplatedText kTemplated[];
extern const int kTemplatedCount;
// The name of each English text id, as txt:: (the generated MoxUiTextIds.h) has it.
extern const char* const kTextNames[kTexts];

}  // namespace moxuitext
