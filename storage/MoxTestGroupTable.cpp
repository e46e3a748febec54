/*
 * Reads, writes and deletes test groups and their specifications through MoxDatabaseManager. Each
 * record is passed as a run of field pointers laid out by bind, five for a group and six for a
 * specification, and the column numbers in the queries count in the same order. The methods hold
 * no state of their own, so each answer comes from the database at the time of the call.
 */
#include "storage/MoxTestGroupTable.h"

#include <vector>

#include "core/ErrorNumbers.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"

namespace {
MoxDatabaseManager& db() {
    return MoxDatabaseManager::getInstance();
}
}  // namespace

// The order is that of the table columns: 0 is TestGroupIndex and 3 is TestGroupId, the numbers
// used as column and orderColumn below.
void MoxTestGroupTable::bind(TestGroupRecord& r, void** c) {
    c[0] = &r.TestGroupIndex;
    c[1] = &r.Class;
    c[2] = &r.Description;
    c[3] = &r.TestGroupId;
    c[4] = &r.VoltageOutput;
}

// Slot 4, TestGroupIndex, ties a specification to its group and is the column that the
// specification queries filter on.
void MoxTestGroupTable::bind(TestSpecificationRecord& r, void** c) {
    c[0] = &r.Duration;
    c[1] = &r.IndividualTestIndex;
    c[2] = &r.Repetition;
    c[3] = &r.Subtype;
    c[4] = &r.TestGroupIndex;
    c[5] = &r.TestLimit;
}

int MoxTestGroupTable::count(int32_t& n) {
    DatabaseQuery q;
    q.kind = 11;
    return db().countRows(DatabaseAsset, MoxAssetDatabase::TableTestGroup, &q, &n, true);
}

// Sorts by TestGroupId. The caller must supply 5 * kMaxGroups pointers, as the select may fill
// that many rows whatever the count said. Above kMaxGroups nothing is read and n keeps the count
// found.
int MoxTestGroupTable::readSorted(void** rows, int32_t& n) {
    int r = count(n);
    if (r != 0) return r;
    if (n > kMaxGroups) return err::DbOperation;
    if (n == 0) return 0;
    DatabaseQuery q;
    q.kind = 4;
    q.orderColumn = 3;
    q.maxRows = kMaxGroups;
    SelectStatus st;
    r = db().selectRows(DatabaseAsset, MoxAssetDatabase::TableTestGroup, &q, rows, true, &st, nullptr);
    if (r == 0) n = st.rows;
    return r;
}

int MoxTestGroupTable::readAll(TestGroupListEntry entries[kMaxGroups], int32_t& n) {
    std::vector<void*> rows(5 * kMaxGroups);
    // Group 2 takes slots 10 to 14.
    for (int i = 0; i < kMaxGroups; ++i) bind(entries[i].record, &rows[5 * i]);
    return readSorted(rows.data(), n);
}

// exists is false after a failed query too, so look at the result before trusting it.
int MoxTestGroupTable::idExists(const MoxString& id, bool& exists) {
    exists = false;
    DatabaseQuery q;
    q.kind = 11;
    q.column = 3;
    q.value = &id;
    int32_t n = 0;
    int r = db().countRows(DatabaseAsset, MoxAssetDatabase::TableTestGroup, &q, &n, true);
    exists = r == 0 && n > 0;
    return r;
}

int MoxTestGroupTable::indexExists(int32_t index, bool& exists) {
    exists = false;
    DatabaseQuery q;
    q.kind = 11;
    q.column = 0;
    q.value = &index;
    int32_t n = 0;
    int r = db().countRows(DatabaseAsset, MoxAssetDatabase::TableTestGroup, &q, &n, true);
    exists = r == 0 && n > 0;
    return r;
}

// Index 0 is answered as unused without asking the database. As with idExists, a failure also
// leaves used false.
int MoxTestGroupTable::isUsedByAsset(int32_t index, bool& used) {
    used = false;
    if (index == 0) return 0;
    DatabaseQuery q;
    q.kind = 11;
    q.column = 8;
    q.value = &index;
    int32_t n = 0;
    int r = db().countRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &q, &n, true);
    used = r == 0 && n > 0;
    return r;
}

