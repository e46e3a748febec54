/*
 * Turns a stored test group into the ordered list of entries that a run works through. The load
 * functions find the group by index, id or asset, check its class and voltage, read its test
 * specifications and pass them to buildSequence, which fills one entry for each kind of test it
 * finds. Class, voltage, socket type and user have to be known before the entries are built,
 * because limits, prompts and parameters depend on them. Entries point to parameter records and
 * formatters owned by the sequence itself, so a new load rewrites what the old entries pointed to.
 * A load that fails leaves the list empty.
 */
#include "flows/velmor/TestGroupSequence.h"

#include <cstdio>

#include "core/MoxIdentification.h"
#include "measurement/BondTest.h"
#include "measurement/ContinuityTest.h"
#include "measurement/InsulationTest.h"
#include "measurement/Mains.h"
#include "measurement/MoxFlashTest.h"
#include "measurement/MoxSubstituteTest.h"
#include "measurement/OperationTest.h"
#include "measurement/PolarityTest.h"
#include "measurement/RCDTest.h"
#include "measurement/VisualTest.h"
#include "storage/MoxAssetReader.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

// The order tests run in, by stored kind. With a differential leakage
// and a load, the load moves up behind the leakage so the two run as one.
constexpr int kOrder[] = {StoredVisual, StoredIecPolarity,       StoredBond,    StoredContinuity,   StoredInsulation,
                          StoredFlash,  StoredSubstituteLeakage, StoredLeakage, StoredTouchLeakage, StoredLoad,
                          StoredRcd};
// isCombinedLeakage only looks at direct neighbours, so the load has to follow the leakage at
// once; in the normal order a touch leakage test could stand between them.
constexpr int kOrderWithCombinedLeakage[] = {
    StoredVisual, StoredIecPolarity,       StoredBond,    StoredContinuity, StoredInsulation,
    StoredFlash,  StoredSubstituteLeakage, StoredLeakage, StoredLoad,       StoredTouchLeakage,
    StoredRcd};
// buildSequence walks whichever array it picked with the length of kOrder, so the two must stay
// equally long.
static_assert(sizeof kOrder == sizeof kOrderWithCombinedLeakage);

// Leakage subtypes of kind 5.
constexpr int kDifferential = 1;
constexpr int kTouch = 2;
constexpr int kSubstitute = 3;

// UI texts: names in the results table and the prompts before a test.
constexpr int16_t kTextBond10A = txt::Bond10A;
constexpr int16_t kTextBond25A = txt::Bond25A;
constexpr int16_t kTextContinuity = txt::Continuity;
constexpr int16_t kTextRiso250 = txt::Riso250V;
constexpr int16_t kTextIns250 = txt::Ins250V;
constexpr int16_t kTextRiso500 = txt::Riso500V;
constexpr int16_t kTextIns500 = txt::Ins500V;
constexpr int16_t kTextDiffLeak = txt::DiffLeak;
constexpr int16_t kTextSubsLeak = txt::SubsLeak;
constexpr int16_t kTextTouchLeak = txt::TouchLeak;
constexpr int16_t kTextVA = txt::Va;
constexpr int16_t kTextLoad = txt::Load;
constexpr int16_t kTextFlash = txt::Flash;
constexpr int16_t kTextIecPolarity = txt::IecPolarity;
constexpr int16_t kTextRcd30mA = txt::Rcd30mA;
constexpr int16_t kTextRcdFull = txt::RcdFull;
constexpr int16_t kTextVisual = txt::Visual;

constexpr int16_t kPromptProbe = txt::AttachRemoteTestProbePress;
constexpr int16_t kPromptFlashProbe = txt::ConnectFlashTestProbeTo;
constexpr int16_t kPromptHoldTest = txt::HoldTestToContinueEsc;
constexpr int16_t kPromptPressTest = txt::PressTestToStartEsc;
constexpr int16_t kPromptLoad = txt::AssetWillOperateEnsureAssetIsSwitched;
constexpr int16_t kPromptLoadOneSocket = txt::EnsureOnlyOneSocketIs;
constexpr int16_t kPromptBothSocketsLive = txt::BothSocketsWillBeLiveEnsure;
constexpr int16_t kPromptLeakage = txt::AssetWillOperateEnsureAssetIsSwitchedOn;
constexpr int16_t kPromptLeakageProbe = txt::ConnectTheRemoteTestProbe;
constexpr int16_t kPromptLeakageOneSocket = txt::AssetWillOperateEnsureOnly;
constexpr int16_t kPromptLeakageOneSocketProbe = txt::ConnectTheRemoteTestProbeTo;
constexpr int16_t kPromptBothSocketsLiveProbe = txt::ConnectTheRemoteTestProbeToThe;

