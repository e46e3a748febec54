// Event classes made from the event table: ids, recognition, storage from the
// framework's memory manager, copies of texts handed in by pointer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "core/MoxEvents.h"
#include "platform/oxf/OMMemoryManager.h"

namespace {

// Counts what events take from and give back to the memory manager, by size.
class CountingManager : public OMMemoryManager {
public:
    void* getMemory(std::size_t size) override {
        if (refuse) return nullptr;
        ++taken[size];
        return OMMemoryManager::getMemory(size);
    }
    void returnMemory(void* memory, std::size_t size) override {
        ++returned[size];
        OMMemoryManager::returnMemory(memory, size);
    }
    bool refuse = false;
    std::map<std::size_t, int> taken, returned;
};

class EventsTest : public ::testing::Test {
protected:
    void SetUp() override { OMMemoryManager::setDefaultManager(&manager); }
    void TearDown() override { OMMemoryManager::setDefaultManager(nullptr); }
    CountingManager manager;
};

// A default value of a parameter type (written this way so that pointer
// types with qualifiers work too).
template <typename T>
T def() {
    return T{};
}

// One row per kind of the table: its id there, the id its class answers, its
// size and a maker with default arguments. The checks walk the rows at run
// time, so the assertions are compiled once, not once for each of 218 kinds.
struct Kind {
    short id;
    short classId;
    const char* name;
    std::size_t size;
    OMEvent* (*make)();
};

#define MOX_EVENT_ROW(N, I, ...) {I, N::Id, #N, sizeof(N), []() -> OMEvent* { return new N(__VA_ARGS__); }},
#define MOX_EVENT0(N, I) MOX_EVENT_ROW(N, I)
#define MOX_EVENT1(N, I, T1, m1) MOX_EVENT_ROW(N, I, def<T1>())
#define MOX_EVENT2(N, I, T1, m1, T2, m2) MOX_EVENT_ROW(N, I, def<T1>(), def<T2>())
#define MOX_EVENT3(N, I, T1, m1, T2, m2, T3, m3) MOX_EVENT_ROW(N, I, def<T1>(), def<T2>(), def<T3>())
#define MOX_EVENT4(N, I, T1, m1, T2, m2, T3, m3, T4, m4) MOX_EVENT_ROW(N, I, def<T1>(), def<T2>(), def<T3>(), def<T4>())
#define MOX_EVENT5(N, I, T1, m1, T2, m2, T3, m3, T4, m4, T5, m5) \
    MOX_EVENT_ROW(N, I, def<T1>(), def<T2>(), def<T3>(), def<T4>(), def<T5>())
#define MOX_EVENT6(N, I, T1, m1, T2, m2, T3, m3, T4, m4, T5, m5, T6, m6) \
    MOX_EVENT_ROW(N, I, def<T1>(), def<T2>(), def<T3>(), def<T4>(), def<T5>(), def<T6>())
const Kind kKinds[] = {
#include "core/EventTable.def"
    MOX_EVENT_ROW(EvMoxMessage, 1)};
#undef MOX_EVENT0
#undef MOX_EVENT1
#undef MOX_EVENT2
#undef MOX_EVENT3
#undef MOX_EVENT4
#undef MOX_EVENT5
#undef MOX_EVENT6
#undef MOX_EVENT_ROW

TEST_F(EventsTest, EveryKindOfTheTableIsBuiltRecognisedByItsIdAloneAndDestroyed) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        manager.taken.clear();
        manager.returned.clear();
        OMEvent* e = k.make();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(manager.taken[k.size], 1) << "exactly the kind's size is taken";
        EXPECT_EQ(e->getId(), k.id);
        EXPECT_EQ(k.classId, k.id);
        EXPECT_TRUE(e->isTypeOf(k.id));
        for (short other : {short(k.id - 1), short(k.id + 1), OMEvent::NullEventId, OMEvent::TimeoutEventId, short(0)})
            EXPECT_FALSE(e->isTypeOf(other)) << other;
        EXPECT_STREQ(moxEventName(k.id), k.name);
        delete e;
        EXPECT_EQ(manager.returned[k.size], 1) << "exactly the kind's size is given back";
    }

    // Every id of each package's range exactly once, and nothing outside them.
    struct Range {
        short first, last;
    };
    const Range ranges[] = {{1, 1}, {10001, 10074}, {17201, 17334}, {20001, 20003}, {23401, 23406}};
    std::map<short, int> count;
    std::set<std::string> names;
    for (const Kind& k : kKinds) {
        ++count[k.id];
        EXPECT_TRUE(names.insert(k.name).second) << "two kinds named " << k.name;
    }
    size_t expected = 0;
    for (const Range& r : ranges) {
        for (int id = r.first; id <= r.last; ++id) EXPECT_EQ(count[static_cast<short>(id)], 1) << "id " << id;
        expected += static_cast<size_t>(r.last - r.first + 1);
    }
    EXPECT_EQ(std::size(kKinds), expected);
    EXPECT_EQ(std::size(kKinds), 218u);
    EXPECT_EQ(moxEventKindCount, 217);
}

