// The main application's firmware version and build date: published in
// /var/id/application.txt for the service shell and shown as the "about"
// text of the smaller family's main menu.
#pragma once

#include <string>

class MoxSoftwareVersion {
public:
    enum { VERSION_TEXT_UNITS = 256 };

    // Built on first use: writes the version file.
    static MoxSoftwareVersion& getInstance();

    // "<version> <build date>\r\n" into /var/id/application.txt; failures are
    // reported on standard output.
    static void WriteVersionString();
    static const char* getFirmwareVersion();
    static const char* getBuildDate();
    // The build date as the screens show it in the UI language in force:
    // as built in English ("10:34:15 May 27 2014"); in the other languages
    // the month's English name would stand in a foreign text, so the date
    // is given in digits as the instrument writes dates ("10:34:15
    // 27/05/2014").
    static std::string getShownBuildDate();
    // The same for a given build date ("HH:MM:SS Mmm DD YYYY") and language
    // index (0 English .. 5 Polish); a date of another form is shown as it is.
    static std::string showBuildDate(const char* buildDate, int language);
    // Support text, an empty line, "Firmware Version: ..." and "Build Date: ..."
    // ('|' separates lines), in English, the build date as built. Built by
    // the first call of either (once the UI texts are installed); later calls
    // return the same text.
    static const unsigned short* buildVersionText();
    static const unsigned short* getVersionText();

private:
    MoxSoftwareVersion();
};
