/*
 * Decides which tests a group can hold and which values each test's settings can take, working on
 * arrays the caller passes in. The functions keep no state of their own apart from one constant
 * set of option tables, built on first use. Changes to class, voltage or selection touch only the
 * record and the flag bytes; updateSpecifications must run afterwards to bring the list of
 * settings in line with the flags, and capLoadLimit to lower a load limit after a drop in voltage.
 * Default settings come from the same tables that columnOf offers, so a new test starts on a value
 * that can be picked.
 */
#include "screens/TestGroupEditBuffer.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/ModelCapabilities.h"
#include "core/MoxIdentification.h"
#include "ui/texts/MoxUiTextIds.h"

namespace TestGroupRules {

namespace {

constexpr int kFlags = TestGroupEditBuffer::kFlags;
constexpr int kSpecs = TestGroupEditBuffer::kSpecifications;
// The one voltage that admits the RCD test and the load limits above 1800 VA; comparisons are
// exact, so any other number counts as low voltage.
constexpr int kVolts230 = 230;

// UI texts of the options.
constexpr int16_t kInfinityText = txt::Infinity;
constexpr int16_t kDifferentialText = txt::Differential;
constexpr int16_t kTouchText = txt::Touch;
constexpr int16_t kSubstituteText = txt::Substitute;
constexpr int16_t kFullText = txt::Full;
// Fills textId in options that carry their own text; a reader must test `text` for null before
// using textId.
constexpr int16_t kNoText = -1;

constexpr const char16_t* kOhm = u"\u03a9";
constexpr const char16_t* kMegohm = u"M\u03a9";
constexpr const char16_t* kMilliamp = u"mA";
constexpr const char16_t* kSeconds = u"s";
constexpr const char16_t* kNoUnit = u"";

// The number a text reads as (the texts are ASCII digits and a point).
double readNumber(const char16_t* text) {
    // Narrowing by mask is enough for the table texts, which hold only digits and a point. The
    // text must not be null, so options shown through a UI text id cannot pass through here.
    std::string ascii;
    for (const char16_t* p = text; *p != 0; ++p) ascii.push_back(static_cast<char>(*p & 0x7f));
    return std::strtod(ascii.c_str(), nullptr);
}

// Options read from their texts; the value of an option of column 1 is its item number.
std::vector<Option> numbers(std::initializer_list<const char16_t*> texts, const char16_t* unit) {
    // The value is parsed from the text that is shown, so the two cannot drift apart: "0.75" is
    // stored as 0.75 and "2.50" as 2.5.
    std::vector<Option> out;
    for (const char16_t* t : texts) out.push_back({t, kNoText, unit, readNumber(t)});
    return out;
}
// Overwrites the placeholder 0 of each option with its position counted from 1, so the order of a
// list decides what gets stored. For the bond current, "10" A stores 1 and "25" A stores 2;
// reordering or inserting in front would change the meaning of stored groups.
std::vector<Option> items(std::initializer_list<Option> options) {
    std::vector<Option> out(options);
    for (size_t i = 0; i < out.size(); ++i) out[i].value = static_cast<double>(i + 1);
    return out;
}
// 1..10, then the given counts, then "∞" (-1).
std::vector<Option> cycles(bool oneToTen) {
    std::vector<Option> out = oneToTen ? numbers({u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"10"}, kNoUnit)
                                       : numbers({u"1"}, kNoUnit);
    // Endless repetition goes last, so the first option, and with it the default, stays 1.
    out.push_back({nullptr, kInfinityText, kNoUnit, -1.0});
    return out;
}

// Column hands out bare pointers into these vectors, so they must not change once built. In the
// lists made by `numbers`, the first entry doubles as the default of a newly selected test:
// putting a smaller limit in front also changes what new tests start with.
struct Tables {
    std::vector<Option> bondCurrent = items({{u"10", kNoText, u"A", 0}, {u"25", kNoText, u"A", 0}});
    std::vector<Option> continuityCurrent = items({{u"200", kNoText, kMilliamp, 0}});
    std::vector<Option> insulationVoltage = items({{u"250", kNoText, u"V", 0}, {u"500", kNoText, u"V", 0}});
    // Item numbers here are 1 differential, 2 touch, 3 substitute. The three single-entry lists
    // below each number their only kind 1, so a stored subtype of a leakage test can be read only
    // together with its test number and the multi-leak setting.
    std::vector<Option> leakageKinds = items({{nullptr, kDifferentialText, kNoUnit, 0},
                                              {nullptr, kTouchText, kNoUnit, 0},
                                              {nullptr, kSubstituteText, kNoUnit, 0}});
    std::vector<Option> touchKind = items({{nullptr, kTouchText, kNoUnit, 0}});
    std::vector<Option> substituteKind = items({{nullptr, kSubstituteText, kNoUnit, 0}});
    std::vector<Option> differentialKind = items({{nullptr, kDifferentialText, kNoUnit, 0}});
    std::vector<Option> flashVoltage = items({{u"1500", kNoText, u"V", 0}, {u"3000", kNoText, u"V", 0}});
    std::vector<Option> rcdModes = items({{u"30", kNoText, kMilliamp, 0}, {nullptr, kFullText, kNoUnit, 0}});

