// The results of one test-group run, saved as one TestResult row with one
// IndividualTestResult row per result, whole or not at all.
#pragma once

#include <cstdint>

#include "core/MoxString.h"
#include "storage/MoxTestResultTable.h"

class MoxTestResultRecord {
public:
    static constexpr int kMaxResults = 20;

    // Overall results.
    static constexpr int kNoVerdict = 0;
    static constexpr int kPassed = 1;
    static constexpr int kFailed = 2;

    // Error numbers of addResult and save.
    static constexpr int kRecordFull = 117;
    static constexpr int kNotFound = 115;
    static constexpr int kNoVerdictToSave = 117;

    MoxTestResultRecord() = default;

    // No results, no repair code, no notes, no verdict.
    void clear();
    void setOverallResult(int result) { overallResult = result; }
    int getOverallResult() const { return overallResult; }
    void setRepairCode(const MoxString& notes, int code);
    int getRepairCode() const { return repairCode; }
    const MoxString& getUserNotes() const { return userNotes; }
    // Goes into the result the next addResult fills.
    void setNextVisualFailureCode(int code);
    // 0, or kRecordFull when the record holds kMaxResults already (nothing stored).
    int addResult(const MoxString& measurement, int number, int result, int subtype, double limit, int specIndex);
    // 115 for asset index 0, kNoVerdictToSave when no verdict has been set
    // (nothing written), else the table's result (0 or a database error number:
    // then nothing of the run is stored).
    int save(int assetIndex);

    int getCount() const { return count; }
    // Result i, 0 <= i < getCount(); null outside.
    const IndividualResultRecord* getResult(int i) const;

private:
    int overallResult = kNoVerdict;
    int count = 0;
    int repairCode = 0;
    IndividualResultRecord results[kMaxResults];
    MoxString userNotes;
};
