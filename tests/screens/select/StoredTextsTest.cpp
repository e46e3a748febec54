// Asset IDs, client and location names with quotes, percent signs and
// letters beyond ASCII: found by their exact text, typed or scanned, and
// shown as stored; an ID that reads like SQL finds nothing and changes
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/VelmorUiEditAssetWindow.h"
#include "tests/screens/select/SelectFixture.h"
#include "tests/support/CaseName.h"

namespace selecttest {
namespace {

// Drives the asset selection screen with awkward texts and compares what it shows with the stored
// strings. Each TextCase supplies one asset's texts and how its ID is entered; StoredTexts stores
// them, then follows the asset through the form, the list and the edit form. SqlLikeIds takes the
// opposite path: IDs that match no asset must leave the tables as they were.
struct TextCase {
    const char* name;
    const char* assetId;
    const char* description;
    const char* client;
    const char* location;
    bool scanned;
};

// GoogleTest finds this by argument-dependent lookup, so a failure names the case instead of
// dumping the struct.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class StoredTexts : public SelectTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(StoredTexts, FoundByTheirTextAndShownAsStored) {
    const TextCase& c = GetParam();
    const int group = addGroup("IEC", polarityOnly());
    const int client = addClient(c.client);
    const int location = addLocation(client, c.location);
    setCurrent(client, location);
    // The same ID at another client is not this client's asset.
    addAssetAt(c.assetId, 1, group, "someone else's");
    // Its index differs from that of the asset with the same ID above, so the shownIndex() check
    // tells which of the two was found.
    const int asset = addAssetAt(c.assetId, location, group, c.description);

    openTestMode();
    enterId(c.assetId, c.scanned);
    EXPECT_EQ(popUp(), "");
    EXPECT_EQ(shownIndex(), asset);
    EXPECT_EQ(row(0), c.assetId);
    EXPECT_EQ(row(2), c.description);
    EXPECT_EQ(row(7), c.client);
    EXPECT_EQ(row(8), c.location);
    EXPECT_EQ(rowColour(8), LIGHTGRAY);
    EXPECT_TRUE(onScreen(c.client));
    EXPECT_TRUE(onScreen(c.description));

    // The list shows the ID as stored.
    tap("f1");
    // Comparing the whole vector also proves the other client's duplicate is not listed.
    EXPECT_EQ(listEntries(), std::vector<std::string>{c.assetId});
    tap("f1");

    // Handed to the edit form unchanged.
    enterId(c.assetId, c.scanned);
    tap("f5");
    // Fatal, because the text read below needs the edit form's menu.
    ASSERT_TRUE(inMenus(MM::EditAsset));
    MoxString expected = text(c.assetId);
    EXPECT_TRUE(menu()->getAssetText() == expected);
}

// A hex escape takes in every hex digit after it, so "che" is a separate literal and one letter is
// written as \x64.
INSTANTIATE_TEST_SUITE_P(Texts, StoredTexts,
                         ::testing::Values(TextCase{"TypedQuotesPercentAndAccents", "Sam \"5%\" \xC3\xBC\xC3\xA7",
                                                    "50% \"extra\" \xC3\x9F", "Dan's \"Best\" 100%",
                                                    "K\xC3\xBC"
                                                    "che",
                                                    false},
                                           TextCase{"ScannedApostropheAndPercent", "O'Brien's 5%", "it's 5% off",
                                                    "\xC3\x84rger & Co", "B\xC3\xBCro 'A'", true},
                                           TextCase{"ScannedLettersBeyondAscii",
                                                    "\xC3\x84\xC3\x96\xC3\x9C-\xE2\x82\xAC\xCE\xA9", "\xCE\xA9",
                                                    "\xC5\x81\xC3\xB3\x64\xC5\xBA", "\xC3\x89tage %d %s", true}),
                         testsupport::CaseName());

class SqlLikeIds : public SelectTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SqlLikeIds, FindNothingAndChangeNothing) {
    const int group = addGroup("IEC", polarityOnly());
    // Two assets give a misread ID something to hit: as a LIKE pattern, "%" would match both and
    // "A%" the first.
    addAssetAt("A", 1, group);
    addAssetAt("B", 1, group);
    openTestMode();
    scan(GetParam());
    EXPECT_EQ(popUpState(), Asset::AssetNotFound) << GetParam();
    EXPECT_EQ(shownIndex(), 0);
    EXPECT_TRUE(readAsset<bool>([](Asset& w) { return w.getPendingAssetId() == text(GetParam()); }, false));
    // A dropped table would fail this query, and a deleted row would change the 2.
    EXPECT_EQ(db("SELECT COUNT(*) FROM Asset;"), "2\n");
    EXPECT_EQ(db("SELECT COUNT(*) FROM TestGroup;"), "1\n");
}

// Without a name generator the cases are numbered from 0, so the test prints the ID itself on
// failure.
INSTANTIATE_TEST_SUITE_P(Ids, SqlLikeIds, ::testing::Values("A' OR '1'='1", "B';DROP TABLE Asset", "%", "A%"));

}  // namespace
}  // namespace selecttest
