// The information text the smaller family's main menu shows: the support
// notice with the instrument's contact settings, then version and build date;
// in a language other than English the build date's month is in digits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "clock/MoxSoftwareVersion.h"
#include "platform/gui/PegTextTable.h"
#include "ui/texts/MoxUiTexts.h"

namespace {

std::u16string units(const unsigned short* t) {
    return std::u16string(reinterpret_cast<const char16_t*>(t));
}

std::u16string ascii(const char* s) {
    return std::u16string(s, s + std::char_traits<char>::length(s));
}

TEST(SoftwareVersion, BuildVersionTextCarriesTheSupportNoticeVersionAndBuildDate) {
    ::setenv("MOX_SUPPORT_WEB", "service.example.org", 1);
    ::setenv("MOX_SUPPORT_PHONE", "0000 111 222", 1);
    MoxUiTexts::resetInstance();  // built from these settings, not an earlier case's
    MoxUiTexts::install();
    const std::u16string expected =
        u"For technical support contact:|service.example.org|or call 0000 111 222.||Firmware Version: " +
        ascii(MoxSoftwareVersion::getFirmwareVersion()) + u"|Build Date: " + ascii(MoxSoftwareVersion::getBuildDate());
    EXPECT_EQ(units(MoxSoftwareVersion::buildVersionText()), expected);
    EXPECT_EQ(units(MoxSoftwareVersion::getVersionText()), expected);
    MoxUiTexts::resetInstance();
    ::unsetenv("MOX_SUPPORT_WEB");
    ::unsetenv("MOX_SUPPORT_PHONE");
}

TEST(SoftwareVersion, TheBuildDateShowsItsMonthInDigitsOutsideEnglish) {
    // English as built; the others day/month/year in digits, as the
    // instrument writes dates.
    EXPECT_EQ(MoxSoftwareVersion::showBuildDate("10:34:15 May 27 2014", 0), "10:34:15 May 27 2014");
    for (int language = 1; language < PegTextTable::kLanguages; ++language) {
        SCOPED_TRACE(language);
        EXPECT_EQ(MoxSoftwareVersion::showBuildDate("10:34:15 May 27 2014", language), "10:34:15 27/05/2014");
        EXPECT_EQ(MoxSoftwareVersion::showBuildDate("23:59:59 Jan  5 2026", language), "23:59:59 05/01/2026");
        EXPECT_EQ(MoxSoftwareVersion::showBuildDate("00:00:00 Dec 31 1999", language), "00:00:00 31/12/1999");
        // Another form, set at build time, is shown as it is.
        for (const char* other : {"2026-01-05", "10:34:15 Mai 27 2014", "10:34:15 May 27 2014 extra", ""})
            EXPECT_EQ(MoxSoftwareVersion::showBuildDate(other, language), other);
    }
}

// Built once and in English, whatever language is in force when it is
// first asked for (German here) or later: the same text, the build date as
// built. (The same settings as above, so the order of the cases does not matter.)
TEST(SoftwareVersion, TheVersionTextIsBuiltOnceInEnglish) {
    ::setenv("MOX_SUPPORT_WEB", "service.example.org", 1);
    ::setenv("MOX_SUPPORT_PHONE", "0000 111 222", 1);
    MoxUiTexts::resetInstance();
    MoxUiTexts::install(MoxUiTexts::German);
    ASSERT_EQ(PegTextTable::Language(), 1);
    const std::u16string expected =
        u"For technical support contact:|service.example.org|or call 0000 111 222.||Firmware Version: " +
        ascii(MoxSoftwareVersion::getFirmwareVersion()) + u"|Build Date: " + ascii(MoxSoftwareVersion::getBuildDate());
    const unsigned short* first = MoxSoftwareVersion::buildVersionText();
    EXPECT_EQ(units(first), expected);
    for (int language = 0; language < PegTextTable::kLanguages; ++language) {
        SCOPED_TRACE(language);
        PegTextTable::SetLanguage(language, false);
        EXPECT_EQ(MoxSoftwareVersion::getVersionText(), first);
        EXPECT_EQ(units(MoxSoftwareVersion::buildVersionText()), expected);
    }
    MoxUiTexts::resetInstance();
    PegTextTable::SetLanguage(0, false);
    ::unsetenv("MOX_SUPPORT_WEB");
    ::unsetenv("MOX_SUPPORT_PHONE");
}

}  // namespace
