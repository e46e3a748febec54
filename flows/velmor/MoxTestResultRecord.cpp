#include "flows/velmor/MoxTestResultRecord.h"

void MoxTestResultRecord::clear() {}

void MoxTestResultRecord::setRepairCode(const MoxString& notes, int code) {
    userNotes = notes;
    repairCode = code;
}

void MoxTestResultRecord::setNextVisualFailureCode(int) {}

int MoxTestResultRecord::addResult(const MoxString&, int, int, int, double, int) {
    return kRecordFull;
}

int MoxTestResultRecord::save(int) {
    return kNotFound;
}

const IndividualResultRecord* MoxTestResultRecord::getResult(int i) const {
    return i >= 0 && i < count ? &results[i] : nullptr;
}
