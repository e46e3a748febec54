// The language window on the window manager: the row it starts on, the tick
// that follows the list, what Enter reports and the tab it clears, when Esc
// leads back to the larger family's main menu, the keys it drops, the
// reviewed reference image, and the start-up dispatcher that asks for the
// language after a failed start and switches to it and stores it.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "app/MoxHooks.h"
#include "app/MoxStartupController.h"
#include "core/ErrorNumbers.h"
#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxRowStore.h"
#include "platform/gui/PegCheckBox.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextTable.h"
#include "platform/gui/PegVertList.h"
#include "platform/oxf/OMReactive.h"
#include "tests/support/Command.h"
#include "tests/ui/UiFixture.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiNotebook.h"
#include "ui/windows/MoxUiLanguageWindow.h"
#include "ui/windows/MoxUiMessageWindow.h"

namespace {

using uitest::Recorder;
using uitest::UiTest;
namespace K = MoxUiKeys;

// Records the language of each EvMoxUiLanguageSave it gets.
class LanguageReceiver : public OMReactive {
public:
    LanguageReceiver() : OMReactive(nullptr) {
        CreateSemaphore(0, &flushed_);
        startBehavior();
    }
    ~LanguageReceiver() override { CloseSemaphore(flushed_); }
    int rootState_processEvent() override {
        OMEvent* ev = getCurrentEvent();
        if (ev->isTypeOf(EvNext::Id)) {
            ReleaseSemaphore(flushed_);
        } else {
            std::lock_guard<std::mutex> g(lock_);
            languages_.push_back(ev->isTypeOf(EvMoxUiLanguageSave::Id) ? static_cast<EvMoxUiLanguageSave*>(ev)->language
                                                                       : -ev->getId());
        }
        return eventConsumed;
    }
    // What came before this call: a language, or minus the id of any other event.
    std::vector<int> take() {
        send(new EvNext());
        Time limit = TimeFromMilliseconds(5000);
        EXPECT_EQ(TimedWaitForSemaphore(flushed_, &limit), Success);
        std::lock_guard<std::mutex> g(lock_);
        std::vector<int> out;
        out.swap(languages_);
        return out;
    }

private:
    std::mutex lock_;
    std::vector<int> languages_;
    Semaphore flushed_ = 0;
};

class LanguageWindowTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        velmorMainMenu = new Recorder;
        receiver = new LanguageReceiver;
        MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, velmorMainMenu);
    }
    void TearDown() override {
        MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, nullptr);
        UiTest::TearDown();
        delete velmorMainMenu;
        delete receiver;
    }
    MoxUiLanguageWindow* show(OMReactive* owner) {
        screen->showLanguageWindow(owner);
        dispatch();
        return dynamic_cast<MoxUiLanguageWindow*>(screen->getCurrentWindow());
    }
    // The rows whose boxes are ticked.
    static std::vector<int> ticked(const MoxUiLanguageWindow* w) {
        std::vector<int> rows;
        for (int r = 1; r <= 6; ++r)
            if (w->getCheckBox(r)->IsChecked()) rows.push_back(r);
        return rows;
    }
    // Into the list: the notebook's Down from the tab row, then `moves` steps.
    void moveSelection(MoxUiLanguageWindow* w, int moves) {
        if (!w->getList()->IsAncestorOf(pm->GetCurrentThing())) pressKey(K::Down);
        ASSERT_TRUE(w->getList()->IsAncestorOf(pm->GetCurrentThing()));
        for (int i = 0; i < moves; ++i) pressKey(K::Down);
    }

    Recorder* velmorMainMenu = nullptr;
    LanguageReceiver* receiver = nullptr;
};

