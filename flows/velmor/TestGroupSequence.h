// A stored test group of the larger family turned into the ordered tests the
// test-group controller runs: for every position the test object, its
// parameters, the formatter that judges and prints its result, the limit, the
// prompt, the name shown in the results table and the repeat count.
//
// One object lives as long as the controller. Every load refills the entries
// from position 0; positions at or beyond getCount() hold stale contents and
// are never read. Parameter and formatter objects are held here, one of each
// kind, and the entries point into them.
#pragma once

#include <cstdint>
#include <string>

#include "control/results/MoxContyResultUtil.h"
#include "control/results/MoxFlashResultUtil.h"
#include "control/results/MoxIECResultUtil.h"
#include "control/results/MoxIpeResultUtil.h"
#include "control/results/MoxRisoResultUtil.h"
#include "control/results/MoxRpeResultUtil.h"
#include "control/results/MoxSubsResultUtil.h"
#include "control/results/MoxTimeResultUtil.h"
#include "control/results/MoxVAResultUtil.h"
#include "control/results/MoxVisualResultUtil.h"
#include "core/MoxString.h"
#include "core/TestParameters.h"
#include "storage/MoxTestGroupTable.h"
#include "storage/MoxUserManager.h"

class OMReactive;
class MoxResultUtil;

// The kinds of test as the asset database stores them (IndividualTestIndex).
enum StoredTestKind {
    StoredVisual = 1,
    StoredBond = 2,
    StoredContinuity = 3,
    StoredInsulation = 4,
    StoredLeakage = 5,
    StoredLoad = 6,
    StoredFlash = 7,
    StoredIecPolarity = 8,
    StoredRcd = 9,
    StoredTouchLeakage = 10,
    StoredSubstituteLeakage = 11
};

struct TestSequenceEntry {
    OMReactive* testObject = nullptr;
    TestParameters* parameters = nullptr;
    MoxResultUtil* formatter = nullptr;
    double limit = 0.0;
    int16_t promptTextId = 0;
    uint8_t needsPrompt = 0;
    uint8_t expertMode = 0;
    int kind = 0;
    int16_t nameTextId = 0;
    int repeatsLeft = 0;
    int repeats = 0;
    int specIndex = 0;
    int subtype = 0;
    int leakageStep = 0;
};

class TestGroupSequence {
public:
    static constexpr int kMaxEntries = 10;

    // Entry kinds.
    enum Kind {
        KindBond = 1,
        KindContinuity = 2,
        KindLoad = 3,
        KindInsulation = 4,
        KindRcd = 5,
        KindIecPolarity = 6,
        KindDifferentialLeakage = 7,
        KindSubstituteLeakage = 8,
        KindTouchLeakage = 9,
        KindFlash = 10,
        KindVisual = 11
    };

    // Error numbers of a load.
    static constexpr int kNotFound = 115;
    static constexpr int kInvalidTestGroup = 117;

    TestGroupSequence();
    TestGroupSequence(const TestGroupSequence&) = delete;
    TestGroupSequence& operator=(const TestGroupSequence&) = delete;

    // Each returns 0 or an error number; after an error the sequence must not be run.
    int loadByTestGroupIndex(int testGroupIndex);
    int loadByTestGroupId(const MoxString& testGroupId);
    int loadByAssetIndex(int assetIndex);
    // 1, 2, or 9 (an extension lead, run as class I): 0, else 117.
    int setApplianceClass(int code);
    // 230, 120 or 110 V: 0, else 117.
    int setApplianceVoltage(int volts);
    // Rebuilds the entries from the specifications read: 0, or 117 when one
    // of them selects no valid test (the entries must then not be run).
    int buildSequence(const TestSpecificationRecord* specifications, int n);

    int getCount() const { return count; }
    int getSupplyVoltage() const { return supplyVoltage; }
    int getApplianceClass() const { return applianceClass; }
    const MoxString& getAssetId() const { return assetId; }
    const MoxString& getTestGroupId() const { return testGroupId; }
    bool isExtensionLead() const { return extensionLead != 0; }
    bool isLimitAdjusted() const { return limitAdjusted != 0; }

