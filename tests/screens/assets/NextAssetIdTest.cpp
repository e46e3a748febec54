// The next free asset ID: the trailing number counted up (leading zeros
// kept while they have room), "1" appended to an ID without one, and the
// search for a free one bounded by the field's 20 characters, by a number
// of tries and by the first failing count.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "screens/VelmorUiAddAssetWindowParts.h"
#include "tests/control/SingleTestFixture.h"

namespace assetstest {
namespace {

using namespace VelmorAssetForm;
using controltest::utf8;

std::string text(const MoxString& m) {
    return m.length() > 0 ? utf8(reinterpret_cast<const char16_t*>(m.getText())) : std::string();
}

TEST(NextAssetId, CountsTheTrailingNumberUp) {
    struct Case {
        const char* id;
        const char* next;  // null: no room in the field
    };
    const Case cases[] = {
        {"A0012", "A0013"},
        {"A0099", "A0100"},
        {"A99", "A100"},
        {"TOOL", "TOOL1"},
        {"A09", "A10"},
        {"A00", "A01"},
        {"9", "10"},
        {"", "1"},
        {"B-7X", "B-7X1"},
        {"X19-99", "X19-100"},
        // Beyond 64 bits: counted on as text.
        {"18446744073709551615", "18446744073709551616"},
        {"00000000000000000099", "00000000000000000100"},
        // The field holds 20 characters.
        {"ABCDEFGHIJKLMNOPQRS9", nullptr},
        {"99999999999999999999", nullptr},
        {"ABCDEFGHIJKLMNOPQRST", nullptr},
        {"ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNOPQRS1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        MoxString next("unchanged");
        const bool ok = incrementAssetId(MoxString(c.id), next);
        EXPECT_EQ(ok, c.next != nullptr);
        EXPECT_EQ(text(next), c.next != nullptr ? c.next : "unchanged");
    }
}

TEST(NextAssetId, TheSearchEndsOnAFreeIdOrCleanly) {
    std::set<std::string> taken;
    int asked = 0;
    int failAt = -1;  // the count that fails (1 first), -1 none
    auto count = [&](const MoxString& id, int32_t& n) {
        ++asked;
        if (asked == failAt) return 108;
        n = taken.count(text(id)) ? 1 : 0;
        return 0;
    };
    struct Case {
        const char* name;
        std::set<std::string> taken;
        const char* from;
        int failAt;
        int maxTries;
        int result;
        const char* next;
        int asked;
    };
    const Case cases[] = {
        {"FreeAtOnce", {}, "A0012", -1, 10001, NextIdFound, "A0013", 1},
        {"PastTheTakenOnes",
         {"B10", "B11", "B12", "B13", "B14", "B15", "B16", "B17", "B18", "B19"},
         "B9",
         -1,
         10001,
         NextIdFound,
         "B20",
         11},
        {"AFailingCountEndsIt", {"C2"}, "C1", 2, 10001, 108, "", 2},
        {"NoRoomLeft",
         {"ABCDEFGHIJKLMNOPQR98", "ABCDEFGHIJKLMNOPQR99"},
         "ABCDEFGHIJKLMNOPQR97",
         -1,
         10001,
         NextIdNoRoom,
         "",
         2},
        {"BoundedTries", {"D1", "D2", "D3"}, "D0", -1, 3, NextIdExhausted, "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        taken = c.taken;
        asked = 0;
        failAt = c.failAt;
        MoxString next;
        EXPECT_EQ(nextFreeAssetId(MoxString(c.from), next, count, c.maxTries), c.result);
        EXPECT_EQ(text(next), c.next);
        EXPECT_EQ(asked, c.asked);
    }
}

TEST(NextAssetId, NumberRowsTakeDigitsThatFit) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    const Case cases[] = {{"0", true, 0},           {"228", true, 228},
                          {"0013", true, 13},       {"2147483647", true, 2147483647},
                          {"2147483648", false, 0}, {"99999999999999999999", false, 0},
                          {"12a", false, 0},        {"-1", false, 0},
                          {" 1", false, 0},         {"", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t v = 0;
        EXPECT_EQ(parseDigits(MoxString(c.text), v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST(NextAssetId, AScanIsCutToTheRowsRoom) {
    EXPECT_EQ(text(scannedText("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", 20)), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(text(scannedText("SHORT", 20)), "SHORT");
    // A character outside the 16-bit range is not split at the cut.
    EXPECT_EQ(text(scannedText("ABCDEFGHIJKLMNOPQRS\xF0\x9F\x94\x8C", 20)), "ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(text(scannedText("\xC3\xBC\xC3\xA7 \"5%\"", 20)), "\xC3\xBC\xC3\xA7 \"5%\"");
    EXPECT_EQ(text(scannedText("\xFF\xFE", 20)), "") << "not UTF-8";
}

}  // namespace
}  // namespace assetstest
