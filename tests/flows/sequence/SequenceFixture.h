// A provisioned instrument of the larger family on the single-test fixture,
// with test groups written into its asset database and read back with the
// sqlite3 tool.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/MoxIdentification.h"
#include "storage/MoxTestGroupTable.h"
#include "tests/control/SingleTestFixture.h"
#include "tests/support/Command.h"

namespace sequencetest {

constexpr const char* kAssetDb = "/data0/mox_asset.db";

// One specification as stored: kind (IndividualTestIndex), subtype, limit,
// duration, repetition.
struct Spec {
    int kind = 0;
    int subtype = 0;
    double limit = 0.0;
    int duration = 0;
    int repetition = 0;
};

class SequenceTest : public controltest::SingleTestTest {
protected:
    void SetUp() override {
        SingleTestTest::SetUp();
        if (HasFatalFailure()) return;
        useModel("Mirvet", 1);
        ASSERT_EQ(MoxIdentification::getInstance().getFamily(), 3);
    }

    // Writes a new test group; its TestGroupIndex.
    int addGroup(const std::string& id, int classCode, int volts, const std::vector<Spec>& specs) {
        TestGroupRecord g;
        g.Class = classCode;
        g.Description = MoxString(("group " + id).c_str());
        g.TestGroupId = MoxString(id.c_str());
        g.VoltageOutput = volts;
        std::vector<TestSpecificationRecord> rows;
        for (const Spec& s : specs) {
            TestSpecificationRecord r;
            r.IndividualTestIndex = s.kind;
            r.Subtype = s.subtype;
            r.TestLimit = s.limit;
            r.Duration = s.duration;
            r.Repetition = s.repetition;
            rows.push_back(r);
        }
        EXPECT_EQ(MoxTestGroupTable::writeTestGroup(g, rows.data(), static_cast<int32_t>(rows.size()), 0), 0);
        TestGroupRecord back;
        EXPECT_EQ(MoxTestGroupTable::readById(MoxString(id.c_str()), back), 0);
        return back.TestGroupIndex;
    }

    // An asset of that group; its AssetIndex.
    int addAsset(const std::string& assetId, int testGroupIndex) {
        sqlite(kAssetDb,
               "INSERT INTO Asset (AssetId, DateTimeAdded, Description, FuseRating, LoadVARating, "
               "LocationIndex, SerialNumber, TestGroupIndex, RoomId, RetestFrequency) VALUES ('" +
                   assetId + "', 0, 'kettle', 13, 0, 1, 'S1', " + std::to_string(testGroupIndex) + ", 'R1', 0);");
        return static_cast<int>(
            testsupport::sqliteInteger(target->root() + kAssetDb, "SELECT MAX(AssetIndex) FROM Asset;"));
    }
};

}  // namespace sequencetest
