// UI text tables: six languages of 1024 UTF-16 texts, a current language and
// the kit's own texts for negative ids. Usable before the kit starts.
#pragma once

#include <atomic>

#include "platform/gui/PegTypes.h"

// One language: 1024 entries, each a NUL-terminated text or null.
typedef const PEGCHAR* const* PegLanguageTable;

// The kit's own texts, reached with negative ids (-id).
enum PegBuiltinText : int {
    PEG_TEXT_OK = -2,
    PEG_TEXT_CANCEL = -3,
    PEG_TEXT_YES = -4,
    PEG_TEXT_NO = -5,
    PEG_TEXT_CLOSE = -6,
    PEG_TEXT_APPLY = -7,
    PEG_TEXT_ABORT = -8,
    PEG_TEXT_RETRY = -9,
    PEG_TEXT_HELP = -10,
};

class PegTextTable {
public:
    static constexpr int kLanguages = 6;
    static constexpr int kTexts = 1024;

    // Installs the tables (an array of six; a null table counts as empty) and
    // selects `language`. The kit keeps the pointers; the tables are constant.
    static void Install(const PegLanguageTable* tables, int language = 0);
    // Takes `tables` away when they are the ones installed (their owner is
    // about to destroy them); other tables stay.
    static void Uninstall(const PegLanguageTable* tables);
    // Selects the language (0..5; others are ignored). With `notify` and a
    // running kit, queues a language-change and a redraw message.
    static int SetLanguage(int language, bool notify = true);
    static int Language();
    // The text of `id` in the current language: -1 none; other negative ids
    // the kit's own texts; a missing or empty entry falls back to English.
    // Ids outside the table give none.
    static const PEGCHAR* Lookup(int id);
    // The same in a given language (0..5; others count as English),
    // whatever language is current.
    static const PEGCHAR* LookupIn(int id, int language);

private:
    static std::atomic<const PegLanguageTable*> sTables;
    static std::atomic<int> sLanguage;
};

// The lookup the program uses (same as PegTextTable::Lookup).
const PEGCHAR* lookupUiText(int id);
