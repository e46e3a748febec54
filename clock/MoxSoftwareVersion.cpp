/*
 * Publishes the firmware version and build date compiled into the program, as a one-line file and
 * as texts for the screens. The first getInstance writes the file through the constructor; the
 * other public methods are static and need no object. Both values are constant strings fixed at
 * compile time. The about text is put together in one static buffer under a mutex, and a flag
 * keeps it from being built again once the UI texts were there.
 */
#include "clock/MoxSoftwareVersion.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/MoxString.h"
#include "platform/gui/PegTextTable.h"
#include "platform/vfs/Vfs.h"

#ifndef MOX_FIRMWARE_VERSION
#define MOX_FIRMWARE_VERSION "2.50.00"
#endif
#ifndef MOX_BUILD_DATE
// The literals join into one string in the form showBuildDate reads. The time is that of compiling
// this source, not of linking the program.
#define MOX_BUILD_DATE __TIME__ " " __DATE__
#endif

namespace {

const char kFirmwareVersion[] = MOX_FIRMWARE_VERSION;
const char kBuildDate[] = MOX_BUILD_DATE;
const char kVersionFile[] = "/var/id/application.txt";
const char kWho[] = "MoxSoftwareVersion::WriteVersionString";

enum : short { TEXT_SUPPORT = 144, TEXT_FIRMWARE_VERSION = 127, TEXT_BUILD_DATE = 126 };
constexpr int kEnglish = 0;

unsigned short versionText[MoxSoftwareVersion::VERSION_TEXT_UNITS];
std::mutex versionTextLock;
bool versionTextBuilt = false;

// Appends as much of a UTF-16 text as the buffer has room for, keeping the final 0.
void append(int& used, const unsigned short* text, int limit = MoxSoftwareVersion::VERSION_TEXT_UNITS - 1) {
    if (text == nullptr) return;
    // The count stops at 255, so the closing 0 still fits in the last of the 256 units; a longer
    // text is cut there.
    for (int i = 0; text[i] != 0 && i < limit && used < MoxSoftwareVersion::VERSION_TEXT_UNITS - 1; ++i) {
        versionText[used++] = text[i];
    }
    versionText[used] = 0;
}

void appendAscii(int& used, const char* text) {
    append(used, toUnicodeText(text));
}

}  // namespace

MoxSoftwareVersion& MoxSoftwareVersion::getInstance() {
    static MoxSoftwareVersion instance;
    return instance;
}

MoxSoftwareVersion::MoxSoftwareVersion() {
    WriteVersionString();
}

const char* MoxSoftwareVersion::getFirmwareVersion() {
    return kFirmwareVersion;
}

const char* MoxSoftwareVersion::getBuildDate() {
    return kBuildDate;
}

std::string MoxSoftwareVersion::getShownBuildDate() {
    return showBuildDate(kBuildDate, PegTextTable::Language());
}

std::string MoxSoftwareVersion::showBuildDate(const char* buildDate, int language) {
    const std::string built = buildDate != nullptr ? buildDate : "";
    if (language == 0) return built;
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Each array is one longer than its scan width, for the closing 0. %n is not counted among the
    // 4 fields; it gives the length read, so trailing text makes the form not match.
    char time[9] = {}, month[4] = {};
    int day = 0, year = 0, used = 0;
    // The compiler's form: "10:34:15 May 27 2014", a day below 10 padded with a blank.
    if (std::sscanf(built.c_str(), "%8s %3s %d %d%n", time, month, &day, &year, &used) != 4 ||
        static_cast<size_t>(used) != built.size() || day < 1 || day > 31 || year < 0 || year > 9999)
        return built;
    for (int m = 0; m < 12; ++m) {
        if (std::strcmp(month, kMonths[m]) != 0) continue;
        char shown[32];
        // m counts from 0, hence the + 1: "10:34:15 May  7 2014" becomes "10:34:15 07/05/2014", 19
        // characters.
        std::snprintf(shown, sizeof shown, "%s %02d/%02d/%04d", time, day, m + 1, year);
        return shown;
    }
    return built;
}

void MoxSoftwareVersion::WriteVersionString() {
    char line[80] = {};
    std::snprintf(line, sizeof line, "%s %s\r\n", kFirmwareVersion, kBuildDate);
    size_t length = std::strlen(line);
    FILE* file = vfs::fopen(kVersionFile, "w");
    if (file == nullptr) {
        std::printf("%s: Error - Couldn't open file: %s\n", kWho, kVersionFile);
        std::fflush(stdout);
        return;
    }
    size_t written = std::fwrite(line, 1, length, file);
    // A short write is reported and the file is still closed below; the number printed as the
    // error is the count of bytes written.
    if (written < length) {
        std::printf("%s: Error - Couldn't write firmware version to file: %s, error: %zu\n", kWho, kVersionFile,
                    written);
    }
    int rc = std::fclose(file);
    // fclose writes out what stdio still buffers, so a failed write may show up only here.
    if (rc != 0) std::printf("%s: Error - Couldn't close file: %s, error: %d\n", kWho, kVersionFile, rc);
    std::fflush(stdout);
}

const unsigned short* MoxSoftwareVersion::getVersionText() {
    return buildVersionText();
}

const unsigned short* MoxSoftwareVersion::buildVersionText() {
    // Built once, in English whatever the language then; on first use rather
    // than at start-up, since the UI texts exist only once the GUI kit has
    // installed its string tables (asked for before that, the text has only
    // the version and date, and is built again next time).
    std::lock_guard<std::mutex> guard(versionTextLock);
    if (versionTextBuilt) return versionText;
    const auto english = [](int id) {
        return reinterpret_cast<const unsigned short*>(PegTextTable::LookupIn(id, kEnglish));
    };
    int used = 0;
    versionText[0] = 0;
    append(used, english(TEXT_SUPPORT), VERSION_TEXT_UNITS - 1);
    appendAscii(used, "||");
    append(used, english(TEXT_FIRMWARE_VERSION));
    appendAscii(used, kFirmwareVersion);
    appendAscii(used, "|");
    append(used, english(TEXT_BUILD_DATE));
    appendAscii(used, kBuildDate);
    // The firmware label stands for the whole table: while it is missing the flag stays false, and
    // the next call starts again from an empty buffer.
    versionTextBuilt = english(TEXT_FIRMWARE_VERSION) != nullptr;
    return versionText;
}
