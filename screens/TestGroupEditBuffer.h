// The test-group editor's working copy of one group and the rules it keeps.
//
// The main-menu controller holds one TestGroupEditBuffer and hands its parts
// (mode, record, selected flags, list of tests, keep flag) to each
// editor page it opens, so page 2 sees what page 1 chose and page 1 sees
// page 2's values when the user comes back. Nothing reaches the database
// until page 2 saves the buffer.
//
// TestGroupRules holds what both pages need to agree on:
//   - the supply code of the instrument and the voltages a group may have;
//   - which tests a group may contain (class, model capabilities, RCD and
//     supply, Earth Bond and Continuity excluding each other, the limits of
//     a multi-leak model) and what a change of class or supply clears;
//   - the option tables of page 2 (options, limits, times, cycles) and the
//     default settings of a newly selected test;
//   - the upkeep of the list of tests (ordered, one entry per selected
//     test) and the load limit below 230 V.
//
//   TestGroupEditBuffer b;
//   const TestGroupRules::ModelFacts model = TestGroupRules::readModel();
//   TestGroupRules::resetBuffer(b.record, b.selected, b.specifications, model.supplyCode);
//   if (TestGroupRules::maySelect(TestGroupRules::Insulation, b.record, b.selected, model))
//       b.selected[TestGroupRules::Insulation - 1] = 1;
//   TestGroupRules::updateSpecifications(b.record, b.selected, b.specifications);
//
// Test numbers are 1..11; selected byte n-1 belongs to test n. The
// list of tests ends at its first entry with IndividualTestIndex 0.
#pragma once

#include <cstdint>

#include "core/MoxString.h"
#include "storage/MoxTestGroupTable.h"

struct TestGroupEditBuffer {
    // Selected bytes and test entries (11 tests and an end mark).
    static constexpr int kFlags = 12;
    static constexpr int kSpecifications = 12;

    int mode = 0;  // 1 add, 2 edit, 3 delete, 4 view
    TestGroupRecord record;
    uint8_t selected[kFlags] = {};
    TestSpecificationRecord specifications[kSpecifications];
    bool keep = false;  // page 1 keeps the buffer (coming back from page 2)
};