constexpr int kMinimumDuration = 2;  // seconds; shorter runs give no settled reading
constexpr double kLoadLimitOn110V = 1800.0;
constexpr double kMegohm = 1000000.0;

// The code setApplianceVoltage stores for 110 volts, not a voltage itself.
constexpr int kSupply110V = 3;
constexpr int kClassI = 1;

// Looks for a test of the given kind among the first n specifications. A negative subtype, the
// default, accepts every subtype.
bool hasKind(const TestSpecificationRecord* s, int n, int kind, int subtype = -1) {
    for (int i = 0; i < n; ++i)
        if (s[i].IndividualTestIndex == kind && (subtype < 0 || s[i].Subtype == subtype)) return true;
    return false;
}

int atLeast(int seconds, int least) {
    return seconds < least ? least : seconds;
}

}  // namespace

TestGroupSequence::TestGroupSequence() = default;

const TestSequenceEntry& TestGroupSequence::at(int i) const {
    // Positions not built by the last load read as an empty entry, never as
    // the stale contents of an earlier group.
    static const TestSequenceEntry none;
    return built(i) ? entries[i] : none;
}

// Translates the stored class code into a class and a lead flag. A code other than 1, 2 or 9 sets
// the class to 0 and returns an error, on which loadGroup stops before it reads the tests.
int TestGroupSequence::setApplianceClass(int code) {
    if (code == 1 || code == 2) {
        applianceClass = code;
        // Cleared here because the sequence object is reused: a lead loaded earlier would
        // otherwise still affect the prompts and verdicts of this appliance.
        extensionLead = 0;
        return 0;
    }
    if (code == 9) {
        // An extension lead is tested as a class I appliance.
        applianceClass = kClassI;
        extensionLead = 1;
        return 0;
    }
    applianceClass = 0;
    return kInvalidTestGroup;
}

// Translates volts into the supply code used by the test parameters: 230 gives 1, 120 gives 2 and
// 110 gives 3. Other values set 0 and are refused.
int TestGroupSequence::setApplianceVoltage(int volts) {
    switch (volts) {
        case 230:
            supplyVoltage = 1;
            return 0;
        case 120:
            supplyVoltage = 2;
            return 0;
        case 110:
            supplyVoltage = kSupply110V;
            return 0;
        default:
            supplyVoltage = 0;
            return kInvalidTestGroup;
    }
}

// Returns 0, kNotFound for a group that does not exist, or the error number of the table.
int TestGroupSequence::loadByTestGroupIndex(int testGroupIndex) {
    // Emptied before the first lookup, so that an early return cannot leave the entries of the
    // previous group ready to run.
    count = 0;
    // Read once per load; leakagePrompt and addLoad use this copy when they choose their texts.
    testSocket110V = MoxIdentification::getInstance().getTestSocket110V() ? 1 : 0;
    // Existence is asked for separately so that a missing group gives kNotFound while a failed
    // database access keeps its own error number.
    bool found = false;
    int r = MoxTestGroupTable::indexExists(testGroupIndex, found);
    if (r != 0) return r;
    if (!found) return kNotFound;
    TestGroupRecord group;
    r = MoxTestGroupTable::readByIndex(testGroupIndex, group);
    if (r != 0) return r;
    return loadGroup(group, false);
}

// Works like loadByTestGroupIndex but also reports failures on the console, and has loadGroup do
// the same.
int TestGroupSequence::loadByTestGroupId(const MoxString& id) {
    count = 0;
    testSocket110V = MoxIdentification::getInstance().getTestSocket110V() ? 1 : 0;
    bool found = false;
    int r = MoxTestGroupTable::idExists(id, found);
    if (r != 0) return r;
    if (!found) {
        std::printf("ERROR! Test group does don't exsist!\n");
        return kNotFound;
    }
    TestGroupRecord group;
    r = MoxTestGroupTable::readById(id, group);
    if (r != 0) {
        std::printf("Cant read the Test group but it does exist!\n");
        return r;
    }
    return loadGroup(group, true);
}