// Each row asks in its own language, the same question whatever language
// the screen is in.
TEST_F(LanguageWindowTest, EachRowAsksInItsOwnLanguage) {
    MoxUiLanguageWindow* w = show(receiver);
    ASSERT_NE(w, nullptr);
    const char16_t* const questions[] = {u"Please select your language:",
                                         u"Wahlen Sie Ihre Sprache:",
                                         u"Selecteer uw taal:",
                                         u"Seleccione su idioma, por favor:",
                                         u"S'il vous pla\u00eet choisir votre langue:",
                                         u"Prosz\u0119 wybra\u0107 j\u0119zyk"};
    for (int language = 0; language < PegTextTable::kLanguages; ++language) {
        SCOPED_TRACE(language);
        PegTextTable::SetLanguage(language, false);
        for (int r = 1; r <= 6; ++r) {
            const PEGCHAR* shown = lookupUiText(w->getPrompt(r)->TextId());
            EXPECT_EQ(std::u16string(shown != nullptr ? shown : u""), std::u16string(questions[r - 1])) << r;
        }
    }
    PegTextTable::SetLanguage(0, false);
}

TEST_F(LanguageWindowTest, SixRowsInTheirOrderWithTheirTexts) {
    MoxUiLanguageWindow* w = show(receiver);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getTabTextId(), 286);
    const int prompts[] = {157, 156, 158, 949, 950, 951};
    const int names[] = {18, 17, 170, 978, 979, 980};
    PegVertList* list = w->getList();
    // The list from x 15 to 195 below the tab row, the boxes beside it from
    // x 195, 20 pixels a row: all of it within the window's 280 pixels
    // (the notebook stretches the page itself to the screen's width).
    const PegRect page = w->GetReal();
    const int pageRight = page.wLeft + 279;
    EXPECT_EQ(list->GetReal().wLeft, page.wLeft + 15);
    EXPECT_EQ(list->GetReal().wTop, page.wTop + 18);
    EXPECT_EQ(list->GetReal().wRight, page.wLeft + 195);
    EXPECT_EQ(list->Id(), 1);
    EXPECT_EQ(list->GetGap(), 4);
    EXPECT_EQ(list->EntryCount(), 6);
    EXPECT_EQ(w->First(), list);  // the page's first child
    for (int r = 1; r <= 6; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(list->EntryAt(r - 1), w->getPrompt(r));
        EXPECT_EQ(w->getPrompt(r)->Id(), r);
        EXPECT_EQ(w->getPrompt(r)->TextId(), prompts[r - 1]);
        EXPECT_EQ(w->getPrompt(r)->GetFont(), 34);
        EXPECT_EQ(w->getCheckBox(r)->TextId(), names[r - 1]);
        EXPECT_EQ(w->getCheckBox(r)->Parent(), w);
        EXPECT_EQ(w->getCheckBox(r)->Style() & ~BF_SELECTED, 0x8041);
        EXPECT_FALSE(w->getCheckBox(r)->Status() & PSF_SHOW_FOCUS);
        // Each box beside its row.
        const PegRect p = w->getPrompt(r)->GetReal(), b = w->getCheckBox(r)->GetReal();
        EXPECT_LE(b.wTop, p.wTop);
        EXPECT_GE(b.wBottom, p.wBottom);
        EXPECT_GE(b.wLeft, p.wRight);
        // The whole prompt shows in its row, but for the Spanish and French
        // questions, which are wider than the list: the list cuts them at
        // its edge. The box with its name on the page.
        const int width = PegFontTable::TextWidth(lookupUiText(prompts[r - 1]), PegFontTable::Get(34));
        if (r == 4 || r == 5) {
            EXPECT_GT(width + 2, list->GetClient().Width());
            EXPECT_EQ(p.wRight, list->GetClient().wRight);
        } else {
            EXPECT_LE(width + 2, w->getPrompt(r)->GetClient().Width());
            EXPECT_LE(p.wRight, list->GetClient().wRight);
        }
        EXPECT_EQ(b.wLeft, page.wLeft + 195);
        EXPECT_EQ(b.wTop, page.wTop + 20 * r);
        EXPECT_LE(b.wLeft + 1 + 12 + 4 + PegFontTable::TextWidth(lookupUiText(names[r - 1]), PegFontTable::Get(34)),
                  b.wRight);
        EXPECT_LE(b.wRight, pageRight) << "the box with its name ends within the window";
    }
}

