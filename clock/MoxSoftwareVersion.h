// The main application's firmware version and build date: published in
// /var/id/application.txt for the service shell and shown as the "about"
// text of the smaller family's main menu.
#pragma once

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
    // Support text, an empty line, "Firmware Version: ..." and "Build Date: ..."
    // ('|' separates lines), built in the UI language in force when it is
    // asked for. Both build the text; one buffer holds it for every caller.
    static const unsigned short* buildVersionText();
    static const unsigned short* getVersionText();

private:
    MoxSoftwareVersion();
};