// Reads the asset first and then loads the group it refers to. The asset id is kept as soon as the
// asset is found, so it is already set if loading the group then fails.
int TestGroupSequence::loadByAssetIndex(int assetIndex) {
    count = 0;
    bool found = false;
    AssetRecord asset;
    int r = MoxAssetReader::getInstance().readAsset(assetIndex, &found, &asset);
    if (r != 0) return r;
    if (!found) return kNotFound;
    assetId = asset.AssetId;
    return loadByTestGroupIndex(asset.TestGroupIndex);
}

// The steps shared by the load functions. The console flag only controls the printing; the return
// values are the same either way.
int TestGroupSequence::loadGroup(const TestGroupRecord& group, bool console) {
    if (setApplianceClass(group.Class) != 0) {
        if (console) std::printf("Invalid appliance class!\n");
        return kInvalidTestGroup;
    }
    if (setApplianceVoltage(group.VoltageOutput) != 0) {
        if (console) std::printf("Invalid appliance voltage!\n");
        return kInvalidTestGroup;
    }
    // Taken over only after class and voltage were accepted, but before the tests are read, so a
    // read error leaves the new id with an empty list.
    testGroupId = group.TestGroupId;
    // A local array is enough, since the add functions copy the values they need and no entry
    // keeps a pointer to a specification.
    TestSpecificationRecord specs[MoxTestGroupTable::kMaxSpecifications];
    int32_t n = 0;
    int r = MoxTestGroupTable::readSpecifications(group.TestGroupIndex, specs, n);
    if (r != 0) {
        if (console) std::printf("Can't read the tests!!%d\n", r);
        return r;
    }
    return buildSequence(specs, n);
}

// Builds the entries in the fixed running order, whatever order the specifications were stored in.
// Class and voltage must be set before the call.
int TestGroupSequence::buildSequence(const TestSpecificationRecord* specs, int n) {
    count = 0;
    currentUser = UserRecord();
    // Has to come before the first add function, because next() takes the expert mode from this
    // user's settings.
    MoxUserManager::getInstance().getCurrentUser(currentUser);
    limitAdjusted = 0;
    // A missing list counts as an empty one: the result is 0 with no entries, not an error.
    if (specs == nullptr || n < 0) n = 0;
    if (n > kMaxEntries) n = kMaxEntries;

    // Only a differential leakage can be combined with the load, so a touch or substitute subtype
    // keeps the normal order.
    const bool combined = hasKind(specs, n, StoredLeakage, kDifferential) && hasKind(specs, n, StoredLoad);
    const int* order = combined ? kOrderWithCombinedLeakage : kOrder;
    // For each kind the first matching specification is used, so a second one of the same kind
    // adds no entry. The parameter records rely on this: two bond entries, for example, would
    // share bondParameters and the later would overwrite the earlier.
    for (size_t k = 0; k < sizeof kOrder / sizeof kOrder[0]; ++k) {
        const TestSpecificationRecord* s = nullptr;
        for (int i = 0; i < n && s == nullptr; ++i)
            if (specs[i].IndividualTestIndex == order[k]) s = &specs[i];
        if (s == nullptr) continue;
        int r = 0;
        switch (s->IndividualTestIndex) {
            case StoredVisual:
                addVisual(*s);
                break;
            case StoredBond:
                r = addBond(*s);
                break;
            case StoredContinuity:
                addContinuity(*s);
                break;
            case StoredInsulation:
                r = addInsulation(*s);
                break;
            case StoredLeakage:
                // The subtype picks the measurement. Another value adds no entry and lets the
                // group go on, whereas bond, insulation, flash and RCD tests reject an unknown
                // subtype and with it the group.
                if (s->Subtype == kDifferential)
                    addDifferentialLeakage(*s, differentialParameters);
                else if (s->Subtype == kTouch)
                    addTouchLeakage(*s, touchParameters);
                else if (s->Subtype == kSubstitute)
                    addSubstituteLeakage(*s, substituteParameters);
                break;
            case StoredLoad:
                addLoad(*s);
                break;
            case StoredFlash:
                r = addFlash(*s);
                break;
            case StoredIecPolarity:
                addIecPolarity(*s);
                break;
            case StoredRcd:
                r = addRcd(*s);
                break;
            case StoredTouchLeakage:
                // Touch and substitute leakage can be stored as a leakage subtype or as kinds of
                // their own. A group may hold both forms, so each has its own parameter record.
                addTouchLeakage(*s, separateTouchParameters);
                break;
            case StoredSubstituteLeakage:
                addSubstituteLeakage(*s, separateSubstituteParameters);
                break;
            default:
                break;
        }
        if (r != 0) {
            // Nothing of a group with a test that cannot run is run.
            count = 0;
            return r;
        }
    }
    return 0;
}