struct StartCase {
    int setting;
    int row;
};

TEST_F(LanguageWindowTest, TheStoredLanguagesRowIsSelectedAndTicked) {
    // 7 is never stored (the setting keeps 0): English.
    for (StartCase c : {StartCase{0, 1}, StartCase{5, 5}, StartCase{7, 1}, StartCase{2, 2}}) {
        SCOPED_TRACE(c.setting);
        MoxConfiguration& config = MoxConfiguration::getInstance();
        int zero = 0;
        config.setLanguageSetting(zero);
        int setting = c.setting;
        config.setLanguageSetting(setting);
        MoxUiLanguageWindow* w = show(receiver);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->getList()->GetSelected(), w->getPrompt(c.row));
        EXPECT_EQ(ticked(w), std::vector<int>{c.row});
        EXPECT_EQ(w->getSelectedLanguage(), c.row);
        pressKey(K::Enter);
        EXPECT_EQ(receiver->take(), std::vector<int>{c.row});
    }
}

TEST_F(LanguageWindowTest, TheTickFollowsTheListAndEnterReportsIt) {
    MoxUiLanguageWindow* w = show(receiver);
    ASSERT_NE(w, nullptr);
    moveSelection(w, 2);
    EXPECT_EQ(w->getList()->GetSelected(), w->getPrompt(3));
    EXPECT_EQ(ticked(w), std::vector<int>{3});
    ASSERT_NE(screen->getNotebook()->GetTabText(0), nullptr);
    EXPECT_EQ(std::u16string(screen->getNotebook()->GetTabText(0)), u"Set Language");
    pressKey(K::Enter);
    EXPECT_EQ(receiver->take(), std::vector<int>{3});
    // The first tab shows no text until the next window is displayed.
    const PEGCHAR* tab = screen->getNotebook()->GetTabText(0);
    EXPECT_TRUE(tab == nullptr || tab[0] == 0);
    EXPECT_TRUE(controller->take().empty());
    // Up past the first row stays on it; the window drops the key.
    pressKey(K::Up);
    pressKey(K::Up);
    pressKey(K::Up);
    EXPECT_EQ(ticked(w), std::vector<int>{1});
    moveSelection(w, 7);
    EXPECT_EQ(ticked(w), std::vector<int>{6});
    EXPECT_TRUE(controller->take().empty());
}

TEST_F(LanguageWindowTest, TickingByRowNumber) {
    MoxUiLanguageWindow* w = show(receiver);
    ASSERT_NE(w, nullptr);
    w->tickLanguage(4);
    EXPECT_EQ(ticked(w), std::vector<int>{4});
    EXPECT_EQ(w->getSelectedLanguage(), 4);
    w->tickLanguage(7);
    EXPECT_TRUE(ticked(w).empty());
    EXPECT_EQ(w->getSelectedLanguage(), 0);
    pressKey(K::Enter);
    EXPECT_EQ(receiver->take(), std::vector<int>{0});
    w->tickLanguage(0);
    EXPECT_TRUE(ticked(w).empty());
}

struct EscCase {
    const char* name;
    int family;
    MoxControllerId owner;  // Count: the test's own receiver
    bool withScreen;
    bool backToMainMenu;
};

void PrintTo(const EscCase& c, std::ostream* os) {
    *os << c.name;
}

const EscCase kEscCases[] = {
    {"LargerFamilyFromTheSetupMenu", 3, MoxControllerId::Count, true, true},
    {"LargerFamilyStartup", 3, MoxControllerId::VelmorStartup, true, false},
    {"TheDispatchersFailedStart", 3, MoxControllerId::Startup, true, false},
    {"LargerFamilyWithoutScreenLink", 3, MoxControllerId::Count, false, false},
    {"SmallerFamily", 2, MoxControllerId::Count, true, false},
    {"SmallerFamilyStartup", 2, MoxControllerId::TesskaStartup, true, false},
};

