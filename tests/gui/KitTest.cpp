// The kit's object model, focus, key routing, queue, timers and start-up.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/gui/PegKit.h"
#include "platform/gui/PegMessageQueue.h"
#include "platform/gui/PegNotebook.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextTable.h"
#include "platform/gui/PegVertList.h"
#include "tests/gui/GuiFixture.h"
#include "tests/gui/RecordingWindow.h"
#include "tests/support/CaseName.h"

namespace {

using KitTest = GuiFixture;

// The parent moves by (40, 50) at an unchanged size, so a, at (20, 20), must end at (60, 70). w is
// never added to pm, which is why the test deletes it directly.
TEST_F(KitTest, NewChildGoesInFrontAndMovesWithItsParent) {
    auto* w = new PegWindow(PegRect(10, 10, 109, 109));
    auto* a = new PegPrompt(PegRect(20, 20, 40, 30), u"a", 1);
    auto* b = new PegPrompt(PegRect(20, 40, 40, 50), u"b", 2);
    w->Add(a);
    w->Add(b);
    EXPECT_EQ(w->First(), b);
    EXPECT_EQ(b->Next(), a);
    w->Resize(PegRect(50, 60, 149, 159));
    EXPECT_EQ(a->GetReal(), PegRect(60, 70, 80, 80));
    EXPECT_EQ(w->GetClient(), PegRect(51, 61, 148, 158));  // thin frame
    delete w;                                              // destroys the children with it
}

TEST_F(KitTest, KeysGoToTheFocusThenUpToTheParents) {
    auto* outer = new RecordingWindow(PegRect(0, 0, 200, 200));
    auto* inner = new RecordingWindow(PegRect(10, 10, 100, 100));
    outer->Add(inner, false);
    pm->Add(outer, false);
    pm->SetFocus(inner);
    // inner consumes only 'a', so that key stops there, while 'b' is passed on and must be seen by
    // both windows.
    inner->consume = {'a'};

    pressKey('a');
    pressKey('b');
    dispatch();
    EXPECT_TRUE(inner->saw(PM_KEY, 'a'));
    EXPECT_TRUE(inner->saw(PM_KEY, 'b'));
    EXPECT_FALSE(outer->saw(PM_KEY, 'a'));
    EXPECT_TRUE(outer->saw(PM_KEY, 'b'));
    pm->Destroy(outer);
}

// The path runs from the focused thing up through its parents. w is the parent of both a and b, so
// it stays on the path when the focus moves between them and must receive neither message.
TEST_F(KitTest, FocusMovesTellOnlyThingsThatEnterOrLeaveThePath) {
    auto* w = new RecordingWindow(PegRect(0, 0, 200, 200));
    auto* a = new RecordingWindow(PegRect(10, 10, 50, 50));
    auto* b = new RecordingWindow(PegRect(60, 10, 100, 50));
    w->Add(a, false);
    w->Add(b, false);
    pm->Add(w, false);
    pm->SetFocus(a);
    EXPECT_EQ(pm->GetCurrentThing(), a);
    EXPECT_TRUE(a->IsCurrent());
    EXPECT_TRUE(w->IsCurrent());
    // Drops the messages caused by the first SetFocus, so the counts below cover only the move
    // from a to b.
    w->records.clear();
    a->records.clear();

    pm->SetFocus(b);
    EXPECT_EQ(a->count(PM_NONCURRENT), 1);
    EXPECT_EQ(b->count(PM_CURRENT), 1);
    EXPECT_EQ(w->count(PM_CURRENT) + w->count(PM_NONCURRENT), 0);
    EXPECT_FALSE(a->IsCurrent());
    EXPECT_TRUE(b->HasFocus());

    // Removing the focused child hands the focus to its parent.
    w->Remove(b);
    EXPECT_EQ(pm->GetCurrentThing(), w);
    EXPECT_FALSE(b->IsVisible());
    // Remove detaches b without destroying it, so the test owns it again and has to delete it.
    delete b;
    pm->Destroy(w);
    EXPECT_EQ(pm->GetCurrentThing(), nullptr);
}

// SetFocus names the list, yet the current thing ends up being e2, the entry selected beforehand.
TEST_F(KitTest, AThingThatKeepsChildFocusPassesItToTheSelectedEntry) {
    auto* w = new PegWindow(PegRect(0, 0, 200, 200));
    auto* list = new PegVertList(PegRect(10, 10, 150, 150), 7);
    auto* e1 = new PegPrompt(PegRect(0, 0, 10, 20), u"one", 1);
    auto* e2 = new PegPrompt(PegRect(0, 0, 10, 20), u"two", 2);
    list->AddToEnd(e1, false);
    list->AddToEnd(e2, false);
    list->SetSelected(e2);
    w->Add(list, false);
    pm->Add(w, false);
    pm->SetFocus(list);
    EXPECT_EQ(pm->GetCurrentThing(), e2);
    pm->Destroy(w);
}

// There is no SetFocus call: adding second makes it current, and destroying it must hand the focus
// back to first.
TEST_F(KitTest, DestroyingTheFocusMovesItToTheTopWindow) {
    auto* first = new PegWindow(PegRect(0, 0, 100, 100));
    auto* second = new PegWindow(PegRect(0, 0, 50, 50));
    pm->Add(first);
    pm->Add(second);
    EXPECT_EQ(pm->GetCurrentThing(), second);
    pm->Destroy(second);
    EXPECT_EQ(pm->GetCurrentThing(), first);
    pm->Destroy(first);
}

TEST_F(KitTest, TimersTickInFiftyMillisecondStepsOfTargetTime) {
    auto* w = new RecordingWindow(PegRect(0, 0, 100, 100));
    pm->Add(w, false);
    w->SetTimer(0xA5A5, 20, 20);
    int64_t start = target->now();
    // 20 ticks of 50 ms: the first expiry after one second, then every second.
    // Look half a tick after each expiry: tasks woken at the same instant of
    // target time run in no fixed order.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(SleepMilliseconds(i == 0 ? 1025 : 1000), Success);
        dispatch();
    }
    EXPECT_EQ(w->count(PM_TIMER), 3);
    // The id does not fit a positive signed 16-bit value, so it is compared after the same
    // narrowing: 0xA5A5 is 42405 and becomes -23131.
    EXPECT_TRUE(w->saw(PM_TIMER, static_cast<int16_t>(0xA5A5)));
    w->KillTimer(0xA5A5);
    ASSERT_EQ(SleepMilliseconds(2000), Success);
    dispatch();
    EXPECT_EQ(w->count(PM_TIMER), 3);
    // The sleeps add up to 1025 + 1000 + 1000 + 2000 = 5025 ms, and target time is counted in
    // nanoseconds.
    EXPECT_GE(target->now() - start, 5'000'000'000LL);
    pm->Destroy(w);
}

// Kept outside the window because it is read after the window has been destroyed.
std::atomic<int> strayTimerMessages{0};

class CountingWindow : public PegWindow {
public:
    using PegWindow::PegWindow;
    int Message(const PegMessage& msg) override {
        if (msg.wType == PM_TIMER) ++strayTimerMessages;
        return PegWindow::Message(msg);
    }
};

TEST_F(KitTest, ATimersMessagesStopWhenItsWindowIsDestroyed) {
    strayTimerMessages = 0;
    auto* w = new CountingWindow(PegRect(0, 0, 100, 100));
    pm->Add(w, false);
    // One tick is 50 ms, so about four expiries fall within the 200 ms sleep. The check asks for
    // three, since the fourth is due at the very moment the sleep ends. Nothing is dispatched in
    // between, so they pile up in the queue.
    w->SetTimer(1, 1, 1);
    ASSERT_EQ(SleepMilliseconds(200), Success);  // expiries wait in the queue
    EXPECT_GE(PegKit::Queue()->Size(), 3u);
    pm->Destroy(w);
    EXPECT_EQ(PegKit::Queue()->Size(), 0u);  // purged with the window
    EXPECT_FALSE(PegKit::Queue()->HasTimers());
    // A timer still alive would expire about ten times in this span, and the dispatch would
    // deliver any message left for the window.
    ASSERT_EQ(SleepMilliseconds(500), Success);
    dispatch();
    EXPECT_EQ(strayTimerMessages.load(), 0);
}

// The task entry takes no arguments, so the target window reaches it through this global, which
// the test sets before starting the task.
std::atomic<PegThing*> postTarget{nullptr};
std::atomic<Task> posterTask{0};
const char* const kBarcode = "ABC123";

// Runs on the second task. The short sleep gives the test's task time to enter Execute. Stop comes
// after both posts, and the test relies on both messages being handled before the loop ends. pData
// points at a string literal, so it stays valid after this function returns; 6 is that string's
// length.
void posterEntry() {
    posterTask = CurrentTask();
    SleepMilliseconds(20);
    PegMessage m(FIRST_USER_MESSAGE, postTarget.load(), 6);
    m.pData = const_cast<char*>(kBarcode);
    PegKit::Post(m);
    PegKit::Post(PegMessage::Key(PK_CR));
    PegKit::Stop();
}

TEST_F(KitTest, AMessagePostedByAnotherTaskIsHandledOnTheKitsTask) {
    auto* w = new RecordingWindow(PegRect(0, 0, 100, 100));
    pm->Add(w, false);
    postTarget = w;
    Task poster;
    ASSERT_EQ(CreateANSICTask("Barcode", posterEntry, 100, 4096, &poster), Success);
    ASSERT_EQ(RunTask(poster), Success);
    pm->Execute();  // this task runs the loop until the poster stops it
    ASSERT_EQ(w->count(FIRST_USER_MESSAGE), 1);
    ASSERT_TRUE(w->saw(PM_KEY, PK_CR));
    // Each record keeps the task it was handled on, which must be the one that ran Execute and not
    // the poster.
    for (const auto& r : w->records) EXPECT_EQ(r.task, CurrentTask());
    EXPECT_NE(posterTask.load(), CurrentTask());
    pm->Destroy(w);
}

TEST_F(KitTest, PurgeDropsOnlyTheTargetsMessages) {
    auto* a = new RecordingWindow(PegRect(0, 0, 10, 10));
    auto* b = new RecordingWindow(PegRect(0, 0, 10, 10));
    pm->Add(a, false);
    pm->Add(b, false);
    // The messages for a stand on both sides of the one for b, so the purge has to take out the
    // first and the last and leave the middle one.
    PegKit::Post(PegMessage(FIRST_USER_MESSAGE, a, 1));
    PegKit::Post(PegMessage(FIRST_USER_MESSAGE, b, 2));
    PegKit::Post(PegMessage(FIRST_USER_MESSAGE, a, 3));
    PegKit::Queue()->Purge(a);
    dispatch();
    EXPECT_EQ(a->count(FIRST_USER_MESSAGE), 0);
    EXPECT_TRUE(b->saw(FIRST_USER_MESSAGE, 2));
    pm->Destroy(a);
    pm->Destroy(b);
}

// Labels are placed relative to a page at (0, 0). Putting the page into the notebook moves it to
// the client area, and the label must shift by the same amount. Both pages exist from the start,
// but only the current page's label counts as visible.
TEST_F(KitTest, NotebookPageSwitchingMovesThePagesChildrenWithIt) {
    auto* owner = new RecordingWindow(PegRect(0, 0, 319, 239), FF_NONE);
    auto* nb = new PegNotebook(PegRect(0, 0, 319, 239), NS_TOPTABS | NS_TEXTTABS | FF_NONE, 2);
    // The id becomes part of the signal the owner gets on a page change: SignalType(1,
    // PSF_PAGE_SELECT), with the new page number as its data.
    nb->SetId(1);
    owner->Add(nb, false);
    pm->Add(owner, false);
    auto* page0 = new PegWindow(PegRect(0, 0, 99, 99), FF_NONE);
    auto* label0 = new PegPrompt(PegRect(10, 10, 50, 25), u"page0");
    page0->Add(label0, false);
    auto* page1 = new PegWindow(PegRect(0, 0, 99, 99), FF_NONE);
    auto* label1 = new PegPrompt(PegRect(10, 10, 50, 25), u"page1");
    page1->Add(label1, false);
    nb->SetPageClient(0, page0);
    nb->SetPageClient(1, page1);
    nb->SetTabTextId(0, 0);
    nb->SetTabText(1, u"Second");

    const PegRect area = nb->GetClient();
    EXPECT_EQ(page0->GetReal(), area);
    EXPECT_EQ(label0->GetReal(), PegRect(area.wLeft + 10, area.wTop + 10, area.wLeft + 50, area.wTop + 25));
    EXPECT_TRUE(label0->IsVisible());
    EXPECT_FALSE(label1->IsVisible());

    pm->SetFocus(nb);
    pressKey(PK_RIGHT);
    dispatch();
    EXPECT_EQ(nb->GetCurrentPage(), 1);
    EXPECT_TRUE(owner->saw(SignalType(1, PSF_PAGE_SELECT), 1));
    EXPECT_TRUE(label1->IsVisible());
    EXPECT_FALSE(label0->IsVisible());
    EXPECT_EQ(label1->GetReal(), PegRect(area.wLeft + 10, area.wTop + 10, area.wLeft + 50, area.wTop + 25));

    // A narrower notebook (the soft-key panel shown) narrows the page; the label keeps its place.
    PegMessage size(PM_SIZE, nb);
    size.Rect = PegRect(0, 0, 279, 239);
    nb->Message(size);
    EXPECT_EQ(page1->GetReal().wRight, nb->GetClient().wRight);
    EXPECT_EQ(label1->GetReal().wLeft, area.wLeft + 10);

    // Fewer pages destroy the dropped pages' windows.
    nb->SetPageCount(1);
    EXPECT_EQ(nb->GetCurrentPage(), 0);
    EXPECT_EQ(nb->GetPageClient(1), nullptr);
    EXPECT_TRUE(label0->IsVisible());
    pm->Destroy(owner);
}

// The language change must be queued ahead of the redraw, so that things can take up their new
// texts before they are drawn. Languages run from 0 to 5; asking for 6 returns an error and leaves
// language 1 in use.
TEST_F(KitTest, LanguageSwitchQueuesChangeAndRedraw) {
    EXPECT_EQ(PegTextTable::SetLanguage(1), 0);
    EXPECT_EQ(PegKit::Queue()->Size(), 2u);
    PegMessage m;
    ASSERT_TRUE(PegKit::Queue()->TryPop(&m));
    EXPECT_EQ(m.wType, PM_LANGUAGE_CHANGE);
    ASSERT_TRUE(PegKit::Queue()->TryPop(&m));
    EXPECT_EQ(m.wType, PM_DRAW);
    EXPECT_NE(PegTextTable::SetLanguage(6), 0);
    EXPECT_EQ(PegTextTable::Language(), 1);
    // The language is static state of PegTextTable, so it is put back to English.
    PegTextTable::SetLanguage(0, false);
}

// A second Start while the kit runs succeeds and keeps the same presentation manager. After
// RunDown the accessors return null until the next Start.
TEST_F(KitTest, StartIsIdempotentAndRunDownClearsEverything) {
    EXPECT_EQ(PegKit::Start(), 0);
    EXPECT_EQ(PegKit::Presentation(), pm);
    PegKit::RunDown();
    EXPECT_EQ(PegKit::Presentation(), nullptr);
    EXPECT_EQ(PegKit::Queue(), nullptr);
    EXPECT_FALSE(PegKit::IsRunning());
    PegKit::Post(PegMessage(PM_DRAW));  // dropped, no crash
    ASSERT_EQ(PegKit::Start(), 0);
    // dispatch goes through pm, so the member has to follow the restarted kit.
    pm = PegKit::Presentation();
    EXPECT_NE(pm, nullptr);
}

// The hook is a plain function without a context argument, so it reports through these globals.
int hookCalls = 0;
PegPresentationManager* hookSaw = nullptr;
void countingHook(PegPresentationManager* p) {
    ++hookCalls;
    hookSaw = p;
}

TEST_F(KitTest, StartCallsTheInitialiseHookWithThePresentationManager) {
    // SetUp has already started the kit, and a Start on a running kit changes nothing, so it has
    // to go down first for the hook to be called.
    PegKit::RunDown();
    hookCalls = 0;
    PegKit::SetInitializeHook(countingHook);
    ASSERT_EQ(PegKit::Start(), 0);
    // Cleared at once, so that the kit starts of later tests do not call this hook.
    PegKit::SetInitializeHook(nullptr);
    pm = PegKit::Presentation();
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(hookSaw, pm);
    PegMessage m;
    // The fixture's dispatch took only the first start's message; this restart has queued its own,
    // still unhandled.
    ASSERT_TRUE(PegKit::Queue()->TryPop(&m));
    EXPECT_EQ(m.wType, PM_STARTUP);
}

// ---- texts, without a running kit ---------------------------------------------

struct LookupCase {
    const char* name;
    int language;
    int id;
    // Null means that the lookup must find no text at all, not even an English one.
    const PEGCHAR* expected;
};

class TextLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(TextLookup, GivesTheCurrentLanguageWithEnglishFallback) {
    PegTextTable::Install(GuiFixture::testTables(), GetParam().language);
    const PEGCHAR* got = lookupUiText(GetParam().id);
    if (GetParam().expected == nullptr) {
        EXPECT_EQ(got, nullptr);
    } else {
        ASSERT_NE(got, nullptr);
        // Wrapped in strings to compare the characters; comparing the bare pointers would compare
        // addresses.
        EXPECT_EQ(std::u16string(got), std::u16string(GetParam().expected));
    }
    PegTextTable::SetLanguage(0, false);
}

// The cases cover both ways to reach a missing translation: German id 2 is a null entry in an
// existing table, while language 5 has no table. Ids 900 and 1024 both give null, one for an
// unfilled entry and one for an index past the end. Id -2 finds its text outside the installed
// tables.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextLookup,
    ::testing::Values(LookupCase{"English", 0, 0, u"110V Appliance"}, LookupCase{"German", 1, 0, u"110V Gerät"},
                      LookupCase{"EmptyEntryGivesEnglish", 1, 1, u"Warning"},
                      LookupCase{"MissingEntryGivesEnglish", 1, 2, u"Line one|line two"},
                      LookupCase{"LanguageWithoutTableGivesEnglish", 5, 4, u"Pass"},
                      LookupCase{"NoTextId", 1, -1, nullptr}, LookupCase{"BuiltInOK", 0, -2, u"OK"},
                      LookupCase{"UnknownBuiltIn", 0, -999, nullptr}, LookupCase{"BeyondTheTable", 0, 1024, nullptr},
                      LookupCase{"IdWithoutText", 0, 900, nullptr}),
    testsupport::CaseName());

}  // namespace