// Takes the next free entry and fills in what comes straight from the specification. It returns
// null when the list is full; the add functions then leave the test out without reporting an
// error.
TestSequenceEntry* TestGroupSequence::next(const TestSpecificationRecord& s) {
    if (count >= kMaxEntries) return nullptr;
    TestSequenceEntry& e = entries[count++];
    // The reset matters because some add functions leave fields alone: addRcd sets no prompt text,
    // for instance, and only the leakage and load functions shown with a leakageStep set one.
    e = TestSequenceEntry();
    e.specIndex = s.IndividualTestIndex;
    e.subtype = s.Subtype;
    // A stored count n > 0 runs the test n times; -1 repeats it on demand (the
    // user decides after each run); 0 and other negatives run it once.
    e.repeats = s.Repetition > 0 ? s.Repetition - 1 : (s.Repetition == -1 ? -1 : 0);
    // repeats keeps the planned number while setRepeatsLeft changes only this one. A stored count
    // of 3 starts both at 2.
    e.repeatsLeft = e.repeats;
    // Bit 0 of the user's settings. Expert mode drops the probe prompt of the bond, continuity,
    // insulation and substitute leakage tests, but not the prompts of the tests that always ask.
    e.expertMode = (currentUser.Settings & 1) != 0 ? 1 : 0;
    return &e;
}

void TestGroupSequence::setClassAndSupply(TestParameters& p) const {
    p.setApplianceClass(applianceClass);
    p.setSupplyVoltage(supplyVoltage);
}

// Chooses the text shown before a leakage test. A 110 V test socket decides first and the PE check
// only matters without one. The argument is true only for a differential test in class I, which
// gets a text without the remote probe.
int16_t TestGroupSequence::leakagePrompt(bool classIDifferential) const {
    const bool peCheck = MoxIdentification::getInstance().getPECheckDefault();
    if (classIDifferential) {
        if (testSocket110V != 0) return kPromptLeakageOneSocket;
        return peCheck ? kPromptBothSocketsLive : kPromptLeakage;
    }
    if (testSocket110V != 0) return kPromptLeakageOneSocketProbe;
    return peCheck ? kPromptBothSocketsLiveProbe : kPromptLeakageProbe;
}

void TestGroupSequence::addVisual(const TestSpecificationRecord& s) {
    TestSequenceEntry* e = next(s);
    if (e == nullptr) return;
    e->testObject = VisualTest::getInstance();
    e->parameters = &visualParameters;
    e->formatter = &visualResult;
    e->kind = KindVisual;
    e->nameTextId = kTextVisual;
    e->promptTextId = kPromptPressTest;
    e->needsPrompt = 0;
    e->limit = 0.0;
}

// The subtype is checked before next() is called, so a rejected test does not take up an entry.
int TestGroupSequence::addBond(const TestSpecificationRecord& s) {
    if (s.Subtype != 1 && s.Subtype != 2) return kInvalidTestGroup;
    TestSequenceEntry* e = next(s);
    if (e == nullptr) return 0;
    BondTestParameters& p = bondParameters;
    p.setTestCurrent(s.Subtype);
    setClassAndSupply(p);
    p.setExtensionLead(extensionLead != 0);
    p.setDuration(s.Duration);
    e->testObject = BondTest::getInstance();
    e->parameters = &p;
    e->formatter = &rpeResult;
    e->kind = KindBond;
    e->nameTextId = s.Subtype == 1 ? kTextBond10A : kTextBond25A;
    e->promptTextId = kPromptProbe;
    // The probe prompt is shown only for an appliance, not for an extension lead, and only to
    // users who are not in expert mode.
    e->needsPrompt = extensionLead == 0 && e->expertMode == 0 ? 1 : 0;
    e->limit = s.TestLimit;
    return 0;
}

