// The listing of the database files on the key: which names are taken (one
// table, each row a key of its own, and all of them on one key), the slots
// filled, the end of a long list and a key without any.
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/support/CaseName.h"
#include "tests/support/Command.h"
#include "tests/usbkey/UsbKeyFixture.h"

namespace usbkeytest {
namespace {

// The first bytes of every SQLite file.
const std::string kHeader = std::string("SQLite format 3") + '\0';

// What put() writes for a row. PlainText does contain the words of the SQLite header, only not at
// offset 0, and ShortHeader breaks off after 11 of the header's 16 bytes.
enum Content { Sqlite, PlainText, ShortHeader, Folder };

struct ListRow {
    const char* name;  // as another computer writes it (mcopy)
    Content content;
    const char* listed;  // "" when not listed
};

void PrintTo(const ListRow& r, std::ostream* os) {
    *os << r.name;
}

// The order of the rows matters: TheRowsTogetherInTheKeysOrder writes them to one image in this
// order and expects abc, x, 12345678, mix3d back in the same order.
const ListRow kRows[] = {
    {"ABC.DB", Sqlite, "abc"},     {"x.db", Sqlite, "x"},          {"12345678.DB", Sqlite, "12345678"},
    {"Mix3d.db", Sqlite, "mix3d"}, {"toolongname.db", Sqlite, ""}, {"sub/a.db", Sqlite, ""},
    {".hidden.db", Sqlite, ""},    {"a.txt", Sqlite, ""},          {"a_b.db", Sqlite, ""},
    {"a.dbf", Sqlite, ""},         {"fake.db", PlainText, ""},     {"short.db", ShortHeader, ""},
    {"dir.db", Folder, ""},
};

class ListTest : public UsbKeyTest {
protected:
    // The row's file (or folder) on `image`.
    void put(const std::string& image, const ListRow& r, unsigned seed) {
        const std::string name = r.name;
        if (r.content == Folder) {
            toolMkdir(image, name);
            return;
        }
        // "sub/a.db" needs its folder first, so "sub" (the text before the slash) is made before
        // the file is written into it.
        const size_t slash = name.find('/');
        if (slash != std::string::npos) toolMkdir(image, name.substr(0, slash));
        // Behind the header comes only filler, not database pages, so a listed row shows that the
        // listing goes by name and header and does not open the database.
        std::string bytes = r.content == Sqlite      ? kHeader + pattern(2000, seed)
                            : r.content == PlainText ? "a text that says SQLite format 3 later on"
                                                     : "SQLite form";
        toolWrite(image, bytes, name);
    }
};

class KeyListRule : public ListTest, public ::testing::WithParamInterface<ListRow> {};

TEST_P(KeyListRule, OnAKeyOfItsOwn) {
    const ListRow& r = GetParam();
    const std::string image = makeImage(Kind::Fat16);
    put(image, r, 1);
    plug(image);
    startDriver();
    char names[Driver::kListBufferSize];
    // With no zero byte left in the buffer, slots() finds an end only where the listing wrote one:
    // for "x.db" slot 0 must read "x" and slot 1 must begin with 0.
    std::memset(names, 'x', sizeof names);
    const int result = driver().listDatabaseFiles(names);
    if (*r.listed != 0) {
        EXPECT_EQ(result, Driver::Done);
        EXPECT_EQ(slots(names), std::vector<std::string>{r.listed});
    } else {
        // A key with files but none that qualifies gives the same result as an empty key, not Done
        // with an empty list.
        EXPECT_EQ(result, Driver::NoDatabaseFile);
        EXPECT_EQ(slots(names), std::vector<std::string>{});
    }
    EXPECT_TRUE(keyReadOnly());
}

INSTANTIATE_TEST_SUITE_P(UsbKey, KeyListRule, ::testing::ValuesIn(kRows), testsupport::CaseName());

using KeyListAll = ListTest;

TEST_F(KeyListAll, TheRowsTogetherInTheKeysOrder) {
    const std::string image = makeImage(Kind::Fat32);
    std::vector<std::string> expected;
    unsigned seed = 1;
    for (const ListRow& r : kRows) {
        put(image, r, seed++);
        if (*r.listed != 0) expected.push_back(r.listed);
    }
    plug(image);
    startDriver();
    char names[Driver::kListBufferSize];
    // The buffer is not initialised here, so slots() may read it only once the call has returned
    // Done.
    ASSERT_EQ(driver().listDatabaseFiles(names), Driver::Done);
    EXPECT_EQ(slots(names), expected);
}

using KeyLongList = UsbKeyTest;

TEST_F(KeyLongList, StopsAfterAThousandNamesWithTheEndSlotEmpty) {
    const std::string image = makeImage(Kind::Fat32);
    // 1005 database files, written in one go.
    const std::string folder = dir + "/many";
    std::filesystem::create_directories(folder);
    std::string files;
    for (int i = 0; i < 1005; ++i) {
        // Counting from 10000 keeps the names equally long, n10000 to n11004, and within the eight
        // characters a listed name may have in kRows.
        const std::string name = "n" + std::to_string(10000 + i) + ".db";
        std::ofstream(folder + "/" + name, std::ios::binary) << kHeader << "page";
        files += " '" + folder + "/" + name + "'";
    }
    std::string out;
    ASSERT_EQ(testsupport::runCommand("mcopy -i '" + image + "'" + files + " ::/", &out), 0) << out;
    plug(image);
    startDriver();
    // The 16 bytes past the size the driver is told to expect act as a guard and must still be 'x'
    // at the end.
    std::vector<char> names(Driver::kListBufferSize + 16, 'x');
    ASSERT_EQ(driver().listDatabaseFiles(names.data()), Driver::Done);
    const std::vector<std::string> listed = slots(names.data());
    // Five of the 1005 files are left out, so the last name is 10000 + 999. The size is asserted
    // because front() and back() are undefined on an empty vector.
    ASSERT_EQ(listed.size(), 1000u);
    EXPECT_EQ(listed.front(), "n10000");
    EXPECT_EQ(listed.back(), "n10999");
    EXPECT_EQ(names[1000 * Driver::kNameSlot], 0);
    // Nothing written beyond the buffer.
    for (size_t i = Driver::kListBufferSize; i < names.size(); ++i) EXPECT_EQ(names[i], 'x') << i;
}

TEST_F(KeyLongList, AnEmptyKeyGivesSix) {
    plug(makeImage(Kind::Fat12));
    startDriver();
    char names[Driver::kListBufferSize];
    EXPECT_EQ(driver().listDatabaseFiles(names), Driver::NoDatabaseFile);
    EXPECT_EQ(names[0], 0);
    // A null buffer is refused as Failure even though the key has nothing to list, so it is not
    // mistaken for NoDatabaseFile.
    EXPECT_EQ(driver().listDatabaseFiles(nullptr), Driver::Failure);
    EXPECT_TRUE(keyReadOnly());
}

}  // namespace
}  // namespace usbkeytest
