// The settings of one test, handed to a measurement test in its start event.
// The base record holds what every test may need; each kind adds the one
// setting only its test has, and a kind code says which record it is.
#pragma once

class TestParameters {
public:
    enum Kind { Plain = 0, Bond = 3, Insulation = 4, Operation = 5, Polarity = 9, Flash = 10, Rcd = 11 };

    TestParameters();
    ~TestParameters() = default;

    // Clears everything but the operation type and the reverse-leakage flag.
    void reset();

    int getApplianceClass() const { return applianceClass; }
    void setApplianceClass(int v) { applianceClass = v; }
    int getSupplyVoltage() const { return supplyVoltage; }
    void setSupplyVoltage(int v) { supplyVoltage = v; }
    bool getExtensionLead() const { return extensionLead; }
    void setExtensionLead(bool v) { extensionLead = v; }
    int getOperationType() const { return operationType; }
    void setOperationType(int v) { operationType = v; }
    bool getReverseLeakage() const { return reverseLeakage; }
    void setReverseLeakage(bool v) { reverseLeakage = v; }
    int getDuration() const { return duration; }
    void setDuration(int v) { duration = v; }
    int getKind() const { return kind; }
    void setKind(int v) { kind = v; }

private:
    int applianceClass = 0;  // 1 class I, 2 class II
    int supplyVoltage = 0;   // 1 230 V, 2 120 V, 3 110 V
    bool extensionLead = false;
    int operationType = 0;  // 1 load, 2 differential leakage, 3 touch current
    bool reverseLeakage = false;
    int duration = 0;  // seconds
    int kind = Plain;
};

// The kinds: each sets its kind code and its own value.

class BondTestParameters : public TestParameters {
public:
    BondTestParameters();
    int getTestCurrent() const { return testCurrent; }  // 1 10 A, 2 25 A, 3 continuity
    void setTestCurrent(int v) { testCurrent = v; }

private:
    int testCurrent = 0;
};

class InsulationTestParameters : public TestParameters {
public:
    InsulationTestParameters();
    int getTestVoltage() const { return testVoltage; }  // 1 250 V, 2 500 V
    void setTestVoltage(int v) { testVoltage = v; }

private:
    int testVoltage = 0;
};

class OperationTestParameters : public TestParameters {
public:
    OperationTestParameters();
};

class PolarityTestParameters : public TestParameters {
public:
    PolarityTestParameters();
    int getPolarityMode() const { return polarityMode; }  // 2 on a 110 V supply, else 1
    void setPolarityMode(int v) { polarityMode = v; }

private:
    int polarityMode = 0;
};

class FlashTestParameters : public TestParameters {
public:
    FlashTestParameters();
    int getFlashVoltage() const { return flashVoltage; }  // 1 1500 V, 2 3000 V
    void setFlashVoltage(int& v) { flashVoltage = v; }

private:
    int flashVoltage = 0;
};

class RcdTestParameters : public TestParameters {
public:
    RcdTestParameters();
    int getRcdMode() const { return rcdMode; }  // 1 the 30 mA set, 2 the full set
    void setRcdMode(int v) { rcdMode = v; }

private:
    int rcdMode = 2;
};
