/*
 * Fills the one identity object from the name/value rows of the identification table when it is
 * first asked for. The rows are read in one request, checked by name and position, and passed as
 * text or numbers into the fields; the model text then selects the capability object, and the
 * identification file is written last. A failed read or a wrong row name returns before any field
 * is assigned, so the defaults stay. The outcome is kept in loadResult, and the object exists even
 * when loading failed.
 */
#include "core/MoxIdentification.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/KeypadAccess.h"
#include "core/MoxRowStore.h"
#include "platform/vfs/Vfs.h"

namespace {

// The position in this array is the row's position in the table. load() picks the values by the
// same fixed indexes, so a new or moved row needs a change here, there and in RowCount.
const char* const kRowNames[MoxIdentification::RowCount] = {
    "ModelVariant",   "SerialNumber", "WorkingSupplyVoltage", "WorkingSupplyFrequency", "TestSocket110V", "KeypadType",
    "SchukoFitted",   "RCD",          "RelayFitted",          "RelayDefault",           "TwinSocket",     "MultiLeak",
    "PECheckDefault",
};

MoxIdentification* g_instance = nullptr;

// Base 0 lets the text choose its number base: "50" is 50, "0x32" is also 50, but "010" is 8. Text
// that does not begin with a number gives 0.
long parseInt(MoxString& text) {
    const char* a = text.toAscii();
    return a != nullptr ? std::strtol(a, nullptr, 0) : 0;
}

}  // namespace

const char* MoxIdentification::rowName(int position) {
    return position >= 0 && position < RowCount ? kRowNames[position] : nullptr;
}

MoxIdentification& MoxIdentification::getInstance() {
    if (g_instance == nullptr) {
        g_instance = new MoxIdentification;
        // A failed load is not repeated by later calls; the same object is returned with its
        // loadResult until resetInstance() is called.
        g_instance->loadResult = g_instance->load();
    }
    return *g_instance;
}

void MoxIdentification::resetInstance() {
    // References and pointers obtained from the old object are invalid from here on.
    delete g_instance;
    g_instance = nullptr;
}

MoxIdentification::MoxIdentification() {}

MoxIdentification::~MoxIdentification() {
    delete capabilities;
}

int MoxIdentification::setRcd(int v) {
    rcd = v;
    return 0;
}

// Compares only the beginning and minds the case: "INT-2" counts as INT, "int" does not. Null and
// unknown text fall back to 1, the value for UK.
int MoxIdentification::setKeypadType(const char* text) {
    if (text != nullptr && std::strncmp(text, "INT", 3) == 0)
        keypadType = 0;
    else if (text != nullptr && std::strncmp(text, "UK", 2) == 0)
        keypadType = 1;
    else if (text != nullptr && std::strncmp(text, "AZERTY", 6) == 0)
        keypadType = 2;
    else
        keypadType = 1;
    // The layout is handed on with every call, fallback included, so that the key input follows
    // the stored type.
    KeypadAccess::setLayout(keypadType);
    return 0;
}

int MoxIdentification::setModelVariant(const char* text) {
    // Empty text leaves the previous model in place; load() turns the 1 into its result 16.
    if (text == nullptr || text[0] == 0) return 1;
    // Cuts the text to 39 characters and the end 0.
    std::snprintf(modelVariant, sizeof modelVariant, "%s", text);
    return 0;
}

int MoxIdentification::setSerialNumber(const char* text) {
    if (text == nullptr || text[0] == 0) return 1;
    std::snprintf(serialNumber, sizeof serialNumber, "%s", text);
    return 0;
}

int MoxIdentification::setWorkingSupplyVoltage(int v) {
    workingSupplyVoltage = v;
    return 0;
}

int MoxIdentification::setWorkingSupplyFrequency(int v) {
    workingSupplyFrequency = v;
    return 0;
}

int MoxIdentification::setTestSocket110V(bool v) {
    testSocket110V = v;
    return 0;
}

int MoxIdentification::setSchukoFitted(bool v) {
    schukoFitted = v;
    return 0;
}

