// Every event kind of the table: its id, recognition, storage from the
// framework's memory manager and each parameter in its own member. The kinds
// themselves are built in EventKinds*.cpp, away from the test framework.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/MoxEvents.h"
#include "tests/core/EventKinds.h"
#include "tests/core/EventsFixture.h"

namespace {

// Every row of both halves of the table.
std::vector<EventKindRow> allKinds() {
    std::vector<EventKindRow> all;
    for (EventKindRows part : {eventKindsWithoutParameters(), eventKindsWithParameters()})
        all.insert(all.end(), part.rows, part.rows + part.count);
    return all;
}

TEST_F(EventsTest, EveryKindOfTheTableIsBuiltRecognisedByItsIdAloneAndDestroyed) {
    const std::vector<EventKindRow> kinds = allKinds();
    for (const EventKindRow& k : kinds) {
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
    for (const EventKindRow& k : kinds) {
        ++count[k.id];
        EXPECT_TRUE(names.insert(k.name).second) << "two kinds named " << k.name;
    }
    size_t expected = 0;
    for (const Range& r : ranges) {
        for (int id = r.first; id <= r.last; ++id) EXPECT_EQ(count[static_cast<short>(id)], 1) << "id " << id;
        expected += static_cast<size_t>(r.last - r.first + 1);
    }
    EXPECT_EQ(kinds.size(), expected);
    EXPECT_EQ(kinds.size(), 218u);
    EXPECT_EQ(moxEventKindCount, 217);
}

// Each kind with parameters gets a distinct value at each position; each
// member must give back the one of its own position (a text as the event's
// own copy), so two members filled from each other's argument show.
TEST_F(EventsTest, EveryParameterOfEveryKindIsKeptInItsOwnMember) {
    EventKindRows withParameters = eventKindsWithParameters();
    EXPECT_EQ(withParameters.count, 52u);
    for (const EventKindRow* k = withParameters.rows; k != withParameters.rows + withParameters.count; ++k) {
        SCOPED_TRACE(k->name);
        EXPECT_GE(k->parameterCount, 1);
        OMEvent* e = k->make();
        ASSERT_NE(e, nullptr);
        const char* astray = k->firstMemberAstray(e);
        EXPECT_TRUE(astray == nullptr) << "member " << astray << " does not hold its own argument";
        delete e;
    }
    EventKindRows without = eventKindsWithoutParameters();
    for (const EventKindRow* k = without.rows; k != without.rows + without.count; ++k) {
        EXPECT_EQ(k->parameterCount, 0) << k->name;
        EXPECT_EQ(k->firstMemberAstray, nullptr) << k->name;
    }
}

}  // namespace