    // By position 0..getCount()-1; any other position reads as an empty entry
    // (no test object, no parameters, zeros) and the setters ignore it.
    OMReactive* getTestObject(int i) const { return at(i).testObject; }
    MoxResultUtil* getFormatter(int i) const { return at(i).formatter; }
    double getLimit(int i) const { return at(i).limit; }
    int getKind(int i) const { return at(i).kind; }
    int16_t getNameTextId(int i) const { return at(i).nameTextId; }
    int16_t getPromptTextId(int i) const { return at(i).promptTextId; }
    bool needsPrompt(int i) const { return at(i).needsPrompt != 0; }
    bool isExpertMode(int i) const { return at(i).expertMode != 0; }
    int getRepeatsLeft(int i) const { return at(i).repeatsLeft; }
    int getRepeats(int i) const { return at(i).repeats; }
    int getSpecIndex(int i) const { return at(i).specIndex; }
    int getSubtype(int i) const { return at(i).subtype; }
    bool isLeakageStep(int i) const { return at(i).leakageStep != 0; }
    // With a differential leakage followed by a load, the leakage is first
    // given at least the load's duration (they run as one).
    TestParameters* getParameters(int i);
    int getDuration(int i) const;
    bool isPass(int i, double value) const;
    std::u16string getLimitText(int i) const;

    void setLimit(int i, double limit);
    void addToLimit(int i, double value);
    void setRepeatsLeft(int i, int n);
    void setSubtype(int i, int subtype);
    void setReverseLeakage(int i);
    void clearReverseLeakage(int i);
    bool isCombinedLeakage(int i) const;

private:
    void addVisual(const TestSpecificationRecord& s);
    int addBond(const TestSpecificationRecord& s);
    void addContinuity(const TestSpecificationRecord& s);
    int addInsulation(const TestSpecificationRecord& s);
    void addDifferentialLeakage(const TestSpecificationRecord& s, OperationTestParameters& p);
    void addTouchLeakage(const TestSpecificationRecord& s, OperationTestParameters& p);
    void addSubstituteLeakage(const TestSpecificationRecord& s, TestParameters& p);
    void addLoad(const TestSpecificationRecord& s);
    int addFlash(const TestSpecificationRecord& s);
    void addIecPolarity(const TestSpecificationRecord& s);
    int addRcd(const TestSpecificationRecord& s);
    // The next entry with the fields common to every kind filled; null when full.
    TestSequenceEntry* next(const TestSpecificationRecord& s);
    void setClassAndSupply(TestParameters& p) const;
    int16_t leakagePrompt(bool classIDifferential) const;
    int loadGroup(const TestGroupRecord& group, bool console);
    bool built(int i) const { return i >= 0 && i < count; }
    const TestSequenceEntry& at(int i) const;

    int applianceClass = 0;
    int supplyVoltage = 0;
    MoxString assetId;
    uint8_t limitAdjusted = 0;
    uint8_t extensionLead = 0;
    int count = 0;
    MoxString testGroupId;
    int testSocket110V = 0;
    UserRecord currentUser;

    MoxContyResultUtil contyResult;
    OperationTestParameters differentialParameters;
    MoxFlashResultUtil flashResult;
    FlashTestParameters flashParameters;
    PolarityTestParameters polarityParameters;
    MoxIECResultUtil iecResult;
    MoxIpeResultUtil ipeResult;
    RcdTestParameters rcdParameters;
    InsulationTestParameters insulationParameters;
    MoxRisoResultUtil risoResult;
    BondTestParameters bondParameters;
    // Its own object: the bond test reads its current and duration when it
    // starts, so a continuity built after it must not overwrite them.
    BondTestParameters continuityParameters;
    MoxRpeResultUtil rpeResult;
    MoxSubsResultUtil subsResult;
    TestParameters substituteParameters;
    MoxTimeResultUtil timeResult;
    OperationTestParameters touchParameters;
    // Touch and substitute leakage can be stored both as a leakage subtype
    // and as kinds of their own; each entry keeps its own duration.
    OperationTestParameters separateTouchParameters;
    TestParameters separateSubstituteParameters;
    OperationTestParameters loadParameters;
    MoxVAResultUtil vaResult;
    TestParameters visualParameters;
    MoxVisualResultUtil visualResult;

    TestSequenceEntry entries[kMaxEntries];
};
