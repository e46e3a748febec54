#include <gtest/gtest.h>

#include "core/ErrorNumbers.h"

TEST(ErrorNumbers, RowsAtTheEdgesAndBeyond) {
    struct Case {
        int error;
        short textId;
        const char* text;
    } cases[] = {
        {0, 69, "No Error"},
        {1, 115, "ERROR 1 - Unknown Error"},
        {57, 113, "Power switch overheated, please wait.."},
        {113, 360, "Error 113 - GUI Operation"},
        {132, 969, "Error 132 - Error the polarity relay seems to have gotten stuck!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getErrorTextId(c.error), c.textId) << c.error;
        EXPECT_STREQ(getErrorText(c.error), c.text) << c.error;
    }
    for (int outside : {133, 1000, -1}) {
        EXPECT_EQ(getErrorTextId(outside), -1);
        // Never null: callers print it as it is.
        ASSERT_NE(getErrorText(outside), nullptr);
        EXPECT_STREQ(getErrorText(outside), "Unknown error number");
    }
}

TEST(ErrorNumbers, EveryRowIsNumberedAndTextsAreReachableByTheirId) {
    for (int e = 1; e < MOX_ERROR_COUNT; ++e) {
        // A text id shared by several rows leads back to the first of them.
        int back = getErrorNumberForTextId(getErrorTextId(e));
        EXPECT_LE(back, e) << e;
        EXPECT_EQ(getErrorTextId(back), getErrorTextId(e)) << e;
    }
    EXPECT_EQ(getErrorNumberForTextId(69), 0);
    EXPECT_EQ(getErrorNumberForTextId(-1), 0);
    EXPECT_EQ(getErrorNumberForTextId(360), 113);  // shared by 113 and 114: the first
    EXPECT_EQ(getErrorNumberForTextId(909), 123);
}
