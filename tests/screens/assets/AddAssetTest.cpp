// The add-asset form: entering an asset, copying the location's newest one,
// the refused saves, the abort question and the form on the screen.
#include <gtest/gtest.h>

#include "tests/screens/assets/AssetsFixture.h"

namespace assetstest {
namespace {

using namespace VelmorAssetForm;

TEST_F(AssetsTest, TheFormOnTheScreen) {
    addGroup("PAT-1", fourTests());
    addGroup("IEC", fourTests());
    Add* w = openAdd();
    ASSERT_NE(w, nullptr);
    expectMatchesReference("screens_add_asset", PegRect(0, 0, 319, 239));
}

// Typed in, a group chosen, stored: one new Asset row of the current
// location, back to the home screen.
TEST_F(AssetsTest, AnAssetTypedInIsStored) {
    addGroup("IEC", fourTests());
    const int pat = addGroup("PAT-1", fourTests());
    Add* w = openAdd();
    ASSERT_NE(w, nullptr);
    typeText("KETTLE-9");
    tap("enter");
    EXPECT_EQ(w->getNewAsset().AssetId, "KETTLE-9");
    tap("down");
    tap("enter");  // the list opens
    tap("down");
    tap("down");
    tap("enter");  // PAT-1, after IEC
    EXPECT_EQ(addRow(RowTestGroup), "PAT-1");
    EXPECT_EQ(w->getFilledRows(), Add::kComplete);
    EXPECT_EQ(softKey(4), kSoftKeySave);
    tap("down");
    typeText("Kettle");
    tap("down");  // leaving the row ends its edit
    EXPECT_EQ(w->getNewAsset().Description, "Kettle");
    // The row the focus is in counts as checked: the untouched serial number is stored as "-".
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return homeShown(0); }, 2000));
    EXPECT_EQ(db("SELECT AssetId, Description, SerialNumber, FuseRating, LoadVARating, LocationIndex, "
                 "TestGroupIndex, RoomId, RetestFrequency FROM Asset;"),
              "KETTLE-9|Kettle|-|0|0|1|" + std::to_string(pat) + "|-|12\n");
}

}  // namespace
}  // namespace assetstest