    std::vector<Option> bondLimits = numbers({u"0.05", u"0.1", u"0.2", u"0.3", u"0.4", u"0.5", u"0.6", u"0.7", u"0.75",
                                              u"0.8", u"0.9", u"1", u"1.5", u"1.99"},
                                             kOhm);
    std::vector<Option> continuityLimits =
        numbers({u"0.05", u"0.1", u"0.2", u"0.3", u"0.4", u"0.5", u"0.6", u"0.7", u"0.75", u"0.8",
                 u"0.9",  u"1",   u"1.5", u"2",   u"2.5", u"5",   u"7.5", u"10",  u"15",   u"19.99"},
                kOhm);
    std::vector<Option> insulationLimits =
        numbers({u"0.25", u"0.3", u"0.5", u"1", u"2", u"4", u"5", u"7", u"8", u"10", u"20", u"50"}, kMegohm);
    std::vector<Option> leakageLimits =
        numbers({u"0.1", u"0.25", u"0.5", u"0.75", u"1", u"1.5", u"2", u"2.25", u"2.50", u"3", u"3.5", u"3.75", u"4",
                 u"5", u"7", u"7.5", u"10", u"15", u"19.99"},
                kMilliamp);
    // The first ten are the limits offered below 230 V.
    std::vector<Option> loadLimits = numbers({u"50", u"100", u"200", u"350", u"500", u"750", u"1000", u"1200", u"1500",
                                              u"1800", u"2000", u"2500", u"3000", u"3700"},
                                             u"VA");
    std::vector<Option> flashLimits =
        numbers({u"0.2", u"0.3", u"0.4", u"0.5", u"0.6", u"0.75", u"1", u"1.2", u"1.5", u"2", u"2.5", u"3"}, kMilliamp);

    // Serves Earth Bond and Continuity alike; a change here reaches both tests.
    std::vector<Option> bondTimes =
        numbers({u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"10", u"15", u"20", u"30", u"40", u"50", u"60"},
                kSeconds);
    std::vector<Option> insulationTimes =
        numbers({u"2", u"3", u"4", u"5", u"10", u"15", u"20", u"30", u"60"}, kSeconds);
    std::vector<Option> leakageTimes = numbers({u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"10", u"15",
                                                u"20", u"25", u"30", u"40", u"50", u"60", u"120", u"300"},
                                               kSeconds);
    std::vector<Option> loadTimes =
        numbers({u"1", u"2", u"3", u"4", u"5", u"10", u"15", u"20", u"30", u"60"}, kSeconds);

