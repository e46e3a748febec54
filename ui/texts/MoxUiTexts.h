// The UI texts: six tables of 1024 UTF-16 texts (English, German, Dutch,
// Spanish, French, Polish) generated from the language files of this folder,
// and the choice of the current language. The lookup is the kit's
// lookupUiText (platform/gui/PegTextTable.h): -1 no text, other negative ids
// the kit's own texts, 0..1023 the current language's entry, else English.
#pragma once

#include "platform/gui/PegTextTable.h"

// Makes language `index` (0 English .. 5 Polish) current for every later
// lookup and, with the kit running, queues the language-change and redraw
// messages so the windows on screen draw their texts anew. 0, or the kit's
// argument error for another index (the language is then kept).
int setUiLanguage(int index);

class MoxUiTexts {
public:
    enum Language { English = 0, German, Dutch, Spanish, French, Polish };
    static constexpr int kLanguages = PegTextTable::kLanguages;
    static constexpr int kTexts = PegTextTable::kTexts;

    // What the support texts say when the instrument has no such setting:
    // the maker's contact details are not ours to invent. These English
    // stand-ins are what provisioning writes; a setting that holds one is
    // no address, so each language says it in its own words
    // (supportStandIn).
    static constexpr const char* kDefaultSupportWeb = "your supplier's web site";
    static constexpr const char* kDefaultSupportPhone = "your supplier's telephone number";
    enum Support { SupportWeb = 0, SupportPhone = 1 };
    // The stand-in for the web site or telephone number in language `index`
    // (0 English .. 5 Polish; English for another index), UTF-8.
    static const char* supportStandIn(Support which, int index);

    // What a screen says below an error where outputs could not be confirmed
    // switched off (the table has no text for it): line 0 or 1 in language
    // `index` (0 English .. 5 Polish; English for another index), UTF-8.
    static constexpr int kOutputsLiveLines = 2;
    static const char* outputsMayBeLive(int line, int index);

    // The six tables as the kit installs them, built once on first use: the
    // generated texts with the support web address and telephone number
    // taken from the instrument's settings support_web and support_phone,
    // or each language's stand-in where the instrument has none.
    static const PegLanguageTable* tables();
    // Installs the tables with the kit and makes `language` current, without
    // kit messages (for start-up, before any window exists).
    static void install(int language = English);
    // Forgets the tables (tests, while no task looks texts up): the kit no
    // longer has them and the next use builds them from the settings then.
    static void resetInstance();
    // How many texts the language file gives (0 for an index outside 0..5).
    static int textCount(int language);
};
