/*
 * Reads and writes the one company record by passing the database manager pointers to its eight
 * text fields, and chooses between insert and update when writing.
 */
#include "storage/MoxCompanyTable.h"

#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"

namespace {
// Slots follow the table's column order, for reading and writing alike.
void bind(CompanyRecord& r, void** c) {
    c[0] = &r.Name;
    c[1] = &r.Address1;
    c[2] = &r.Address2;
    c[3] = &r.Address3;
    c[4] = &r.Address4;
    c[5] = &r.Postcode;
    c[6] = &r.ContactNo;
    c[7] = &r.LabelText;
}
}  // namespace

int MoxCompanyTable::readCompany(CompanyRecord& out) {
    void* c[8];
    bind(out, c);
    DatabaseQuery q;
    // Kind 2 selects by position, and index 0 is the lowest ROWID; an empty table leaves the
    // record as it was.
    q.kind = 2;
    q.index = 0;
    return MoxDatabaseManager::getInstance().selectRows(DatabaseAsset, MoxAssetDatabase::TableCompany, &q, c, true,
                                                        nullptr, nullptr);
}

int MoxCompanyTable::writeCompany(CompanyRecord& record) {
    MoxDatabaseManager& db = MoxDatabaseManager::getInstance();
    void* c[8];
    bind(record, c);
    DatabaseQuery count;
    count.kind = 11;
    int32_t n = 0;
    int r = db.countRows(DatabaseAsset, MoxAssetDatabase::TableCompany, &count, &n, true);
    if (r != 0) return r;
    DatabaseQuery q;
    // A new file has no company row: an update would change nothing and
    // still report success, so the row is made.
    q.kind = n == 0 ? 7 : 6;
    q.index = 0;
    return db.writeRows(DatabaseAsset, MoxAssetDatabase::TableCompany, &q, c);
}