    std::vector<Option> tenCycles = cycles(true);
    std::vector<Option> oneCycle = cycles(false);
};

const Tables& tables() {
    // Built once on the first call and kept until the program ends, which keeps the option
    // pointers in every Column valid.
    static const Tables t;
    return t;
}

// Wraps a list without copying it, so `options` must outlive the Column; pass only members of
// tables(). A negative count means the whole list, while 0 or more offers just that many from the
// front and must not exceed the list's size.
Column column(const std::vector<Option>& options, bool fixed = false, int count = -1) {
    Column c;
    c.options = options.data();
    c.count = count >= 0 ? count : static_cast<int>(options.size());
    c.fixed = fixed;
    return c;
}

bool validTest(int test) {
    return test >= kFirstTest && test <= kLastTest;
}

bool isLeakageTest(int test) {
    return test == Leakage || test == TouchLeakage || test == SubstituteLeakage;
}

}  // namespace

// ---- model and supply ---------------------------------------------------------------

ModelFacts readModel() {
    const MoxIdentification& id = MoxIdentification::getInstance();
    ModelFacts m;
    m.multiLeak = id.getMultiLeak();
    const ModelCapabilities* caps = id.getModelCapabilities();
    // Without a capabilities object both features count as absent, so Earth Bond and Flash are
    // refused rather than offered.
    m.earthBond = caps != nullptr && caps->hasFeature(ModelCapabilities::EarthBond);
    m.flash = caps != nullptr && caps->hasFeature(ModelCapabilities::Flash);
    m.rcd = id.hasRcd() != 0;
    m.supplyCode = supplyCode(id.hasTestSocket110V(), id.getWorkingSupplyVoltage());
    return m;
}

int supplyCode(bool testSocket110V, int workingSupplyVoltage) {
    // The socket is looked at first: with it, 230 gives 4 and anything else, 120 included, gives
    // 1. Without it, 120 gives 2 and every other reading, even 0, gives 3.
    if (testSocket110V) return workingSupplyVoltage == kVolts230 ? 4 : 1;
    return workingSupplyVoltage == 120 ? 2 : 3;
}

// Only code 4 writes out[1]; otherwise that slot keeps what the caller had there, so read no more
// entries than the returned count. Unknown codes are treated like 3.
int offeredVoltages(int code, int out[2]) {
    switch (code) {
        case 1:
            out[0] = 110;
            return 1;
        case 2:
            out[0] = 120;
            return 1;
        case 4:
            out[0] = 110;
            out[1] = kVolts230;
            return 2;
        default:
            out[0] = kVolts230;
            return 1;
    }
}

// Code 4 starts at 230 although 110 comes first in its offered list, so the default is not simply
// the first offered voltage.
int defaultVoltage(int code) {
    switch (code) {
        case 1:
            return 110;
        case 2:
            return 120;
        default:
            return kVolts230;
    }
}

bool isVoltageOffered(int code, int volts) {
    int offered[2] = {};
    const int n = offeredVoltages(code, offered);
    for (int i = 0; i < n; ++i)
        if (offered[i] == volts) return true;
    return false;
}

// ---- the buffer ---------------------------------------------------------------------

void resetBuffer(TestGroupRecord& record, uint8_t selected[kFlags], TestSpecificationRecord specifications[kSpecs],
                 int code) {
    // Fresh records replace the old ones, so no key or setting of a previously edited group
    // carries over. The buffer's mode and keep flag are not passed in and stay the caller's
    // business.
    record = TestGroupRecord();
    record.Class = ClassI;
    record.VoltageOutput = defaultVoltage(code);
    for (int i = 0; i < kFlags; ++i) selected[i] = 0;
    for (int i = 0; i < kSpecs; ++i) specifications[i] = TestSpecificationRecord();
}

bool isSelected(const uint8_t selected[kFlags], int test) {
    // The range check comes before the array access, so 0 or a number past the flags reads as not
    // selected instead of indexing outside the array.
    return test >= 1 && test <= kFlags && selected[test - 1] != 0;
}

int selectedCount(const uint8_t selected[kFlags]) {
    int n = 0;
    for (int i = 0; i < kFlags; ++i)
        if (selected[i] != 0) ++n;
    return n;
}

int specificationCount(const TestSpecificationRecord specifications[kSpecs]) {
    // Counting stops at the first entry with test number 0, so entries behind a gap are invisible
    // to every function that uses this count. The bound on n covers a list without an end mark.
    int n = 0;
    while (n < kSpecs && specifications[n].IndividualTestIndex != 0) ++n;
    return n;
}

// The pointer leads into the caller's array: writes through it change the list, and a later
// updateSpecifications may put a different test in that slot.
TestSpecificationRecord* findSpecification(TestSpecificationRecord specifications[kSpecs], int test) {
    const int n = specificationCount(specifications);
    for (int i = 0; i < n; ++i)
        if (specifications[i].IndividualTestIndex == test) return &specifications[i];
    return nullptr;
}

// ---- which tests --------------------------------------------------------------------

bool isAllowed(int test, const TestGroupRecord& record, const ModelFacts& model) {
    if (!validTest(test)) return false;
    if ((test == TouchLeakage || test == SubstituteLeakage) && !model.multiLeak) return false;
    if (record.Class == ClassII && (test == EarthBond || test == Continuity)) return false;
    if (test == EarthBond && !model.earthBond) return false;
    if (test == Flash && !model.flash) return false;
    if (test == Rcd && (!model.rcd || record.VoltageOutput != kVolts230)) return false;
    return true;
}

bool maySelect(int test, const TestGroupRecord& record, const uint8_t selected[kFlags], const ModelFacts& model) {
    if (!isAllowed(test, record, model)) return false;
    // Stands after isAllowed and before the limits: a selected test that class or voltage no
    // longer permits is still refused, while a permitted one is not counted against itself. With 8
    // tests chosen, asking about one of them gives true, about a ninth false.
    if (isSelected(selected, test)) return true;
    if (test == EarthBond && isSelected(selected, Continuity)) return false;
    if (test == Continuity && isSelected(selected, EarthBond)) return false;
    if (model.multiLeak) {
        if (selectedCount(selected) >= kMultiLeakMaxTests) return false;
        // The count covers leakage tests already chosen, so with Leakage and TouchLeakage set,
        // SubstituteLeakage is refused even when fewer than 8 tests are selected.
        if (isLeakageTest(test)) {
            int leakages = 0;
            for (int t : {Leakage, TouchLeakage, SubstituteLeakage})
                if (isSelected(selected, t)) ++leakages;
            if (leakages >= kMultiLeakMaxLeakages) return false;
        }
    }
    return true;
}

void selectStored(const TestGroupRecord& record, const TestSpecificationRecord* specifications, int count,
                  uint8_t selected[kFlags], const ModelFacts& model) {
    // Flags must be empty first, because maySelect judges each test against those already let in.
    // Going upwards, the lower number wins a conflict: a stored group with Earth Bond (2) and
    // Continuity (3) keeps Earth Bond, and a multi-leak group with tests 5, 10 and 11 loses 11.
    for (int i = 0; i < kFlags; ++i) selected[i] = 0;
    for (int test = kFirstTest; test <= kLastTest; ++test) {
        bool stored = false;
        // Relies on `count` alone and does not look for an end mark, so the caller must pass the
        // real number of entries.
        for (int i = 0; i < count && !stored; ++i) stored = specifications[i].IndividualTestIndex == test;
        if (stored && maySelect(test, record, selected, model)) selected[test - 1] = 1;
    }
}

void setClass(TestGroupRecord& record, uint8_t selected[kFlags], int applianceClass) {
    record.Class = applianceClass;
    if (applianceClass == ClassII) {
        selected[EarthBond - 1] = 0;
        selected[Continuity - 1] = 0;
    }
}

void setVoltage(TestGroupRecord& record, uint8_t selected[kFlags], int volts) {
    // Stores the voltage unchecked, so callers wanting only offered values ask isVoltageOffered
    // first. The Load entry is left alone here; capLoadLimit adjusts it.
    record.VoltageOutput = volts;
    if (volts != kVolts230) selected[Rcd - 1] = 0;
}

// ---- page 2's options -----------------------------------------------------------------

Column columnOf(int test, int col, bool multiLeak, int volts) {
    // An empty Column means the test lacks that setting, and callers check has() before touching
    // options. The same answer covers unknown tests and column numbers.
    const Tables& t = tables();
    switch (test) {
        case EarthBond:
            switch (col) {
                case OptionColumn:
                    return column(t.bondCurrent);
                case LimitColumn:
                    return column(t.bondLimits);
                case TimeColumn:
                    return column(t.bondTimes);
                case CyclesColumn:
                    return column(t.tenCycles);
                default:
                    return {};
            }
        case Continuity:
            switch (col) {
                case OptionColumn:
                    return column(t.continuityCurrent, true);
                case LimitColumn:
                    return column(t.continuityLimits);
                case TimeColumn:
                    return column(t.bondTimes);
                case CyclesColumn:
                    return column(t.tenCycles);
                default:
                    return {};
            }
        case Insulation:
            switch (col) {
                case OptionColumn:
                    return column(t.insulationVoltage);
                case LimitColumn:
                    return column(t.insulationLimits);
                case TimeColumn:
                    return column(t.insulationTimes);
                case CyclesColumn:
                    return column(t.oneCycle);
                default:
                    return {};
            }
        case Leakage:
        case TouchLeakage:
        case SubstituteLeakage:
            switch (col) {
                case OptionColumn:
                    // Without multi-leak, the one Leakage test chooses among three kinds. With it,
                    // each kind is a test of its own, so its column shows a single fixed entry.
                    if (!multiLeak) return test == Leakage ? column(t.leakageKinds) : Column();
                    return column(test == Leakage        ? t.differentialKind
                                  : test == TouchLeakage ? t.touchKind
                                                         : t.substituteKind,
                                  true);
                case LimitColumn:
                    return column(t.leakageLimits);
                case TimeColumn:
                    return column(t.leakageTimes);
                default:
                    return {};
            }
        case Load:
            switch (col) {
                // Only the count shrinks, to the ten entries from 50 to 1800. That 10 and
                // kLowVoltageLoadLimit describe the same cut, so a change to the list or the limit
                // must keep both in step.
                case LimitColumn:
                    // Below 230 V up to 1800 VA.
                    return column(t.loadLimits, false, volts == kVolts230 ? -1 : 10);
                case TimeColumn:
                    return column(t.loadTimes);
                default:
                    return {};
            }
        case Flash:
            switch (col) {
                case OptionColumn:
                    return column(t.flashVoltage);
                case LimitColumn:
                    return column(t.flashLimits);
                case CyclesColumn:
                    return column(t.oneCycle);
                default:
                    return {};
            }
        case Rcd:
            return col == OptionColumn ? column(t.rcdModes) : Column();
        default:
            // Visual and Polarity have no options.
            return {};
    }
}

void rowTests(bool multiLeak, int out[kRows]) {
    static constexpr int kSingleLeak[kRows] = {Visual, EarthBond, Continuity, Insulation, Leakage,
                                               Load,   Flash,     Polarity,   Rcd};
    // Visual and Polarity, which have no options, give up their rows to the two extra leakage
    // tests, so both layouts fill exactly kRows entries.
    static constexpr int kMultiLeak[kRows] = {EarthBond, Continuity,   Insulation,       Load, Flash, Rcd,
                                              Leakage,   TouchLeakage, SubstituteLeakage};
    for (int i = 0; i < kRows; ++i) out[i] = multiLeak ? kMultiLeak[i] : kSingleLeak[i];
}

// ---- the list of tests ---------------------------------------------------------

TestSpecificationRecord defaultSpecification(int test, const TestGroupRecord& record, bool multiLeak) {
    TestSpecificationRecord s;
    s.IndividualTestIndex = test;
    s.TestGroupIndex = record.TestGroupIndex;
    // Item numbers start at 1, so this picks the first entry of the option column; it is set for
    // tests without such a column too.
    s.Subtype = 1;
    const Column limit = columnOf(test, LimitColumn, multiLeak, record.VoltageOutput);
    const Column time = columnOf(test, TimeColumn, multiLeak, record.VoltageOutput);
    const Column count = columnOf(test, CyclesColumn, multiLeak, record.VoltageOutput);
    // Parameters the test lacks keep the record's initial value. Earth Bond, for example, gets
    // limit 0.05, duration 1 and repetition 1, while Load at 230 V gets 50 and 1 and no
    // repetition.
    if (limit.has()) s.TestLimit = limit.options[0].value;
    if (time.has()) s.Duration = static_cast<int32_t>(time.options[0].value);
    if (count.has()) s.Repetition = static_cast<int32_t>(count.options[0].value);
    return s;
}

void updateSpecifications(const TestGroupRecord& record, const uint8_t selected[kFlags],
                          TestSpecificationRecord specifications[kSpecs], bool multiLeak) {
    // Built aside because findSpecification still searches the old list while the new one grows;
    // writing in place could overwrite an entry before it is looked up.
    TestSpecificationRecord out[kSpecs];
    int n = 0;
    // Stopping at kSpecs - 1 leaves the last slot as a blank record, which is the end mark
    // specificationCount looks for. With 12 slots, 11 tests fit.
    for (int test = 1; test <= kFlags && n < kSpecs - 1; ++test) {
        if (!isSelected(selected, test)) continue;
        if (const TestSpecificationRecord* kept = findSpecification(specifications, test))
            out[n++] = *kept;
        else
            out[n++] = defaultSpecification(test, record, multiLeak);
    }
    for (int i = 0; i < kSpecs; ++i) specifications[i] = out[i];
}

void capLoadLimit(const TestGroupRecord& record, TestSpecificationRecord specifications[kSpecs]) {
    if (record.VoltageOutput == kVolts230) return;
    const int n = specificationCount(specifications);
    for (int i = 0; i < n; ++i) {
        // Load entries already within the limit are passed over. At 110 V a stored 2500 becomes
        // 1800, the largest value columnOf still offers there, so the setting again matches an
        // option.
        if (specifications[i].IndividualTestIndex != Load || specifications[i].TestLimit <= kLowVoltageLoadLimit)
            continue;
        specifications[i].TestLimit = kLowVoltageLoadLimit;
        return;
    }
}

bool sameValue(double stored, double option) {
    // The tolerance grows with the option but never falls below 1e-6: about 0.0037 for 3700, and
    // 0.000001 for 0.05. Neighbouring options lie at least 0.05 apart, so a stored value cannot
    // match two of them.
    return std::fabs(stored - option) <= 1e-6 * std::fmax(1.0, std::fabs(option));
}

MoxString groupName(const MoxString& typed) {
    // Works on a copy, leaving the typed text as it was. The length is passed on explicitly
    // because the copy has no terminator.
    std::vector<unsigned short> units(typed.getBuffer(), typed.getBuffer() + typed.length());
    for (unsigned short& c : units)
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned short>(c - 'a' + 'A');
    MoxString name;
    name.assign(units.data(), static_cast<int>(units.size()));
    return name;
}

}  // namespace TestGroupRules