void TestGroupSequence::addContinuity(const TestSpecificationRecord& s) {
    TestSequenceEntry* e = next(s);
    if (e == nullptr) return;
    BondTestParameters& p = continuityParameters;
    // The code for the continuity current. addBond accepts only 1 and 2, so the two kinds cannot
    // ask for the same one.
    p.setTestCurrent(3);
    setClassAndSupply(p);
    p.setExtensionLead(extensionLead != 0);
    p.setDuration(s.Duration);
    e->testObject = ContinuityTest::getInstance();
    e->parameters = &p;
    e->formatter = &contyResult;
    e->kind = KindContinuity;
    e->nameTextId = kTextContinuity;
    e->promptTextId = kPromptProbe;
    e->needsPrompt = extensionLead == 0 && e->expertMode == 0 ? 1 : 0;
    e->limit = s.TestLimit;
}

int TestGroupSequence::addInsulation(const TestSpecificationRecord& s) {
    if (s.Subtype != 1 && s.Subtype != 2) return kInvalidTestGroup;
    TestSequenceEntry* e = next(s);
    if (e == nullptr) return 0;
    InsulationTestParameters& p = insulationParameters;
    p.setTestVoltage(s.Subtype);
    setClassAndSupply(p);
    p.setExtensionLead(extensionLead != 0);
    // A stored time of 1 second becomes 2, while 5 stays 5.
    p.setDuration(atLeast(s.Duration, kMinimumDuration));
    const bool intKeypad = MoxIdentification::getInstance().getKeypadType() == 0;
    e->testObject = InsulationTest::getInstance();
    e->parameters = &p;
    e->formatter = &risoResult;
    e->kind = KindInsulation;
    if (s.Subtype == 1)
        e->nameTextId = intKeypad ? kTextRiso250 : kTextIns250;
    else
        e->nameTextId = intKeypad ? kTextRiso500 : kTextIns500;
    e->promptTextId = kPromptProbe;
    e->needsPrompt = applianceClass != kClassI && e->expertMode == 0 ? 1 : 0;
    // Stored in megohms, judged in ohms.
    e->limit = s.TestLimit * kMegohm;
    return 0;
}

void TestGroupSequence::addDifferentialLeakage(const TestSpecificationRecord& s, OperationTestParameters& p) {
    TestSequenceEntry* e = next(s);
    if (e == nullptr) return;
    p.setOperationType(2);
    setClassAndSupply(p);
    p.setExtensionLead(false);
    p.setDuration(atLeast(s.Duration, kMinimumDuration));
    // The parameter record outlives the entry, and setReverseLeakage may have switched it on
    // during an earlier run, so it has to be switched off on each build.
    p.setReverseLeakage(false);
    e->testObject = OperationTest::getInstance();
    e->parameters = &p;
    e->formatter = &ipeResult;
    e->kind = KindDifferentialLeakage;
    e->nameTextId = kTextDiffLeak;
    e->promptTextId = leakagePrompt(applianceClass == kClassI);
    e->needsPrompt = 1;
    e->limit = s.TestLimit;
    e->leakageStep = 1;
}

void TestGroupSequence::addTouchLeakage(const TestSpecificationRecord& s, OperationTestParameters& p) {
    TestSequenceEntry* e = next(s);
    if (e == nullptr) return;
    // The operation type separates the three uses of OperationTest: 1 for load, 2 for differential
    // leakage and 3 for touch leakage.
    p.setOperationType(3);
    setClassAndSupply(p);
    p.setExtensionLead(false);
    // The stored time is used as it is, without the two-second minimum of the differential leakage
    // test.
    p.setDuration(s.Duration);
    p.setReverseLeakage(false);
    e->testObject = OperationTest::getInstance();
    e->parameters = &p;
    e->formatter = &ipeResult;
    e->kind = KindTouchLeakage;
    e->nameTextId = kTextTouchLeak;
    e->promptTextId = leakagePrompt(false);
    e->needsPrompt = 1;
    e->limit = s.TestLimit;
    e->leakageStep = 1;
}

