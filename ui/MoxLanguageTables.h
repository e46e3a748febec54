// The six language tables of the UI texts (English, German, Dutch, Spanish,
// French, Polish), as the GUI kit installs them. The texts come from one
// table, MoxUiTexts.def; a language without its own text for an id shows the
// English one.
#pragma once

#include "platform/gui/PegTextTable.h"

class MoxLanguageTables {
public:
    static constexpr int kEnglish = 0;

    // The array of six tables for PegTextTable::Install.
    static const PegLanguageTable* tables();
    // How many ids have an English text.
    static int englishTextCount();
};
