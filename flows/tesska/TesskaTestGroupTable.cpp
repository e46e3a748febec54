// The test table of a run: the class I, class II and IEC-lead groups built
// from the user settings (a time of 999 leaves a test out) and the
// instrument's identity. Every field of every entry, and of the parameters
// it points to, is written on each build: nothing of an earlier run's group
// carries over.
#include <cstdio>

#include "core/ModelCapabilities.h"
#include "core/MoxConfiguration.h"
#include "core/MoxIdentification.h"
#include "flows/tesska/TesskaTestGroupController.h"
#include "measurement/BondTest.h"
#include "measurement/ContinuityTest.h"
#include "measurement/InsulationTest.h"
#include "measurement/OperationTest.h"
#include "measurement/PolarityTest.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/windows/MoxUiTestGroupResultsWindow.h"

using namespace SingleTestSupport;

namespace {

// The box the load and leakage warnings stand in.
const PegRect kCommonWarningRect(5, 145, 313, 196);

constexpr int16_t kTextAttachProbe = txt::AttachProbeAndPressTest;
constexpr int16_t kTextPressTestOrEsc = txt::PressTestToStartEsc;
constexpr int16_t kTextLoadWarning = txt::AssetWillOperateEnsureAssetIs;
constexpr int16_t kTextTwoSocketWarning = txt::WarningPowerWillBeApplied;
constexpr int16_t kRowRpe = txt::Rpe;
constexpr int16_t kRowBond = txt::Bond;
constexpr int16_t kRowContinuity = txt::Continuity;
constexpr int16_t kRowRiso = txt::Riso;
constexpr int16_t kRowInsulation = txt::Ins;
constexpr int16_t kRowVA = txt::Va;
constexpr int16_t kRowLoad = txt::Load;
constexpr int16_t kRowIpe = txt::Ipe;
constexpr int16_t kRowIecPolarity = txt::IecPolarity;

// A bond type of 3 picks the continuity test even on an instrument that has the bond measurement.
constexpr int kContinuityCurrent = 3;
// A bit mask on the user settings: a value of 2 or 3 has the bit set, 1 or 4 has not.
constexpr int kLeakageBothWays = 2;
constexpr int kLoadLimit110V = 1800;

}  // namespace

// The entry index is also the row index, in finishTable as in the judging code, so the entries
// must not outnumber the rows of the window.
static_assert(TesskaTestGroupController::kMaxTests <= MoxUiTestGroupResultsWindow::kMaxRows,
              "every entry has its row in the results window");

// Keypad type 0 gets the Rpe, Riso and VA row names; the other types get Bond or Continuity, Ins
// and Load.
bool TesskaTestGroupController::keypadInternational() const {
    return MoxIdentification::getInstance().getKeypadType() == 0;
}

int16_t TesskaTestGroupController::loadWarningId() const {
    return MoxIdentification::getInstance().getTestSocket110V() ? kTextTwoSocketWarning : kTextLoadWarning;
}

// An instrument without a model record counts as having no bond measurement, so addBondEntry falls
// back to the continuity test.
bool TesskaTestGroupController::earthBondFitted() {
    const ModelCapabilities* model = MoxIdentification::getInstance().getModelCapabilities();
    return model != nullptr && model->hasFeature(ModelCapabilities::EarthBond);
}

// The IEC lead flag is looked at before the class, so a lead run ignores applianceClass. Without
// it, a class other than 1 builds the class II group.
void TesskaTestGroupController::buildTable() {
    testCount = 0;
    // The whole table is cleared, not just the part about to be filled, so the entries past
    // testCount hold defaults when the new group is shorter than the last.
    for (TesskaGroupTest& e : table) e = TesskaGroupTest{};
    for (int16_t& id : rowHeadingIds) id = 0;
    if (isIecLead)
        buildIecLead();
    else if (applianceClass == 1)
        buildClassI();
    else
        buildClassII();
    finishTable();
}

// Hands out the next free entry, or null when the table is full; the add functions then return
// before they touch their parameters. The entry is counted before it is filled, so a caller that
// gets one has to fill it completely.
TesskaTestGroupController::TesskaGroupTest* TesskaTestGroupController::addEntry() {
    const int n = testCount;
    if (n >= kMaxTests) {
        std::printf("TesskaTestGroupController: test table full, entry %d left out\n", n + 1);
        std::fflush(stdout);
        return nullptr;
    }
    table[n] = TesskaGroupTest{};
    testCount = n + 1;
    return &table[n];
}