class LanguageWindowEscTest : public LanguageWindowTest, public ::testing::WithParamInterface<EscCase> {};

TEST_P(LanguageWindowEscTest, EscGoesBackOnlyFromTheLargerFamilysSetupMenu) {
    const EscCase& c = GetParam();
    useFamily(c.family);
    Recorder startup;
    OMReactive* owner = receiver;
    if (c.owner != MoxControllerId::Count) {
        MoxControllerRegistry::set(c.owner, &startup);
        owner = &startup;
    }
    MoxUiLanguageWindow* w = show(owner);
    ASSERT_NE(w, nullptr);
    if (!c.withScreen) w->setScreen(nullptr);
    pressKey(K::Esc);
    EXPECT_EQ(velmorMainMenu->take(), c.backToMainMenu ? std::vector<int>{EvMoxUiBack::Id} : std::vector<int>{});
    EXPECT_TRUE(controller->take().empty());
    EXPECT_TRUE(receiver->take().empty());
    EXPECT_TRUE(startup.take().empty());
    if (c.owner != MoxControllerId::Count) MoxControllerRegistry::set(c.owner, nullptr);
    w->setScreen(screen);
}

INSTANTIATE_TEST_SUITE_P(Owners, LanguageWindowEscTest, ::testing::ValuesIn(kEscCases),
                         [](const ::testing::TestParamInfo<EscCase>& i) { return std::string(i.param.name); });

TEST_F(LanguageWindowTest, TheGlobalKeysHaveNoEffect) {
    useFamily(3);
    MoxUiLanguageWindow* w = show(receiver);
    ASSERT_NE(w, nullptr);
    for (int key :
         std::initializer_list<int>{K::Power, K::SoftKey1, K::SoftKey3, K::SoftKey5, K::TestPressed, K::TestReleased,
                                    K::Home, K::QuickTest, K::Tab, K::Left, K::Right, int{'w'}})
        pressKey(key);
    EXPECT_TRUE(controller->take().empty());
    EXPECT_TRUE(powerButton->take().empty());
    EXPECT_TRUE(receiver->take().empty());
    EXPECT_TRUE(velmorMainMenu->take().empty());
    for (int k = 0; k < 5; ++k) EXPECT_EQ(w->getSoftKeyState(k), 0) << k;
    EXPECT_EQ(screen->getCurrentWindow(), w);
    EXPECT_EQ(ticked(w), std::vector<int>{1});
}

TEST_F(LanguageWindowTest, LooksAsReviewed) {
    MoxUiLanguageWindow* w = show(receiver);
    ASSERT_NE(w, nullptr);
    moveSelection(w, 4);  // French
    dispatch();
    expectMatchesReference("language_window", PegRect(0, 0, 319, 239));
}