TEST_F(EventsTest, ParametersAreKeptInConstructorOrder) {
    auto* interim = new EvTestInterimResult(1.5, 2.5, 7);
    EXPECT_EQ(interim->value, 1.5);
    EXPECT_EQ(interim->secondValue, 2.5);
    EXPECT_EQ(interim->elapsed, 7);
    delete interim;
    auto* status = new EvTestRCDStatus(4, 0, 0.031);
    EXPECT_EQ(status->rcdStep, 4);
    EXPECT_EQ(status->status, 0);
    EXPECT_EQ(status->tripTime, 0.031);
    delete status;
    BondTestParameters params;
    auto* start = new EvTestStart(nullptr, &params);
    EXPECT_EQ(start->parameters, &params);
    delete start;
    auto* multi = new EvMultiTestFinished(nullptr, 2.0, true);
    EXPECT_EQ(static_cast<int>(multi->count), 2);
    delete multi;
}

TEST_F(EventsTest, TextsAreCopiedSoTheSenderMayChangeOrDropItsOwn) {
    MoxString first("bent pin"), second("cable cut");
    auto* fail = new EvMoxUiVisualFail(3, first, second);
    first = MoxString("changed");
    second.clear();
    EXPECT_TRUE(fail->firstText == "bent pin");
    EXPECT_TRUE(fail->secondText == "cable cut");
    delete fail;

    // A UTF-16 text held by a window that goes away before the receiver reads it.
    auto* name = new std::u16string(u"Kettles ÄÖ");
    auto* tgm = new EvStartTGMTest(reinterpret_cast<const unsigned short*>(name->c_str()));
    delete name;
    EXPECT_TRUE(MoxString(tgm->testGroupName) == MoxString(u"Kettles ÄÖ"));
    delete tgm;

    MoxString* asset = new MoxString("A-1001");
    auto* edit = new EvMoxUiEditAsset(asset);
    delete asset;
    ASSERT_NE(edit->assetId, nullptr);
    EXPECT_TRUE(*edit->assetId == "A-1001");
    delete edit;

    // Null stays null (an add without an asset), an empty text stays an empty text.
    auto* add = new EvMoxUiAddAsset(nullptr);
    EXPECT_EQ(add->assetId, nullptr);
    delete add;
    auto* noText = new EvMoxUsbBarcodeScanDataAvail(nullptr);
    EXPECT_EQ(noText->text, nullptr);
    delete noText;
    const unsigned short empty[] = {0};
    auto* emptyText = new EvMoxUsbBarcodeScanDataAvail(empty);
    ASSERT_NE(emptyText->text, nullptr);
    EXPECT_EQ(emptyText->text[0], 0);
    delete emptyText;
}

TEST_F(EventsTest, StorageGivenByTheSenderIsUsedAndNoneMeansNoEvent) {
    void* storage = manager.getMemory(sizeof(EvTestAborted));
    manager.taken.clear();
    auto* e = new (storage) EvTestAborted(36);
    EXPECT_EQ(static_cast<void*>(e), storage);
    EXPECT_TRUE(manager.taken.empty());
    EXPECT_EQ(e->error, 36);
    delete e;
    EXPECT_EQ(manager.returned[sizeof(EvTestAborted)], 1);

    manager.refuse = true;
    EXPECT_EQ(new EvTestFinished(1.0), nullptr);
    EXPECT_EQ(new EvMoxUiVisualFail(0, MoxString(), MoxString()), nullptr);
}

TEST(CheckFileAccess, ExistingPathsGiveZeroOthersErrorSix) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/moxaccess.XXXXXX";
    std::string root = ::mkdtemp(tmpl);
    fs::create_directories(root + "/var/id");
    ::setenv("MOX_ROOT", root.c_str(), 1);
    std::ofstream(root + "/var/id/inst.txt") << "x\n";
    EXPECT_EQ(checkFileAccess("/var/id/inst.txt"), 0);
    EXPECT_EQ(checkFileAccess("/var/id/missing.txt"), 6);
    EXPECT_EQ(checkFileAccess("/data0/mox_asset.db"), 6);  // /data0 is not mounted
    EXPECT_EQ(checkFileAccess(nullptr), 6);
    fs::remove_all(root);
}

}  // namespace