// Gives a parameter record the values common to the tests. It has to run before the test's own
// setting, such as current, voltage or operation type, is written, because it starts with a reset.
void TesskaTestGroupController::prepareParameters(TestParameters& p, int cls, bool extensionLead, int seconds) {
    // The reset clears the kind too: each record keeps its own.
    const int kind = p.getKind();
    p.reset();
    p.setKind(kind);
    p.setApplianceClass(cls);
    p.setSupplyVoltage(supplyVoltageCode);
    p.setExtensionLead(extensionLead);
    p.setDuration(seconds);
    // The first measurement runs with the supply not reversed. Whether a second, reversed one
    // follows is held in the entry's reverseLeakage, which passed() reads.
    p.setReverseLeakage(false);
}

// Adds the earth path test, measured as bond or as continuity. Both use bondParameters, so a group
// can hold only one such entry without the second overwriting the first.
void TesskaTestGroupController::addBondEntry(int type, int seconds, int limitMilliOhm, bool extensionLead,
                                             int16_t prompt) {
    TesskaGroupTest* e = addEntry();
    if (e == nullptr) return;
    prepareParameters(bondParameters, 1, extensionLead, seconds);
    bondParameters.setTestCurrent(type);
    // Without the bond measurement (or asked for 200 mA) the continuity test
    // stands in; the entry stays a bond entry for the log.
    const bool continuity = type == kContinuityCurrent || !earthBondFitted();
    if (continuity) {
        e->test = ContinuityTest::getInstance();
        e->formatter = &contyFormatter;
        e->rowNameId = keypadInternational() ? kRowRpe : kRowContinuity;
    } else {
        e->test = BondTest::getInstance();
        e->formatter = &rpeFormatter;
        e->rowNameId = keypadInternational() ? kRowRpe : kRowBond;
    }
    e->parameters = &bondParameters;
    // The setting is in whole milliohms: 100 becomes 0.1. The divisor must stay a double, since an
    // integer division would turn limits below 1000 into 0.
    e->limit = limitMilliOhm / 1000.0;
    e->warningTextId = -1;
    e->warningRect = kCommonWarningRect;
    e->promptTextId = prompt;
    e->confirmFirst = false;
    e->continueOnOpenCircuit = false;
    e->kind = KindBond;
    e->reverseLeakage = false;
}

void TesskaTestGroupController::addInsulationEntry(int cls, int type, int seconds, int limit, bool extensionLead,
                                                   int16_t prompt) {
    TesskaGroupTest* e = addEntry();
    if (e == nullptr) return;
    prepareParameters(insulationParameters, cls, extensionLead, seconds);
    insulationParameters.setTestVoltage(type);
    e->test = InsulationTest::getInstance();
    e->parameters = &insulationParameters;
    e->formatter = &risoFormatter;
    // One step of the setting is worth 10000, so a setting of 100 gives a limit of 1000000.0.
    e->limit = limit * 10000.0;
    e->warningTextId = -1;
    e->warningRect = kCommonWarningRect;
    e->promptTextId = prompt;
    e->confirmFirst = false;
    e->continueOnOpenCircuit = false;
    e->kind = KindInsulation;
    e->reverseLeakage = false;
    e->rowNameId = keypadInternational() ? kRowRiso : kRowInsulation;
}

void TesskaTestGroupController::addLoadEntry(int cls, int seconds, int limit) {
    TesskaGroupTest* e = addEntry();
    if (e == nullptr) return;
    prepareParameters(loadParameters, cls, false, seconds);
    // Load and leakage share the OperationTest object; the operation type tells them apart, 1 for
    // the load and 2 for the leakage. Each has its own parameter record, so building one does not
    // disturb the other.
    loadParameters.setOperationType(1);
    // The 110 V socket alone cannot carry more.
    const bool only110V = liveSocketUsable && supplyVoltageCode == 3;
    e->test = OperationTest::getInstance();
    e->parameters = &loadParameters;
    e->formatter = &vaFormatter;
    // With only110V true, a setting of 2500 becomes 1800 and one of 1000 stays. On another supply
    // 2500 is kept.
    e->limit = only110V && limit > kLoadLimit110V ? kLoadLimit110V : limit;
    e->warningTextId = loadWarningId();
    e->warningRect = kCommonWarningRect;
    e->promptTextId = -1;
    // The load and leakage entries ask for a confirmation first because the appliance runs on
    // mains power during them, as their warning says.
    e->confirmFirst = true;
    e->continueOnOpenCircuit = false;
    e->kind = KindLoad;
    e->reverseLeakage = false;
    e->rowNameId = keypadInternational() ? kRowVA : kRowLoad;
}

