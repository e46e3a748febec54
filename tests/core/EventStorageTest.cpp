// Events given parameters by hand: constructor order, texts handed in by
// pointer copied, storage given by the sender, no event without storage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/MoxEvents.h"
#include "tests/core/EventsFixture.h"
#include "tests/support/TestRoot.h"

namespace {

TEST_F(EventsTest, ParametersAreKeptInConstructorOrder) {
    // The two doubles differ, so a constructor that swapped them would fail here.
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
    // Both originals change after the event is built, one by assignment and one by clearing, so a
    // member that still shared their storage would show it.
    first = MoxString("changed");
    second.clear();
    EXPECT_TRUE(fail->firstText == "bent pin");
    EXPECT_TRUE(fail->secondText == "cable cut");
    delete fail;

    // A UTF-16 text held by a window that goes away before the receiver reads it.
    auto* name = new std::u16string(u"Kettles ÄÖ");
    auto* tgm = new EvStartTGMTest(reinterpret_cast<const unsigned short*>(name->c_str()));
    // Freed before the event is read: had the event kept the pointer, the comparison below would
    // read released memory.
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
    // A pointer to a lone terminator is a text of length zero and must not be folded into null, so
    // the receiver can tell "no text" from "empty text".
    const unsigned short empty[] = {0};
    auto* emptyText = new EvMoxUsbBarcodeScanDataAvail(empty);
    ASSERT_NE(emptyText->text, nullptr);
    EXPECT_EQ(emptyText->text[0], 0);
    delete emptyText;
}

TEST_F(EventsTest, StorageGivenByTheSenderIsUsedAndNoneMeansNoEvent) {
    // Fetching the storage is itself counted by the manager, so the count is cleared before the
    // event is built. An empty map afterwards shows that placement new took no second block, while
    // delete still gives the block back to the manager under the event's size.
    void* storage = manager.getMemory(sizeof(EvTestAborted));
    manager.taken.clear();
    auto* e = new (storage) EvTestAborted(36);
    EXPECT_EQ(static_cast<void*>(e), storage);
    EXPECT_TRUE(manager.taken.empty());
    EXPECT_EQ(e->error, 36);
    delete e;
    EXPECT_EQ(manager.returned[sizeof(EvTestAborted)], 1);

    // With refuse set, getMemory returns null and the new expression yields null instead of
    // throwing. A sender therefore has to check the result before using it. There is nothing to
    // delete here.
    manager.refuse = true;
    EXPECT_EQ(new EvTestFinished(1.0), nullptr);
    EXPECT_EQ(new EvMoxUiVisualFail(0, MoxString(), MoxString()), nullptr);
}

TEST(CheckFileAccess, ExistingPathsGiveZeroOthersErrorSix) {
    namespace fs = std::filesystem;
    std::string root = testsupport::makeScratchDir("moxaccess");
    fs::create_directories(root + "/var/id");
    ::setenv("MOX_ROOT", root.c_str(), 1);
    // The file lies below the scratch root but is asked for as /var/id/inst.txt: checkFileAccess
    // puts MOX_ROOT in front of the path it is given.
    std::ofstream(root + "/var/id/inst.txt") << "x\n";
    EXPECT_EQ(checkFileAccess("/var/id/inst.txt"), 0);
    EXPECT_EQ(checkFileAccess("/var/id/missing.txt"), 6);
    EXPECT_EQ(checkFileAccess("/data0/mox_asset.db"), 6);  // /data0 is not mounted
    // A null path is answered with the same error 6 as a missing file.
    EXPECT_EQ(checkFileAccess(nullptr), 6);
    fs::remove_all(root);
}

}  // namespace
