/*
 * Saves a finished test run by handing the database manager a table of pointers into the caller's
 * own records, eight per row, so no field is copied here. Separately, it runs the asset database's
 * multi-leak remap script, but only on an instrument identified as multi-leak.
 */
#include "storage/MoxTestResultTable.h"

#include <vector>

#include "core/ErrorNumbers.h"
#include "core/MoxIdentification.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxUserManager.h"
#include "storage/StorageClock.h"

int MoxTestResultTable::insertResult(int32_t n, IndividualResultRecord* results, TestResultRecord& result) {
    if (n < 0 || (n > 0 && results == nullptr)) return err::DbParam;
    if (result.AssetIndex == 0) return err::NotFound;
    result.DateTime = storageNow();
    UserRecord user;
    // When no current user can be read, UserName and LicenceNumber keep whatever the caller put in
    // them, and the run is still saved.
    if (MoxUserManager::getInstance().getCurrentUser(user) == 0) {
        result.UserName = user.Name;
        result.LicenceNumber = user.LicenceNumber;
    }
    // The pointer table is sized from n, with the empty end row.
    std::vector<void*> c(8 * (n + 2), nullptr);
    void** r = c.data();
    r[0] = &result.TestResultIndex;
    r[1] = &result.AssetIndex;
    r[2] = &result.DateTime;
    r[3] = &result.OverallResult;
    r[4] = &result.RepairCode;
    r[5] = &result.UserNotes;
    r[6] = &result.UserName;
    r[7] = &result.LicenceNumber;
    for (int i = 0; i < n; ++i) {
        // Row 0 is the run itself, so results[0] starts at slot 8. With n = 2 the table has 32
        // slots, and 24 to 31 stay null as the end row.
        void** row = r + 8 * (i + 1);
        IndividualResultRecord& x = results[i];
        row[0] = &x.IndividualTestIndex;
        row[1] = &x.Measurement;
        row[2] = &x.Number;
        row[3] = &x.Result;
        row[4] = &x.Subtype;
        row[5] = &x.TestLimit;
        row[6] = &x.TestResultIndex;
        row[7] = &x.VisualFailureCode;
    }
    DatabaseQuery q;
    q.kind = 12;
    q.subKind = 5;
    return MoxDatabaseManager::getInstance().writeRows(DatabaseAsset, MoxAssetDatabase::TableTestResult, &q, c.data());
}

void MoxTestResultTable::convertMultiLeakIndexes() {
    if (!MoxIdentification::getInstance().getMultiLeak()) return;
    MoxDatabaseManager::getInstance().execSql(MoxString(MoxAssetDatabase::multiLeakRemapScript()), DatabaseAsset);
}
