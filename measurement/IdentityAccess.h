// The facts of the instrument identity the hardware classes need: working
// supply, fitted sockets, and the leakage-hardware flag they report back.
#pragma once

class IdentityAccess {
public:
    struct Facts {
        int workingSupplyVoltage = 230;
        int workingSupplyFrequency = 50;
        bool testSocket110V = false;
        bool schukoFitted = false;
    };

    static int getWorkingSupplyVoltage();
    static int getWorkingSupplyFrequency();
    static bool getTestSocket110V();
    static bool getSchukoFitted();
    static bool getLeakageHardwareFlag();
    static void setLeakageHardwareFlag(bool fitted);

    // The identity in force (a 230 V, 50 Hz instrument until set).
    static void setFacts(const Facts& facts);
    static Facts facts();
};
