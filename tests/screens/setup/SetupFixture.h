// The larger family's setup page, about page and resistance calculator on
// the screens fixture: the home screen shown by the real main menu, the
// setup page reached by keys, its menu read back button by button, and a
// recorder that keeps the parameters of the events a window sends when it
// stands in for the main menu or a dialog's owner.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/gui/PegLock.h"
#include "platform/gui/PegMenuButton.h"
#include "screens/VelmorUiSetupMenuWindow.h"
#include "tests/screens/ScreensFixture.h"
#include "ui/widgets/MoxUiMenu.h"

namespace setuptest {

using controltest::utf8;
using MM = VelmorMainMenuController;
using SetupPage = VelmorUiSetupMenuWindow;

// One event as a window sent it, with the parameters these windows use.
struct Sent {
    int id = 0;
    int number = 0;          // the option, or the editor's mode
    bool withText = false;   // EvMoxUiEditAsset: an asset ID came with it
    double ohms = 0.0;       // EvMoxUiResistanceCalc
    bool cancelled = false;  // EvMoxUiResistanceCalc
    bool operator==(const Sent& o) const {
        return id == o.id && number == o.number && withText == o.withText && ohms == o.ohms && cancelled == o.cancelled;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Sent& s) {
    return out << "{" << s.id << ", " << s.number << ", " << s.withText << ", " << s.ohms << ", " << s.cancelled << "}";
}

inline Sent option(int n) {
    return {EvMoxUiSetupMenuOption::Id, n};
}

// Stands in for a controller: keeps every event with its parameters.
class EventLog : public uitest::Recorder {
public:
    int rootState_processEvent() override {
        OMEvent* e = getCurrentEvent();
        Sent s;
        s.id = e->getId();
        if (s.id == EvMoxUiSetupMenuOption::Id) s.number = static_cast<EvMoxUiSetupMenuOption*>(e)->option;
        if (s.id == EvMoxUiTestGroupMain::Id) s.number = static_cast<EvMoxUiTestGroupMain*>(e)->selection;
        if (s.id == EvMoxUiEditAsset::Id) s.withText = static_cast<EvMoxUiEditAsset*>(e)->assetId != nullptr;
        if (s.id == EvMoxUiResistanceCalc::Id) {
            auto* r = static_cast<EvMoxUiResistanceCalc*>(e);
            s.ohms = r->resistance;
            s.cancelled = r->cancelled;
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            // The recorder's own flush event is none of the window's.
            if (s.id != EvNext::Id) sent_.push_back(s);
        }
        return Recorder::rootState_processEvent();
    }
    // Everything sent so far (waits until it is in), and forgets it.
    std::vector<Sent> events() {
        take();
        std::lock_guard<std::mutex> g(lock_);
        std::vector<Sent> out;
        out.swap(sent_);
        return out;
    }

private:
    std::mutex lock_;
    std::vector<Sent> sent_;
};

// One button of the setup menu as the page shows it.
struct Button {
    std::string text;
    int id;
    bool enabled;
};

class SetupTest : public screenstest::ScreensTest {
protected:
    // The home screen for a user of `type` (2 supervisor, 1 user), then the
    // setup page by the right arrow, as a user reaches it.
    void toSetupPage(int type = 2) {
        setUserType(type);
        startMenu();
        ASSERT_TRUE(homeShown(0));
        tap("right");
        ASSERT_TRUE(runUntil([this] { return homeShown(1); }, 2000));
        ASSERT_NE(setupPage(), nullptr);
    }
    // Back to the setup page as a set-up window's Esc brings it.
    void backToSetupPage() {
        toMenu(new EvMoxUiBack());
        ASSERT_TRUE(runUntil([this] { return state() == MM::MainMenu && homeShown(1); }, 2000));
    }

    SetupPage* setupPage() {
        PegLockGuard lock;
        return dynamic_cast<SetupPage*>(screen->getWindow(1));
    }
    std::vector<Button> buttons() {
        PegLockGuard lock;
        std::vector<Button> out;
        SetupPage* page = setupPage();
        if (page == nullptr || page->getMenu() == nullptr) return out;
        for (PegThing* t = page->getMenu()->First(); t != nullptr; t = t->Next()) {
            auto* b = static_cast<PegMenuButton*>(t);
            out.push_back({utf8(b->GetText()), b->Id(), b->IsEnabled()});
        }
        return out;
    }
    // The id of the highlighted button (0: none).
    int highlighted() {
        PegLockGuard lock;
        SetupPage* page = setupPage();
        PegMenuButton* b =
            page != nullptr && page->getMenu() != nullptr ? page->getMenu()->getSelectedButton() : nullptr;
        return b != nullptr ? b->Id() : 0;
    }
    // Moves the highlight to the button `id` with Down (from the first) and chooses it with Enter.
    void choose(int id) {
        for (int i = 0; i < 10 && highlighted() != id; ++i) tap("down");
        ASSERT_EQ(highlighted(), id);
        tap("enter");
    }

    // The main menu's events go to `log` (the setup page sends them there).
    void recordMainMenu(EventLog& log) { MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, &log); }
    void restoreMainMenu() { MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, menu()); }

    int16_t page0Tab() {
        PegLockGuard lock;
        MoxUiWindow* w = screen->getWindow(0);
        return w != nullptr ? w->getTabTextId() : -1;
    }
};

}  // namespace setuptest
