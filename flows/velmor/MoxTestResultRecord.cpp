#include "flows/velmor/MoxTestResultRecord.h"

void MoxTestResultRecord::clear() {
    overallResult = kNoVerdict;
    count = 0;
    repairCode = 0;
    userNotes.clear();
    for (IndividualResultRecord& r : results) r = IndividualResultRecord();
}

void MoxTestResultRecord::setRepairCode(const MoxString& notes, int code) {
    userNotes = notes;
    repairCode = code;
}

void MoxTestResultRecord::setNextVisualFailureCode(int code) {
    // A full record has no next result to carry it.
    if (count < kMaxResults) results[count].VisualFailureCode = code;
}

int MoxTestResultRecord::addResult(const MoxString& measurement, int number, int result, int subtype, double limit,
                                   int specIndex) {
    if (count < 0 || count >= kMaxResults) return kRecordFull;
    IndividualResultRecord& r = results[count];
    r.IndividualTestIndex = specIndex;
    r.Measurement = measurement;
    r.Number = number;
    r.Result = result;
    r.Subtype = subtype;
    r.TestLimit = limit;
    // The position until saved; the table links the row to its TestResult.
    r.TestResultIndex = count;
    ++count;
    return 0;
}

int MoxTestResultRecord::save(int assetIndex) {
    if (assetIndex < 1) return kNotFound;
    // A run without a verdict (aborted, cut short) is never stored as a result.
    if (overallResult != kPassed && overallResult != kFailed) return kNoVerdictToSave;
    TestResultRecord row;
    row.AssetIndex = assetIndex;
    row.OverallResult = overallResult;
    row.RepairCode = repairCode;
    row.UserNotes = userNotes;
    // Time, user name and licence number are filled in by the table.
    return MoxTestResultTable::insertResult(count, results, row);
}

const IndividualResultRecord* MoxTestResultRecord::getResult(int i) const {
    return i >= 0 && i < count ? &results[i] : nullptr;
}
