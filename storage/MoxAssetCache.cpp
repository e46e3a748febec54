/*
 * Reads and writes single values of the CurrentParameters table, each under a fixed row id. The
 * getters and setters choose the row, and readRow and writeRow build the query and pass it to
 * MoxDatabaseManager while holding the lock. No value is kept in memory, so each read goes to the
 * manager.
 */
#include "storage/MoxAssetCache.h"

#include <cstdlib>

#include "core/ErrorNumbers.h"
#include "core/MoxIdentification.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"

namespace {
MoxAssetCache* g_cache = nullptr;
}

MoxAssetCache& MoxAssetCache::getInstance() {
    if (g_cache == nullptr) g_cache = new MoxAssetCache;
    return *g_cache;
}

// References obtained from getInstance() dangle after this; the next getInstance() makes a new
// object.
void MoxAssetCache::resetInstance() {
    delete g_cache;
    g_cache = nullptr;
}

int MoxAssetCache::readRow(int rowId) {
    OMProtected::Guard g(lock_);
    MoxString name, value;
    // One slot per table column, Name then Value, though only column 1 is selected.
    void* c[2] = {&name, &value};
    static const int32_t valueColumn[1] = {1};
    DatabaseQuery q;
    q.kind = 1;
    q.index = rowId;
    q.selectCount = 1;
    q.selectColumns = valueColumn;
    if (MoxDatabaseManager::getInstance().selectRows(DatabaseAsset, MoxAssetDatabase::TableCurrentParameters, &q, c,
                                                     true, nullptr, nullptr) != 0) {
        return 0;
    }
    const char* a = value.toAscii();
    // A failed read, a null text and a text without a leading number all come back as 0, an index
    // the setters refuse to store.
    return a != nullptr ? std::atoi(a) : 0;
}

int MoxAssetCache::writeRow(int rowId, const MoxString& value) {
    OMProtected::Guard g(lock_);
    MoxString name, v(value);
    void* c[2] = {&name, &v};
    static const int32_t valueColumn[1] = {1};
    DatabaseQuery q;
    q.kind = 5;
    q.index = rowId;
    q.selectCount = 1;
    q.selectColumns = valueColumn;
    return MoxDatabaseManager::getInstance().writeRows(DatabaseAsset, MoxAssetDatabase::TableCurrentParameters, &q, c);
}

int MoxAssetCache::getCurrentClient() {
    return readRow(1);
}
int MoxAssetCache::getCurrentLocation() {
    return readRow(2);
}

int MoxAssetCache::setCurrentClient(int index) {
    if (index < 1) return err::DbParam;
    return writeRow(1, MoxString(index, "%d"));
}

int MoxAssetCache::setCurrentLocation(int index) {
    if (index < 1) return err::DbParam;
    return writeRow(2, MoxString(index, "%d"));
}

int MoxAssetCache::writeSerialNumber() {
    return writeRow(3, MoxString(MoxIdentification::getInstance().getSerialNumber()));
}

int MoxAssetCache::writeModel() {
    return writeRow(4, MoxString(MoxIdentification::getInstance().getModelVariant()));
}