void TesskaTestGroupController::addLeakageEntry(int seconds, int limit) {
    TesskaGroupTest* e = addEntry();
    if (e == nullptr) return;
    prepareParameters(leakageParameters, 1, false, seconds);
    leakageParameters.setOperationType(2);
    e->test = OperationTest::getInstance();
    e->parameters = &leakageParameters;
    e->formatter = &ipeFormatter;
    // The setting is in hundredths: 75 gives a limit of 0.75.
    e->limit = limit / 100.0;
    e->warningTextId = loadWarningId();
    e->warningRect = kCommonWarningRect;
    e->promptTextId = -1;
    e->confirmFirst = true;
    e->continueOnOpenCircuit = false;
    e->kind = KindDifferentialLeakage;
    // A second run needs both the relay and the user's setting. When it is due and the first run
    // has passed, passed() either measures again at once or asks the user to reverse the plug,
    // depending on the leakage hardware flag; the higher of the two readings is then judged.
    e->reverseLeakage = MoxIdentification::getInstance().getRelayFitted() && (userSettings() & kLeakageBothWays) != 0;
    e->rowNameId = kRowIpe;
}

void TesskaTestGroupController::addPolarityEntry() {
    TesskaGroupTest* e = addEntry();
    if (e == nullptr) return;
    // The polarity test has no time setting, so the duration is 0.
    prepareParameters(polarityParameters, 1, true, 0);
    // Mode 2 belongs to supply code 3, the 110 V supply; the other codes use mode 1.
    polarityParameters.setPolarityMode(supplyVoltageCode == 3 ? 2 : 1);
    e->test = PolarityTest::getInstance();
    e->parameters = &polarityParameters;
    e->formatter = &iecFormatter;
    e->limit = 0.0;
    e->warningTextId = -1;
    e->warningRect = kCommonWarningRect;
    e->promptTextId = kTextPressTestOrEsc;
    e->confirmFirst = false;
    e->continueOnOpenCircuit = false;
    e->kind = KindIecPolarity;
    e->reverseLeakage = false;
    e->rowNameId = kRowIecPolarity;
}

// The order matters: a failed test ends the group, so the load and leakage tests, which power the
// appliance, are reached only after the bond and insulation tests in the table have passed.
void TesskaTestGroupController::buildClassI() {
    const MoxConfiguration& c = MoxConfiguration::getInstance();
    if (skipBond == 0 && c.getCiRpeTime() != kTestOff)
        addBondEntry(c.getCiRpeType(), c.getCiRpeTime(), c.getCiRpeLimit(), false, kTextAttachProbe);
    // The request to attach the probe normally comes with the bond test. When skipBond is 1 that
    // entry is missing, so the insulation entry carries the prompt instead.
    if (c.getCiRisoTime() != kTestOff)
        addInsulationEntry(1, c.getCiRisoType(), c.getCiRisoTime(), c.getCiRisoLimit(), false,
                           skipBond == 1 ? kTextAttachProbe : -1);
    if (c.getCiVaTime() != kTestOff) addLoadEntry(1, c.getCiVaTime(), c.getCiVaLimit());
    if (c.getCiIpeTime() != kTestOff) addLeakageEntry(c.getCiIpeTime(), c.getCiIpeLimit());
}

// Class II has no earth path to measure, so there is no bond or earth leakage entry, and the
// insulation test asks for the probe itself.
void TesskaTestGroupController::buildClassII() {
    const MoxConfiguration& c = MoxConfiguration::getInstance();
    if (c.getCiiRisoTime() != kTestOff)
        addInsulationEntry(2, c.getCiiRisoType(), c.getCiiRisoTime(), c.getCiiRisoLimit(), false, kTextAttachProbe);
    if (c.getCiiVaTime() != kTestOff) addLoadEntry(2, c.getCiiVaTime(), c.getCiiVaLimit());
}

// Polarity comes first and is the only entry with a prompt; the other two follow with -1 in its
// place.
void TesskaTestGroupController::buildIecLead() {
    const MoxConfiguration& c = MoxConfiguration::getInstance();
    addPolarityEntry();
    addBondEntry(c.getIecRpeType(), c.getIecRpeTime(), c.getIecRpeLimit(), true, -1);
    addInsulationEntry(1, c.getIecRisoType(), c.getIecRisoTime(), c.getIecRisoLimit(), true, -1);
}

// Must run after the add functions, since it takes the row count and the row names from the
// finished entries.
void TesskaTestGroupController::finishTable() {
    rowCount = testCount;
    columnCount = 3;
    columnHeadingIds[0] = txt::Test;
    columnHeadingIds[1] = txt::Result;
    columnHeadingIds[2] = txt::Limits;
    for (int i = 0; i < testCount; ++i) rowHeadingIds[i] = table[i].rowNameId;
}