void TestGroupSequence::addSubstituteLeakage(const TestSpecificationRecord& s, TestParameters& p) {
    TestSequenceEntry* e = next(s);
    if (e == nullptr) return;
    setClassAndSupply(p);
    p.setDuration(s.Duration);
    p.setReverseLeakage(false);
    e->testObject = MoxSubstituteTest::getInstance();
    e->parameters = &p;
    e->formatter = &subsResult;
    e->kind = KindSubstituteLeakage;
    e->nameTextId = kTextSubsLeak;
    e->needsPrompt = applianceClass != kClassI && e->expertMode == 0 ? 1 : 0;
    // Without a prompt the text keeps the default from next().
    if (e->needsPrompt != 0) e->promptTextId = kPromptProbe;
    e->limit = s.TestLimit;
}

// Adds the load test. Behind a differential leakage entry it is also the second half of the
// combined run, and its duration then sets the least time for the leakage.
void TestGroupSequence::addLoad(const TestSpecificationRecord& s) {
    TestSequenceEntry* e = next(s);
    if (e == nullptr) return;
    OperationTestParameters& p = loadParameters;
    p.setOperationType(1);
    setClassAndSupply(p);
    p.setExtensionLead(false);
    p.setDuration(s.Duration);
    p.setReverseLeakage(false);
    MoxIdentification& id = MoxIdentification::getInstance();
    e->testObject = OperationTest::getInstance();
    e->parameters = &p;
    e->formatter = &vaResult;
    e->kind = KindLoad;
    e->nameTextId = id.getKeypadType() == 0 ? kTextVA : kTextLoad;
    e->promptTextId = kPromptLoad;
    if (testSocket110V != 0) e->promptTextId = kPromptLoadOneSocket;
    // Comes last on purpose of order: when the PE check is on, its text replaces the one chosen
    // for the 110 V socket.
    if (id.getPECheckDefault()) e->promptTextId = kPromptBothSocketsLive;
    e->needsPrompt = 1;
    e->limit = s.TestLimit;
    // The 110 V socket carries at most 1800 VA.
    bool sockets[4] = {};
    Mains::getInstance()->getAvailableLiveTestSockets(sockets);
    // The cap applies when socket slot 3 is live and slot 1 is not, or when the group itself asks
    // for 110 V. A limit of 3000 then becomes 1800, while 1500 is kept.
    const bool on110V = (sockets[3] && !sockets[1]) || supplyVoltage == kSupply110V;
    if (on110V && e->limit > kLoadLimitOn110V) e->limit = kLoadLimitOn110V;
    e->leakageStep = 1;
}

int TestGroupSequence::addFlash(const TestSpecificationRecord& s) {
    if (s.Subtype != 1 && s.Subtype != 2) return kInvalidTestGroup;
    TestSequenceEntry* e = next(s);
    if (e == nullptr) return 0;
    FlashTestParameters& p = flashParameters;
    setClassAndSupply(p);
    p.setDuration(s.Duration);
    int code = s.Subtype;
    p.setFlashVoltage(code);
    e->testObject = MoxFlashTest::getInstance();
    e->parameters = &p;
    e->formatter = &flashResult;
    e->kind = KindFlash;
    e->nameTextId = kTextFlash;
    // Flash subtype 2 needs its probe connected, so its text asks for that; subtype 1 only asks
    // the user to hold the test key.
    e->promptTextId = code == 2 ? kPromptFlashProbe : kPromptHoldTest;
    e->needsPrompt = 1;
    e->limit = s.TestLimit;
    return 0;
}

void TestGroupSequence::addIecPolarity(const TestSpecificationRecord& s) {
    TestSequenceEntry* e = next(s);
    if (e == nullptr) return;
    // The mode depends on the supply code alone: 110 V uses 2, while 230 V and 120 V use 1.
    polarityParameters.setPolarityMode(supplyVoltage == kSupply110V ? 2 : 1);
    e->testObject = PolarityTest::getInstance();
    e->parameters = &polarityParameters;
    e->formatter = &iecResult;
    e->kind = KindIecPolarity;
    e->nameTextId = kTextIecPolarity;
    e->promptTextId = kPromptPressTest;
    e->needsPrompt = 0;
    e->limit = 0.0;
}

