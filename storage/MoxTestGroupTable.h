// Test groups and their specifications in the asset database.
#pragma once

#include <cstdint>

#include "core/MoxString.h"

struct TestGroupRecord {
    int32_t Class = 0;
    MoxString Description;
    MoxString TestGroupId;
    int32_t VoltageOutput = 0;
    int32_t TestGroupIndex = 0;
};

struct TestGroupListEntry {
    int32_t selected = 0;
    TestGroupRecord record;
};

struct TestSpecificationRecord {
    int32_t Duration = 0;
    int32_t IndividualTestIndex = 0;
    int32_t Repetition = 0;
    int32_t Subtype = 0;
    int32_t TestGroupIndex = 0;
    double TestLimit = 0.0;
};

class MoxTestGroupTable {
public:
    static constexpr int kMaxGroups = 100;
    static constexpr int kMaxSpecifications = 10;
    static constexpr int kSpecificationsRead = 12;

    static int count(int32_t& n);
    // Row buffers: 5 pointers per group in column order, room for 100 groups.
    static int readSorted(void** rows, int32_t& n);
    static int readAll(TestGroupListEntry entries[kMaxGroups], int32_t& n);
    static int idExists(const MoxString& id, bool& exists);
    static int indexExists(int32_t index, bool& exists);
    static int isUsedByAsset(int32_t index, bool& used);
    static int readById(const MoxString& id, TestGroupRecord& out);
    static int readByIndex(int32_t index, TestGroupRecord& out);
    static int readSpecifications(int32_t index, TestSpecificationRecord out[kMaxSpecifications], int32_t& n);
    // How many specification rows the group has in the file (readSpecifications
    // copies at most kMaxSpecifications of them); 102 for an index below 1.
    static int countSpecifications(int32_t index, int32_t& n);
    // The group and up to 10 specifications; index 0 makes a new group.
    static int writeTestGroup(TestGroupRecord& group, TestSpecificationRecord* specs, int32_t specCount, int32_t index);
    // The group, its specifications and its quick-start positions, unless an
    // asset uses it. `deleted` tells whether the group is gone: false when
    // the manager reports an error, and when an asset still held it (the
    // file then stays as it was and the result is 0).
    static int deleteTestGroup(int32_t index, bool& deleted);

    static void bind(TestGroupRecord& r, void** c);
    static void bind(TestSpecificationRecord& r, void** c);
};
