// The language tables under their first name; the texts and their tables
// are MoxUiTexts (ui/texts/).
#pragma once

#include "ui/texts/MoxUiTexts.h"

class MoxLanguageTables {
public:
    static constexpr int kEnglish = MoxUiTexts::English;

    // The array of six tables for PegTextTable::Install.
    static const PegLanguageTable* tables() { return MoxUiTexts::tables(); }
    // How many ids have an English text.
    static int englishTextCount() { return MoxUiTexts::textCount(MoxUiTexts::English); }
};
