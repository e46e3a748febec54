// The instrument identity: model, serial number, supply, sockets and fitted
// options, from the 13 rows of the identification database; it selects the
// model's capability record and writes /var/id/inst.txt.
#pragma once

#include <cstdint>

#include "core/ModelCapabilities.h"
#include "core/NameValueRow.h"

// Created and destroyed only through getInstance() and resetInstance(). The setters change this
// object in memory, and setKeypadType() also the keypad layout; none of them writes back to the
// table.
class MoxIdentification {
public:
    // Sizes the row buffer, the name table and the column list of load(), whose indexes run from 0
    // to 12.
    enum { RowCount = 13 };
    // Loads on the first call.
    static MoxIdentification& getInstance();
    // For a fresh instrument root: the next getInstance loads again.
    static void resetInstance();

    // 0 after a complete load, the store's own code when the read failed, and 16 for a wrong row
    // name, an empty model or serial number, or an unknown model.
    int getLoadResult() const { return loadResult; }
    const char* getModelVariant() const { return modelVariant; }
    const char* getSerialNumber() const { return serialNumber; }
    // 0 stands for no capability record, as after a failed load.
    int getFamily() const { return capabilities != nullptr ? capabilities->getFamily() : 0; }
    int getModelNumber() const { return capabilities != nullptr ? capabilities->getModelNumber() : 0; }
    // May be null. The object stays the owner; the pointer is invalid after
    // createModelCapabilities() or resetInstance().
    const ModelCapabilities* getModelCapabilities() const { return capabilities; }
    int getWorkingSupplyVoltage() const { return workingSupplyVoltage; }
    int getWorkingSupplyFrequency() const { return workingSupplyFrequency; }
    int getKeypadType() const { return keypadType; }
    bool getTestSocket110V() const { return testSocket110V; }
    bool hasTestSocket110V() const { return testSocket110V; }
    bool getSchukoFitted() const { return schukoFitted; }
    bool isSchukoFitted() const { return schukoFitted; }
    int getRcd() const { return rcd; }
    // Reduces the stored number to 0 or 1: after setRcd(5), getRcd() gives 5 and this gives 1.
    int hasRcd() const { return rcd != 0 ? 1 : 0; }

    bool getRelayFitted() const { return relayFitted; }
    void setRelayFitted(bool v) { relayFitted = v; }
    bool getRelayDefault() const { return relayDefault; }
    void setRelayDefault(bool v) { relayDefault = v; }
    bool getMultiLeak() const { return multiLeak; }
    void setMultiLeak(bool v) { multiLeak = v; }
    bool getPECheckDefault() const { return peCheckDefault; }
    void setPECheckDefault(bool v) { peCheckDefault = v; }
    int getTwinSocket() const { return twinSocket; }
    void setTwinSocket(int v) { twinSocket = v; }
    // Not part of the table: load() leaves it false, and only the setter changes it.
    bool getLeakageHardwareFlag() const { return leakageHardwareFlag; }
    void setLeakageHardwareFlag(bool v) { leakageHardwareFlag = v; }

    int setRcd(int v);
    int setKeypadType(const char* text);
    // Returns 1 and keeps the old text when given null or empty text, otherwise 0; the same holds
    // for setSerialNumber().
    int setModelVariant(const char* text);
    int setSerialNumber(const char* text);
    int setWorkingSupplyVoltage(int v);
    int setWorkingSupplyFrequency(int v);
    int setTestSocket110V(bool v);
    int setSchukoFitted(bool v);

    // 0 when a capability record was made, 1 otherwise.
    int createModelCapabilities();
    void WriteIdentificationString();

    // The row names in the order the table holds them.
    static const char* rowName(int position);

private:
    MoxIdentification();
    ~MoxIdentification();
    int load();

    int loadResult = 0;
    // The target of the read in load(); the texts stay here after the fields have been set from
    // them.
    NameValueRow rows[RowCount];
    // Starts with the value setKeypadType() also uses for unknown text.
    int keypadType = 1;
    bool leakageHardwareFlag = false;
    char modelVariant[40] = {};
    char serialNumber[40] = {};
    bool multiLeak = false;
    int rcd = 0;
    bool relayDefault = false;
    bool relayFitted = false;
    bool schukoFitted = false;
    bool testSocket110V = false;
    int twinSocket = 0;
    bool peCheckDefault = false;
    int workingSupplyFrequency = 0;
    int workingSupplyVoltage = 0;
    // Owned: deleted with this object and before a new record is made.
    ModelCapabilities* capabilities = nullptr;
};
