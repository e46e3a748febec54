// The asset database (/data0/mox_asset.db): clients, locations, assets,
// test groups, results, company and current selections. Adds the joined,
// cascading and batched statements of query kind 12.
#pragma once

#include "storage/MoxDatabase.h"

class MoxAssetDatabase : public MoxDatabase {
public:
    // Table indexes.
    enum {
        TableSchema = 0,
        TableAsset = 1,
        TableClient = 2,
        TableCompany = 3,
        TableIndividualTest = 4,
        TableIndividualTestResult = 5,
        TableIndividualTestSpecification = 6,
        TableLocation = 7,
        TableTestGroup = 8,
        TableTestGroupPosition = 9,
        TableTestResult = 10,
        TableCurrentParameters = 11,
    };
    static constexpr int kLocationsPerClient = 2000;
    static constexpr int kAssetPage = 2000;

    explicit MoxAssetDatabase(db_sqlite3_context* context);

    int32_t checkSchema(double* version) override;
    bool countRows(int tableIdx, const DatabaseQuery* query, int32_t* count) override;
    bool deleteRows(int tableIdx, const DatabaseQuery* query) override;
    bool selectRows(int tableIdx, const DatabaseQuery* query, void** columns, SelectStatus* status,
                    const char* columnList) override;
    bool writeRows(int tableIdx, const DatabaseQuery* query, void** columns) override;

    // One per sub-kind of kind 12.
    virtual bool countAssetIdAtCurrentClient(const DatabaseQuery* q, int32_t* count);                  // 7
    virtual bool countLocationIdAtCurrentClient(const DatabaseQuery* q, int32_t* count);               // 8
    virtual bool countClientAssets(const DatabaseQuery* q, int32_t* count);                            // 13
    virtual bool countCurrentClientLocations(const DatabaseQuery* q, int32_t* count);                  // 16
    virtual bool countClientResults(const DatabaseQuery* q, int32_t* count);                           // 14
    virtual bool deleteAsset(const DatabaseQuery* q);                                                  // 1
    virtual bool deleteClient(const DatabaseQuery* q);                                                 // 4
    virtual bool deleteLocation(const DatabaseQuery* q);                                               // 3
    virtual bool deleteTestGroup(const DatabaseQuery* q);                                              // 2
    virtual bool selectAssetById(const DatabaseQuery* q, void** columns, SelectStatus* status);        // 10
    virtual bool selectClientAssetPage(const DatabaseQuery* q, void** columns, SelectStatus* status);  // 9
    virtual bool selectLocationById(const DatabaseQuery* q, void** columns, SelectStatus* status);     // 11
    virtual bool selectNewestAsset(const DatabaseQuery* q, void** columns, SelectStatus* status);      // 12
    virtual bool selectLatestResult(const DatabaseQuery* q, void** columns, SelectStatus* status);     // 15
    virtual bool writeTestGroup(const DatabaseQuery* q, void** columns);                               // 6
    virtual bool writeTestResult(const DatabaseQuery* q, void** columns);                              // 5

    // The identification's MultiLeak flag, read with a connection of its own:
    // 0, or 16 when the file cannot be opened.
    static int getMultiLeak(bool* flag);
    // The four statements that move old leakage indexes to the multi-leak ones.
    static const char* multiLeakRemapScript();

private:
    bool selectSingle(const char* sql, int tableIdx, void** columns, SelectStatus* status);
    bool locationLimitReached(void** columns, bool* reached);
    // Appends one INSERT of a row; `linkColumn` gets `linkValue` unquoted.
    bool appendInsert(SqlBuffer& sql, const char* head, const TableDescriptor& t, void** row, int skipColumn,
                      int linkColumn, const char* linkValue);
};