int TestGroupSequence::addRcd(const TestSpecificationRecord& s) {
    if (s.Subtype != 1 && s.Subtype != 2) return kInvalidTestGroup;
    TestSequenceEntry* e = next(s);
    if (e == nullptr) return 0;
    rcdParameters.setRcdMode(s.Subtype);
    e->testObject = RCDTest::getInstance();
    e->parameters = &rcdParameters;
    e->formatter = &timeResult;
    e->kind = KindRcd;
    e->nameTextId = s.Subtype == 1 ? kTextRcd30mA : kTextRcdFull;
    // The RCD test starts without a prompt, so no prompt text is set, and its limit of 0.0 does
    // not come from the specification.
    e->needsPrompt = 0;
    e->limit = 0.0;
    return 0;
}

// Not a plain getter: for a combined run it lengthens the leakage record to the load's duration.
// With 5 seconds of leakage and 10 of load the leakage becomes 10; with 3 of load it stays 5.
// Asking again changes nothing more.
TestParameters* TestGroupSequence::getParameters(int i) {
    if (!built(i)) return nullptr;
    if (isCombinedLeakage(i)) {
        // The leakage runs with the load in one go: it lasts as long as the load.
        TestParameters* leak = entries[i].parameters;
        // Entry i + 1 exists here, because isCombinedLeakage has already checked it against count.
        const TestParameters* load = entries[i + 1].parameters;
        if (leak != nullptr && load != nullptr && leak->getDuration() < load->getDuration())
            leak->setDuration(load->getDuration());
    }
    return entries[i].parameters;
}

// Reads the duration as it stands and does not stretch it. For a combined leakage entry, call
// getParameters first to get the length of the joint run.
int TestGroupSequence::getDuration(int i) const {
    const TestParameters* p = at(i).parameters;
    return p != nullptr ? p->getDuration() : 0;
}

// An entry without a formatter cannot be judged and counts as not passed. The lead flag goes along
// because the formatter may judge a lead differently.
bool TestGroupSequence::isPass(int i, double value) const {
    const MoxResultUtil* f = at(i).formatter;
    return f != nullptr && f->isPass(at(i).limit, value, extensionLead != 0);
}

std::u16string TestGroupSequence::getLimitText(int i) const {
    const MoxResultUtil* f = at(i).formatter;
    return f != nullptr ? f->limitText(at(i).limit) : std::u16string();
}

// Replaces the limit without setting limitAdjusted; only addToLimit marks the limit as adjusted.
void TestGroupSequence::setLimit(int i, double limit) {
    if (built(i)) entries[i].limit = limit;
}

// Raises the limit by the given value, in the unit the entry is judged in: 0.1 plus 0.05 gives
// 0.15. Calls add up, since each starts from the current limit.
void TestGroupSequence::addToLimit(int i, double value) {
    if (!built(i)) return;
    entries[i].limit += value;
    // Stays set for the whole sequence, not just this entry, until buildSequence clears it.
    limitAdjusted = 1;
}

// Negative numbers are refused, so the -1 for repeating on demand can only come from the stored
// specification through next().
void TestGroupSequence::setRepeatsLeft(int i, int n) {
    if (i < 0 || i >= count || n < 0) return;
    entries[i].repeatsLeft = n;
}

// Changes only the number kept in the entry. The parameters, limit and texts chosen from the old
// subtype stay as they were built.
void TestGroupSequence::setSubtype(int i, int subtype) {
    if (built(i)) entries[i].subtype = subtype;
}

// Writes to the parameter record, not to the entry, so the setting holds for later runs of this
// test until clearReverseLeakage or a new build removes it.
void TestGroupSequence::setReverseLeakage(int i) {
    if (built(i) && entries[i].parameters != nullptr) entries[i].parameters->setReverseLeakage(true);
}

void TestGroupSequence::clearReverseLeakage(int i) {
    if (built(i) && entries[i].parameters != nullptr) entries[i].parameters->setReverseLeakage(false);
}

// True for a differential leakage entry with the load directly behind it. It is asked of the
// leakage entry; for the load entry itself the answer is false. The last entry has no neighbour,
// so i + 1 is checked before it is read.
bool TestGroupSequence::isCombinedLeakage(int i) const {
    return i >= 0 && i < count && i + 1 < count && entries[i].kind == KindDifferentialLeakage &&
           entries[i + 1].kind == KindLoad;
}