int MoxTestGroupTable::readById(const MoxString& id, TestGroupRecord& out) {
    void* c[5];
    bind(out, c);
    DatabaseQuery q;
    q.kind = 1;
    q.column = 3;
    q.value = &id;
    return db().selectRows(DatabaseAsset, MoxAssetDatabase::TableTestGroup, &q, c, true, nullptr, nullptr);
}

int MoxTestGroupTable::readByIndex(int32_t index, TestGroupRecord& out) {
    void* c[5];
    bind(out, c);
    DatabaseQuery q;
    q.kind = 1;
    q.column = 0;
    q.value = &index;
    return db().selectRows(DatabaseAsset, MoxAssetDatabase::TableTestGroup, &q, c, true, nullptr, nullptr);
}

// Rows go into a local array first, so out stays untouched when the read fails. Rows beyond
// kMaxSpecifications are dropped without an error; countSpecifications tells the full number.
int MoxTestGroupTable::readSpecifications(int32_t index, TestSpecificationRecord out[kMaxSpecifications], int32_t& n) {
    n = 0;
    if (index < 1) return err::DbParam;
    TestSpecificationRecord read[kSpecificationsRead];
    void* c[6 * kSpecificationsRead];
    for (int i = 0; i < kSpecificationsRead; ++i) bind(read[i], &c[6 * i]);
    DatabaseQuery q;
    q.kind = 3;
    q.column = 4;
    q.value = &index;
    q.maxRows = kSpecificationsRead;  // the room there is, whatever the file holds
    SelectStatus st;
    int r =
        db().selectRows(DatabaseAsset, MoxAssetDatabase::TableIndividualTestSpecification, &q, c, true, &st, nullptr);
    if (r != 0) return r;
    n = st.rows < kMaxSpecifications ? st.rows : kMaxSpecifications;
    for (int i = 0; i < n; ++i) out[i] = read[i];
    return 0;
}

int MoxTestGroupTable::countSpecifications(int32_t index, int32_t& n) {
    n = 0;
    if (index < 1) return err::DbParam;
    DatabaseQuery q;
    q.kind = 11;
    q.column = 4;
    q.value = &index;
    return db().countRows(DatabaseAsset, MoxAssetDatabase::TableIndividualTestSpecification, &q, &n, true);
}

// A group without specifications is allowed, and specs may then be null. Nothing is written when
// the count is out of range.
int MoxTestGroupTable::writeTestGroup(TestGroupRecord& group, TestSpecificationRecord* specs, int32_t specCount,
                                      int32_t index) {
    if (specCount < 0 || specCount > kMaxSpecifications || (specCount > 0 && specs == nullptr)) return err::DbParam;
    // One block more than there are specifications stays null and marks the end, as the query
    // carries no count. With two specifications there are 5 + 18 = 23 slots: the group in 0 to 4,
    // the specifications in 5 to 16, nulls in 17 to 22.
    std::vector<void*> c(5 + 6 * (specCount + 1), nullptr);
    bind(group, c.data());
    for (int i = 0; i < specCount; ++i) bind(specs[i], &c[5 + 6 * i]);
    DatabaseQuery q;
    q.kind = 12;
    q.subKind = 6;
    q.index = index;
    return db().writeRows(DatabaseAsset, MoxAssetDatabase::TableTestGroup, &q, c.data());
}

// A result of 0 does not mean that the group is gone; callers have to look at deleted as well.
int MoxTestGroupTable::deleteTestGroup(int32_t index, bool& deleted) {
    deleted = true;
    DatabaseQuery q;
    q.kind = 12;
    q.subKind = 2;
    q.index = index;
    int r = db().deleteRows(DatabaseAsset, MoxAssetDatabase::TableTestGroup, &q);
    if (r != 0) {
        deleted = false;
        return r;
    }
    // The batch leaves a group alone that an asset refers to and still
    // succeeds: only the group's absence says that it went.
    bool stillThere = false;
    // If this check itself fails, the group counts as not deleted, though the result is still 0.
    if (indexExists(index, stillThere) != 0 || stillThere) deleted = false;
    return 0;
}
