#include <gtest/gtest.h>

#include <string>

#include "core/DateTimeRecord.h"
#include "core/MD5.h"

TEST(DateTimeRecord, DefaultAndClampingSetters) {
    DateTimeRecord r;
    EXPECT_EQ(r.getWeekday(), 3);
    EXPECT_EQ(r.getDay(), 1);
    EXPECT_EQ(r.getMonth(), 0);
    EXPECT_EQ(r.getYear(), 1970);
    EXPECT_EQ(r.getHour() + r.getMinute() + r.getSecond() + r.getHundredths(), 0);
    r.setDay(0);
    EXPECT_EQ(r.getDay(), 1);
    r.setDay(32);
    EXPECT_EQ(r.getDay(), 31);
    r.setHour(24);
    EXPECT_EQ(r.getHour(), 23);
    r.setHundredths(250);
    EXPECT_EQ(r.getHundredths(), 99);
    r.setMinute(60);
    EXPECT_EQ(r.getMinute(), 59);
    r.setSecond(61);
    EXPECT_EQ(r.getSecond(), 59);
    r.setMonth(12);
    EXPECT_EQ(r.getMonth(), 12);
    DateTimeRecord full(1, 40, 5, 2026, 30, 10, 20, 5);
    EXPECT_EQ(full.getDay(), 31);
    EXPECT_EQ(full.getHour(), 23);
    EXPECT_EQ(full.getYear(), 2026);
}

TEST(DateTimeRecord, UnicodeTextReadsBytesAsLatin1AndStopsAt254) {
    const unsigned short* t = toUnicodeText("caf\xE9");
    EXPECT_EQ(t[3], 0x00E9);
    EXPECT_EQ(t[4], 0);
    std::string longText(300, 'x');
    t = toUnicodeText(longText.c_str());
    int n = 0;
    while (t[n] != 0) ++n;
    EXPECT_EQ(n, 254);
    EXPECT_EQ(toUnicodeText(nullptr)[0], 0);
}

TEST(MD5, DigestsOfTheReferenceSuite) {
    struct Case {
        const char* in;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5Hex(c.in), c.hex) << c.in;
}