int MoxIdentification::load() {
    // Two pointers for each row, name before value: row 0 uses slots 0 and 1, row 12 uses slots 24
    // and 25. The store writes straight into the rows member through them.
    void* columns[2 * RowCount];
    for (int i = 0; i < RowCount; ++i) {
        columns[2 * i] = &rows[i].name;
        columns[2 * i + 1] = &rows[i].value;
    }
    DatabaseQuery q;
    q.kind = 3;
    q.maxRows = RowCount;
    SelectStatus status;
    int32_t r = MoxRowStore::get().selectRows(DatabaseIdentification, 1, &q, columns, true, &status, nullptr);
    if (r != 0) {
        std::printf("error!! %d\n", r);
        return r;
    }
    // Rows are read by position; a row whose name is not the one expected
    // there (a reordered or foreign table) fails the load rather than
    // assigning one flag's value to another.
    for (int i = 0; i < RowCount; ++i) {
        // Only the rows the store reported are compared, so a shorter table gets past this check.
        // If its model or serial text is then empty, the setters below refuse it.
        if (i < status.rows && rows[i].name != kRowNames[i]) {
            std::printf("MoxIdentification::load: Error - row %d is %s, expected %s\n", i + 1, rows[i].name.toAscii(),
                        kRowNames[i]);
            return 16;
        }
    }
    // An empty model or serial number does not stop the assignments; the remaining values are
    // still taken over before 16 is returned.
    bool failed = false;
    if (setModelVariant(rows[0].value.toAscii()) != 0) failed = true;
    if (setSerialNumber(rows[1].value.toAscii()) != 0) failed = true;
    setWorkingSupplyVoltage(static_cast<int>(parseInt(rows[2].value)));
    setWorkingSupplyFrequency(static_cast<int>(parseInt(rows[3].value)));
    setTestSocket110V(parseInt(rows[4].value) != 0);
    setKeypadType(rows[5].value.toAscii());
    setSchukoFitted(parseInt(rows[6].value) != 0);
    // Any number other than 0 becomes 1, so "2" in the row is stored as 1.
    setRcd(parseInt(rows[7].value) != 0 ? 1 : 0);
    relayFitted = parseInt(rows[8].value) != 0;
    relayDefault = parseInt(rows[9].value) != 0;
    twinSocket = parseInt(rows[10].value) != 0 ? 1 : 0;
    multiLeak = parseInt(rows[11].value) != 0;
    peCheckDefault = parseInt(rows[12].value) != 0;
    if (failed) return 16;
    // For a model without a capability record the load ends here, and the identification file is
    // not touched.
    if (createModelCapabilities() != 0) return 16;
    WriteIdentificationString();
    return 0;
}

int MoxIdentification::createModelCapabilities() {
    // Dropping the old record first allows repeated calls, and leaves null behind when the model
    // is empty or unknown.
    delete capabilities;
    capabilities = nullptr;
    if (modelVariant[0] == 0) return 1;
    // The index of a name selects the case in the switch below, so both must be kept in the same
    // order.
    static const char* const names[] = {"Halvet", "Brisol", "Dorvan", "Quorin", "Mirvet", "Ambrel"};
    for (int i = 0; i < 6; ++i) {
        // The name may stand anywhere in the model text, and the first match in array order wins.
        if (std::strstr(modelVariant, names[i]) == nullptr) continue;
        switch (i) {
            case 0:
                capabilities = new Halvet;
                break;
            case 1:
                capabilities = new Brisol;
                break;
            case 2:
                capabilities = new Dorvan;
                break;
            case 3:
                capabilities = new Quorin;
                break;
            case 4:
                capabilities = new Mirvet;
                break;
            default:
                capabilities = new Ambrel;
                break;
        }
        return 0;
    }
    return 1;
}

void MoxIdentification::WriteIdentificationString() {
    const char* path = "/var/id/inst.txt";
    char line[81];
    // The fixed text takes 19 characters, the model at most 39 and the line end 2, so the longest
    // line has 60 and fits.
    int n = std::snprintf(line, sizeof line, "Desktop MOX Model: %s\r\n", modelVariant);
    if (n < 0 || n >= static_cast<int>(sizeof line)) n = static_cast<int>(sizeof line) - 1;
    // The results are ignored because the directories may already exist; if one is really missing,
    // opening the file fails and is reported.
    vfs::mkdir("/var", 0755);
    vfs::mkdir("/var/id", 0755);
    FILE* f = vfs::fopen(path, "w");
    if (f == nullptr) {
        std::printf("MoxIdentification::WriteIdentificationString: Error - Couldn't open file: %s\n", path);
        return;
    }
    size_t written = std::fwrite(line, 1, static_cast<size_t>(n), f);
    if (written != static_cast<size_t>(n)) {
        std::printf(
            "MoxIdentification::WriteIdentificationString: Error - Couldn't write product family to file: "
            "%s, error: %zu\n",
            path, written);
    }
    // Buffered data may reach the file only on closing, so a write error can show up here for the
    // first time. Failures are printed but do not change the result of load().
    int rc = std::fclose(f);
    if (rc != 0) {
        std::printf("MoxIdentification::WriteIdentificationString: Error - Couldn't close file: %s, error: %d\n", path,
                    rc);
    }
}