namespace TestGroupRules {

enum Mode { ModeAdd = 1, ModeEdit = 2, ModeDelete = 3, ModeView = 4 };

enum Test {
    Visual = 1,
    EarthBond = 2,
    Continuity = 3,
    Insulation = 4,
    Leakage = 5,
    Load = 6,
    Flash = 7,
    Polarity = 8,
    Rcd = 9,
    TouchLeakage = 10,
    SubstituteLeakage = 11,
};
constexpr int kFirstTest = 1;
constexpr int kLastTest = 11;

enum ApplianceClass { ClassI = 1, ClassII = 2, ExtensionLead = 9 };

// A multi-leak model holds at most this many tests, and two leakage tests.
constexpr int kMultiLeakMaxTests = 8;
constexpr int kMultiLeakMaxLeakages = 2;
// The largest load limit offered below 230 V.
constexpr double kLowVoltageLoadLimit = 1800.0;

// What the rules need to know of the instrument.
struct ModelFacts {
    bool multiLeak = false;
    bool earthBond = false;  // capability flag 1
    bool flash = false;      // capability flag 7
    bool rcd = false;
    int supplyCode = 3;
};
// Read from the identification and the model's capabilities.
ModelFacts readModel();

// ---- supply -------------------------------------------------------------------
// 1: 110 V socket, supply not 230 V; 2: no 110 V socket, supply 120 V;
// 3: no 110 V socket, any other supply; 4: 110 V socket, supply 230 V.
int supplyCode(bool testSocket110V, int workingSupplyVoltage);
// The voltages a group may have, in the order offered (at most 2); their count.
int offeredVoltages(int supplyCode, int out[2]);
int defaultVoltage(int supplyCode);
bool isVoltageOffered(int supplyCode, int volts);

// ---- the buffer -----------------------------------------------------------------
// Everything 0 but Class 1 and the supply code's default voltage.
void resetBuffer(TestGroupRecord& record, uint8_t selected[TestGroupEditBuffer::kFlags],
                 TestSpecificationRecord specifications[TestGroupEditBuffer::kSpecifications], int supplyCode);
bool isSelected(const uint8_t selected[TestGroupEditBuffer::kFlags], int test);
int selectedCount(const uint8_t selected[TestGroupEditBuffer::kFlags]);
// Entries before the end mark.
int specificationCount(const TestSpecificationRecord specifications[TestGroupEditBuffer::kSpecifications]);
// The first entry of `test` (null when there is none).
TestSpecificationRecord* findSpecification(TestSpecificationRecord specifications[TestGroupEditBuffer::kSpecifications],
                                           int test);

// ---- which tests ------------------------------------------------------------------
// The rules that do not depend on the other tests: class II holds no Earth
// Bond or Continuity, Earth Bond and Flash need their capability, RCD needs
// the RCD and 230 V; a test the model has no box for (10 and 11 without
// multi-leak) and numbers outside 1..11 are never allowed.
bool isAllowed(int test, const TestGroupRecord& record, const ModelFacts& model);
// isAllowed, and against the tests selected already: Earth Bond and
// Continuity exclude each other; a multi-leak model holds at most two of
// the leakage tests and at most 8 tests. An already selected test passes.
bool maySelect(int test, const TestGroupRecord& record, const uint8_t selected[TestGroupEditBuffer::kFlags],
               const ModelFacts& model);
// The selection of a stored group: its tests in ascending order, each one
// that maySelect lets in. The flags are rewritten.
void selectStored(const TestGroupRecord& record, const TestSpecificationRecord* specifications, int count,
                  uint8_t selected[TestGroupEditBuffer::kFlags], const ModelFacts& model);
// Class 2 clears Earth Bond and Continuity.
void setClass(TestGroupRecord& record, uint8_t selected[TestGroupEditBuffer::kFlags], int applianceClass);
// A voltage other than 230 clears RCD.
void setVoltage(TestGroupRecord& record, uint8_t selected[TestGroupEditBuffer::kFlags], int volts);

// ---- page 2's options -----------------------------------------------------------------
// One option of a column: its text (or UI text id) and unit, as the cell
// shows them, and the value stored for it (column 1: the item number).
struct Option {
    const char16_t* text;  // null: the UI text `textId`
    int16_t textId;
    const char16_t* unit;
    double value;
};
// A column of a test: its options; fixed columns offer their one option
// for show only.
struct Column {
    const Option* options = nullptr;
    int count = 0;
    bool fixed = false;
    bool has() const { return count > 0; }
};
enum ColumnIndex { OptionColumn = 0, LimitColumn = 1, TimeColumn = 2, CyclesColumn = 3, kColumns = 4 };
// Column 0..3 (option, pass limit, time, cycles) of a test; the load limits
// stop at 1800 VA when the voltage is not 230.
Column columnOf(int test, int column, bool multiLeak, int volts);
// The test of each row of page 2 (9 rows).
constexpr int kRows = 9;
void rowTests(bool multiLeak, int out[kRows]);

// ---- the list of tests ---------------------------------------------------------
// Subtype 1, the first value of each parameter the test has (0 for the
// others), the record's key.
TestSpecificationRecord defaultSpecification(int test, const TestGroupRecord& record, bool multiLeak);
// For each test 1..12 in order: kept when selected, dropped when not, a
// default for a selected test without one; the result replaces the list.
void updateSpecifications(const TestGroupRecord& record, const uint8_t selected[TestGroupEditBuffer::kFlags],
                          TestSpecificationRecord specifications[TestGroupEditBuffer::kSpecifications], bool multiLeak);
// Below 230 V the first Load entry above 1800 VA is set to 1800.
void capLoadLimit(const TestGroupRecord& record,
                  TestSpecificationRecord specifications[TestGroupEditBuffer::kSpecifications]);
// A stored value and an option's value name the same number (limits are
// stored with six significant digits).
bool sameValue(double stored, double option);

// The test-group name a typed text stands for: the letters a to z in upper
// case, every other character as typed (accented letters, the keypad's signs),
// so what the keypad types is what is stored and shown.
MoxString groupName(const MoxString& typed);

}  // namespace TestGroupRules