// The start-up dispatcher stopped on a missing identity, asking for the
// language (stdout is captured until chooseAndStop).
class DispatcherLanguageTest : public LanguageWindowTest {
protected:
    void SetUp() override {
        LanguageWindowTest::SetUp();
        std::string file = target->root() + "/config/mox_identification.db";
        ASSERT_EQ(std::rename(file.c_str(), (file + ".gone").c_str()), 0);
        MoxIdentification::resetInstance();
        sc = MoxStartupController::getInstance();
        sc->setItsMoxUiScreen(screen);
        MoxControllerRegistry::set(MoxControllerId::Startup, sc);
        screen->setController(nullptr);
        testing::internal::CaptureStdout();
        sc->gen(new EvMoxUiStartupBegin());
        for (int i = 0; i < 500 && window == nullptr; ++i) {
            SleepMilliseconds(10);
            dispatch();
            window = dynamic_cast<MoxUiLanguageWindow*>(screen->getCurrentWindow());
        }
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(sc->getActiveState(), MoxStartupController::LanguageSelection);
    }
    void TearDown() override {
        MoxControllerRegistry::set(MoxControllerId::Startup, nullptr);
        LanguageWindowTest::TearDown();
    }
    // Moves the list by `moves`, confirms, waits for the stop; what was printed.
    std::string chooseAndStop(int moves) {
        moveSelection(window, moves);
        pressKey(K::Enter);
        for (int i = 0; i < 500 && sc->getActiveState() != MoxStartupController::StartupStopped; ++i) {
            SleepMilliseconds(10);
            dispatch();
        }
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(sc->getActiveState(), MoxStartupController::StartupStopped) << out;
        EXPECT_NE(out.find("MoxUiStartup_FileSystemErrorMessages"), std::string::npos) << out;
        auto* stop = dynamic_cast<MoxUiMessageWindow*>(screen->getCurrentWindow());
        EXPECT_NE(stop, nullptr) << "the system-stop screen";
        return out;
    }
    std::string storedLanguage() const {
        return testsupport::sqliteQuery(target->root() + "/data0/configuration/mox_configuration.db",
                                        "SELECT Value FROM Configuration WHERE Name = 'LanguageSetting';");
    }

    MoxStartupController* sc = nullptr;
    MoxUiLanguageWindow* window = nullptr;
};

TEST_F(DispatcherLanguageTest, TheChosenLanguageIsSwitchedToAndStored) {
    EXPECT_EQ(ticked(window), std::vector<int>{1});
    // Esc and the global keys do nothing here, on either family.
    useFamily(3);
    for (int key : std::initializer_list<int>{K::Esc, K::Home, K::SoftKey2, K::TestPressed, K::Power}) pressKey(key);
    EXPECT_TRUE(velmorMainMenu->take().empty());
    EXPECT_TRUE(powerButton->take().empty());
    EXPECT_EQ(sc->getActiveState(), MoxStartupController::LanguageSelection);

    std::string out = chooseAndStop(2);  // Dutch
    EXPECT_EQ(out.find("not saved"), std::string::npos) << out;
    // Switched: the texts now come from the Dutch table, the stop screen's too.
    EXPECT_EQ(MoxConfiguration::getInstance().getLanguageSetting(), 3);
    EXPECT_EQ(PegTextTable::Language(), 2);
    // Stored: the configuration database holds the choice.
    EXPECT_EQ(storedLanguage(), "3\n");
}

// Refuses every write and reads through the program's store.
class RefusingStore : public MoxRowStore {
public:
    static MoxRowStore* reads;
    int32_t selectRows(int32_t id, int tableIdx, DatabaseQuery* query, void** columns, bool mountFlag,
                       SelectStatus* status, const char* columnList) override {
        return reads->selectRows(id, tableIdx, query, columns, mountFlag, status, columnList);
    }
    int32_t writeRows(int32_t, int, DatabaseQuery*, void**) override { return 108; }
};
MoxRowStore* RefusingStore::reads = nullptr;
RefusingStore refusing;

TEST_F(DispatcherLanguageTest, AChoiceThatCannotBeStoredIsSaidAndStillUsed) {
    const std::string before = storedLanguage();
    RefusingStore::reads = &MoxRowStore::get();
    MoxRowStore::install([]() -> MoxRowStore& { return refusing; });
    std::string out = chooseAndStop(4);  // French
    MoxHooks::install();
    EXPECT_NE(out.find("Error 108 - Database Operation Failure: MoxStartupController: language not saved"),
              std::string::npos)
        << out;
    // In force for this run, on to the stop as without the failure.
    EXPECT_EQ(MoxConfiguration::getInstance().getLanguageSetting(), 5);
    EXPECT_EQ(PegTextTable::Language(), 4);
    EXPECT_EQ(storedLanguage(), before);
}

}  // namespace
