/*
 * Finds UI texts by id in the installed language tables. The table pointer and the language are
 * atomics, so a lookup reads them without taking a lock.
 */
#include "platform/gui/PegTextTable.h"

#include "platform/gui/PegKit.h"
#include "platform/gui/PegMessage.h"
#include "platform/kernel/KernelErrors.h"

std::atomic<const PegLanguageTable*> PegTextTable::sTables{nullptr};
std::atomic<int> PegTextTable::sLanguage{0};

namespace {
const PEGCHAR* const kBuiltin[] = {
    nullptr, nullptr, u"OK", u"Cancel", u"Yes", u"No", u"Close", u"Apply", u"Abort", u"Retry", u"Help",
};
// Ids are negated to index the array: -2 gives entry 2, "OK", and -11 is already past the end.
constexpr int kBuiltinCount = sizeof kBuiltin / sizeof kBuiltin[0];

bool present(const PEGCHAR* t) {
    return t != nullptr && t[0] != 0;
}
}  // namespace

void PegTextTable::Install(const PegLanguageTable* tables, int language) {
    sTables = tables;
    SetLanguage(language, false);
}

void PegTextTable::Uninstall(const PegLanguageTable* tables) {
    // Compares and clears in one step, so tables installed in the meantime are not removed.
    sTables.compare_exchange_strong(tables, nullptr);
}

int PegTextTable::SetLanguage(int language, bool notify) {
    if (language < 0 || language >= kLanguages) return ArgumentError;
    sLanguage = language;
    if (notify && PegKit::IsRunning()) {
        // Queued ahead of the redraw, and after sLanguage is set, so that handlers of both find
        // the new language.
        PegKit::Post(PegMessage(PM_LANGUAGE_CHANGE));
        PegKit::Post(PegMessage(PM_DRAW));
    }
    return 0;
}

int PegTextTable::Language() {
    return sLanguage;
}

const PEGCHAR* PegTextTable::Lookup(int id) {
    return LookupIn(id, sLanguage);
}

const PEGCHAR* PegTextTable::LookupIn(int id, int language) {
    if (id == -1) return nullptr;
    if (id < 0) return -id < kBuiltinCount ? kBuiltin[-id] : nullptr;
    if (id >= kTexts) return nullptr;
    // Read once into a local, so an Uninstall after the null check cannot turn the pointer null
    // here.
    const PegLanguageTable* tables = sTables;
    if (tables == nullptr) return nullptr;
    if (language < 0 || language >= kLanguages) language = 0;
    PegLanguageTable current = tables[language];
    // An empty entry counts as missing here, whereas the English entry below is returned even when
    // it is empty.
    if (current != nullptr && present(current[id])) return current[id];
    PegLanguageTable english = tables[0];
    if (english != nullptr && english[id] != nullptr) return english[id];
    return nullptr;
}

const PEGCHAR* lookupUiText(int id) {
    return PegTextTable::Lookup(id);
}
