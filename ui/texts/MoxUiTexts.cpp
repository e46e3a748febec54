#include "ui/texts/MoxUiTexts.h"

#include <array>
#include <deque>
#include <string>

#include "core/MoxInstance.h"
#include "core/MoxString.h"
#include "platform/kernel/Settings.h"
#include "ui/texts/MoxUiTextData.h"

namespace {

// Each language's words for the supplier's web site and telephone number,
// fitted to the support texts around them ("or call <phone>": no article
// where the text has one, as the Spanish "al" and the French "le").
const char* const kStandIns[MoxUiTexts::kLanguages][2] = {
    {MoxUiTexts::kDefaultSupportWeb, MoxUiTexts::kDefaultSupportPhone},
    {"Website Ihres Lieferanten", "Nummer Ihres Lieferanten"},
    {"website van uw leverancier", "het nummer van uw leverancier"},
    {"web de su proveedor", "teléfono de su proveedor"},
    {"site web de votre fournisseur", "numéro de votre fournisseur"},
    {"strona WWW dostawcy", "numer dostawcy"},
};

// Each language's warning that the outputs may still be live, in two lines.
const char* const kOutputsLive[MoxUiTexts::kLanguages][MoxUiTexts::kOutputsLiveLines] = {
    {"The outputs may still be live.", "Do not touch the test sockets."},
    {"Die Ausgänge können unter Spannung stehen.", "Prüfsteckdosen nicht berühren."},
    {"De uitgangen kunnen onder spanning staan.", "Raak de testcontactdozen niet aan."},
    {"Las salidas pueden seguir con tensión.", "No toque las tomas de prueba."},
    {"Les sorties peuvent être sous tension.", "Ne touchez pas les prises de test."},
    {"Wyjścia mogą być pod napięciem.", "Nie dotykaj gniazd testowych."},
};

std::u16string utf16(const char* utf8) {
    MoxString text;
    if (text.fromUtf8(reinterpret_cast<const unsigned char*>(utf8)) == 0) return std::u16string();
    return std::u16string(reinterpret_cast<const char16_t*>(text.getText()), text.length());
}

// A setting as UTF-16; empty when it is missing, empty, not UTF-8 or the
// English stand-in that provisioning writes.
std::u16string supportSetting(const char* key, const char* standIn) {
    std::string value = settings::optional(key);
    if (value.empty() || value == standIn) return std::u16string();
    return utf16(value.c_str());
}

// Replaces each known placeholder in one pass from left to right. For "Call ${support_phone}" and
// "123" the match is at 5, the text becomes "Call 123" and the search resumes at 8.
std::u16string fill(const PEGCHAR* text, const std::u16string& web, const std::u16string& phone) {
    static const std::u16string kWeb = u"${support_web}";
    static const std::u16string kPhone = u"${support_phone}";
    std::u16string out(text);
    for (size_t at = out.find(u"${"); at != std::u16string::npos; at = out.find(u"${", at)) {
        if (out.compare(at, kWeb.size(), kWeb) == 0) {
            out.replace(at, kWeb.size(), web);
            // Resuming behind the inserted value means that a setting which itself contains a
            // placeholder is not expanded again, so the loop ends.
            at += web.size();
        } else if (out.compare(at, kPhone.size(), kPhone) == 0) {
            out.replace(at, kPhone.size(), phone);
            at += phone.size();
        } else {
            at += 2;  // the generator lets no other placeholder through
        }
    }
    return out;
}

// The members point into each other: list into entries, and entries into filled. A copy would
// still point into the source object, so the tables are used in place on the heap.
struct Tables {
    std::array<std::array<const PEGCHAR*, MoxUiTexts::kTexts>, MoxUiTexts::kLanguages> entries{};
    std::array<PegLanguageTable, MoxUiTexts::kLanguages> list{};
    std::deque<std::u16string> filled;  // a deque keeps the texts where they are

    Tables() {
        for (int l = 0; l < MoxUiTexts::kLanguages; ++l) {
            // Only pointers are copied, and a missing entry stays null for the lookup to handle.
            for (int id = 0; id < MoxUiTexts::kTexts; ++id) entries[l][id] = moxuitext::kTables[l][id];
            list[l] = entries[l].data();
        }
        // Without templated texts the settings are not read at all.
        if (moxuitext::kTemplatedCount == 0) return;
        const std::u16string web = supportSetting("support_web", MoxUiTexts::kDefaultSupportWeb);
        const std::u16string phone = supportSetting("support_phone", MoxUiTexts::kDefaultSupportPhone);
        for (int i = 0; i < moxuitext::kTemplatedCount; ++i) {
            const moxuitext::TemplatedText& t = moxuitext::kTemplated[i];
            // Each value falls back on its own. With only support_web set, a German text shows
            // that address beside "Nummer Ihres Lieferanten". Every entry named in kTemplated must
            // have a text, because fill builds a string from its pointer.
            const std::u16string w =
                !web.empty() ? web : utf16(MoxUiTexts::supportStandIn(MoxUiTexts::SupportWeb, t.language));
            const std::u16string p =
                !phone.empty() ? phone : utf16(MoxUiTexts::supportStandIn(MoxUiTexts::SupportPhone, t.language));
            filled.push_back(fill(entries[t.language][t.id], w, p));
            // A short string may hold its characters inside the string object, so this pointer
            // stays good only while the element itself does not move.
            entries[t.language][t.id] = filled.back().c_str();
        }
    }
};

MoxInstance<Tables> singleton;

const Tables& built() {
    return *singleton.get([] { return new Tables; });
}

}  // namespace

int setUiLanguage(int index) {
    return PegTextTable::SetLanguage(index);
}

const PegLanguageTable* MoxUiTexts::tables() {
    return built().list.data();
}

void MoxUiTexts::install(int language) {
    PegTextTable::Install(tables(), language);
}

void MoxUiTexts::resetInstance() {
    // The kit must let go of the tables before they are destroyed, or it would keep pointers to
    // freed memory. If none were built, there is nothing to uninstall.
    if (const Tables* t = singleton.peek()) PegTextTable::Uninstall(t->list.data());
    singleton.reset();
}

const char* MoxUiTexts::supportStandIn(Support which, int index) {
    if (index < 0 || index >= kLanguages) index = English;
    return kStandIns[index][which == SupportPhone ? 1 : 0];
}

const char* MoxUiTexts::outputsMayBeLive(int line, int index) {
    if (index < 0 || index >= kLanguages) index = English;
    // A line outside 0 and 1 gives the first line, so the result is never null.
    if (line < 0 || line >= kOutputsLiveLines) line = 0;
    return kOutputsLive[index][line];
}

int MoxUiTexts::textCount(int language) {
    return language >= 0 && language < kLanguages ? moxuitext::kTextCounts[language] : 0;
}
