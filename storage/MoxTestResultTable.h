// Finished test runs: one TestResult row with its individual results.
#pragma once

#include <cstdint>

#include "core/MoxString.h"

struct TestResultRecord {
    int32_t TestResultIndex = 0;
    int32_t AssetIndex = 0;
    int64_t DateTime = 0;  // seconds since 1970
    int32_t OverallResult = 0;
    int32_t RepairCode = 0;
    MoxString UserNotes;
    MoxString UserName;
    MoxString LicenceNumber;
};

struct IndividualResultRecord {
    int32_t IndividualTestIndex = 0;
    MoxString Measurement;
    int32_t Number = 0;
    int32_t Result = 0;
    int32_t Subtype = 0;
    double TestLimit = 0.0;
    int32_t TestResultIndex = 0;
    int32_t VisualFailureCode = 0;
};

class MoxTestResultTable {
public:
    // Saves a run: time and user are filled in here. The TestResult row and
    // its individual rows are written in one transaction, whole or not at all;
    // each individual row's TestResultIndex becomes the new row's key. 0, 115
    // for asset index 0, 107 at the row limit, or another database error.
    static int insertResult(int32_t n, IndividualResultRecord* results, TestResultRecord& result);
    static void convertMultiLeakIndexes();
};
