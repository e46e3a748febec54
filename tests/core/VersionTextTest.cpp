// The information text the smaller family's main menu shows: the support
// notice with the instrument's contact settings, then version and build date.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "clock/MoxSoftwareVersion.h"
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

}  // namespace
