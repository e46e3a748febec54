/*
 * Merges identification values from a command line with those stored in a SQLite file and writes
 * the result back, or with -status only reads and lists them. Parsing fills one shared set of
 * values with defaults and options, and marks which rows an option supplied. Reading then fills
 * only the unmarked rows, and writing stores the whole set, so the order parse, read, write is
 * what preserves stored values nobody asked to change. One table of row descriptions drives all
 * three steps. Around them the update remounts the file's filesystem read-write and finishes by
 * mounting it read-only, and the shared connection must be closed before each unmount.
 */
#include "shell/identity/IdentityCommand.h"

#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/Settings.h"
#include "platform/vfs/Vfs.h"

namespace identity {

namespace {

// Flag for the second attempt in unmountConfig, made when a plain unmount is refused.
constexpr int kForcedUnmount = 1;

// The table in rowFields holds pointers into this object, so it is reset by assignment in place
// and must not move.
IdentityValues g_values;
// One bit per row, set by setOption. A set bit makes readIdentTableData skip the stored row, so
// the option's value is the one written back.
unsigned g_given = 0;
// The single connection; null means closed. The open, close and exec helpers all test it.
sqlite3* g_db = nullptr;

// Copies a text cut to the field's room, never inside a UTF-8 sequence.
void copyText(char* to, const char* from) {
    // A null source, such as a NULL column, is stored as an empty text.
    if (from == nullptr) from = "";
    size_t n = std::strlen(from);
    if (n > static_cast<size_t>(kTextRoom)) {
        // from[n] is the first byte left out. If it is a continuation byte (10xxxxxx), the cut
        // moves back to the lead byte. With 39 ASCII bytes and then a two-byte character, from[40]
        // is a continuation byte, n drops to 39, and the whole character is left out.
        n = kTextRoom;
        // Back to the start of a sequence the cut would split.
        while (n > 0 && (static_cast<unsigned char>(from[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(to, from, n);
    // Fields are kTextRoom + 1 bytes long, so the terminator fits even when n is 40.
    to[n] = 0;
}

// Base 0 lets the prefix choose the base: "230" and "0xE6" both give 230, while a leading 0 means
// octal. Text without digits gives 0. Serves option words and stored values alike.
int readInteger(const char* text) {
    return text == nullptr ? 0 : static_cast<int>(std::strtol(text, nullptr, 0));
}

// Any word but these three, in whatever case, counts as off. Stored flags are "1" or "0" and are
// not read through here. The text must not be null; the parser checks that before calling a
// setter.
int readFlagWord(const char* text) {
    return strcasecmp(text, "true") == 0 || strcasecmp(text, "on") == 0 || strcasecmp(text, "yes") == 0 ? 1 : 0;
}

// The 13 rows in their stored order.
enum Row {
    // These values index the array in rowFields, so both lists must keep the same order. A new row
    // goes before RowCount, which sizes the array and bounds the loops.
    RowModelVariant,
    RowSerialNumber,
    RowSupplyVoltage,
    RowSupplyFrequency,
    RowTestSocket110V,
    RowKeypadType,
    RowSchukoFitted,
    RowRcd,
    RowRelayFitted,
    RowRelayDefault,
    RowTwinSocket,
    RowMultiLeak,
    RowPeCheckDefault,
    RowCount
};

// Selects how a row is parsed and stored: text as it is, an integer in decimal, a flag as "1" or
// "0".
enum Kind { KindText, KindInteger, KindFlag };

// Exactly one of text and number is set, text for KindText and number for the other kinds; code
// that switches on kind relies on this.
struct RowField {
    const char* name;
    unsigned bit;
    Kind kind;
    char* text;
    int* number;
};

// Ties each stored row name to its g_given bit and its field in g_values. The bits must stay
// distinct, or one option would also shield another row from being read.
const RowField* rowFields() {
    static const RowField fields[RowCount] = {
        {"ModelVariant", 0x1, KindText, g_values.modelVariant, nullptr},
        {"SerialNumber", 0x2, KindText, g_values.serialNumber, nullptr},
        {"WorkingSupplyVoltage", 0x4, KindInteger, nullptr, &g_values.supplyVoltage},
        {"WorkingSupplyFrequency", 0x8, KindInteger, nullptr, &g_values.supplyFrequency},
        {"TestSocket110V", 0x10, KindFlag, nullptr, &g_values.testSocket110V},
        {"KeypadType", 0x20, KindText, g_values.keypadType, nullptr},
        {"SchukoFitted", 0x40, KindFlag, nullptr, &g_values.schukoFitted},
        {"RCD", 0x80, KindFlag, nullptr, &g_values.rcd},
        {"RelayFitted", 0x100, KindFlag, nullptr, &g_values.relayFitted},
        {"RelayDefault", 0x200, KindFlag, nullptr, &g_values.relayDefault},
        {"TwinSocket", 0x400, KindFlag, nullptr, &g_values.twinSocket},
        {"MultiLeak", 0x800, KindFlag, nullptr, &g_values.multiLeak},
        {"PECheckDefault", 0x1000, KindFlag, nullptr, &g_values.peCheckDefault},
    };
    return fields;
}

int setOption(Row row, const char* value) {
    const RowField& f = rowFields()[row];
    switch (f.kind) {
        case KindText:
            copyText(f.text, value);
            break;
        case KindInteger:
            *f.number = readInteger(value);
            break;
        case KindFlag:
            *f.number = readFlagWord(value);
            break;
    }
    // Set for any value, even one equal to the default, so an explicit option always wins over the
    // stored row.
    g_given |= f.bit;
    return 0;
}

// Searched from the top, ignoring case, until the null name, so that last entry must stay. The
// lambdas capture nothing, which is what lets them convert to plain function pointers.
const IdentityOption kOptions[] = {
    {"-model", [](const char* v) { return setOption(RowModelVariant, v); }},
    {"-serno", [](const char* v) { return setOption(RowSerialNumber, v); }},
    {"-volt", [](const char* v) { return setOption(RowSupplyVoltage, v); }},
    {"-freq", [](const char* v) { return setOption(RowSupplyFrequency, v); }},
    {"-keypad", [](const char* v) { return setOption(RowKeypadType, v); }},
    {"-schuko", [](const char* v) { return setOption(RowSchukoFitted, v); }},
    {"-110VSocket", [](const char* v) { return setOption(RowTestSocket110V, v); }},
    {"-rcd", [](const char* v) { return setOption(RowRcd, v); }},
    {"-revLeak", [](const char* v) { return setOption(RowRelayFitted, v); }},
    {"-revLeakDefault", [](const char* v) { return setOption(RowRelayDefault, v); }},
    {"-twinSocket", [](const char* v) { return setOption(RowTwinSocket, v); }},
    {"-multiLeak", [](const char* v) { return setOption(RowMultiLeak, v); }},
    {"-PECheckDefault", [](const char* v) { return setOption(RowPeCheckDefault, v); }},
    {nullptr, nullptr},
};

void printUsage(const char* name) {
    std::printf(
        "Usage: %s [-help][-status]\n\t[-model <model variant>]\n\t[-serno <serial number>]\n\t[-volt <supply "
        "voltage(V)>]\n\t[-freq <supply frequency(Hz)>]\n\t[-110VSocket <true/false>]\n\t[-keypad "
        "<INT/UK/AZERTY>]\n\t[-schuko <true/false>]\n\t[-rcd <true/false>]\n\t[-revLeak <true/false>]\n\t"
        "[-revLeakDefault <on/off>]\n\t[-twinSocket <true/false>]\n\t[-multiLeak <true/false>]\n\t[-PECheckDefault "
        "<true/false>]\n",
        name);
}

// Prints the values in memory rather than reading the file again; after a successful update they
// are the ones writeRows stored.
void printListing() {
    const IdentityValues& v = g_values;
    auto yes = [](int f) { return f ? "Yes" : "No"; };
    auto on = [](int f) { return f ? "On" : "Off"; };
    std::printf("Database Version:        %s\n", v.schemaVersion);
    std::printf("Model:                   %s\n", v.modelVariant);
    std::printf("Serial Number:           %s\n", v.serialNumber);
    std::printf("Supply Voltage:          %d\n", v.supplyVoltage);
    std::printf("Supply Frequency:        %d\n", v.supplyFrequency);
    std::printf("Keypad Type:             %s\n", v.keypadType);
    std::printf("Schuko Fitted:           %s\n", yes(v.schukoFitted));
    std::printf("Test Socket 110V Fitted: %s\n", yes(v.testSocket110V));
    std::printf("RCD Fitted:              %s\n", yes(v.rcd));
    std::printf("Reverse Leakage:         %s\n", yes(v.relayFitted));
    std::printf("Reverse Leakage Default: %s\n", on(v.relayDefault));
    std::printf("Twin Socket fitted:      %s\n", on(v.twinSocket));
    std::printf("Multiple leakage tests:  %s\n", on(v.multiLeak));
    std::printf("PE Check Default:        %s\n", on(v.peCheckDefault));
}

// ---- the file ----

int loginRoot() {
    // The instrument's own setting; never a built-in value, never shown.
    std::string password = settings::get("fs_root_password");
    return vfs::login("root", password.c_str());
}

int openSQLiteFile(const char* path, bool readOnly) {
    // A second open would overwrite the only handle and leak the first connection.
    if (g_db != nullptr) return SQLITE_MISUSE;
    std::string host = vfs::hostPath(path, !readOnly);
    if (host.empty()) return SQLITE_CANTOPEN;
    // The conditional binds last, so the writing case gets both flags. SQLITE_OPEN_CREATE turns a
    // missing file into an empty database, which then reads as NotIdentity and is built from
    // scratch.
    int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(host.c_str(), &g_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it has to be released.
        // Resetting g_db afterwards lets a later open go ahead.
        sqlite3_close(g_db);
        g_db = nullptr;
    }
    return rc;
}

int closeSQLiteFile() {
    if (g_db == nullptr) return 1;
    int rc = sqlite3_close(g_db);
    // sqlite3_close refuses with SQLITE_BUSY while a statement is not finalized. The handle is
    // then kept so that closing can be tried again.
    if (rc == SQLITE_OK) g_db = nullptr;
    return rc;
}

// Takes several statements separated by semicolons and stops at the first that fails. The 1 for no
// connection equals SQLITE_ERROR, so callers need only compare with SQLITE_OK.
int exec(const char* sql) {
    if (g_db == nullptr) return 1;
    return sqlite3_exec(g_db, sql, nullptr, nullptr, nullptr);
}

// One statement with its two values bound.
int execBound(const char* sql, const char* first, const char* second) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(g_db, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(st, 1, first, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, second, -1, SQLITE_TRANSIENT);
        rc = sqlite3_step(st);
        // SQLITE_DONE is how a finished INSERT reports success; it is mapped so that callers test
        // for one value.
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    // Finalizing a null statement does nothing, so a failed prepare can take the same way out.
    sqlite3_finalize(st);
    return rc;
}

// Inserts without looking for existing rows, so the table must be empty; both callers create it
// just before, in the same transaction.
int writeRows() {
    for (int r = 0; r < RowCount; ++r) {
        const RowField& f = rowFields()[r];
        // The longest int, "-2147483648", takes 12 bytes with its terminator.
        char number[16];
        const char* value = f.text;
        if (f.kind == KindInteger) {
            std::snprintf(number, sizeof number, "%d", *f.number);
            value = number;
        } else if (f.kind == KindFlag) {
            value = *f.number ? "1" : "0";
        }
        if (int rc = execBound("INSERT INTO Identification (Name, Value) VALUES (?, ?);", f.name, value);
            rc != SQLITE_OK) {
            return rc;
        }
    }
    return SQLITE_OK;
}

// Runs `body` in one transaction: all of it or nothing.
template <typename Body>
int inTransaction(Body body) {
    if (g_db == nullptr) return 1;
    // IMMEDIATE takes the write lock at once, so a busy database shows up here, before the body
    // has done anything.
    int rc = exec("BEGIN IMMEDIATE TRANSACTION;");
    if (rc != SQLITE_OK) return rc;
    rc = body();
    if (rc == SQLITE_OK) rc = exec("COMMIT TRANSACTION;");
    // Also undoes a failed COMMIT. The rollback's own result is dropped so that the caller sees
    // the first error.
    if (rc != SQLITE_OK) exec("ROLLBACK TRANSACTION;");
    return rc;
}

int createDatabase() {
    // Expects a database without these tables, since CREATE TABLE fails on an existing one. The
    // version row is what lets the next read accept the file.
    return inTransaction([] {
        int rc = exec(
            "CREATE TABLE Identification(Name TEXT, Value TEXT);CREATE TABLE Schema (Name TEXT, Value TEXT);"
            "INSERT INTO Schema (Name, Value) VALUES ('Database', 'identification');");
        if (rc == SQLITE_OK)
            rc = execBound("INSERT INTO Schema (Name, Value) VALUES (?, ?);", "Version", kSchemaVersion);
        if (rc == SQLITE_OK) rc = writeRows();
        return rc;
    });
}

// Drops and writes the 13 rows anew, in one transaction, so that a failure
// half-way leaves the rows that were there.
int rewriteIdentTable() {
    // The new rows come only from g_values, so a read that returned Ok must come first; otherwise
    // defaults would replace stored values. SQLite rolls back DROP and CREATE like any other
    // change.
    return inTransaction([] {
        int rc = exec("DROP TABLE IF EXISTS Identification;");
        if (rc == SQLITE_OK) rc = exec("CREATE TABLE Identification (Name TEXT, Value TEXT);");
        if (rc == SQLITE_OK) rc = writeRows();
        return rc;
    });
}

enum class ReadOutcome {
    Ok,            // version this command's, values read
    NoVersion,     // no Version row or a corrupt one: nothing read
    OtherVersion,  // a version this command does not write
    NotIdentity,   // no database, or the tables are missing: may be made anew
    Failed         // could not be read (busy, locked, damaged): left alone
};

// SQLITE_ERROR covers many faults, so the message decides; 13 is the length of the compared text.
// The message belongs to the latest call on the connection, so this must run before hasTable
// prepares its own statement.
bool missingTable(int rc) {
    return rc == SQLITE_ERROR && std::strncmp(sqlite3_errmsg(g_db), "no such table", 13) == 0;
}

bool hasTable(const char* name) {
    sqlite3_stmt* st = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(g_db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?;", -1, &st, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
        found = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
    return found;
}

// Turns a failed SQLite call into an outcome and keeps the code for reportRead. NotIdentity lets
// the update replace the file, so a code belongs there only if it shows that no identification is
// held.
ReadOutcome classify(int rc, int* sqliteResult) {
    *sqliteResult = rc;
    if (rc == SQLITE_NOTADB) return ReadOutcome::NotIdentity;
    if (missingTable(rc)) {
        // The first layout of the file, before the Schema table: the main
        // application converts it; its values must not be lost here.
        if (hasTable("InstrumentIdentificationTable")) {
            // Gives reportRead a version to print, as this layout has none of its own in a Schema
            // table.
            copyText(g_values.schemaVersion, "0.0");
            return ReadOutcome::OtherVersion;
        }
        return ReadOutcome::NotIdentity;
    }
    return ReadOutcome::Failed;
}

// Checks the version first, then merges the rows into g_values. versionOk ends as 1 only when the
// version matches and the rows were read through to the end. Each way out finalizes its statement,
// without which closeSQLiteFile would fail.
ReadOutcome readIdentTableData(int* versionOk, int* sqliteResult) {
    *versionOk = 0;
    *sqliteResult = SQLITE_OK;
    if (g_db == nullptr) {
        *sqliteResult = 1;
        return ReadOutcome::Failed;
    }
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(g_db, "SELECT * FROM Schema WHERE Name IN ('Version');", -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        return classify(rc, sqliteResult);
    }
    rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) {
        sqlite3_finalize(st);
        return ReadOutcome::NoVersion;
    }
    if (rc != SQLITE_ROW) {
        sqlite3_finalize(st);
        return classify(rc, sqliteResult);
    }
    const char* name =
        sqlite3_column_count(st) >= 1 ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : nullptr;
    const char* value =
        sqlite3_column_count(st) >= 2 ? reinterpret_cast<const char*>(sqlite3_column_text(st, 1)) : nullptr;
    if (name == nullptr || strcasecmp(name, "Version") != 0) {
        std::printf("Identity database is corrupt!\n");
        sqlite3_finalize(st);
        return ReadOutcome::NoVersion;
    }
    if (value == nullptr) {
        std::printf("Identity database is corrupt\n");
        sqlite3_finalize(st);
        return ReadOutcome::NoVersion;
    }
    // The column text belongs to the statement, so it is copied before the finalize.
    copyText(g_values.schemaVersion, value);
    sqlite3_finalize(st);
    if (strcasecmp(g_values.schemaVersion, kSchemaVersion) != 0) return ReadOutcome::OtherVersion;
    *versionOk = 1;

    rc = sqlite3_prepare_v2(g_db, "SELECT * FROM Identification;", -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        *versionOk = 0;
        return classify(rc, sqliteResult);
    }
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (sqlite3_column_count(st) < 2) continue;
        const char* rowName = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        const char* rowValue = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        if (rowName == nullptr) continue;
        for (int r = 0; r < RowCount; ++r) {
            const RowField& f = rowFields()[r];
            // With -volt 110, bit 0x4 is set and a stored 230 is passed over, while the stored
            // frequency is still taken. A row absent from the file keeps the parser's default, and
            // of duplicate rows the last one counts.
            if (strcasecmp(rowName, f.name) != 0 || (g_given & f.bit) != 0) continue;
            switch (f.kind) {
                case KindText:
                    copyText(f.text, rowValue);
                    break;
                case KindInteger:
                    *f.number = readInteger(rowValue);
                    break;
                case KindFlag:
                    *f.number = rowValue != nullptr && std::strcmp(rowValue, "1") == 0 ? 1 : 0;
                    break;
            }
            break;
        }
    }
    sqlite3_finalize(st);
    // Stepping stopped on an error, perhaps after some fields were already filled, so the
    // version's approval is withdrawn and the update will not write.
    if (rc != SQLITE_DONE) {
        *versionOk = 0;
        return classify(rc, sqliteResult);
    }
    return ReadOutcome::Ok;
}

// Tells why a read went no further; nothing of the file is changed.
void reportRead(ReadOutcome outcome, int sqliteResult) {
    switch (outcome) {
        case ReadOutcome::OtherVersion:
            std::printf("Identity database version %s is not %s: left as it is (the main application upgrades it)\n",
                        g_values.schemaVersion, kSchemaVersion);
            break;
        case ReadOutcome::Failed:
            // Uses the saved code, because the connection's own message may since describe a later
            // call.
            std::printf("Identity database could not be read (%s): left as it is\n", sqlite3_errstr(sqliteResult));
            break;
        default:
            break;
    }
}

// Being unmounted already counts as success, so this can be called without knowing the state.
// Force is used only after a plain attempt fails for another reason.
int unmountConfig() {
    if (vfs::unmount(kMountPoint, 0) == 0) return 0;
    if (errno == EINVAL) return 0;  // not mounted
    return vfs::unmount(kMountPoint, kForcedUnmount);
}

// Keeps the bytes of a file about to be made anew beside it.
bool keepCopy() {
    struct stat st {};
    // A missing or empty file has nothing worth keeping. An empty one may be what
    // SQLITE_OPEN_CREATE has just made.
    if (vfs::stat(kDatabasePath, &st) != 0 || st.st_size == 0) return true;
    // Frees the name for the rename, so only the latest replaced file is kept.
    vfs::unlink(kKeptCopyPath);
    return vfs::rename(kDatabasePath, kKeptCopyPath) == 0;
}

// -status: a read-only mount and a read-only connection.
int readStatus(const char* name) {
    int ok = 1, versionOk = 0;
    if (mountConfigFilesystem(kDevice, kMountPoint, "ro") != 0) {
        std::printf("Error mount filesystem read only\n");
        return 1;
    }
    if (openSQLiteFile(kDatabasePath, true) != SQLITE_OK) {
        std::printf("Error openSQLiteFile\n");
        // Nothing to close here: a failed open leaves g_db null.
        return 1;
    }
    int sqliteResult = 0;
    ReadOutcome outcome = readIdentTableData(&versionOk, &sqliteResult);
    if (outcome == ReadOutcome::NotIdentity) {
        std::printf("%s: Invalid database (not changed by -status)\n", name);
    } else {
        reportRead(outcome, sqliteResult);
    }
    if (closeSQLiteFile() != SQLITE_OK) {
        std::printf("Error closeSQLiteFile\n");
        ok = 0;
    }
    return ok && versionOk ? 0 : 1;
}

}  // namespace

// A reference to the live values, so the next parse or read changes what the caller sees.
const IdentityValues& currentValues() {
    return g_values;
}

unsigned givenMask() {
    return g_given;
}

int parseIdentityArguments(int argc, char** argv) {
    // Clears what an earlier call in the same process left, including its given bits.
    g_values = IdentityValues{};
    g_given = 0;
    copyText(g_values.schemaVersion, kSchemaVersion);
    copyText(g_values.modelVariant, "Ambrel");
    copyText(g_values.serialNumber, "");
    // These defaults reach the file when it is made anew or lacks the row; otherwise the stored
    // value replaces them.
    g_values.supplyVoltage = 230;
    g_values.supplyFrequency = 50;
    copyText(g_values.keypadType, "UK");
    if (argc <= 1) g_values.help = 1;
    const char* name = argc > 0 && argv[0] != nullptr ? argv[0] : "identity";
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (word == nullptr) break;
        if (strcasecmp(word, "-status") == 0) {
            g_values.statusOnly = 1;
            continue;
        }
        if (strcasecmp(word, "-help") == 0) {
            g_values.help = 1;
            continue;
        }
        const IdentityOption* option = kOptions;
        while (option->name != nullptr && strcasecmp(option->name, word) != 0) ++option;
        // The next word is taken as the value whatever it looks like, so "-model -status" sets the
        // model to "-status". An option that ends the line has no value and is reported as not
        // recognised.
        if (option->name != nullptr && i + 1 < argc && argv[i + 1] != nullptr) {
            option->set(argv[i + 1]);
            ++i;
            continue;
        }
        std::printf("%s: arg %s not recognised\n", name, word);
        return 1;
    }
    return 0;
}

int mountConfigFilesystem(const char* device, const char* mountPoint, const char* mode) {
    if (device == nullptr || mountPoint == nullptr || mode == nullptr) return -1;
    // Logging in comes first, and a refusal is returned before any mount is tried.
    if (int rc = loginRoot(); rc != 0) return rc;
    int flags = 0;
    vfs::MountData* data = nullptr;
    if (vfs::buildMountArgs("ffs", device, mountPoint, mode, &flags, &data) != 0) {
        std::printf("ERROR: Count not mount filesystem\n");
        return -1;
    }
    // An update mounts a mount point that is not mounted, and changes the
    // mode of one that is.
    int rc = vfs::mount("ffs", mountPoint, flags | vfs::MountUpdate, data);
    // Released whether or not the mount succeeded.
    vfs::releaseMountArgs(data);
    return rc;
}

int updateIdentityDatabase(const char* name) {
    if (g_values.statusOnly) return readStatus(name);
    int ok = 1, versionOk = 0;
    // Needed ahead of the unmount below. Its result can be ignored because mountConfigFilesystem
    // logs in again and checks.
    loginRoot();
    // 1-2: read-write.
    if (unmountConfig() != 0) {
        std::printf("Error unmounting filesystem\n");
        ok = 0;
    } else if (mountConfigFilesystem(kDevice, kMountPoint, "rw") != 0) {
        std::printf("Error mounting filesystem for read/write\n");
        ok = 0;
    } else {
        // 3-7: the file.
        if (openSQLiteFile(kDatabasePath, false) != SQLITE_OK) {
            std::printf("Error openSQLiteFile\n");
            ok = 0;
        } else {
            int sqliteResult = 0;
            ReadOutcome outcome = readIdentTableData(&versionOk, &sqliteResult);
            // Tells the common close further down whether a connection is still open, since the
            // rebuild closes and reopens it on the way.
            bool closed = false;
            if (outcome == ReadOutcome::NotIdentity) {
                std::printf("%s: Invalid database, creating new database...\n", name);
                closed = true;
                if (closeSQLiteFile() != SQLITE_OK) {
                    std::printf("Error closeSQLiteFile\n");
                    ok = 0;
                    // The handle is still held, so the common close tries once more.
                    closed = false;
                } else if (!keepCopy() || (vfs::unlink(kDatabasePath) != 0 && errno != ENOENT)) {
                    // After keepCopy has renamed the file, the unlink finds nothing, which is why
                    // ENOENT is not an error. An empty file was not renamed and is removed by the
                    // unlink.
                    std::printf("Error unlink file\n");
                    ok = 0;
                } else {
                    vfs::sync();
                    if (openSQLiteFile(kDatabasePath, false) != SQLITE_OK) {
                        std::printf("Error openSQLiteFile\n");
                        ok = 0;
                    } else {
                        closed = false;
                        if (createDatabase() != SQLITE_OK) {
                            std::printf("Error createDatabase\n");
                            ok = 0;
                        } else if (readIdentTableData(&versionOk, &sqliteResult) != ReadOutcome::Ok) {
                            std::printf("Error readIdentTableData\n");
                            ok = 0;
                        }
                    }
                }
            } else if (outcome != ReadOutcome::Ok) {
                // The file stays untouched and ok stays 1, but versionOk is 0, so the caller still
                // gets 1.
                reportRead(outcome, sqliteResult);
            } else if (rewriteIdentTable() != SQLITE_OK) {
                std::printf("Error writeIdentTableData\n");
                ok = 0;
            }
            if (!closed && closeSQLiteFile() != SQLITE_OK) {
                std::printf("Error closeSQLiteFile\n");
                ok = 0;
            }
        }
        // 8: flush and unmount.
        vfs::sync();
        if (unmountConfig() != 0) {
            std::printf("Error unmount filesystem\n");
            ok = 0;
        }
    }
    // 9: read-only again, whatever went before.
    if (mountConfigFilesystem(kDevice, kMountPoint, "ro") != 0) {
        // Reached from every path of an update, even when the unmount or the read-write mount
        // failed.
        std::printf("Error mount filesystem read only\n");
        ok = 0;
    }
    return ok && versionOk ? 0 : 1;
}

int identityCommand(int argc, char** argv) {
    const char* name = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "identity";
    // Parsing must run before help is looked at, since it sets that field; no arguments at all
    // also sets it.
    if (parseIdentityArguments(argc, argv) != 0 || g_values.help) {
        printUsage(name);
        std::fflush(stdout);
        return 1;
    }
    if (updateIdentityDatabase(name) != 0) {
        std::printf("%s: Error %s %s\n", name, g_values.statusOnly ? "reading from" : "writing to", kDatabasePath);
        std::fflush(stdout);
        return 0;
    }
    std::printf("%s: %s %s OK\n\n", name, kDatabasePath, g_values.statusOnly ? "read" : "written");
    printListing();
    std::fflush(stdout);
    return 0;
}

}  // namespace identity
