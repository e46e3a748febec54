// Texts with quotes, percent signs and letters beyond ASCII, typed on the
// keypad or scanned, go into every text row of the add-asset form, into the
// database as they are, back onto the edit-asset form and, changed there,
// into the database again. A scan is cut to the row's room and goes only
// into a row the user may change.
#include <gtest/gtest.h>

#include "tests/screens/assets/AssetsFixture.h"
#include "tests/support/CaseName.h"

namespace assetstest {
namespace {

using namespace VelmorAssetForm;

// The first `n` characters of UTF-8 text.
std::string firstChars(const std::string& s, size_t n) {
    size_t chars = 0, i = 0;
    while (i < s.size() && chars < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++chars;
    }
    return s.substr(0, i);
}

struct TextCase {
    const char* name;
    const char* text;
    bool scanned;  // by barcode (the keypad has no apostrophe)
};

class AssetTexts : public AssetsTest, public ::testing::WithParamInterface<TextCase> {
protected:
    void enter(const std::string& t) {
        if (GetParam().scanned)
            scan(t);
        else
            typeText(t);
    }
};

TEST_P(AssetTexts, RoundTripThroughEveryTextRow) {
    const TextCase& c = GetParam();
    const std::string text = c.text;
    const std::string id = firstChars(text, kAssetIdLength);
    addGroup("PAT-1", fourTests());
    Add* w = openAdd();
    ASSERT_NE(w, nullptr);
    enter(text);
    tap("down");  // the ID's edit ends: checked and kept
    EXPECT_EQ(addRow(RowAssetId), id);
    tap("enter");
    tap("down");
    tap("enter");
    tap("down");
    enter(text);
    tap("down");
    enter(text);
    down(2);
    enter(text);
    ASSERT_TRUE(w->isComplete());
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return homeShown(0); }, 2000));
    EXPECT_EQ(db("SELECT AssetId, Description, SerialNumber, RoomId FROM Asset;"),
              id + "|" + text + "|" + text + "|" + text + "\n");

    Edit* e = openEdit(id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(editRow(RowAssetId), id);
    EXPECT_EQ(editRow(RowDescription), text);
    EXPECT_EQ(editRow(RowSerialNumber), text);
    EXPECT_EQ(editRow(RowRoom), text);
    down(5);
    typeText(" \xC3\xBC%\"");
    tap("enter");
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return homeShown(0); }, 2000));
    EXPECT_EQ(db("SELECT RoomId FROM Asset;"), text + " \xC3\xBC%\"\n");
}

INSTANTIATE_TEST_SUITE_P(Texts, AssetTexts,
                         ::testing::Values(TextCase{"QuotesPercentUmlauts", "Tap \"5%\" \xC3\xBC\xC3\xA7", false},
                                           TextCase{"FormatsAndSharpS", "%s%d 100% \xC3\x9F \"x\"", false},
                                           TextCase{"ScannedApostrophes", "O'Brien's \"kit\" 50% \xC3\xA9 and more",
                                                    true}),
                         testsupport::CaseName());

// An over-long scan is cut to the asset ID field's 20 characters; a number
// row takes only digits.
TEST_F(AssetsTest, AScanIntoTheAddFormIsCutToTheRow) {
    addGroup("PAT-1", fourTests());
    Add* w = openAdd();
    ASSERT_NE(w, nullptr);
    scan("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
    EXPECT_EQ(addRow(RowAssetId), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(w->getNewAsset().AssetId, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(w->getFilledRows() & 1, 1);
    tap("down");
    tap("down");
    tap("down");
    tap("down");
    ASSERT_EQ(w->getFocusedRow(), RowRating);
    scan("15A");
    EXPECT_EQ(addRow(RowRating), "");
    EXPECT_EQ(w->getNewAsset().FuseRating, 0);
    scan("13");
    EXPECT_EQ(addRow(RowRating), "13");
    EXPECT_EQ(w->getNewAsset().FuseRating, 13);
}

// In the edit form a scanned ID is cut and looked up; a plain user's scan
// reaches the room, never a row only a supervisor may change.
TEST_F(AssetsTest, AScanIntoTheEditFormGoesOnlyWhereTheUserMayWrite) {
    const int group = addGroup("PAT-1", fourTests());
    const int index = asset("ABCDEFGHIJKLMNOPQRST", group, 1, "Heater", "Lab");
    setUserType(1);
    Edit* w = openEdit();
    ASSERT_NE(w, nullptr);
    scan("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
    EXPECT_EQ(editRow(RowAssetId), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(editRow(RowDescription), "Heater");
    EXPECT_EQ(w->getLoadedAsset().AssetIndex, index);
    {
        PegLockGuard lock;
        pm->SetFocus(w->getRowWidget(RowDescription));  // where no key can take it
    }
    // The scan goes to the row the form has focused: the grey description.
    ASSERT_EQ(w->getFocusedRow(), RowDescription);
    scan("SCANNED");
    EXPECT_EQ(editRow(RowDescription), "Heater");
    EXPECT_EQ(w->getEditedAsset().Description, "Heater");
    EXPECT_EQ(editRow(RowAssetId), "ABCDEFGHIJKLMNOPQRST") << "nor into another row";
    EXPECT_EQ(popUp(), "");
    EXPECT_FALSE(w->hasUnsavedChanges());
    {
        PegLockGuard lock;
        pm->SetFocus(w->getRowWidget(RowAssetId));
    }
    tap("down");
    ASSERT_EQ(w->getFocusedRow(), RowRoom);
    scan("R-9");
    EXPECT_EQ(editRow(RowRoom), "R-9");
    EXPECT_TRUE(w->hasUnsavedChanges());
    tap("f5");
    ASSERT_TRUE(runUntil([&] { return homeShown(0); }, 2000));
    EXPECT_EQ(db("SELECT Description, RoomId FROM Asset;"), "Heater|R-9\n");
}

}  // namespace
}  // namespace assetstest
