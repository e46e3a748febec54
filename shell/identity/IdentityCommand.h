// The shell command `identity`: reads, changes and lists the instrument
// identification in /config/mox_identification.db (13 name/value rows and a
// Schema version). /config is remounted read-write for an update and
// read-only again after; `-status` only reads, through a read-only mount.
//
// The file is never lost to a passing fault: a stored version other than
// this command's is left alone (the main application upgrades it), a file
// that cannot be read (busy, locked, damaged) is left alone, and only a file
// that is no database or lacks the tables is made anew, its old bytes kept
// beside it as mox_identification.db.bad. Values reach SQL only as bound
// parameters.
#pragma once

namespace identity {

constexpr const char* kDatabasePath = "/config/mox_identification.db";
constexpr const char* kKeptCopyPath = "/config/mox_identification.db.bad";
constexpr const char* kDevice = "WLFSDev0:a";
constexpr const char* kMountPoint = "/config";
constexpr const char* kSchemaVersion = "1.4";
constexpr int kTextRoom = 40;

// The values of one command.
struct IdentityValues {
    int statusOnly = 0;
    int help = 0;
    char schemaVersion[kTextRoom + 1] = {};
    char modelVariant[kTextRoom + 1] = {};
    char serialNumber[kTextRoom + 1] = {};
    int supplyVoltage = 0;
    int supplyFrequency = 0;
    int testSocket110V = 0;
    char keypadType[kTextRoom + 1] = {};
    int schukoFitted = 0;
    int rcd = 0;
    int relayFitted = 0;
    int relayDefault = 0;
    int twinSocket = 0;
    int multiLeak = 0;
    int peCheckDefault = 0;
};

// One option: its name and the setter of its value word (returns 0).
struct IdentityOption {
    const char* name;
    int (*set)(const char* value);
};

// The command: 1 after the usage, otherwise 0 (also after a failed update,
// which it reports in words).
int identityCommand(int argc, char** argv);

// The steps, for the command and its tests.
int parseIdentityArguments(int argc, char** argv);
int updateIdentityDatabase(const char* commandName);
int mountConfigFilesystem(const char* device, const char* mountPoint, const char* mode);
const IdentityValues& currentValues();
unsigned givenMask();

}  // namespace identity
